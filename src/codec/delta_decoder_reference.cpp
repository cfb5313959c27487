// The reference form of the delta decoder: one stream byte and one pixel at a time, every read
// checked by itself. It is the oracle that decodeDeltaStream is tested against.
#include <cstddef>

#include "codec/delta_decoder.h"
#include "core/bytes.h"
#include "core/frame.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx {

std::uint16_t decodeDeltaStreamReference(std::span<const std::uint8_t> stream, std::uint8_t* pixels) {
  std::size_t at = 0;
  std::size_t p = 0;
  auto next = [&]() -> std::uint8_t {
    if (!fits(at, 1, stream.size())) programBug(code::LPA);
    return stream[at++];
  };
  auto cover = [&](std::size_t count) {
    if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
  };
  for (;;) {
    const std::uint8_t op = next();
    if (op == 0x00) {
      const std::uint8_t n = next();
      const std::uint8_t v = next();
      cover(n);
      for (std::size_t i = 0; i < n; ++i) pixels[p++] = v;
    } else if (op < 0x80) {
      cover(op);
      for (std::size_t i = 0; i < op; ++i) pixels[p++] = next();
    } else if (op > 0x80) {
      cover(op - 0x80u);
      p += op - 0x80u;
    } else {
      const std::uint8_t low = next();
      const std::uint16_t w = static_cast<std::uint16_t>(low | (next() << 8));
      if (w == 0) return u16(p);
      if (w < 0x8000) {
        cover(w);
        p += w;
      } else if (w < 0xC000) {
        cover(w - 0x8000u);
        for (std::size_t i = 0; i < w - 0x8000u; ++i) pixels[p++] = next();
      } else {
        const std::uint8_t v = next();
        cover(w - 0xC000u);
        for (std::size_t i = 0; i < w - 0xC000u; ++i) pixels[p++] = v;
      }
    }
  }
}

}  // namespace vx
