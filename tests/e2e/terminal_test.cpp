// The keyboard, Ctrl-C and Ctrl-Z, through a real pseudo-terminal, and a run without standard
// input.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <system_error>

#include <gtest/gtest.h>

#include "driver/runs.h"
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

// A join long enough to be caught in the middle by a test's reaction: pictures 4 to 9999 are
// links to the first three, so the folder is made at once and the run still takes a while.
void writeLongSeries(const TempDir& dir) {
  writeSeries(dir.path(), "foob", 3);
  for (int n = 4; n <= 9999; ++n) {
    const std::string name = "foob" + formatNumber(static_cast<std::uint16_t>(n), 4) + ".PCX";
    std::filesystem::create_symlink("foob000" + std::to_string((n - 1) % 3 + 1) + ".PCX", dir / name);
  }
}

TEST(Terminal, EscStopsAJoinAfterTheCurrentPictureAndRestoresTheTerminal) {
  TempDir dir;
  writeLongSeries(dir);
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
  EXPECT_LT(stored, 9999u);
  EXPECT_NE(run.output.find("Anim has " + std::to_string(stored) + " frames."), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "foobar.ANM"));
  EXPECT_TRUE(flags & ICANON);
  EXPECT_TRUE(flags & ECHO);
}

TEST(Terminal, ArrowAndFunctionKeysAreNotEsc) {
  TempDir dir;
  writeSeries(dir.path(), "foob", 60);
  int typed = 0;
  RunResult run =
      runVornaxelInTerminal(dir.path(), {"j", "foobar"}, [&](const std::string& output, TerminalSession& terminal) {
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
  writeLongSeries(dir);
  bool sent = false;
  RunResult run =
      runVornaxelInTerminal(dir.path(), {"j", "foobar"}, [&](const std::string& output, TerminalSession& terminal) {
        if (!sent && marks(output) > 0) {
          terminal.interrupt();
          sent = true;
        }
      });
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("Terminated at user's request.\r\n"), std::string::npos) << run.output;
  EXPECT_LT(marks(run.output), 9999u);
}

// A program on a pseudo-terminal of its own, as a user's terminal window runs it: the session
// leader, with the terminal as its standard input, output and error. Every wait has a time
// limit, so that a run that hangs fails the test instead of holding it.
class TerminalProgram {
 public:
  TerminalProgram(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
      throw std::system_error(errno, std::generic_category(), "openpty");
    std::vector<std::string> args = arguments;
    std::vector<std::string> env = environment;
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    child_ = fork();
    if (child_ == 0) {
      close(master_);
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(slave_, fd);
      if (slave_ > 2) close(slave_);
      if (chdir(folder.c_str()) != 0) _exit(127);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~TerminalProgram() {
    if (!exited_) {
      kill(-child_, SIGKILL);
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  const std::string& output() const { return output_; }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The terminal holds back what the program writes, so that its next write waits: a run can be
  // held between two pictures. Unlike Ctrl-S, typing Ctrl-C does not let the output go on.
  void holdOutput() { tcflow(slave_, TCOOFF); }
  void releaseOutput() { tcflow(slave_, TCOON); }
  // Waits until the program is held in a write to the terminal (after holdOutput): it goes no
  // further until the output is let go or a signal comes. Where the system does not show what a
  // process waits in, a moment's wait has to do.
  bool waitHeldInWrite(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const std::string path = "/proc/" + std::to_string(child_) + "/syscall";
    const std::string writing = std::to_string(SYS_write) + " 0x1 ";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        usleep(50000);
        return true;
      }
      char text[64] = {};
      const ssize_t got = read(fd, text, sizeof text - 1);
      close(fd);
      if (got > 0 && std::string(text, static_cast<std::size_t>(got)).rfind(writing, 0) == 0) return true;
      usleep(1000);
    }
    return false;
  }
  unsigned localFlags() const {
    struct termios mode {};
    tcgetattr(slave_, &mode);
    return static_cast<unsigned>(mode.c_lflag);
  }
  void signal(int sig) const { kill(child_, sig); }

  // Reads output until `done` holds; false when the time limit came first or the program ended.
  bool waitFor(const std::function<bool(const std::string&)>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(output_)) {
      if (std::chrono::steady_clock::now() > deadline || !readSome(5)) return done(output_);
    }
    return true;
  }
  bool waitForText(const std::string& text, std::size_t from = 0) {
    return waitFor([&](const std::string& out) { return out.find(text, from) != std::string::npos; });
  }
  // Waits for the program's end (killing it at the time limit) and takes the rest of its output.
  RunResult finish(std::chrono::seconds limit = std::chrono::seconds(20)) {
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int waitStatus = 0;
    while (!exited_) {
      readSome(5);
      if (waitpid(child_, &waitStatus, WNOHANG) == child_) exited_ = true;
      if (!exited_ && std::chrono::steady_clock::now() > deadline) {
        kill(child_, SIGKILL);
        waitpid(child_, &waitStatus, 0);
        exited_ = true;
        ADD_FAILURE() << "still running at the time limit";
      }
    }
    while (readSome(50)) {
    }
    if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) result.signal = WTERMSIG(waitStatus);
    result.output = output_;
    return result;
  }

 private:
  // False when nothing more came within the wait (or the terminal is gone).
  bool readSome(int waitMilliseconds) {
    struct pollfd watch {
      master_, POLLIN, 0
    };
    if (poll(&watch, 1, waitMilliseconds) <= 0 || !(watch.revents & POLLIN)) return !exited_ && waitMilliseconds < 50;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  bool exited_ = false;
  std::string output_;
};

// Progress marks printed so far: the dots between the join's first line and its frame count.
// A shell prints its own lines among them (the echo of what was typed, its job lines and
// prompts), so only the program's bytes count: the marks are runs of dots that begin a line
// (the program's own line, or the one a shell's line left) and end at a byte that is not a mark.
std::size_t marksAfter(const std::string& output) {
  const std::string line = "from PCX files.\r\n";
  std::size_t start = output.find(line);
  if (start == std::string::npos) return 0;
  start += line.size();
  const std::size_t end = std::min(output.find("\r\nAnim has", start), output.size());
  std::size_t count = 0;
  bool inMarks = true;  // the first line of marks begins right after the join's first line
  for (std::size_t at = start; at < end; ++at) {
    const char c = output[at];
    if (c == '.' && inMarks) {
      ++count;
    } else {
      inMarks = c == '\n';
    }
  }
  return count;
}

TEST(Terminal, SecondCtrlCOrATerminationEndsAtOnceAndLeavesTheEarlierAnim) {
  struct Case {
    std::string what;
    std::function<void(TerminalProgram&)> stop;
    int status;
    int signal;
  };
  const std::vector<Case> cases = {
      {"two Ctrl-C",
       [](TerminalProgram& terminal) {
         terminal.type("\x03");
         usleep(50000);
         terminal.type("\x03");
       },
       1, 0},
      {"SIGTERM", [](TerminalProgram& terminal) { terminal.signal(SIGTERM); }, -1, SIGTERM},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeLongSeries(dir);
    writeFile(dir / "foobar.ANM", {1, 2, 3});
    TerminalProgram terminal(dir.path(), {VORNAXEL_BINARY, "j", "foobar"}, {});
    ASSERT_TRUE(terminal.waitFor([](const std::string& out) { return marksAfter(out) >= 3; }))
        << c.what << terminal.output();
    // The run waits at its next progress mark, with the new anim half written. (Not yet held
    // there, one Ctrl-C would stop it after its picture, with the anim of the pictures so far.)
    terminal.holdOutput();
    ASSERT_TRUE(terminal.waitHeldInWrite()) << c.what;
    c.stop(terminal);
    RunResult run = terminal.finish();
    EXPECT_EQ(run.status, c.status) << c.what << run.output;
    EXPECT_EQ(run.signal, c.signal) << c.what;
    EXPECT_LT(marksAfter(run.output), 9999u) << c.what;
    EXPECT_EQ(readFile(dir / "foobar.ANM"), (std::vector<std::uint8_t>{1, 2, 3})) << c.what;
    std::vector<std::string> files = dir.files();
    EXPECT_EQ(files.size(), 10000u) << c.what;
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f[0] == '.'; }), 0) << c.what;
    EXPECT_TRUE(terminal.localFlags() & ICANON) << c.what;
    EXPECT_TRUE(terminal.localFlags() & ECHO) << c.what;
  }
}

