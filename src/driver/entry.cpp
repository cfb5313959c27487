#include "driver/entry.h"

#include <new>
#include <optional>

#include "core/messages.h"
#include "core/stop.h"
#include "driver/frames.h"
#include "driver/names.h"
#include "driver/runs.h"

namespace vx {
namespace {

enum class RunMode { Split, Join, Help, Version };

struct CommandLine {
  RunMode mode;
  std::string baseName;
};

std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h"))
    return CommandLine{RunMode::Help, {}};
  if (arguments.size() == 1 && arguments[0] == "--version") return CommandLine{RunMode::Version, {}};
  if (arguments.size() == 1 && acceptedName(arguments[0])) return CommandLine{RunMode::Split, arguments[0]};
  if (arguments.size() == 2 && (arguments[0] == "join" || arguments[0] == "j") && acceptedName(arguments[1]))
    return CommandLine{RunMode::Join, arguments[1]};
  return std::nullopt;
}

void printUsage(Platform& platform) {
  for (std::string_view piece : text::USAGE) platform.consoleWrite(piece);
}

void takeRunBlocks(Platform& platform, RunBlocks& blocks) {
  allocBitmap(platform, blocks.curFrame, FRAME_WIDTH, FRAME_HEIGHT);
  allocBitmap(platform, blocks.prevFrame, FRAME_WIDTH, FRAME_HEIGHT);
  blocks.encodeBuffer = platform.allocateBlock(LP_BUFFER_BYTES);
  blocks.lpBuffer = platform.allocateBlock(LP_BUFFER_BYTES);
  if (blocks.encodeBuffer == nullptr || blocks.lpBuffer == nullptr) outOfMemory();
}

// The last line on standard output, then the reason on standard error: every failed run but a
// stop by the user says why, naming the file (the run's anim, unless the failure names another)
// and the frame (the one the run is at, unless it names another).
int endWith(Platform& platform, const std::string& text, Failure failure, const std::string& animName,
            std::uint16_t frame) {
  platform.consoleWrite(text);
  if (!failure) failure.why = Why::Unknown;
  if (failure.file.empty()) failure.file = animName;
  if (failure.frame == 0) failure.frame = frame == 0 ? 1 : frame;
  platform.errorWrite(failureLine(failure));
  return 1;
}

int run(Platform& platform, const CommandLine& commandLine, const std::string& animName) {
  RunBlocks blocks;
  takeRunBlocks(platform, blocks);
  Session session(platform, commandLine.baseName, blocks);
  Status result = Status::Failed;
  try {
    result = commandLine.mode == RunMode::Join ? joinRun(session) : splitRun(session);
  } catch (const ProgramStop& stop) {
    return endWith(platform, stop.text(), stop.failure(), animName, session.currentFrame);
  }
  // The user's own stop is no failure to explain; the note follows the run's last line.
  if (session.userAbort) {
    session.print(text::fatalLine(text::TERMINATED));
    if (!session.note.empty()) platform.errorWrite(session.note);
    return 1;
  }
  if (!ok(result))
    return endWith(platform, text::fatalLine(text::FAILED), session.failure, animName, session.currentFrame);
  session.print(text::SUCCESS);
  if (!session.note.empty()) platform.errorWrite(session.note);
  return 0;
}

}  // namespace

int runProgram(Platform& platform, const std::vector<std::string>& arguments) {
  std::optional<CommandLine> commandLine = parseCommandLine(arguments);
  if (!commandLine) {
    printUsage(platform);
    return 1;
  }
  const std::string animName = makeFileName(commandLine->baseName, text::ANM);
  // Asked for, the usage text is no error.
  if (commandLine->mode == RunMode::Help) {
    printUsage(platform);
    return 0;
  }
  if (commandLine->mode == RunMode::Version) {
    platform.consoleWrite(text::versionLine(VX_VERSION));
    return 0;
  }
  try {
    return run(platform, *commandLine, animName);
  } catch (const ProgramStop& stop) {
    return endWith(platform, stop.text(), stop.failure(), animName, 0);
  } catch (const std::bad_alloc&) {
    return endWith(platform, text::fatalLine(text::NO_MEMORY), failureOf(Why::NoMemory), animName, 0);
  }
}

}  // namespace vx
