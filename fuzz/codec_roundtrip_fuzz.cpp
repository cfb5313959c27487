// A previous and a current frame made from the input; the body the encoder writes, with skips
// and without, must be the one of its plain form and must rebuild the current frame from the
// previous one (without skips, from any frame at all).
//
// Input: one byte of mode, then bytes split in two halves A and B:
//   mode 0: both frames tiled from A and B
//   mode 1: previous tiled from A; current is previous with the edits of B (4 bytes each:
//           offset u16, length, value), so that most pixels stay unchanged
//   mode 2: one bit a pixel of A and B: long stretches of equal and unchanged bytes
//   mode 3: previous tiled from A, current the previous panned by the first byte of B
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/delta_decoder.h"
#include "codec/delta_encoder.h"
#include "core/frame.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void tile(Bytes& frame, std::span<const std::uint8_t> from) {
  if (from.empty()) return;
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = from[i % from.size()];
}

void bits(Bytes& frame, std::span<const std::uint8_t> from) {
  if (from.empty()) return;
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = (from[(i / 8) % from.size()] >> (i % 8)) & 1;
}

void roundTrip(const Bytes& previous, const Bytes& current, bool allowSkips) {
  Bytes prevPixels = previous, curPixels = current;
  vx::FrameBitmap prevFrame, curFrame;
  vx::initBitmap(prevFrame, vx::FRAME_WIDTH, vx::FRAME_HEIGHT);
  vx::initBitmap(curFrame, vx::FRAME_WIDTH, vx::FRAME_HEIGHT);
  prevFrame.planes[0] = prevPixels.data();
  curFrame.planes[0] = curPixels.data();

  // The scan against its plain form: the same body, or no fit for both.
  Bytes fastBody(vx::LP_BUFFER_BYTES), plainBody(vx::LP_BUFFER_BYTES);
  std::uint16_t fastSize = 0, plainSize = 0;
  const bool fastFits = vx::encodeDeltaStream(prevPixels.data(), curPixels.data(), {fastBody.data(), 0, vx::LP_BUFFER_BYTES},
                                              fastSize, vx::ScanShape{}, allowSkips);
  const bool plainFits = vx::encodeDeltaStreamPlain(prevPixels.data(), curPixels.data(),
                                                    {plainBody.data(), 0, vx::LP_BUFFER_BYTES}, plainSize,
                                                    vx::ScanShape{}, allowSkips);
  if (fastFits != plainFits) __builtin_trap();
  if (fastFits && (fastSize != plainSize || !std::equal(fastBody.begin(), fastBody.begin() + fastSize, plainBody.begin())))
    __builtin_trap();

  Bytes buffer(vx::LP_BUFFER_BYTES);
  const std::uint16_t size = vx::encodeFrame(curFrame, prevFrame, allowSkips ? 2 : 1, buffer.data());
  if (size > vx::LP_BUFFER_BYTES) __builtin_trap();

  Bytes rebuilt = previous;
  if (!allowSkips) {
    for (auto& pixel : rebuilt) pixel ^= 0x5A;
  }
  vx::applyRecordBody(std::span(buffer).first(size), rebuilt.data());
  if (rebuilt != current) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 4;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::span<const std::uint8_t> a = rest.first(rest.size() / 2), b = rest.subspan(rest.size() / 2);

  Bytes previous(vx::FRAME_BYTES, 0), current(vx::FRAME_BYTES, 0);
  switch (mode) {
    case 0:
      tile(previous, a);
      tile(current, b);
      break;
    case 1:
      tile(previous, a);
      current = previous;
      for (std::size_t e = 0; e + 4 <= b.size(); e += 4) {
        const std::size_t at = (static_cast<std::size_t>(b[e] | (b[e + 1] << 8)) * vx::FRAME_BYTES) >> 16;
        const std::size_t end = std::min<std::size_t>(at + b[e + 2] * 3u, vx::FRAME_BYTES);
        std::fill(current.begin() + static_cast<std::ptrdiff_t>(at), current.begin() + static_cast<std::ptrdiff_t>(end),
                  b[e + 3]);
      }
      break;
    case 2:
      bits(previous, a);
      bits(current, b);
      break;
    default: {
      tile(previous, a);
      const std::size_t shift = b.empty() ? 1 : b[0];
      for (std::size_t i = 0; i < vx::FRAME_BYTES; ++i) current[i] = previous[(i + shift) % vx::FRAME_BYTES];
      break;
    }
  }
  roundTrip(previous, current, true);
  roundTrip(previous, current, false);
  return 0;
}
