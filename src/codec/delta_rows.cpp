#include "codec/delta_rows.h"

#include "codec/delta_decoder.h"
#include "core/bytes.h"

namespace vx {
namespace {

// The rows reached so far: `row` is the row of the pixels below `rowEnd`, marked or not.
struct RowMarks {
  FrameRows& rows;
  std::size_t row = 0;
  std::size_t rowEnd = FRAME_WIDTH;

  // Marks the rows of pixels [from, from + count); false when they pass the frame's end. The
  // pixels come in order, so the rows are found by stepping on, never by a division.
  bool mark(std::size_t from, std::size_t count) {
    if (!fits(from, count, FRAME_BYTES)) return false;
    if (count == 0) return true;
    while (rowEnd <= from) {
      rowEnd += FRAME_WIDTH;
      ++row;
    }
    rows[row] = true;
    while (rowEnd < from + count) {
      rowEnd += FRAME_WIDTH;
      rows[++row] = true;
    }
    return true;
  }
};

// The operations as decodeDeltaStream takes them (see its table): true at the end mark, false
// where the stream runs out first or an operation reaches past the frame.
bool markStream(std::span<const std::uint8_t> stream, FrameRows& rows) {
  const std::uint8_t* const in = stream.data();
  const std::size_t size = stream.size();
  std::size_t at = 0;
  std::size_t p = 0;
  RowMarks marks{rows};
  while (at < size) {
    const std::uint8_t op = in[at++];
    std::size_t count;
    if (op == 0x00) {
      if (!fits(at, 2, size)) return false;
      count = in[at];
      at += 2;
      if (!marks.mark(p, count)) return false;
    } else if (op < 0x80) {
      count = op;
      if (!fits(at, count, size) || !marks.mark(p, count)) return false;
      at += count;
    } else if (op > 0x80) {
      count = op - 0x80u;
      if (!fits(p, count, FRAME_BYTES)) return false;
    } else {
      if (!fits(at, 2, size)) return false;
      const std::uint16_t w = static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
      at += 2;
      if (w == 0) return true;
      if (w < 0x8000) {
        count = w;
        if (!fits(p, count, FRAME_BYTES)) return false;
      } else if (w < 0xC000) {
        count = w - 0x8000u;
        if (!fits(at, count, size) || !marks.mark(p, count)) return false;
        at += count;
      } else {
        count = w - 0xC000u;
        if (!fits(at, 1, size) || !marks.mark(p, count)) return false;
        ++at;
      }
    }
    p += count;
  }
  return false;
}

}  // namespace

void markTouchedRows(std::span<const std::uint8_t> body, FrameRows& rows) {
  if (body.empty()) return;
  if (body.size() >= 2 && readU16(body, 0) == BODY_DELTA) {
    const std::span<const std::uint8_t> stream = body.subspan(2);
    if (stream.empty()) return;
    FrameRows reached;
    if (markStream(stream, reached)) {
      rows |= reached;
      return;
    }
  }
  rows.set();
}

}  // namespace vx