TEST(Terminal, EscTypedTogetherWithOtherKeysStillStops) {
  // One write each, so that the bytes arrive together, well within the wait for a sequence.
  struct Case {
    const char* what;
    std::string keys;
  } const cases[] = {
      {"Esc Esc", "\x1b\x1b"},
      {"Esc then a letter", "\x1bq"},
      {"a letter then Esc", "q\x1b"},
      {"an arrow then Esc", "\x1b[A\x1b"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeLongSeries(dir);
    TerminalProgram terminal(dir.path(), {VORNAXEL_BINARY, "j", "foobar"}, {});
    ASSERT_TRUE(terminal.waitFor([](const std::string& out) { return marksAfter(out) >= 2; })) << c.what;
    terminal.type(c.keys);
    RunResult run = terminal.finish();
    EXPECT_EQ(run.status, 1) << c.what << run.output;
    EXPECT_NE(run.output.find("Terminated at user's request.\r\n"), std::string::npos) << c.what;
    const std::size_t stored = marksAfter(run.output);
    EXPECT_LT(stored, 9999u) << c.what;
    EXPECT_NE(run.output.find("Anim has " + std::to_string(stored) + " frames."), std::string::npos) << c.what;
  }
}

// The run as a job of an interactive shell, as a user runs it: Ctrl-Z gives the shell its
// terminal back as it was, fg gives the run its polling mode again, and then Esc stops it.
TEST(Terminal, CtrlZAndFgKeepTheTerminalModeRightAndEscStillStops) {
  const std::filesystem::path shell = "/bin/sh";
  if (!std::filesystem::exists(shell)) GTEST_SKIP() << "no /bin/sh for a job-control shell";
  TempDir dir;
  writeLongSeries(dir);
  // dash, Debian's sh, leaves the terminal's mode alone when a job stops, so what the test sees
  // after Ctrl-Z is what the program left.
  TerminalProgram terminal(dir.path(), {shell.string(), "-i"},
                           {"PS1=vx$ ", "PATH=/usr/bin:/bin", "HOME=" + dir.path().string(), "TERM=dumb",
                            std::string("VX=") + VORNAXEL_BINARY});
  ASSERT_TRUE(terminal.waitForText("vx$ ")) << terminal.output();
  const unsigned shellFlags = terminal.localFlags();
  ASSERT_TRUE(shellFlags & ICANON);

  // The program is typed as "$VX", not as its path: the shell echoes the command line at Ctrl-Z
  // and fg, and a path may hold dots, spaces or any other character.
  terminal.type("\"$VX\" j foobar\n");
  // Two marks: the keyboard is open (the first check for Esc comes after picture 1).
  ASSERT_TRUE(terminal.waitFor([](const std::string& out) { return marksAfter(out) >= 2; })) << terminal.output();
  EXPECT_FALSE(terminal.localFlags() & (ICANON | ECHO));

  terminal.type("\x1a");
  std::size_t stoppedAt = terminal.output().size();
  ASSERT_TRUE(terminal.waitForText("vx$ ", stoppedAt)) << terminal.output();
  // The prompt is the shell's, and so is the terminal's mode.
  EXPECT_EQ(terminal.localFlags(), shellFlags);
  const std::size_t beforeFg = marksAfter(terminal.output());

  std::size_t resumedAt = terminal.output().size();
  terminal.type("fg\n");
  ASSERT_TRUE(terminal.waitFor([&](const std::string& out) {
    return out.size() > resumedAt && marksAfter(out) > beforeFg;
  })) << terminal.output();
  // A mark after fg: the run goes on, and the terminal is in its polling mode again.
  terminal.holdOutput();
  EXPECT_FALSE(terminal.localFlags() & ICANON);
  EXPECT_FALSE(terminal.localFlags() & ECHO);
  const std::size_t typedAt = terminal.output().size();
  terminal.type("k\x1b");
  terminal.releaseOutput();
  ASSERT_TRUE(terminal.waitForText("Terminated at user's request.\r\n", typedAt)) << terminal.output();
  ASSERT_TRUE(terminal.waitForText("vx$ ", typedAt)) << terminal.output();
  // Not echoed among the progress marks.
  EXPECT_EQ(terminal.output().find('k', typedAt), std::string::npos) << terminal.output().substr(typedAt);
  EXPECT_EQ(terminal.localFlags(), shellFlags);

  // Ctrl-Z, like Ctrl-C, throws away output the terminal has not shown yet, so a mark or two may
  // be missing from what the test saw.
  const std::size_t shown = marksAfter(terminal.output());
  EXPECT_GT(shown, beforeFg);
  const std::size_t countAt = terminal.output().find("Anim has ");
  ASSERT_NE(countAt, std::string::npos) << terminal.output();
  const unsigned long stored = std::stoul(terminal.output().substr(countAt + 9));
  EXPECT_GE(stored, shown);
  EXPECT_LT(stored, 9999u);
  const std::size_t askedAt = terminal.output().size();
  terminal.type("echo status=$?\n");
  EXPECT_TRUE(terminal.waitForText("status=1", askedAt)) << terminal.output();
  terminal.type("exit\n");
  RunResult shellEnd = terminal.finish();
  EXPECT_EQ(shellEnd.status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "foobar.ANM"));
}

