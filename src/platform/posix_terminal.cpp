// The keyboard of the real program: the controlling terminal, read apart from standard input.
// While the program polls it, the terminal is in non-canonical, no-echo mode, and it is restored
// on every way out (the signal handlers call restoreTerminalNow and applyRunModeNow).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console_output.h"
#include "platform/key_decoder.h"
#include "platform/posix_internal.h"
#include "platform/posix_platform.h"

namespace vx {
namespace posix {
namespace {

// State the signal handlers need; plain data only, so that the handlers stay async-signal-safe.
int gTerminalFd = -1;
volatile sig_atomic_t gTerminalChanged = 0;
struct termios gSavedTerminal;
// The run's own mode, set again when a suspended run is resumed in the foreground.
struct termios gRunTerminal;
volatile sig_atomic_t gRunModeWanted = 0;

bool sameMode(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

// A job in the background must not touch the terminal: reading it or changing its mode would
// stop the program.
bool inForeground() { return gTerminalFd >= 0 && tcgetpgrp(gTerminalFd) == getpgrp(); }

}  // namespace

// The mode the terminal had before the run, but only while it is still in the run's own mode:
// another program that shares the terminal (a pager started beside the run) may have set a mode
// of its own since, and it puts back what it found when it ends.
void restoreTerminalNow() {
  if (gTerminalChanged && gTerminalFd >= 0) {
    struct termios now {};
    if (tcgetattr(gTerminalFd, &now) == 0 && sameMode(now, gRunTerminal))
      tcsetattr(gTerminalFd, TCSANOW, &gSavedTerminal);
    gTerminalChanged = 0;
  }
}

void applyRunModeNow() {
  if (gRunModeWanted && !gTerminalChanged && inForeground() && tcsetattr(gTerminalFd, TCSANOW, &gRunTerminal) == 0)
    gTerminalChanged = 1;
}

void closeTerminal() {
  if (gTerminalFd >= 0) {
    close(gTerminalFd);
    gTerminalFd = -1;
  }
}

}  // namespace posix

using namespace posix;

namespace {

// Standard output into a pipe or a socket: a program that shares the terminal (a pager) may be
// reading it.
bool outputIntoPipe() {
  struct stat info {};
  return fstat(STDOUT_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

}  // namespace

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
    struct pollfd watch {
      gTerminalFd, POLLIN, 0
    };
    if (poll(&watch, 1, 0) <= 0) return;
  }
  if (!inForeground()) return;
  if (waitMilliseconds > 0) {
    struct pollfd watch {
      gTerminalFd, POLLIN, 0
    };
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
  if (interruptWaiting()) return true;
  if (!keys_.empty()) return true;
  if (!openKeyboard()) return false;
  readTerminalBytes(0);
  decodeKeys();
  return !keys_.empty();
}

std::uint16_t PosixPlatform::readKey() {
  if (interruptWaiting()) {
    takeInterrupt();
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

}  // namespace vx
