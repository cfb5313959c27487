#include "platform/posix_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console_output.h"
#include "platform/key_decoder.h"

namespace vx {
namespace {

// State the signal handlers need; plain data only, so that the handlers stay async-signal-safe.
int gTerminalFd = -1;
volatile sig_atomic_t gTerminalChanged = 0;
struct termios gSavedTerminal;
// The run's own mode, set again when a suspended run is resumed in the foreground.
struct termios gRunTerminal;
volatile sig_atomic_t gRunModeWanted = 0;
volatile sig_atomic_t gInterrupts = 0;
volatile sig_atomic_t gInterruptTaken = 0;

constexpr int MAX_TEMPS = 4;
char gTempPaths[MAX_TEMPS][PATH_MAX];
volatile sig_atomic_t gTempUsed[MAX_TEMPS];

bool sameMode(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

// The mode the terminal had before the run, but only while it is still in the run's own mode:
// another program that shares the terminal (a pager started beside the run) may have set a mode
// of its own since, and it puts back what it found when it ends.
void restoreTerminalNow() {
  if (gTerminalChanged && gTerminalFd >= 0) {
    struct termios now {};
    if (tcgetattr(gTerminalFd, &now) == 0 && sameMode(now, gRunTerminal)) tcsetattr(gTerminalFd, TCSANOW, &gSavedTerminal);
    gTerminalChanged = 0;
  }
}

// A job in the background must not touch the terminal: reading it or changing its mode would
// stop the program.
bool inForeground() { return gTerminalFd >= 0 && tcgetpgrp(gTerminalFd) == getpgrp(); }

void applyRunModeNow() {
  if (gRunModeWanted && !gTerminalChanged && inForeground() && tcsetattr(gTerminalFd, TCSANOW, &gRunTerminal) == 0)
    gTerminalChanged = 1;
}

void removeTempsNow() {
  for (int i = 0; i < MAX_TEMPS; ++i) {
    if (gTempUsed[i]) {
      unlink(gTempPaths[i]);
      gTempUsed[i] = 0;
    }
  }
}

void registerTemp(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < MAX_TEMPS; ++i) {
    if (!gTempUsed[i]) {
      std::memcpy(gTempPaths[i], path.c_str(), path.size() + 1);
      gTempUsed[i] = 1;
      return;
    }
  }
}

void forgetTemp(const std::string& path) {
  for (int i = 0; i < MAX_TEMPS; ++i)
    if (gTempUsed[i] && path == gTempPaths[i]) gTempUsed[i] = 0;
}

// While set, a signal that would end the program only notes itself in gEndingSignal; the end
// comes when the holder lets go (TerminationSignalsHeld).
volatile sig_atomic_t gHoldingEnd = 0;
volatile sig_atomic_t gEndingSignal = 0;

// How each signal ends the program: what it printed written out, the terminal as it was, no
// temporary file left behind; an interrupt exits with status 1, the others end it as they would
// without a handler (a core dump where the signal makes one).
void endNow(int sig) {
  console::flushFromSignal();
  restoreTerminalNow();
  removeTempsNow();
  if (sig == SIGINT) _exit(1);
  signal(sig, SIG_DFL);
  // Inside the handler the signal is blocked: it ends the program as the handler returns (a fault
  // happens again at once, under the default).
  raise(sig);
}

// Creating a temporary file and entering it in the registry are one step as far as the
// termination signals are concerned, and so are taking it out and renaming or removing it: a
// signal between the two would end the program with a file on disk that the handlers do not know
// of. While one of these lives, a signal that ends the program waits; the end comes as soon as
// it is over. (A flag the handlers look at, not the signal mask: this is done once or twice for
// every file written, and two changes of the mask each time cost more than the file's own calls.)
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld() {
    gHoldingEnd = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~TerminationSignalsHeld() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gHoldingEnd = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (gEndingSignal != 0) endNow(gEndingSignal);
  }
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;
};

void endOrWait(int sig) {
  if (gHoldingEnd) {
    gEndingSignal = sig;
    return;
  }
  endNow(sig);
}

extern "C" void onInterrupt(int) {
  if (gInterrupts == 0) {
    gInterrupts = 1;
    return;
  }
  endOrWait(SIGINT);
}

// Sent by the program's own process: the kernel's notice that a write went past the file size
// limit (SIGXFSZ) or into a pipe nobody reads (SIGPIPE). The write itself fails (EFBIG, EPIPE),
// and the run handles that as any failed write; from anyone else these signals end the run.
bool fromOwnWrite(int sig, const siginfo_t* info) {
  return (sig == SIGXFSZ || sig == SIGPIPE) && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid();
}

extern "C" void onTermination(int sig, siginfo_t* info, void*) {
  if (fromOwnWrite(sig, info)) return;
  // A fault, or the program's own abort, cannot wait: returning would only bring it back. Sent
  // by another process it is a signal like any other.
  const bool ownAbort = sig == SIGABRT && (info == nullptr || info->si_pid == getpid());
  const bool fault = ownAbort || ((sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP ||
                                   sig == SIGSYS) && info != nullptr && info->si_code > 0);
  if (fault) {
    endNow(sig);
    return;
  }
  endOrWait(sig);
}

void installSuspendHandler();

// Ctrl-Z: the shell gets the terminal back in the mode it had before the run, then the program
// stops as it would without a handler. It goes on from here when it is resumed.
extern "C" void onSuspend(int sig) {
  const int savedErrno = errno;
  restoreTerminalNow();
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // Resumed: onResume has already set the run's mode again if the run is in the foreground.
  installSuspendHandler();
  errno = savedErrno;
}

// SIGCONT (fg, or bg and later fg): the run's mode again, but only in the foreground; in the
// background the terminal is the shell's until the run is brought back.
extern "C" void onResume(int) {
  const int savedErrno = errno;
  applyRunModeNow();
  errno = savedErrno;
}

// A signal ignored when the program starts (nohup, a background job of a shell without job
// control) stays ignored.
void installUnlessIgnored(int sig, const struct sigaction& action) {
  struct sigaction before {};
  if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
  sigaction(sig, &action, nullptr);
}

void installSuspendHandler() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onSuspend;
  sigaction(SIGTSTP, &action, nullptr);
}

