#include "codec/delta_rows.h"

#include "codec/delta_decoder.h"
#include "codec/delta_ops.h"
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

// The operations by the decoder's checked reader (delta_ops.h): true at the end mark, false where
// the stream runs out first or an operation reaches past the frame.
bool markStream(std::span<const std::uint8_t> stream, FrameRows& rows) {
  const std::uint8_t* const in = stream.data();
  const std::size_t size = stream.size();
  std::size_t at = 0;
  std::size_t p = 0;
  RowMarks marks{rows};
  for (;;) {
    codec::DeltaOp op;
    const codec::DeltaRead read = codec::readDeltaOp(in, size, at, op);
    if (read == codec::DeltaRead::End) return true;
    if (read == codec::DeltaRead::Truncated) return false;
    switch (op.kind) {
      case codec::DeltaOpKind::Skip:
        if (!fits(p, op.count, FRAME_BYTES)) return false;
        break;
      case codec::DeltaOpKind::Dump:
        if (!fits(at, op.count, size) || !marks.mark(p, op.count)) return false;
        at += op.count;
        break;
      case codec::DeltaOpKind::Run:
        if (!marks.mark(p, op.count)) return false;
        break;
    }
    p += op.count;
  }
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
