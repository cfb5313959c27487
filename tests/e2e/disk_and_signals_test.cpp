// The real binary on a disk that fills up and under termination signals: earlier files stay as
// they were (or are complete new ones), no temporary file is left, and each end gives its outcome.
//
// The disk is a small tmpfs that the test mounts (root only; elsewhere the tests are skipped
// with the reason). The signals come from outside, at moments that the files show: the split at
// its k-th new picture, the join when its temporary anim has grown to a given size.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/pictures.h"
#include "support/process.h"
#include "support/small_disk.h"

#ifndef VORNAXEL_BINARY
#define VORNAXEL_BINARY "vornaxel"
#endif

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

const std::string TERMINATED = "Terminated at user's request.\n";
const std::string FAILED = "Failed to complete operation.\n";

Files filesIn(const fs::path& folder) {
  Files files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = readFile(entry.path());
  return files;
}

std::vector<std::string> hiddenFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().front() == '.') names.push_back(entry.path().filename().string());
  return names;
}

std::string pictureName(int n) {
  std::string digits = std::to_string(n);
  return "foob" + std::string(4 - digits.size(), '0') + digits + ".PCX";
}

Bytes earlierPicture(int n) { return {'e', 'a', 'r', 'l', 'i', 'e', 'r', static_cast<std::uint8_t>(n)}; }

// Polls until `ready` or the run ends; false when the run ended first.
// Stops the run where `ready` holds (see StartedProgram::stopWhen): the caller sends its signal
// there, then lets it go on. A look at a running program could find `ready` and the run could
// still end before the signal, on a loaded machine even at half of it.
bool waitFor(StartedProgram& run, const std::function<bool()>& ready) { return run.stopWhen(ready); }

// Sends the signal to a run that waitFor stopped: it comes before the run does anything more.
void signalStopped(StartedProgram& run, int sig) {
  run.signal(sig);
  run.resume();
}

std::uintmax_t sizeOr0(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The size of the anim a join is writing: a hidden temporary file beside it, or an unnamed file
// that only the program's open handles show.
std::uintmax_t tempAnimSize(const fs::path& folder, int pid) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".foobar.ANM.", 0) == 0) return sizeOr0(entry.path());
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", error)) {
    std::error_code ignored;
    const std::string target = fs::read_symlink(entry.path(), ignored).string();
    if (!ignored && target.rfind((folder / "#").string(), 0) == 0) return sizeOr0(entry.path());
  }
  return 0;
}