// A job-control shell on a terminal of its own, for runs as a user types them.
// The program is typed as "$VX": the shell echoes what is typed, and the binary's path may hold
// dots, spaces or any other character.
class ShellTerminal : public TerminalProgram {
 public:
  explicit ShellTerminal(const TempDir& dir, const std::string& term = "dumb")
      : TerminalProgram(dir.path(), {"/bin/sh", "-i"},
                        {"PS1=vx$ ", "PATH=/usr/bin:/bin", "HOME=" + dir.path().string(), "TERM=" + term,
                         "LESS=", "LESSSECURE=1", "LINES=24", "COLUMNS=80", std::string("VX=") + VORNAXEL_BINARY}) {}
};

// Keys typed while the command before the run still runs are not the run's: an Esc typed ahead
// stops nothing, and a command typed ahead reaches the shell after the run. The run then leaves
// the keyboard alone, and Ctrl-C still stops it.
TEST(Terminal, KeysTypedAheadAreNotTheRunsAndReachTheShell) {
  if (!std::filesystem::exists("/bin/sh")) GTEST_SKIP() << "no /bin/sh";
  struct Case {
    const char* what;
    std::string ahead;     // typed while the command before the run waits, before the run starts
    bool interrupt;        // Ctrl-C once the run is under way
    std::string expected;  // what the terminal shows at the end
  } const cases[] = {
      {"an Esc typed ahead", "\x1b", false, "Anim has 60 frames.\r\nFile(s) successfully converted.\r\n"},
      {"a command typed ahead", "echo typed-$((6*7))\n", false, "File(s) successfully converted.\r\n"},
      // (the terminal itself throws away what was typed when Ctrl-C comes)
      {"a command typed ahead, then Ctrl-C", "echo typed-$((6*7))\n", true, "Terminated at user's request.\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.interrupt) {
      writeLongSeries(dir);
    } else {
      writeSeries(dir.path(), "foob", 60);
    }
    ShellTerminal terminal(dir);
    ASSERT_TRUE(terminal.waitForText("vx$ ")) << c.what << terminal.output();
    const unsigned shellFlags = terminal.localFlags();
    // The command before the run waits for a file that the test makes once the keys typed
    // ahead are in the terminal (it has shown them): typed before the run, however slow the
    // machine is.
    const std::filesystem::path gate = dir / "typed";
    terminal.type("echo wait$((1+1))ing; while [ ! -e '" + gate.string() +
                  "' ]; do sleep 0.01; done; \"$VX\" j foobar\n");
    ASSERT_TRUE(terminal.waitForText("wait2ing")) << c.what << terminal.output();
    const std::size_t typedAt = terminal.output().size();
    terminal.type(c.ahead);
    // An Esc shows as ^[, or as itself on a terminal that shows control keys as they are.
    const std::string shown = c.ahead[0] == '\x1b' ? "^[" : c.ahead.substr(0, c.ahead.size() - 1);
    ASSERT_TRUE(terminal.waitFor([&](const std::string& out) {
      return out.find(shown, typedAt) != std::string::npos || out.find(c.ahead, typedAt) != std::string::npos;
    })) << c.what
        << terminal.output();
    writeFile(gate, {});
    ASSERT_TRUE(terminal.waitForText("from PCX files.")) << c.what << terminal.output();
    if (c.interrupt) {
      ASSERT_TRUE(terminal.waitFor([](const std::string& out) { return marksAfter(out) >= 3; })) << c.what;
      terminal.type("\x03");
    }
    ASSERT_TRUE(terminal.waitForText(c.expected)) << c.what << terminal.output();
    if (c.ahead.back() == '\n' && !c.interrupt) {
      // The shell ran the command typed ahead once the run was over.
      const std::size_t end = terminal.output().find(c.expected);
      EXPECT_TRUE(terminal.waitForText("typed-42", end)) << c.what << terminal.output();
    }
    EXPECT_TRUE(terminal.waitForText("vx$ ", terminal.output().find(c.expected))) << c.what;
    EXPECT_EQ(terminal.localFlags(), shellFlags) << c.what;
    terminal.type("\nexit\n");
    terminal.finish();
  }
}