// A file the program opens must never take the place of standard input, output or error.
void reserveStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int nul = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (nul >= 0 && nul != fd) {
        dup2(nul, fd);
        close(nul);
      }
    }
  }
}

FileHandle keepAboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// Every signal whose default ends the process (POSIX and Linux), SIGINT apart. glibc keeps the
// two real-time signals below SIGRTMIN for itself.
constexpr int ENDING_SIGNALS[] = {SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1,
                                  SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
                                  SIGSTKFLT,
#endif
#ifdef SIGPWR
                                  SIGPWR,
#endif
};

void installHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onInterrupt;
  installUnlessIgnored(SIGINT, action);
  action.sa_handler = onResume;
  sigaction(SIGCONT, &action, nullptr);
  struct sigaction before {};
  if (sigaction(SIGTSTP, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) installSuspendHandler();
  // The handler stays in place while an end waits (see TerminationSignalsHeld); endNow puts the
  // default back itself. One end at a time: the others wait while a handler runs.
  struct sigaction ending {};
  sigemptyset(&ending.sa_mask);
  for (int sig : ENDING_SIGNALS) sigaddset(&ending.sa_mask, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&ending.sa_mask, sig);
  sigaddset(&ending.sa_mask, SIGINT);
  ending.sa_flags = SA_RESTART | SA_SIGINFO;
  ending.sa_sigaction = onTermination;
  for (int sig : ENDING_SIGNALS) installUnlessIgnored(sig, ending);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) installUnlessIgnored(sig, ending);
}

