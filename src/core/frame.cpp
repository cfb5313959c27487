/*
 * Sets a bitmap's measures and reaches its pixels; initBitmap attaches no block, so planes[0] must
 * be set before fillBitmap runs.
 */
#include "core/frame.h"

#include <cstring>

namespace vx {

void initBitmap(FrameBitmap& bitmap, std::uint16_t width, std::uint16_t height) {
  // Rounds an odd width up to even: 319 gives 320, 320 stays.
  bitmap.stride = static_cast<std::uint16_t>((width + 1) & ~1);
  bitmap.width = width;
  bitmap.height = height;
  bitmap.planeCount = 1;
}

std::uint8_t* rowAddress(const FrameBitmap& bitmap, std::uint16_t row, std::uint16_t plane) {
  return bitmap.planes[plane] + static_cast<std::uint16_t>(bitmap.stride * row);
}

void fillBitmap(FrameBitmap& bitmap, std::uint8_t value) { std::memset(bitmap.pixels(), value, FRAME_BYTES); }

}  // namespace vx