// A pager reading the run's output shares its terminal: the run leaves the keyboard and the
// terminal's mode to it, and after quitting the pager the shell has its terminal as it was.
TEST(Terminal, APagerOnTheSameTerminalLeavesTheShellWorking) {
  if (!std::filesystem::exists("/bin/sh") || !std::filesystem::exists("/usr/bin/less"))
    GTEST_SKIP() << "no /bin/sh or less";
  for (const bool longRun : {false, true}) {
    const char* what = longRun ? "the pager quit while the run goes on" : "the pager quit after the run";
    TempDir dir;
    if (longRun) {
      writeLongSeries(dir);
    } else {
      writeSeries(dir.path(), "foob", 60);
    }
    // A terminal that the pager knows how to drive.
    ShellTerminal terminal(dir, "xterm");
    ASSERT_TRUE(terminal.waitForText("vx$ ")) << terminal.output();
    const unsigned shellFlags = terminal.localFlags();
    const std::size_t typedAt = terminal.output().size();
    terminal.type("\"$VX\" j foobar | /usr/bin/less\n");
    ASSERT_TRUE(terminal.waitForText("from PCX files.", typedAt)) << what << terminal.output();
    if (!longRun) {
      ASSERT_TRUE(terminal.waitForText("successfully", typedAt)) << what << terminal.output();
    }
    usleep(100000);
    terminal.type("q");
    const std::size_t quitAt = terminal.output().size();
    ASSERT_TRUE(terminal.waitForText("vx$ ", quitAt)) << what << terminal.output();
    EXPECT_EQ(terminal.localFlags(), shellFlags) << what;
    const std::size_t askedAt = terminal.output().size();
    terminal.type("echo works-$((6*7))\n");
    EXPECT_TRUE(terminal.waitForText("works-42", askedAt)) << what << terminal.output();
    terminal.type("exit\n");
    terminal.finish();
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
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(readFile(dir / ("foob000" + std::to_string(i) + ".PCX")), before[static_cast<std::size_t>(i - 1)]);
}

}  // namespace
}  // namespace vx::test
