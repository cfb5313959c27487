// A previous and a current frame made from the input; the body the encoder writes, with skips
// and without and in every form of its masks, must be the one of its reference form and must rebuild
// the current frame from the previous one (without skips, from any frame at all).
//
// Input: one byte of mode, then bytes split in two halves A and B:
//   mode 0: both frames tiled from A and B
//   mode 1: previous tiled from A; current is previous with the edits of B (4 bytes each:
//           offset u16, length, value), so that most pixels stay unchanged
//   mode 2: one bit a pixel of A and B: long stretches of equal and unchanged bytes
//   mode 3: previous tiled from A, current the previous panned by the first byte of B
// The mode byte's upper six bits give the frames' height: 0..62 one to 16 rows, so that most
// inputs are quick and the row ends come often, and 63 the full 200 rows; behind the rows both
// frames are zero, and a body must leave those pixels alone. The scan is also compared with its
// reference form over rows of other lengths and a shorter last row, picked by the input's last byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "codec/delta_decoder.h"
#include "codec/delta_encoder.h"
#include "core/frame.h"
#include "core/instruction_sets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void tile(Bytes& frame, std::size_t pixels, std::span<const std::uint8_t> from) {
  if (from.empty()) return;
  for (std::size_t i = 0; i < pixels; ++i) frame[i] = from[i % from.size()];
}

void bits(Bytes& frame, std::size_t pixels, std::span<const std::uint8_t> from) {
  if (from.empty()) return;
  for (std::size_t i = 0; i < pixels; ++i) frame[i] = (from[(i / 8) % from.size()] >> (i % 8)) & 1;
}

// Blocks of a frame or a page each, taken once: clearing and copying whole blocks for every input
// cost more than encoding the small frames that most inputs are.
Bytes& block(int which) {
  static Bytes blocks[4] = {Bytes(vx::LP_BUFFER_BYTES), Bytes(vx::LP_BUFFER_BYTES), Bytes(vx::LP_BUFFER_BYTES),
                            Bytes(vx::FRAME_BYTES)};
  return blocks[which];
}

// The scan, in each form of its masks that the machine has, against its reference form: the same
// body, or no fit for all.
void compareScans(const Bytes& previous, const Bytes& current, const vx::ScanShape& shape, bool allowSkips) {
  Bytes& fastBody = block(0);
  Bytes& referenceBody = block(1);
  std::uint16_t plainSize = 0;
  const vx::Status plainFits = vx::encodeDeltaStreamReference(
      previous.data(), current.data(), {referenceBody.data(), 0, vx::LP_BUFFER_BYTES}, plainSize, shape, allowSkips);
  for (const vx::InstructionSet set : vx::ALL_INSTRUCTION_SETS) {
    if (!vx::instructionSetAvailable(set)) continue;
    const vx::KernelChoice choice(set);
    std::uint16_t fastSize = 0;
    const vx::Status fastFits = vx::encodeDeltaStream(
        previous.data(), current.data(), {fastBody.data(), 0, vx::LP_BUFFER_BYTES}, fastSize, shape, allowSkips);
    if (fastFits != plainFits) __builtin_trap();
    if (vx::ok(fastFits) &&
        (fastSize != plainSize || !std::equal(fastBody.begin(), fastBody.begin() + fastSize, referenceBody.begin())))
      __builtin_trap();
  }
}

// Rows of another length than the frame's, and a last row shorter than the others, as the scan
// allows (the program's frames have neither): the length from {1, 7, 57, 63, 64, 100, 319, 320}
// by `pick`, the last row's by `pick` too.
vx::ScanShape oddShape(std::size_t pixels, std::uint8_t pick) {
  static constexpr std::uint16_t LENGTHS[] = {1, 7, 57, 63, 64, 100, 319, 320};
  vx::ScanShape shape;
  shape.rowLength = LENGTHS[pick % 8];
  const std::size_t rows = pixels / shape.rowLength;
  shape.lastRowStart = static_cast<std::uint16_t>((rows - 1) * shape.rowLength);
  shape.lastRowLength = static_cast<std::uint16_t>(1 + (pick >> 3) * 41 % shape.rowLength);
  shape.onLastRow = rows == 1;
  if (shape.onLastRow) shape.rowLength = shape.lastRowLength;
  return shape;
}

