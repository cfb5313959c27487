// Which rows of a frame a record body can change, so that the split codes only those rows of a
// picture afresh and takes the others as it coded them for the picture before.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>

#include "core/frame.h"

namespace vx {

// One bit a row of the frame (FRAME_WIDTH pixels each), row 0 first.
using FrameRows = std::bitset<FRAME_HEIGHT>;

// Sets in `rows` every row that applyRecordBody(body, ...) may write to: none for an empty body,
// all for a raw one, and for a delta body (delta_decoder.h) the rows its runs and dumps
// (delta_ops.h) reach (a dump of the pixels a row already has counts as a change). A body this walk
// cannot follow to its end mark within the frame (one that applyRecordBody stops the program on, or
// of another kind) sets every row, so the answer only ever errs towards rows that did not change.
void markTouchedRows(std::span<const std::uint8_t> body, FrameRows& rows);

}  // namespace vx