// Standard output into a pipe or a socket: a program that shares the terminal (a pager) may be
// reading it.
bool outputIntoPipe() {
  struct stat info {};
  return fstat(STDOUT_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

// The permission bits the system gives a new file: 0666 less the umask (read once; it is
// process-wide and never changes during a run).
mode_t defaultFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// The folder part of a path ("" for none), with its slash.
std::string folderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder to open or look at for a path: "." for none.
std::string folderToOpen(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A link's target read from the folder the link is in; empty when it cannot be read.
std::string readLinkFrom(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) return {};
  std::string next(target, static_cast<std::size_t>(length));
  if (next.front() != '/') next = folderOf(link) + next;
  return next;
}

// The rule the kernel applies to links when fs.protected_symlinks is on: in a sticky folder that
// anyone may write to, a link is followed only when it belongs to this user or to the folder's
// owner. Here it holds whatever that setting says.
bool foreignLink(const std::string& link, const struct stat& linkInfo) {
  if (linkInfo.st_uid == geteuid()) return false;
  struct stat folder {};
  if (stat(folderToOpen(link).c_str(), &folder) != 0) return true;
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0 && linkInfo.st_uid != folder.st_uid;
}

// Hidden names beside a target for its temporary files.
std::string hiddenName(const std::string& target, int attempt) {
  static unsigned counter = 0;
  static const unsigned processTag = static_cast<unsigned>(getpid()) * 2654435761u;
  ++counter;
  const unsigned tag = processTag ^ (counter * 40503u) ^ static_cast<unsigned>(attempt);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08x", tag);
  const std::string::size_type slash = target.rfind('/');
  const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  return folderOf(target) + "." + leaf + suffix;
}

// Gives an open unnamed file a name; fails with EEXIST when the name is taken. From the handle
// itself where the system allows it (root, with the right to look up any file), else through
// /proc.
bool linkUnnamed(int fd, const std::string& name) {
  static bool fromHandle = geteuid() == 0;
  if (fromHandle) {
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    fromHandle = false;
  }
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Unnamed files need a way to name them later: /proc, or root's right to link from a handle.
bool canNameUnnamed() {
  static const bool can = access("/proc/self/fd", X_OK) == 0 || geteuid() == 0;
  return can;
}

}  // namespace

PosixPlatform::PosixPlatform() {
  reserveStandardHandles();
  installHandlers();
  // The keyboard is taken as the program starts: what is waiting then was typed before it.
  static_cast<void>(openKeyboard());
}

PosixPlatform::~PosixPlatform() {
  console::flush();
  restoreTerminalNow();
  removeTempsNow();
  if (gTerminalFd >= 0) {
    close(gTerminalFd);
    gTerminalFd = -1;
  }
  for (std::uint8_t* block : blocks_) std::free(block);
}

std::uint8_t* PosixPlatform::allocateBlock(std::uint32_t bytes) {
  if (bytes == 0 || bytes > MAX_BLOCK_BYTES) return nullptr;
  auto* block = static_cast<std::uint8_t*>(std::malloc(paragraphsFor(bytes) * PARAGRAPH_BYTES));
  if (block != nullptr) blocks_.insert(block);
  return block;
}

void PosixPlatform::freeBlock(std::uint8_t* block) {
  if (block == nullptr) return;
  if (blocks_.erase(block)) std::free(block);
}

bool PosixPlatform::openKeyboard() {
  if (gRunModeWanted) return true;
  if (keyboardLeftAlone_) return false;
  if (!keyboardTried_) {
    keyboardTried_ = true;
    // Output into a pipe may be a pager's input, and the pager then reads the same keyboard and
    // sets the terminal's mode too: the keyboard is left to it. Ctrl-C still stops the run.
    if (outputIntoPipe()) {
      keyboardLeftAlone_ = true;
      return false;
    }
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    gTerminalFd = fd < 0 ? -1 : keepAboveStandard(fd);
  }
  // A job started in the background takes the keyboard only once it is brought to the
  // foreground; until then the terminal is the shell's.
  if (!inForeground()) return false;
  if (tcgetattr(gTerminalFd, &gSavedTerminal) != 0) {
    close(gTerminalFd);
    gTerminalFd = -1;
    return false;
  }
  struct termios raw = gSavedTerminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // Ctrl-Z and fg must not come between the saved mode and the run's.
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  sigaddset(&suspend, SIGCONT);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &suspend, &before);
  gRunTerminal = raw;
  gRunModeWanted = 1;
  applyRunModeNow();
  // Keys already waiting were typed before the run (for the shell, or an Esc meant for the
  // command before): the run leaves them and the keyboard alone, and the shell gets them as they
  // were typed. Only in the run's mode does the count include a line not yet ended.
  int waiting = 0;
  if (gTerminalChanged && ioctl(gTerminalFd, FIONREAD, &waiting) == 0 && waiting > 0) {
    restoreTerminalNow();
    gRunModeWanted = 0;
    keyboardLeftAlone_ = true;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return !keyboardLeftAlone_;
}

void PosixPlatform::readTerminalBytes(int waitMilliseconds) {
  if (waitMilliseconds == 0) {
    // The look after every picture mostly finds nothing typed: one poll says so, without the
    // two calls that ask whether the run has the terminal (a poll reads nothing, so it may ask
    // from the background too).
    struct pollfd watch {gTerminalFd, POLLIN, 0};
    if (poll(&watch, 1, 0) <= 0) return;
  }
  if (!inForeground()) return;
  if (waitMilliseconds > 0) {
    struct pollfd watch {gTerminalFd, POLLIN, 0};
    if (poll(&watch, 1, waitMilliseconds) <= 0) return;
  }
  std::uint8_t bytes[64];
  for (;;) {
    ssize_t got = read(gTerminalFd, bytes, sizeof bytes);
    if (got <= 0) return;
    pendingBytes_.insert(pendingBytes_.end(), bytes, bytes + got);
  }
}

void PosixPlatform::decodeKeys() {
  while (!pendingBytes_.empty()) {
    DecodedKey decoded = decodeKey(pendingBytes_, true);
    if (decoded.length == 0) {
      // A sequence is sent in one piece: give the rest of it a moment to arrive, then take what
      // is there.
      const std::size_t before = pendingBytes_.size();
      readTerminalBytes(30);
      if (pendingBytes_.size() != before) continue;
      decoded = decodeKey(pendingBytes_, false);
    }
    pendingBytes_.erase(pendingBytes_.begin(), pendingBytes_.begin() + static_cast<std::ptrdiff_t>(decoded.length));
    keys_.push_back(decoded.key);
  }
}

bool PosixPlatform::keyPending() {
  console::writeIfDue();
  if (gInterrupts && !gInterruptTaken) return true;
  if (!keys_.empty()) return true;
  if (!openKeyboard()) return false;
  readTerminalBytes(0);
  decodeKeys();
  return !keys_.empty();
}

std::uint16_t PosixPlatform::readKey() {
  if (gInterrupts && !gInterruptTaken) {
    gInterruptTaken = 1;
    return ESC_KEY;
  }
  while (keys_.empty()) {
    if (!openKeyboard() || !inForeground()) return 0;
    readTerminalBytes(-1);
    decodeKeys();
  }
  std::uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

FileHandle PosixPlatform::fileOpen(const std::string& path, Access access) {
  // Only regular files are read: a device is not even opened, and a pipe that slips in between
  // the look and the open does not hold the run (O_NONBLOCK), it is closed again.
  console::writeIfDue();
  struct stat info {};
  const auto refuseKind = [this](const struct stat& kind) {
    lastError_ = SystemReason{S_ISDIR(kind.st_mode) ? SystemError::IsFolder : SystemError::NotRegular, {}};
    return NO_FILE;
  };
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return refuseKind(info);
  const int flags = (access == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    noteError(errno);
    return NO_FILE;
  }
  // O_NONBLOCK stays set: on a regular file it changes no read or write.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    const bool regular = S_ISREG(info.st_mode);
    close(fd);
    if (!regular) return refuseKind(info);
    noteError(error);
    return NO_FILE;
  }
  const FileHandle handle = keepAboveStandard(fd);
  if (handle < 0) {
    noteError(errno);
    return NO_FILE;
  }
  // The length and identity the look at the open file gave: a picture's reader asks for them at
  // once.
  openedHandle_ = handle;
  openedSize_ = info.st_size;
  openedIdentity_ = FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return handle;
}

bool PosixPlatform::fileMissing(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return !S_ISREG(info.st_mode);
  return errno == ENOENT || errno == ENOTDIR;
}

FileHandle PosixPlatform::fileCreateTemp(const std::string& target, std::string& tempPath) {
  tempPath.clear();
  // Unnamed, in the target's folder, so that naming it stays within one file system: nothing is
  // left of it however the program ends. A folder whose file system has no unnamed files is
  // remembered, so that each later file there goes straight to a named one.
  const std::string folder = folderToOpen(target);
  if (canNameUnnamed() && folder != noUnnamedFolder_) {
    console::writeIfDue();
    const int created = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (created >= 0) {
      const FileHandle handle = keepAboveStandard(created);
      if (handle < 0) noteError(errno);
      return handle;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      noteError(errno, target);
      return NO_FILE;
    }
    noUnnamedFolder_ = folder;
  }
  // Hidden, beside the target.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = hiddenName(target, attempt);
    console::writeIfDue();
    const TerminationSignalsHeld held;
    const int created = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (created < 0) {
      if (errno == EEXIST) continue;
      noteError(errno, candidate);
      return NO_FILE;
    }
    const int fd = keepAboveStandard(created);
    if (fd < 0) {
      noteError(errno);
      unlink(candidate.c_str());
      return NO_FILE;
    }
    tempPath = candidate;
    registerTemp(candidate);
    return fd;
  }
  noteError(EEXIST);
  return NO_FILE;
}

Status PosixPlatform::fileLinkInPlace(FileHandle handle, const std::string& to, bool replacing) {
  // Nothing there: the file takes the name at once.
  if (!replacing) {
    if (linkUnnamed(handle, to)) return Status::Ok;
    if (errno != EEXIST) {
      noteError(errno, to);
      return Status::Failed;
    }
  }
  // A name cannot be linked over: the file gets a hidden name, then is renamed over the target,
  // in one step as far as termination signals are concerned.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string hidden = hiddenName(to, attempt);
    const TerminationSignalsHeld held;
    if (!linkUnnamed(handle, hidden)) {
      if (errno == EEXIST) continue;
      noteError(errno, hidden);
      return Status::Failed;
    }
    // A fault cannot wait for the rename: the name is in the registry for that moment.
    registerTemp(hidden);
    const bool renamed = rename(hidden.c_str(), to.c_str()) == 0;
    if (!renamed) noteError(errno);
    if (!renamed) unlink(hidden.c_str());
    forgetTemp(hidden);
    return renamed ? Status::Ok : Status::Failed;
  }
  noteError(EEXIST);
  return Status::Failed;
}

