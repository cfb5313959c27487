/*
 * Runs the program under test as a child process and collects its output, exit status or ending
 * signal, with helpers for temporary folders and whole files. StartedProgram uses pipes and can
 * halt the child at a chosen moment; the terminal variant runs it on a pseudo-terminal and lets a
 * callback answer its output. For StartedProgram, `collect` is the one place that records an
 * ending: `wait`, `finished` and `stopWhen` reap the child and pass its status there, after which
 * its process number is no longer used.
 */
#include "support/process.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifndef VORNAXEL_BINARY
// execv does not search PATH, so a bare name like this is looked up in the folder the child has
// changed to.
#define VORNAXEL_BINARY "vornaxel"
#endif

namespace vx::test {

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so it needs a writable string, and the path is
  // taken from it afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "vornaxel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code form keeps the destructor from throwing when something cannot be removed.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

// The pointers lead into `storage`, which must outlive them unchanged. It is filled completely
// first, because a growing vector moves its strings.
std::vector<char*> argvFor(const std::vector<std::string>& arguments, std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(VORNAXEL_BINARY);
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& item : storage) argv.push_back(item.data());
  argv.push_back(nullptr);
  return argv;
}

// Sets either the status or the signal; the other keeps the value it had.
void finish(RunResult& result, int waitStatus) {
  if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) result.signal = WTERMSIG(waitStatus);
}

}  // namespace

// Meant for the child between fork and exec: the limit and the filter change the calling process
// for good and survive the exec.
bool applyRunOptions(const RunOptions& options) {
  if (options.fileSizeLimit != 0) {
    // With the hard limit lowered as well, an unprivileged program cannot raise its soft limit
    // again.
    const struct rlimit limit { options.fileSizeLimit, options.fileSizeLimit };
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  }
  if (options.withoutUnnamedFiles) {
    // open and openat with O_TMPFILE in their flags fail as on a file system without it.
    constexpr std::uint32_t TMPFILE_BIT = 020000000;
    // Jump counts skip instructions after the next one. For openat the flags are argument 2, and a
    // set bit skips 3, to the errno return; for open they are argument 1, and a set bit falls
    // through to it. Other calls skip 3 from the second comparison, to the allow return. Inserting
    // an instruction means recounting the jumps.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, TMPFILE_BIT, 3, 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, TMPFILE_BIT, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program {
      static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter
    };
    // The kernel refuses a filter from an unprivileged process unless this flag is set first.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
  }
  return true;
}

