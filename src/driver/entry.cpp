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
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) return CommandLine{RunMode::Help, {}};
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

int run(Platform& platform, const CommandLine& commandLine) {
  RunBlocks blocks;
  takeRunBlocks(platform, blocks);
  Session session(platform, commandLine.baseName, blocks);
  const Status result = commandLine.mode == RunMode::Join ? joinRun(session) : splitRun(session);
  // The note follows the run's last line.
  if (session.userAbort) {
    session.print(text::fatalLine(text::TERMINATED));
    if (!session.note.empty()) platform.errorWrite(session.note);
    return 1;
  }
  if (!ok(result)) fatalError(text::FAILED);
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
    return run(platform, *commandLine);
  } catch (const ProgramStop& stop) {
    platform.consoleWrite(stop.text());
    return stop.status();
  } catch (const std::bad_alloc&) {
    platform.consoleWrite(text::fatalLine(text::NO_MEMORY));
    return 1;
  }
}

}  // namespace vx