Status PosixPlatform::fileClose(FileHandle handle) {
  if (handle == openedHandle_) openedHandle_ = NO_FILE;
  // After EINTR the descriptor is gone all the same on Linux; a retry could close another one.
  if (close(handle) == 0 || errno == EINTR) return Status::Ok;
  noteError(errno);
  return Status::Failed;
}

Status PosixPlatform::fileDelete(const std::string& path) {
  const TerminationSignalsHeld held;
  const bool removed = unlink(path.c_str()) == 0;
  if (!removed) noteError(errno);
  forgetTemp(path);
  return removed ? Status::Ok : Status::Failed;
}

bool PosixPlatform::foreignLinkInFolder(const std::string& path) {
  // The folders of one run are few and the same for every file: each is looked at once.
  const std::string folder = folderOf(path);
  if (folder.empty()) return false;
  if (const auto known = checkedFolders_.find(folder); known != checkedFolders_.end()) return known->second;
  bool foreign = false;
  for (std::string::size_type slash = folder.find('/', 1); slash != std::string::npos && !foreign;
       slash = folder.find('/', slash + 1)) {
    const std::string step = folder.substr(0, slash);
    struct stat info {};
    foreign = lstat(step.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && foreignLink(step, info);
  }
  checkedFolders_.emplace(folder, foreign);
  return foreign;
}

ReplacementTarget PosixPlatform::fileInspectTarget(const std::string& name) {
  ReplacementTarget target;
  std::string current = name;
  // As many links as the system itself follows before it calls it a loop. The last look, at
  // what is not a link, is also the look at the file itself.
  for (int depth = 0; depth < 40; ++depth) {
    // A link on the way to the name's folder is refused as one at the name is.
    if (foreignLinkInFolder(current)) {
      target.refusal = Refusal::ForeignFolderLink;
      return target;
    }
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0) {
      // Nothing there yet, or a folder that cannot be looked into (creating the file there fails
      // then, for the same reason).
      target.path = std::move(current);
      return target;
    }
    if (!S_ISLNK(info.st_mode)) {
      target.path = std::move(current);
      if (!S_ISREG(info.st_mode)) {
        target.refusal = Refusal::NotRegular;
        return target;
      }
      target.attributes = FileAttributes{info.st_mode, info.st_uid, info.st_gid};
      target.identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
      // The system lets root write anything, so the mark itself is asked first: a file without
      // any write permission is read-only for everyone.
      if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
          faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
        target.refusal = Refusal::ReadOnly;
      return target;
    }
    if (foreignLink(current, info)) {
      target.refusal = Refusal::ForeignLink;
      return target;
    }
    current = readLinkFrom(current);
    if (current.empty()) break;
  }
  target.refusal = Refusal::BrokenLink;
  return target;
}

