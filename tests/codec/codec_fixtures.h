// Helpers shared by the codec tests: bytes written as hex, a pair of frames, and catching stops.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame.h"
#include "core/stop.h"
#include "support/outcome.h"

namespace vx::test {

// "01 00 80 00 00" -> the bytes; spaces are ignored.
inline std::vector<std::uint8_t> hexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
    i += 2;
  }
  return bytes;
}

inline std::string hexText(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// The two bitmaps of a join, each over a pixel block of its own (exactly FRAME_BYTES, so the
// sanitizers see any access past it).
struct FramePair {
  std::vector<std::uint8_t> previous = std::vector<std::uint8_t>(FRAME_BYTES, 0);
  std::vector<std::uint8_t> current = std::vector<std::uint8_t>(FRAME_BYTES, 0);
  FrameBitmap prevFrame;
  FrameBitmap curFrame;

  FramePair() {
    initBitmap(prevFrame, FRAME_WIDTH, FRAME_HEIGHT);
    initBitmap(curFrame, FRAME_WIDTH, FRAME_HEIGHT);
    prevFrame.planes[0] = previous.data();
    curFrame.planes[0] = current.data();
  }
  FramePair(const FramePair&) = delete;
  FramePair& operator=(const FramePair&) = delete;
};

}  // namespace vx::test
