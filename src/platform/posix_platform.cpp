// The real program's platform: its start and end, memory blocks and the console. The keyboard is
// in posix_terminal.cpp, files in posix_files.cpp, the signal handlers and the registry of
// temporary files in posix_signals.cpp.
#include "platform/posix_platform.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/console_output.h"
#include "platform/posix_internal.h"

namespace vx {

PosixPlatform::PosixPlatform() {
  posix::reserveStandardHandles();
  posix::installHandlers();
  // The keyboard is taken as the program starts: what is waiting then was typed before it.
  static_cast<void>(openKeyboard());
}

PosixPlatform::~PosixPlatform() {
  console::flush();
  posix::restoreTerminalNow();
  posix::removeTempsNow();
  posix::closeTerminal();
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

}  // namespace vx