std::vector<std::string> vornaxelCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{VORNAXEL_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// The argument pointers are prepared before the fork, so the child has little left to do but set
// up its descriptors and exec.
StartedProgram::StartedProgram(const std::filesystem::path& folder, const std::vector<std::string>& command,
                               const RunOptions& options) {
  std::vector<std::string> storage = command;
  std::vector<char*> argv;
  for (auto& word : storage) argv.push_back(word.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  int errFds[2];
  if (pipe(errFds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  const pid_t child = fork();
  if (child == 0) {
    setsid();  // no controlling terminal
    if (chdir(folder.c_str()) != 0) _exit(127);
    if (options.closeStandardInput) {
      close(0);
    } else {
      int nul = open("/dev/null", O_RDONLY);
      dup2(nul, 0);
      close(nul);
    }
    dup2(pipeFds[1], 1);
    dup2(errFds[1], 2);
    // Applied last, so that the set-up above is not subject to the limit or the filter. Status 126
    // means the options could not be set, 127 that the folder or the program could not be used.
    if (!applyRunOptions(options)) _exit(126);
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(errFds[0]);
    close(errFds[1]);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit leaves without running the test process's exit handlers or
    // flushing its copied buffers.
    _exit(127);
  }
  // While the parent held a write end itself, its reads would never see the end of the output.
  close(pipeFds[1]);
  close(errFds[1]);
  pid_ = child;
  out_ = pipeFds[0];
  err_ = errFds[0];
}

// SIGKILL also ends a stopped child, and waitpid then removes the zombie. After `collect` the
// number is -1 and nothing is signalled.
StartedProgram::~StartedProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void StartedProgram::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

// Takes at most 4096 bytes from each pipe. True means a pipe is still open, also when the wait ran
// out with nothing to read; false means that both are closed or poll failed. A wait of 0 just
// looks, and -1 blocks until something happens.
bool StartedProgram::readOutput(int waitMilliseconds) {
  if (out_ < 0 && err_ < 0) return false;
  // poll ignores a negative descriptor, so a pipe already closed needs no special case.
  struct pollfd watch[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  const int ready = poll(watch, 2, waitMilliseconds);
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return ready == 0;
  int* const fds[2] = {&out_, &err_};
  std::string* const texts[2] = {&result_.output, &result_.errors};
  for (int i = 0; i < 2; ++i) {
    // Any event leads to a read, including a hang-up without data: the read then gives 0 and the
    // pipe is closed below.
    if (*fds[i] < 0 || watch[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = read(*fds[i], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(*fds[i]);
      *fds[i] = -1;
      continue;
    }
    texts[i]->append(buffer, static_cast<std::size_t>(got));
  }
  return out_ >= 0 || err_ >= 0;
}

bool StartedProgram::finished() {
  if (pid_ <= 0) return true;
  int waitStatus = 0;
  // WNOHANG gives 0 while the child still runs, so this does not wait for it to end.
  if (waitpid(pid_, &waitStatus, WNOHANG) != pid_) return false;
  collect(waitStatus);
  return true;
}

namespace {

// The state letter of a process in /proc/<pid>/stat ('T' stopped, 'Z' ended), '\0' when gone.
char processState(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '\0';
  char buffer[512];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  const std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  // The name in parentheses may itself contain spaces and parentheses, so the last one is searched
  // for: in "12 (a) b) S 1" the state is the S two characters after it.
  const std::string::size_type name = text.rfind(')');
  return name == std::string::npos || name + 2 >= text.size() ? '\0' : text[name + 2];
}

}  // namespace

namespace {

// True when the traced process, in a stop at a system call, is entering one that makes a new
// task (the program itself never does).
bool enteringClone(int pid) {
  struct __ptrace_syscall_info info {};
  if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) return false;
  const auto call = static_cast<long>(info.entry.nr);
  // The entry data shares its storage with the data of other stops, so the number counts only when
  // `op` says that a call is being entered.
  return info.op == PTRACE_SYSCALL_INFO_ENTRY && (call == SYS_clone || call == SYS_clone3);
}

// Waits until the process is stopped ('T') or has ended; true when stopped.
bool waitStopped(StartedProgram& run) {
  for (;;) {
    const char state = processState(run.pid());
    // A lower-case t is a stop under a tracer. Z is a child that has ended but is not yet reaped,
    // so the caller can still collect its status.
    if (state == 'T' || state == 't') return true;
    if (state == 'Z' || state == '\0') return false;
    run.readOutput(0);
    std::this_thread::yield();
  }
}

}  // namespace

// True leaves the program stopped with `ready` fulfilled; the caller must call `resume` before
// `wait`, which would otherwise block on pipes that stay open. False means that the moment was not
// caught.
bool StartedProgram::stopWhen(const std::function<bool()>& ready) {
  if (pid_ <= 0) return false;
  // Traced, the program stops at every system call, and `ready` is looked at there: it cannot do
  // more than one call between two looks, however the machine's time is shared out.
  if (ptrace(PTRACE_SEIZE, pid_, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD)) == 0) {
    // PTRACE_SEIZE attaches without stopping the program, so this interrupt brings about the first
    // stop.
    ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
    for (unsigned stops = 0;; ++stops) {
      int waitStatus = 0;
      if (waitpid(pid_, &waitStatus, __WALL) != pid_) return false;
      if (WIFEXITED(waitStatus) || WIFSIGNALED(waitStatus)) {
        collect(waitStatus);
        return false;
      }
      // A signal for the program (its own SIGXFSZ, say) goes on to it; the tracer's own stops
      // (at a call, at the interrupt) are the looks.
      const int sig = WSTOPSIG(waitStatus);
      // PTRACE_O_TRACESYSGOOD adds 0x80 to the signal of a system call stop, which tells it from a
      // real SIGTRAP: 133 instead of 5. The interrupt's stop is marked in the upper bits of the
      // status instead.
      const bool ownStop = sig == (SIGTRAP | 0x80) || (waitStatus >> 16) == PTRACE_EVENT_STOP;
      // Drains the pipes at stops 0, 256, 512 and so on, without waiting for data.
      if (stops % 256 == 0) readOutput(0);
      // A task made at the program's end is the leak checker of the sanitizer builds, which
      // traces the program itself and cannot while this side does: the run is over.
      if (sig == (SIGTRAP | 0x80) && enteringClone(pid_)) {
        ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
        return false;
      }
      if (ownStop && ready()) {
        // Left stopped, untraced: the stop is taken as the program goes on from this call.
        kill(pid_, SIGSTOP);
        // SIGSTOP has to be sent before this: it is then already pending when tracing ends, and
        // the program cannot run on in between.
        ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
        return waitStopped(*this);
      }
      // Runs to the next entry to or exit from a system call. The last argument is the signal to
      // deliver: 0 swallows the tracer's own stop, while the program's SIGXFSZ is passed on.
      ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(ownStop ? 0 : sig)));
    }
  }
  // Where tracing is not allowed: stopped and let go on for a moment between two looks.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Here the program may make many calls during one pause, so a short-lived state can be missed;
  // the time limit ends a search that finds nothing.
  while (pid_ > 0 && std::chrono::steady_clock::now() < limit) {
    kill(pid_, SIGSTOP);
    // The stop takes effect when the program next runs; it may end before that.
    if (!waitStopped(*this)) {
      resume();
      return false;
    }
    readOutput(0);
    if (ready()) return true;
    resume();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

void StartedProgram::resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

// Once the child has been collected, a further call returns the same stored result.
RunResult StartedProgram::wait() {
  // The output first: a program blocked on a full pipe would never end.
  while (readOutput(-1)) {
  }
  if (pid_ > 0) {
    int waitStatus = 0;
    waitpid(pid_, &waitStatus, 0);
    collect(waitStatus);
  }
  return result_;
}

void StartedProgram::collect(int waitStatus) {
  // Cleared first because the child is already reaped and the system may reuse its number. The
  // loop then reads what is left in the pipes, blocking until both are closed.
  pid_ = -1;
  while (readOutput(-1)) {
  }
  finish(result_, waitStatus);
}

RunResult runVornaxel(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                      const RunOptions& options) {
  return StartedProgram(folder, vornaxelCommand(arguments), options).wait();
}

namespace {

// Borrows the descriptors and the process number; runVornaxelInTerminal closes and reaps them.
class PtySession : public TerminalSession {
 public:
  PtySession(int master, int slave, pid_t child) : master_(master), slave_(slave), child_(child) {}
  void type(const std::string& bytes) override {
    if (write(master_, bytes.data(), bytes.size()) < 0)
      throw std::system_error(errno, std::generic_category(), "write");
  }
  void interrupt() override {
    // The terminal turns the Ctrl-C byte into SIGINT for its foreground group.
    type("\x03");
  }
  void terminate() override { kill(child_, SIGTERM); }
  unsigned localFlags() override {
    struct termios mode {};
    // Either end of the pair gives the terminal's settings; the slave stays open in the parent, so
    // they can be read after the program has ended.
    tcgetattr(slave_, &mode);
    return static_cast<unsigned>(mode.c_lflag);
  }

 private:
  int master_;
  int slave_;
  pid_t child_;
};

}  // namespace

RunResult runVornaxelInTerminal(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                                const std::function<void(const std::string&, TerminalSession&)>& onOutput,
                                unsigned* finalLocalFlags, std::chrono::seconds timeout) {
  std::vector<std::string> storage;
  std::vector<char*> argv = argvFor(arguments, storage);
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::system_error(errno, std::generic_category(), "openpty");
  pid_t child = fork();
  if (child == 0) {
    close(master);
    setsid();
    // Only a session leader without a terminal can take one, hence setsid first. Without this step
    // a typed Ctrl-C would not reach the program as SIGINT.
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    if (slave > 2) close(slave);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  PtySession session(master, slave, child);
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int waitStatus = 0;
  bool exited = false;
  char buffer[4096];
  while (!exited) {
    struct pollfd watch {
      master, POLLIN, 0
    };
    // The short wait lets the loop check for the program's end and the deadline even when nothing
    // is printed. The end has to come from waitpid, since the parent's own open slave keeps the
    // master from reporting a hang-up.
    int ready = poll(&watch, 1, 20);
    bool grew = false;
    if (ready > 0 && (watch.revents & POLLIN)) {
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        result.output.append(buffer, static_cast<std::size_t>(got));
        grew = true;
      }
    }
    // The callback gets the whole output so far, not just the new part, so it must remember which
    // prompts it has already answered.
    if (grew) onOutput(result.output, session);
    if (waitpid(child, &waitStatus, WNOHANG) == child) exited = true;
    if (!exited && std::chrono::steady_clock::now() > deadline) {
      // A run that is cut off shows up in the result as ended by SIGKILL, not as an exception.
      kill(child, SIGKILL);
      waitpid(child, &waitStatus, 0);
      exited = true;
    }
  }
  // Whatever the program printed last.
  for (;;) {
    struct pollfd watch {
      master, POLLIN, 0
    };
    // Output written just before the end may still be in the terminal; 50 ms without any counts as
    // the end of it.
    if (poll(&watch, 1, 50) <= 0 || !(watch.revents & POLLIN)) break;
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  // Must come before the slave is closed, because the flags are read through it.
  if (finalLocalFlags != nullptr) *finalLocalFlags = session.localFlags();
  close(master);
  close(slave);
  finish(result, waitStatus);
  return result;
}

}  // namespace vx::test
