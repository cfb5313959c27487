#include "platform/posix_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vx {
namespace {

// State the signal handlers need; plain data only, so that the handlers stay async-signal-safe.
int gTerminalFd = -1;
bool gTerminalChanged = false;
struct termios gSavedTerminal;
volatile sig_atomic_t gInterrupts = 0;
volatile sig_atomic_t gInterruptTaken = 0;

constexpr int MAX_TEMPS = 4;
char gTempPaths[MAX_TEMPS][PATH_MAX];
volatile sig_atomic_t gTempUsed[MAX_TEMPS];

void restoreTerminalNow() {
  if (gTerminalChanged && gTerminalFd >= 0) {
    tcsetattr(gTerminalFd, TCSANOW, &gSavedTerminal);
    gTerminalChanged = false;
  }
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

extern "C" void onInterrupt(int) {
  if (gInterrupts == 0) {
    gInterrupts = 1;
    return;
  }
  restoreTerminalNow();
  removeTempsNow();
  _exit(1);
}

extern "C" void onTermination(int sig) {
  restoreTerminalNow();
  removeTempsNow();
  signal(sig, SIG_DFL);
  raise(sig);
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

void installHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onInterrupt;
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = onTermination;
  action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGQUIT, &action, nullptr);
  // A closed pipe on standard output must not end the program before it cleans up.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

PosixPlatform::PosixPlatform() {
  reserveStandardHandles();
  installHandlers();
  consoleIsTerminal_ = isatty(STDOUT_FILENO) == 1;
}

PosixPlatform::~PosixPlatform() {
  std::fflush(stdout);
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
  if (keyboardTried_) return gTerminalFd >= 0;
  keyboardTried_ = true;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  fd = keepAboveStandard(fd);
  // A job in the background must not touch the terminal (it would be stopped for it).
  if (fd < 0 || tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &gSavedTerminal) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  struct termios raw = gSavedTerminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  gTerminalFd = fd;
  if (tcsetattr(fd, TCSANOW, &raw) == 0) gTerminalChanged = true;
  return true;
}

void PosixPlatform::readTerminalBytes(int waitMilliseconds) {
  if (gTerminalFd < 0) return;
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

// Turns terminal bytes into keystrokes. Arrow and function keys arrive as Esc '[' ... or Esc 'O' x
// (and Alt with a key as Esc and that key): they are keys without a character code and never Esc.
void PosixPlatform::decodeKeys() {
  while (!pendingBytes_.empty()) {
    std::uint8_t first = pendingBytes_.front();
    if (first != 0x1B) {
      pendingBytes_.pop_front();
      keys_.push_back(first == 0 ? std::uint16_t{0x0300} : std::uint16_t{first});
      continue;
    }
    // A sequence is sent in one piece; give its next byte a moment to arrive before calling
    // the Esc lone.
    if (pendingBytes_.size() == 1) readTerminalBytes(30);
    if (pendingBytes_.size() == 1) {
      pendingBytes_.pop_front();
      keys_.push_back(ESC_KEY);
      continue;
    }
    std::uint8_t second = pendingBytes_[1];
    std::size_t length = 2;
    std::uint8_t last = second;
    if (second == '[') {
      // Parameters and intermediates, then a final byte from 0x40 to 0x7E.
      while (length < pendingBytes_.size() && (pendingBytes_[length] < 0x40 || pendingBytes_[length] > 0x7E)) ++length;
      if (length < pendingBytes_.size()) {
        last = pendingBytes_[length];
        ++length;
      }
    } else if (second == 'O' && pendingBytes_.size() > 2) {
      last = pendingBytes_[2];
      length = 3;
    }
    pendingBytes_.erase(pendingBytes_.begin(), pendingBytes_.begin() + static_cast<std::ptrdiff_t>(length));
    keys_.push_back(static_cast<std::uint16_t>(((last & 0x7F) | 0x80) << 8));
  }
}

bool PosixPlatform::keyPending() {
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
    if (!openKeyboard()) return 0;
    readTerminalBytes(-1);
    decodeKeys();
  }
  std::uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

FileHandle PosixPlatform::fileOpen(const std::string& path, Access access) {
  int flags = (access == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  return keepAboveStandard(open(path.c_str(), flags));
}

FileHandle PosixPlatform::fileCreateTemp(const std::string& target, std::string& tempPath) {
  // Hidden, beside the target, so that the final rename stays within one file system.
  std::string::size_type slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  static unsigned counter = 0;
  static const unsigned processTag = static_cast<unsigned>(getpid()) * 2654435761u;
  for (int attempt = 0; attempt < 100; ++attempt) {
    ++counter;
    unsigned tag = processTag ^ (counter * 40503u) ^ static_cast<unsigned>(attempt);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", tag);
    std::string candidate = folder + "." + leaf + suffix;
    int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tempPath = candidate;
      registerTemp(candidate);
      return keepAboveStandard(fd);
    }
    if (errno != EEXIST) return NO_FILE;
  }
  return NO_FILE;
}

Status PosixPlatform::fileClose(FileHandle handle) {
  // After EINTR the descriptor is gone all the same on Linux; a retry could close another one.
  return close(handle) == 0 || errno == EINTR ? Status::Ok : Status::Failed;
}

Status PosixPlatform::fileDelete(const std::string& path) {
  forgetTemp(path);
  return unlink(path.c_str()) == 0 ? Status::Ok : Status::Failed;
}

bool PosixPlatform::fileProtected(const std::string& path) {
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return false;
  return errno != ENOENT && errno != ENOTDIR;
}

Status PosixPlatform::fileRename(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return Status::Failed;
  forgetTemp(from);
  return Status::Ok;
}

Status PosixPlatform::fileSync(FileHandle handle) { return fsync(handle) == 0 ? Status::Ok : Status::Failed; }

std::int32_t PosixPlatform::fileRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = read(handle, destination + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? static_cast<std::int32_t>(done) : -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t PosixPlatform::fileWrite(FileHandle handle, const std::uint8_t* source, std::uint16_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = write(handle, source + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return done > 0 ? static_cast<std::int32_t>(done) : -1;
    if (put == 0) break;
    done += static_cast<std::size_t>(put);
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t PosixPlatform::fileSeek(FileHandle handle, std::int32_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t position = lseek(handle, offset, whence);
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<std::int32_t>(position);
}

void PosixPlatform::consoleWrite(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (consoleIsTerminal_) std::fflush(stdout);
}

}  // namespace vx
