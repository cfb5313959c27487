// The frame bitmap and the constants that codec, container, pictures and driver all share.
#pragma once

#include <array>
#include <cstdint>

namespace vx {

inline constexpr std::uint16_t FRAME_WIDTH = 320;
inline constexpr std::uint16_t FRAME_HEIGHT = 200;
inline constexpr std::uint16_t FRAME_BYTES = 64000;
// LpBuffer: the one block of this many bytes that holds the page of an anim in memory (its page
// header, size table and records, anim/anim_format.h); EncodeBuffer: the block of as many bytes
// that a join encodes each record body (codec/delta_decoder.h) into.
inline constexpr std::uint16_t LP_BUFFER_BYTES = 64960;
inline constexpr std::uint8_t BLANK_COLOUR = 255;
inline constexpr std::uint16_t PALETTE_BYTES = 1024;

// 256 entries of blue, green, red, 0.
using Palette = std::array<std::uint8_t, PALETTE_BYTES>;

struct FrameBitmap {
  std::uint16_t stride = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t planeCount = 0;
  // Only entry 0 is ever set, to a block of FRAME_BYTES bytes.
  std::array<std::uint8_t*, 4> planes{};

  std::uint8_t* pixels() const { return planes[0]; }
};

void initBitmap(FrameBitmap& bitmap, std::uint16_t width, std::uint16_t height);
// Start of a row of a plane; the product is taken in 16 bits, which holds for 320 x 200.
std::uint8_t* rowAddress(const FrameBitmap& bitmap, std::uint16_t row, std::uint16_t plane);
void fillBitmap(FrameBitmap& bitmap, std::uint8_t value);

}  // namespace vx
