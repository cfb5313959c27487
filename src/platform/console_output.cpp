#include "platform/console_output.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace vx::console {
namespace {

constexpr std::int64_t MARKS_LATEST = 20'000'000;  // ns
constexpr int BUFFER_BYTES = 8192;
// A pipe takes a write of at most this many bytes whole or not at all, so a write that a signal
// interrupts has written nothing, and the handler does not write its bytes twice.
constexpr int WRITE_BYTES = PIPE_BUF;

// Plain data the handler may read: the bytes, how many there are, and how many of them are out.
char gBuffer[BUFFER_BYTES];
volatile sig_atomic_t gFilled = 0;
volatile sig_atomic_t gWritten = 0;
// When the oldest byte waiting came (steady clock, ns); 0 when nothing waits.
std::int64_t gWaitingSince = 0;

std::int64_t now() {
  struct timespec time {};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

void fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

}  // namespace

void flush() {
  while (gWritten < gFilled) {
    const int count = gFilled - gWritten < WRITE_BYTES ? gFilled - gWritten : WRITE_BYTES;
    const ssize_t put = ::write(STDOUT_FILENO, gBuffer + gWritten, static_cast<std::size_t>(count));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      // Standard output shared with a program that made it non-blocking.
      struct pollfd watch {
        STDOUT_FILENO, POLLOUT, 0
      };
      poll(&watch, 1, 1000);
      continue;
    }
    // A reader that is gone (the pipe is closed) or an error: what waits cannot go anywhere.
    if (put <= 0) break;
    // An ending signal in the instant between the write's return and this note would write
    // these bytes once more; one that interrupts the write finds it has written nothing.
    fence();
    gWritten = gWritten + static_cast<sig_atomic_t>(put);
  }
  fence();
  gWritten = gFilled;
  fence();
  gFilled = 0;
  fence();
  gWritten = 0;
  gWaitingSince = 0;
}

void write(std::string_view text) {
  const bool lineEnds = text.find('\n') != std::string_view::npos;
  while (!text.empty()) {
    if (gFilled == BUFFER_BYTES) flush();
    const auto room = static_cast<std::size_t>(BUFFER_BYTES - gFilled);
    const std::size_t count = text.size() < room ? text.size() : room;
    std::memcpy(gBuffer + gFilled, text.data(), count);
    fence();
    gFilled = gFilled + static_cast<sig_atomic_t>(count);
    text.remove_prefix(count);
  }
  if (lineEnds || gFilled == 0) {
    flush();
    return;
  }
  const std::int64_t time = now();
  if (gWaitingSince == 0)
    gWaitingSince = time;
  else if (time - gWaitingSince >= MARKS_LATEST)
    flush();
}

void writeIfDue() {
  if (gWaitingSince != 0 && now() - gWaitingSince >= MARKS_LATEST) flush();
}

void flushFromSignal() {
  const int savedErrno = errno;
  int written = gWritten;
  const int filled = gFilled;
  while (written < filled) {
    struct pollfd watch {
      STDOUT_FILENO, POLLOUT, 0
    };
    const int ready = poll(&watch, 1, 2000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (watch.revents & POLLOUT) == 0) break;
    const int count = filled - written < WRITE_BYTES ? filled - written : WRITE_BYTES;
    const ssize_t put = ::write(STDOUT_FILENO, gBuffer + written, static_cast<std::size_t>(count));
    if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (put <= 0) break;
    written += static_cast<int>(put);
  }
  gWritten = written;
  errno = savedErrno;
}

}  // namespace vx::console
