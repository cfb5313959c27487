// The keyboard and Ctrl-C, through a real pseudo-terminal, and a run without standard input.
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <termios.h>

#include <functional>

#include <gtest/gtest.h>

#include "support/pictures.h"
#include "support/process.h"

namespace vx::test {
namespace {

// Progress marks printed so far: the dots that follow the run's first line.
std::size_t marks(const std::string& output) {
  std::size_t start = output.find('\n');
  if (start == std::string::npos) return 0;
  std::size_t end = output.find_first_not_of('.', start + 1);
  return (end == std::string::npos ? output.size() : end) - start - 1;
}

TEST(Terminal, EscStopsAJoinAfterTheCurrentPictureAndRestoresTheTerminal) {
  TempDir dir;
  writeSeries(dir.path(), "foob", 400);
  bool typed = false;
  unsigned flags = 0;
  RunResult run = runVornaxelInTerminal(
      dir.path(), {"j", "foobar"},
      [&](const std::string& output, TerminalSession& terminal) {
        if (!typed && marks(output) > 0) {
          terminal.type("\x1b");
          typed = true;
        }
      },
      &flags);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("Terminated at user's request.\r\n"), std::string::npos) << run.output;
  std::size_t stored = marks(run.output);
  EXPECT_GE(stored, 1u);
  EXPECT_LT(stored, 400u);
  EXPECT_NE(run.output.find("Anim has " + std::to_string(stored) + " frames."), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "foobar.ANM"));
  EXPECT_TRUE(flags & ICANON);
  EXPECT_TRUE(flags & ECHO);
}

TEST(Terminal, ArrowAndFunctionKeysAreNotEsc) {
  TempDir dir;
  writeSeries(dir.path(), "foob", 60);
  int typed = 0;
  RunResult run = runVornaxelInTerminal(dir.path(), {"j", "foobar"}, [&](const std::string& output, TerminalSession& terminal) {
    if (typed == 0 && marks(output) > 0) {
      terminal.type("\x1b[A\x1b[B\x1bOP\x1b[15~x");
      typed = 1;
    }
  });
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Anim has 60 frames.\r\nFile(s) successfully converted.\r\n"), std::string::npos)
      << run.output;
}

TEST(Terminal, CtrlCStopsLikeEsc) {
  TempDir dir;
  writeSeries(dir.path(), "foob", 400);
  bool sent = false;
  RunResult run = runVornaxelInTerminal(dir.path(), {"j", "foobar"}, [&](const std::string& output, TerminalSession& terminal) {
    if (!sent && marks(output) > 0) {
      terminal.interrupt();
      sent = true;
    }
  });
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("Terminated at user's request.\r\n"), std::string::npos) << run.output;
  EXPECT_LT(marks(run.output), 400u);
}

// Picture 4 is a pipe: the join waits in it, mid-run, until `stop` has done its work.
RunResult joinStoppedAtPicture4(TempDir& dir, const std::function<void(TerminalSession&)>& stop, unsigned& flags) {
  writeSeries(dir.path(), "foob", 3);
  writeFile(dir / "foobar.ANM", {1, 2, 3});
  EXPECT_EQ(mkfifo((dir / "foob0004.PCX").c_str(), 0644), 0);
  bool stopped = false;
  int writer = -1;
  RunResult run = runVornaxelInTerminal(
      dir.path(), {"j", "foobar"},
      [&](const std::string& output, TerminalSession& terminal) {
        if (!stopped && marks(output) == 3) {
          // Opening the writing end succeeds once the run has the pipe open for reading; holding
          // it open keeps the run waiting for picture 4's bytes.
          for (int tries = 0; writer < 0 && tries < 1000; ++tries) {
            writer = open((dir / "foob0004.PCX").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer < 0) usleep(5000);
          }
          usleep(50000);
          stop(terminal);
          stopped = true;
        }
      },
      &flags, std::chrono::seconds(20));
  EXPECT_GE(writer, 0);
  if (writer >= 0) close(writer);
  return run;
}

TEST(Terminal, SecondCtrlCOrATerminationEndsAtOnceAndLeavesTheEarlierAnim) {
  struct Case {
    std::string what;
    std::function<void(TerminalSession&)> stop;
    int status;
    int signal;
  };
  const std::vector<Case> cases = {
      {"two Ctrl-C", [](TerminalSession& terminal) { terminal.interrupt(); usleep(50000); terminal.interrupt(); }, 1, 0},
      {"SIGTERM", [](TerminalSession& terminal) { terminal.terminate(); }, -1, SIGTERM},
  };
  for (const auto& c : cases) {
    TempDir dir;
    unsigned flags = 0;
    RunResult run = joinStoppedAtPicture4(dir, c.stop, flags);
    EXPECT_EQ(run.status, c.status) << c.what << run.output;
    EXPECT_EQ(run.signal, c.signal) << c.what;
    EXPECT_EQ(readFile(dir / "foobar.ANM"), (std::vector<std::uint8_t>{1, 2, 3})) << c.what;
    std::vector<std::string> expected = {"foob0001.PCX", "foob0002.PCX", "foob0003.PCX", "foob0004.PCX", "foobar.ANM"};
    EXPECT_EQ(dir.files(), expected) << c.what;
    EXPECT_TRUE(flags & ICANON) << c.what;
    EXPECT_TRUE(flags & ECHO) << c.what;
  }
}

TEST(Batch, RunsWithStandardInputClosed) {
  TempDir dir;
  writeSeries(dir.path(), "foob", 5);
  RunOptions closed;
  closed.closeStandardInput = true;
  RunResult join = runVornaxel(dir.path(), {"j", "foobar"}, closed);
  EXPECT_EQ(join.status, 0) << join.output;
  EXPECT_EQ(join.output,
            "Creating \"foobar.ANM\" from PCX files.\n.....\nAnim has 5 frames.\nFile(s) successfully converted.\n");
  std::vector<std::vector<std::uint8_t>> before;
  for (int i = 1; i <= 5; ++i) before.push_back(readFile(dir / ("foob000" + std::to_string(i) + ".PCX")));
  for (int i = 1; i <= 5; ++i) std::filesystem::remove(dir / ("foob000" + std::to_string(i) + ".PCX"));
  RunResult split = runVornaxel(dir.path(), {"foobar"}, closed);
  EXPECT_EQ(split.status, 0) << split.output;
  EXPECT_EQ(split.output, "Creating 5 PCX files from \"foobar.ANM\".\n.....\nFile(s) successfully converted.\n");
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(readFile(dir / ("foob000" + std::to_string(i) + ".PCX")), before[static_cast<std::size_t>(i - 1)]);
}

}  // namespace
}  // namespace vx::test