void PosixPlatform::fileKeepAttributes(FileHandle handle, const FileAttributes& attributes) {
  // What the new file was created with (the folder and the user decide); only what differs is
  // changed. Only root may give the file away; anyone may keep the group if they are in it. What
  // the system refuses stays as created.
  struct stat created {};
  const bool known = fstat(handle, &created) == 0;
  static const bool root = geteuid() == 0;
  const uid_t owner = root ? attributes.owner : static_cast<uid_t>(-1);
  const bool ownerDiffers = root && (!known || created.st_uid != attributes.owner);
  if ((ownerDiffers || !known || created.st_gid != attributes.group) && (root || attributes.group != getegid()))
    static_cast<void>(fchown(handle, owner, attributes.group));
}

void PosixPlatform::fileGiveMode(FileHandle handle, const std::optional<FileAttributes>& attributes) {
  // The permission bits only: set-user-ID and the like are no part of a picture's data. The new
  // file was created 0600 less the umask; a change of owner leaves the bits as they were.
  const mode_t mode = attributes ? static_cast<mode_t>(attributes->mode & 0777) : defaultFileMode();
  if (mode != (0600 & defaultFileMode())) static_cast<void>(fchmod(handle, mode));
}

std::optional<FileIdentity> PosixPlatform::fileIdentity(FileHandle handle) {
  if (handle != NO_FILE && handle == openedHandle_) return openedIdentity_;
  struct stat info {};
  if (fstat(handle, &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool PosixPlatform::fileSameName(const std::string& first, const std::string& second) {
  // Each name through its links to the name a rename would replace, then the folders compared as
  // files (one folder may be reached by two paths) and the last parts as text.
  const auto resolve = [](std::string name) {
    for (int depth = 0; depth < 40; ++depth) {
      struct stat info {};
      if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
      name = readLinkFrom(name);
      if (name.empty()) return name;
    }
    return std::string();
  };
  const std::string a = resolve(first);
  const std::string b = resolve(second);
  if (a.empty() || b.empty()) return false;
  const std::string leafA = a.substr(folderOf(a).size());
  const std::string leafB = b.substr(folderOf(b).size());
  if (leafA != leafB) return false;
  struct stat folderA {}, folderB {};
  return stat(folderToOpen(a).c_str(), &folderA) == 0 && stat(folderToOpen(b).c_str(), &folderB) == 0 &&
         folderA.st_dev == folderB.st_dev && folderA.st_ino == folderB.st_ino;
}

Status PosixPlatform::fileRename(const std::string& from, const std::string& to) {
  const TerminationSignalsHeld held;
  console::writeIfDue();
  if (rename(from.c_str(), to.c_str()) != 0) {
    noteError(errno);
    return Status::Failed;
  }
  forgetTemp(from);
  return Status::Ok;
}

Status PosixPlatform::fileSync(FileHandle handle) {
  // A sync may take long on a slow disk: the marks so far are shown first.
  console::flush();
  if (fsync(handle) == 0) return Status::Ok;
  noteError(errno);
  return Status::Failed;
}

Status PosixPlatform::fileSyncFolder(const std::string& path) {
  const std::string folder = folderToOpen(path);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be written to but not read cannot be opened to be synced: nothing more can
  // be done for it.
  if (fd < 0 && errno == EACCES) return Status::Ok;
  if (fd < 0) {
    noteError(errno);
    return Status::Failed;
  }
  int synced = fsync(fd);
  while (synced != 0 && errno == EINTR) synced = fsync(fd);
  // Some file systems do not sync folders at all (EINVAL): their renames are as safe as they get.
  const bool done = synced == 0 || errno == EINVAL || errno == EROFS;
  if (!done) noteError(errno);
  close(fd);
  return done ? Status::Ok : Status::Failed;
}

std::int32_t PosixPlatform::fileRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count) {
  console::writeIfDue();
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = read(handle, destination + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    // An error is not the end of the file, even after some bytes arrived.
    if (got < 0) {
      noteError(errno);
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t PosixPlatform::fileWrite(FileHandle handle, const std::uint8_t* source, std::uint16_t count) {
  if (handle == openedHandle_) openedHandle_ = NO_FILE;  // its length at the opening may be past
  console::writeIfDue();
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = write(handle, source + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      noteError(errno);
      return done > 0 ? static_cast<std::int32_t>(done) : -1;
    }
    if (put == 0) {
      noteError(ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t PosixPlatform::fileSeek(FileHandle handle, std::int32_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t position = lseek(handle, offset, whence);
  if (position < 0) noteError(errno);
  if (position > INT32_MAX) noteError(EFBIG);
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<std::int32_t>(position);
}

std::int32_t PosixPlatform::fileSize(FileHandle handle) {
  std::int64_t size = openedSize_;
  if (handle == NO_FILE || handle != openedHandle_) {
    struct stat info {};
    if (fstat(handle, &info) != 0) {
      noteError(errno);
      return -1;
    }
    size = info.st_size;
  }
  return size < 0 || size > INT32_MAX ? -1 : static_cast<std::int32_t>(size);
}

void PosixPlatform::consoleWrite(std::string_view text) { console::write(text); }

void PosixPlatform::errorWrite(std::string_view text) {
  console::flush();
  while (!text.empty()) {
    const ssize_t put = write(STDERR_FILENO, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

void PosixPlatform::noteError(int error, const std::string& path) {
  SystemReason reason;
  switch (error) {
    case ENOENT: case ENOTDIR: reason.error = SystemError::NotFound; break;
    case EISDIR: reason.error = SystemError::IsFolder; break;
    case EACCES: case EPERM: reason.error = SystemError::AccessDenied; break;
    case ELOOP: reason.error = SystemError::LinkLoop; break;
    case EIO: reason.error = SystemError::Io; break;
    case EMFILE: case ENFILE: reason.error = SystemError::TooManyOpenFiles; break;
    case EROFS: reason.error = SystemError::ReadOnlyFileSystem; break;
    case ENOSPC: {
      // The same error for a disk without free blocks and one without free inodes; a file that
      // could not be made on a disk with blocks left lacks an inode.
      reason.error = SystemError::NoSpace;
      const std::string::size_type slash = path.rfind('/');
      const std::string folder = path.empty() ? std::string() : slash == std::string::npos ? "." : path.substr(0, slash + 1);
      struct statvfs info {};
      if (!folder.empty() && statvfs(folder.c_str(), &info) == 0 && info.f_files != 0 && info.f_favail == 0)
        reason.error = SystemError::NoInodes;
      break;
    }
    default: reason.error = SystemError::Other; break;
  }
  reason.text = std::strerror(error);
  lastError_ = std::move(reason);
}

}  // namespace vx