// The frames hold FRAME_BYTES pixels, zero behind the rows.
void roundTrip(Bytes& previous, Bytes& current, bool allowSkips, std::uint16_t rows, std::uint8_t pick) {
  vx::FrameBitmap prevFrame, curFrame;
  vx::initBitmap(prevFrame, vx::FRAME_WIDTH, rows);
  vx::initBitmap(curFrame, vx::FRAME_WIDTH, rows);
  const std::size_t pixels = std::size_t{vx::FRAME_WIDTH} * rows;
  vx::ScanShape shape;
  shape.lastRowStart = static_cast<std::uint16_t>(pixels - vx::FRAME_WIDTH);
  shape.onLastRow = rows == 1;
  prevFrame.planes[0] = previous.data();
  curFrame.planes[0] = current.data();
  compareScans(previous, current, shape, allowSkips);
  compareScans(previous, current, oddShape(pixels, pick), allowSkips);

  Bytes& buffer = block(2);
  const std::uint16_t size = vx::encodeFrame(curFrame, prevFrame, allowSkips ? 2 : 1, buffer.data());
  if (size > vx::LP_BUFFER_BYTES) __builtin_trap();

  // Without skips the body must rebuild the frame from any frame at all; behind the rows stands a
  // mark that a body other than a raw one (a whole frame) must leave alone.
  Bytes& rebuilt = block(3);
  const auto rest = static_cast<std::ptrdiff_t>(pixels);
  // Whole-block work through the library's memcpy, memset and memcmp: as loops here, instrumented
  // byte by byte, it cost more than all of the codec's work on a small frame.
  static const Bytes marks(vx::FRAME_BYTES, 0xA5);
  std::memcpy(rebuilt.data(), previous.data(), pixels);
  if (!allowSkips) {
    for (auto pixel = rebuilt.begin(); pixel != rebuilt.begin() + rest; ++pixel) *pixel ^= 0x5A;
  }
  std::memset(rebuilt.data() + pixels, 0xA5, vx::FRAME_BYTES - pixels);
  vx::applyRecordBody(std::span(buffer).first(size), rebuilt.data());
  if (std::memcmp(rebuilt.data(), current.data(), pixels) != 0) __builtin_trap();
  const Bytes& behind = size == vx::RAW_BODY_BYTES ? current : marks;
  if (std::memcmp(rebuilt.data() + pixels, behind.data() + pixels, vx::FRAME_BYTES - pixels) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 4;
  const unsigned height = data[0] >> 2;
  const std::uint16_t rows = height == 63 ? vx::FRAME_HEIGHT : static_cast<std::uint16_t>(1 + height / 4);
  const std::size_t pixels = std::size_t{vx::FRAME_WIDTH} * rows;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::span<const std::uint8_t> a = rest.first(rest.size() / 2), b = rest.subspan(rest.size() / 2);

  static Bytes previous(vx::FRAME_BYTES), current(vx::FRAME_BYTES);
  std::memset(previous.data(), 0, vx::FRAME_BYTES);
  std::memset(current.data(), 0, vx::FRAME_BYTES);
  switch (mode) {
    case 0:
      tile(previous, pixels, a);
      tile(current, pixels, b);
      break;
    case 1:
      tile(previous, pixels, a);
      std::memcpy(current.data(), previous.data(), pixels);
      for (std::size_t e = 0; e + 4 <= b.size(); e += 4) {
        const std::size_t at = (static_cast<std::size_t>(b[e] | (b[e + 1] << 8)) * pixels) >> 16;
        const std::size_t end = std::min<std::size_t>(at + b[e + 2] * 3u, pixels);
        std::fill(current.begin() + static_cast<std::ptrdiff_t>(at), current.begin() + static_cast<std::ptrdiff_t>(end),
                  b[e + 3]);
      }
      break;
    case 2:
      bits(previous, pixels, a);
      bits(current, pixels, b);
      break;
    default: {
      tile(previous, pixels, a);
      const std::size_t shift = b.empty() ? 1 : b[0];
      for (std::size_t i = 0; i < pixels; ++i) current[i] = previous[(i + shift) % pixels];
      break;
    }
  }
  roundTrip(previous, current, true, rows, data[size - 1]);
  roundTrip(previous, current, false, rows, data[size - 1]);
  return 0;
}