// Marks printed before the outcome: the dots after the first line.
std::size_t marks(const std::string& output) {
  const std::size_t start = output.find('\n');
  if (start == std::string::npos) return 0;
  std::size_t n = 0;
  for (std::size_t i = start + 1; i < output.size() && output[i] == '.'; ++i) ++n;
  return n;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A split's pictures: each the earlier one or the clean run's; the first `fresh` new, the rest
// earlier (fresh < 0: any mix).
void expectPictures(const fs::path& folder, const Files& clean, int count, int fresh, const std::string& what) {
  for (int n = 1; n <= count; ++n) {
    const Bytes now = readFile(folder / pictureName(n));
    const bool isNew = now == clean.at(pictureName(n));
    const bool isEarlier = now == earlierPicture(n);
    EXPECT_TRUE(isNew || isEarlier) << what << ": " << pictureName(n) << " is neither earlier nor new";
    if (fresh >= 0) {
      EXPECT_EQ(isNew, n <= fresh) << what << ": " << pictureName(n);
    }
  }
}

struct Inputs {
  int pictures = 0;
  Files clean;  // the clean run's files
};

// The folder gets `count` pictures and their anim; `clean` gets what a split of it writes.
Inputs makeSplitInput(const fs::path& folder, int count, bool pan) {
  writeSeries(folder, "foob", count, pan);
  RunResult join = runVornaxel(folder, {"j", "foobar"});
  EXPECT_EQ(join.status, 0) << join.output;
  Inputs inputs{count, filesIn(folder)};
  for (int n = 1; n <= count; ++n) writeFile(folder / pictureName(n), earlierPicture(n));
  return inputs;
}

Inputs makeJoinInput(const fs::path& folder, int count, bool pan) {
  writeSeries(folder, "foob", count, pan);
  RunResult join = runVornaxel(folder, {"j", "foobar"});
  EXPECT_EQ(join.status, 0) << join.output;
  Inputs inputs{count, filesIn(folder)};
  writeFile(folder / "foobar.ANM", {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
  return inputs;
}

// --- a disk that fills up ---

std::uintmax_t blocksOf(const fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return std::uintmax_t{static_cast<std::uintmax_t>(info.st_blocks)} * 512;
}

TEST(FullDisk, AJoinKeepsTheEarlierAnimWhereverTheDiskFills) {
  // Pictures that change every pixel: the anim needs about one page of 64 KB per picture.
  TempDir sizing;
  const Inputs reference = makeJoinInput(sizing.path(), 24, true);
  writeFile(sizing / "new.ANM", reference.clean.at("foobar.ANM"));
  const std::uintmax_t animBytes = blocksOf(sizing / "new.ANM");
  for (double fraction : {0.02, 0.3, 0.6, 0.95}) {
    SmallDisk disk("size=" + std::to_string(16 << 20));
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const Inputs inputs = makeJoinInput(disk.path(), 24, true);
    const Files before = filesIn(disk.path());
    const auto left = static_cast<std::uintmax_t>(static_cast<double>(animBytes) * fraction);
    disk.leave(left);
    const std::string what = "disk full after " + std::to_string(static_cast<int>(fraction * 100)) + "% of the anim";
    RunResult run = runVornaxel(disk.path(), {"j", "foobar"});
    EXPECT_EQ(run.status, 1) << what << ": " << run.output;
    EXPECT_TRUE(endsWith(run.output, FAILED) || run.output.find("Program Bug: ") != std::string::npos ||
                run.output.empty())
        << what << ": " << run.output;
    Files after = filesIn(disk.path());
    after.erase("filler");
    EXPECT_TRUE(after == before) << what << ": the earlier anim or a picture changed, or a file is left over";
    EXPECT_TRUE(hiddenFiles(disk.path()).empty()) << what;
  }
}

TEST(FullDisk, ASplitKeepsEveryEarlierPictureItDidNotFinish) {
  TempDir sizing;
  const Inputs reference = makeSplitInput(sizing.path(), 30, true);
  const std::uintmax_t pictureBytes = blocksOf(sizing / "foobar.ANM") / 30 + 4096;
  for (double pictures : {0.5, 3.5, 12.5}) {
    SmallDisk disk("size=" + std::to_string(16 << 20));
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const Inputs inputs = makeSplitInput(disk.path(), 30, true);
    disk.leave(static_cast<std::uintmax_t>(static_cast<double>(pictureBytes) * pictures));
    const std::string what = "room for " + std::to_string(pictures) + " pictures";
    RunResult run = runVornaxel(disk.path(), {"foobar"});
    EXPECT_EQ(run.status, 1) << what << ": " << run.output;
    EXPECT_TRUE(endsWith(run.output, FAILED)) << what << ": " << run.output;
    expectPictures(disk.path(), inputs.clean, 30, static_cast<int>(marks(run.output)), what);
    EXPECT_EQ(readFile(disk.path() / "foobar.ANM"), inputs.clean.at("foobar.ANM")) << what;
    EXPECT_TRUE(hiddenFiles(disk.path()).empty()) << what;
  }
}

// --- signals ---

struct Stop {
  const char* what;
  std::vector<int> signals;  // sent one after the other
};

const Stop STOPS[] = {
    {"SIGTERM", {SIGTERM}},
    {"SIGHUP", {SIGHUP}},
    {"one Ctrl-C", {SIGINT}},
    {"two Ctrl-Cs", {SIGINT, SIGINT}},
};

void send(StartedProgram& run, const Stop& stop) {
  for (std::size_t i = 0; i < stop.signals.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    // The first while the run is stopped; two sent then would be one.
    signalStopped(run, stop.signals[i]);
  }
}

void expectOutcome(const RunResult& run, const Stop& stop, const std::string& what) {
  if (stop.signals == std::vector<int>{SIGINT}) {
    EXPECT_EQ(run.status, 1) << what;
    EXPECT_TRUE(endsWith(run.output, TERMINATED)) << what << ": " << run.output;
  } else if (stop.signals.size() == 2) {
    // Ends at once with status 1; should the run have stopped at its picture first, it ends as
    // for one Ctrl-C.
    EXPECT_EQ(run.status, 1) << what << ": " << run.output;
  } else {
    EXPECT_EQ(run.signal, stop.signals[0]) << what << ": status " << run.status << ", " << run.output;
  }
}

TEST(Signals, ALongSplitKeepsEarlierPicturesAndLeavesNoTemporaryFile) {
  constexpr int COUNT = 400;
  TempDir dir;
  const Inputs inputs = makeSplitInput(dir.path(), COUNT, false);
  for (const Stop& stop : STOPS) {
    for (int at : {COUNT / 10, COUNT / 2, COUNT * 9 / 10}) {
      for (int n = 1; n <= COUNT; ++n) writeFile(dir / pictureName(n), earlierPicture(n));
      const std::string what = std::string(stop.what) + " at picture " + std::to_string(at);
      StartedProgram run(dir.path(), vornaxelCommand({"foobar"}));
      const bool reached = waitFor(run, [&] { return sizeOr0(dir / pictureName(at)) > earlierPicture(at).size(); });
      ASSERT_TRUE(reached) << what << ": the run ended before picture " << at;
      send(run, stop);
      const RunResult result = run.wait();
      expectOutcome(result, stop, what);
      const int fresh = stop.signals == std::vector<int>{SIGINT} ? static_cast<int>(marks(result.output)) : -1;
      expectPictures(dir.path(), inputs.clean, COUNT, fresh, what);
      EXPECT_EQ(readFile(dir / "foobar.ANM"), inputs.clean.at("foobar.ANM")) << what;
      EXPECT_TRUE(hiddenFiles(dir.path()).empty()) << what;
    }
  }
}

TEST(Signals, ALongJoinKeepsTheEarlierAnimOrEndsWithACompleteOne) {
  constexpr int COUNT = 120;
  TempDir dir;
  const Inputs inputs = makeJoinInput(dir.path(), COUNT, true);
  const std::uintmax_t animSize = inputs.clean.at("foobar.ANM").size();
  const Bytes earlier = readFile(dir / "foobar.ANM");
  for (const Stop& stop : STOPS) {
    for (double part : {0.1, 0.5, 0.9}) {
      writeFile(dir / "foobar.ANM", earlier);
      const std::string what = std::string(stop.what) + " at " + std::to_string(static_cast<int>(part * 100)) + "%";
      StartedProgram run(dir.path(), vornaxelCommand({"j", "foobar"}));
      const auto at = static_cast<std::uintmax_t>(static_cast<double>(animSize) * part);
      ASSERT_TRUE(waitFor(run, [&] { return tempAnimSize(dir.path(), run.pid()) >= at; }))
          << what << ": the run ended first";
      send(run, stop);
      const RunResult result = run.wait();
      const Bytes anim = readFile(dir / "foobar.ANM");
      if (part > 0.8 && result.signal == 0 && result.status == 0) {
        // Near the end, the stop may come after the last look for one (in the loop record or
        // the anim's closing): the run then ends as without it, with the complete anim.
        EXPECT_TRUE(endsWith(result.output, "File(s) successfully converted.\n")) << what << ": " << result.output;
        EXPECT_EQ(anim, inputs.clean.at("foobar.ANM")) << what << ": a run that ended well has the complete anim";
        EXPECT_TRUE(hiddenFiles(dir.path()).empty()) << what;
        continue;
      }
      expectOutcome(result, stop, what);
      if (endsWith(result.output, TERMINATED)) {
        // Stopped after its picture: a complete anim of the pictures stored so far.
        const std::size_t stored = marks(result.output);
        EXPECT_NE(result.output.find("\nAnim has " + std::to_string(stored) + " frames.\n"), std::string::npos) << what;
        ASSERT_GT(anim.size(), 2816u) << what;
        EXPECT_EQ(std::string(anim.begin(), anim.begin() + 4), "LPF ") << what;
      } else {
        EXPECT_EQ(anim, earlier) << what << ": the earlier anim must stay";
      }
      for (int n = 1; n <= COUNT; ++n)
        EXPECT_EQ(readFile(dir / pictureName(n)), inputs.clean.at(pictureName(n))) << what << ": picture " << n;
      EXPECT_TRUE(hiddenFiles(dir.path()).empty()) << what;
    }
  }
}

// Termination signals at random moments of many short splits: one that arrives while a temporary
// file is being created or put in place must not leave it behind.
void expectNoTemporaryFileAtRandomMoments(const RunOptions& options, const std::string& how) {
  constexpr int COUNT = 40;
  TempDir dir;
  const Inputs inputs = makeSplitInput(dir.path(), COUNT, false);
  const auto start = std::chrono::steady_clock::now();
  runVornaxel(dir.path(), {"foobar"});
  const auto cleanMicros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(8);
  int leftOver = 0;
  for (int round = 0; round < 60; ++round) {
    const Stop& stop = STOPS[round % 4 == 2 ? 3 : round % 4];
    StartedProgram run(dir.path(), vornaxelCommand({"foobar"}), options);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % static_cast<unsigned>(cleanMicros.count() + 1)));
    send(run, stop);
    run.wait();
    const std::vector<std::string> hidden = hiddenFiles(dir.path());
    leftOver += !hidden.empty();
    for (const std::string& name : hidden) fs::remove(dir / name);
    expectPictures(dir.path(), inputs.clean, COUNT, -1, std::string(stop.what) + ", " + how);
  }
  EXPECT_EQ(leftOver, 0) << "runs that left a temporary file behind, " << how;
}

// Named temporary files (a file system without unnamed ones), and unnamed files, which get a
// hidden name for a moment as they replace an earlier picture.
TEST(Signals, AtRandomMomentsNoTemporaryFileSurvives) {
  for (bool unnamed : {false, true}) {
    RunOptions options;
    options.withoutUnnamedFiles = !unnamed;
    expectNoTemporaryFileAtRandomMoments(options, unnamed ? "unnamed files" : "named temporary files");
  }
}

// Every signal whose default ends a process, sent in the middle of a split and of a join: the
// program ends as the signal ends it, with the earlier files as they were (or complete new
// pictures) and no temporary file, with unnamed files and with named ones.
TEST(Signals, EveryEndingSignalLeavesNoTemporaryFileAndNoChangedFile) {
  struct Ending {
    const char* what;
    int sig;
  };
  const std::vector<Ending> endings = {
      {"SIGHUP", SIGHUP},       {"SIGQUIT", SIGQUIT},     {"SIGILL", SIGILL},     {"SIGTRAP", SIGTRAP},
      {"SIGABRT", SIGABRT},     {"SIGBUS", SIGBUS},       {"SIGFPE", SIGFPE},     {"SIGUSR1", SIGUSR1},
      {"SIGSEGV", SIGSEGV},     {"SIGUSR2", SIGUSR2},     {"SIGPIPE", SIGPIPE},   {"SIGALRM", SIGALRM},
      {"SIGTERM", SIGTERM},     {"SIGSTKFLT", SIGSTKFLT}, {"SIGXCPU", SIGXCPU},   {"SIGXFSZ", SIGXFSZ},
      {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},     {"SIGIO", SIGIO},       {"SIGPWR", SIGPWR},
      {"SIGSYS", SIGSYS},       {"SIGRTMIN", SIGRTMIN},   {"SIGRTMAX", SIGRTMAX},
  };
  constexpr int COUNT = 200;
  TempDir splitDir;
  const Inputs split = makeSplitInput(splitDir.path(), COUNT, false);
  TempDir joinDir;
  const Inputs join = makeJoinInput(joinDir.path(), 60, true);
  const Bytes earlierAnim = readFile(joinDir / "foobar.ANM");
  for (bool unnamed : {true, false}) {
    RunOptions options;
    options.withoutUnnamedFiles = !unnamed;
    for (const Ending& ending : endings) {
      const std::string what = std::string(ending.what) + (unnamed ? "" : ", named temporary files");
      for (int n = 1; n <= COUNT; ++n) writeFile(splitDir / pictureName(n), earlierPicture(n));
      StartedProgram splitRun(splitDir.path(), vornaxelCommand({"foobar"}), options);
      ASSERT_TRUE(
          waitFor(splitRun, [&] { return sizeOr0(splitDir / pictureName(COUNT / 2)) > earlierPicture(1).size(); }))
          << what << ": the split ended first";
      signalStopped(splitRun, ending.sig);
      const RunResult splitEnd = splitRun.wait();
      EXPECT_EQ(splitEnd.signal, ending.sig) << what << ": status " << splitEnd.status << ", " << splitEnd.output;
      expectPictures(splitDir.path(), split.clean, COUNT, -1, what);
      EXPECT_EQ(readFile(splitDir / "foobar.ANM"), split.clean.at("foobar.ANM")) << what;
      for (const std::string& name : hiddenFiles(splitDir.path())) {
        ADD_FAILURE() << what << ": " << name << " left";
        fs::remove(splitDir / name);
      }

      writeFile(joinDir / "foobar.ANM", earlierAnim);
      StartedProgram joinRun(joinDir.path(), vornaxelCommand({"j", "foobar"}), options);
      ASSERT_TRUE(waitFor(joinRun, [&] { return tempAnimSize(joinDir.path(), joinRun.pid()) > 64 * 1024; }))
          << what << ": the join ended first";
      signalStopped(joinRun, ending.sig);
      const RunResult joinEnd = joinRun.wait();
      EXPECT_EQ(joinEnd.signal, ending.sig) << what << ": status " << joinEnd.status << ", " << joinEnd.output;
      EXPECT_EQ(readFile(joinDir / "foobar.ANM"), earlierAnim) << what;
      EXPECT_EQ(filesIn(joinDir.path()).size(), join.clean.size()) << what;
      for (const std::string& name : hiddenFiles(joinDir.path())) {
        ADD_FAILURE() << what << ": " << name << " left";
        fs::remove(joinDir / name);
      }
    }
  }
}

// Files larger than `ulimit -f` allows: the write fails (EFBIG) and the run fails as on a full
// disk, instead of being killed with its temporary file left behind.
TEST(Signals, AFileSizeLimitFailsTheWriteAndTheRun) {
  TempDir dir;
  const Inputs join = makeJoinInput(dir.path(), 30, true);
  const Files before = filesIn(dir.path());
  for (bool unnamed : {true, false}) {
    RunOptions options;
    options.withoutUnnamedFiles = !unnamed;
    options.fileSizeLimit = 512 * 1024;  // the anim needs about 2 MB
    const std::string what = unnamed ? "unnamed files" : "named temporary files";
    const RunResult run = StartedProgram(dir.path(), vornaxelCommand({"j", "foobar"}), options).wait();
    EXPECT_EQ(run.signal, 0) << what;
    EXPECT_EQ(run.status, 1) << what;
    EXPECT_TRUE(endsWith(run.output, FAILED) || run.output.find("Program Bug: ") != std::string::npos)
        << what << ": " << run.output;
    EXPECT_TRUE(filesIn(dir.path()) == before) << what << ": a file changed or one is left over";
  }
}

// SIGKILL cannot be caught: with unnamed files nothing is left of a new picture being written.
// A picture that replaces an earlier one has a hidden name for the moment between its link and
// its rename (the system cannot link over a name), and a named temporary file (a file system
// without unnamed files) has one all along: then at most one is left.
TEST(Signals, SigkillLeavesNothingOfANewFileWhereFilesAreUnnamed) {
  constexpr int COUNT = 200;
  TempDir dir;
  const Inputs split = makeSplitInput(dir.path(), COUNT, false);
  for (bool unnamed : {true, false}) {
    RunOptions options;
    options.withoutUnnamedFiles = !unnamed;
    for (bool replacing : {false, true}) {
      for (int at : {COUNT / 10, COUNT / 3, COUNT / 2, COUNT * 2 / 3, COUNT * 9 / 10}) {
        const std::string what = std::string(unnamed ? "unnamed" : "named") + " files, " +
                                 (replacing ? "over earlier pictures" : "new pictures") + ", at picture " +
                                 std::to_string(at);
        for (int n = 1; n <= COUNT; ++n) {
          if (replacing) {
            writeFile(dir / pictureName(n), earlierPicture(n));
          } else {
            fs::remove(dir / pictureName(n));
          }
        }
        StartedProgram run(dir.path(), vornaxelCommand({"foobar"}), options);
        ASSERT_TRUE(waitFor(run, [&] { return sizeOr0(dir / pictureName(at)) > earlierPicture(at).size(); })) << what;
        signalStopped(run, SIGKILL);
        EXPECT_EQ(run.wait().signal, SIGKILL) << what;
        for (int n = 1; n <= COUNT; ++n) {
          std::error_code missing;
          if (!fs::exists(dir / pictureName(n), missing)) {
            EXPECT_FALSE(replacing) << what << ": " << pictureName(n) << " is gone";
            continue;
          }
          const Bytes now = readFile(dir / pictureName(n));
          EXPECT_TRUE(now == split.clean.at(pictureName(n)) || now == earlierPicture(n))
              << what << ": " << pictureName(n);
        }
        const std::vector<std::string> hidden = hiddenFiles(dir.path());
        if (unnamed && !replacing) {
          EXPECT_TRUE(hidden.empty()) << what;
        } else {
          EXPECT_LE(hidden.size(), 1u) << what;
        }
        for (const std::string& name : hidden) fs::remove(dir / name);
      }
    }
  }
}

}  // namespace
}  // namespace vx::test
