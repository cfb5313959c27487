// The reader's rows: readPcxRows, its portable form and the choice of form (pcx_row_kernels.h).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/instruction_sets.h"
#include "pcx/pcx.h"
#include "pcx/pcx_row_kernels.h"
#include "pcx/pcx_row_read_loop.h"

namespace vx {

std::optional<PcxCodec::RowLayout> PcxCodec::beginRows(const FrameBitmap& bitmap, const PictureInfo& info) {
  runRemaining_ = 0;
  if (header_ == nullptr) return std::nullopt;
  // Keeps the buffer but empties it: the header step moved the file back to the first row. Where
  // that step read the rows and the trailer into the buffer, they are the stream's next bytes.
  if (!rowsInBuffer_) stream_.streamOpen(false);
  rowsInBuffer_ = false;
  RowLayout layout;
  // A negative height compares as larger than the bitmap.
  layout.rows = std::min(bitmap.height, u16(info.height));
  layout.bytesPerLine = readS16(std::span<const std::uint8_t>(header_, PCX_HEADER_KEPT), PCX_BYTES_PER_LINE);
  layout.kept = std::min<std::int32_t>(bitmap.stride, layout.bytesPerLine);
  return layout;
}

namespace rows {

namespace {

// The portable steps: one code a turn.
struct PortableSteps {
  static constexpr BlockForm BLOCKS = BlockForm::None;
  static constexpr bool STRETCHES = false;
};

}  // namespace

void readRowsPortable(const RowReading& reading, FileHandle handle, FrameBitmap& bitmap,
                      const PcxCodec::RowLayout& layout) {
  readRowsWith<PortableSteps>(reading, handle, bitmap, layout);
}

}  // namespace rows

// The rows are the hot path of a join: each picture in the form of the chosen instruction set.
void PcxCodec::readPcxRows(FileHandle handle, FrameBitmap& bitmap, const PictureInfo& info) {
  const std::optional<RowLayout> layout = beginRows(bitmap, info);
  if (!layout) return;
  const rows::RowReading reading{*this, stream_, runRemaining_};
  switch (chosenInstructionSet()) {
#if defined(VX_X86_KERNELS)
    case InstructionSet::Avx2: rows::readRowsAvx2(reading, handle, bitmap, *layout); break;
    case InstructionSet::Ssse3: rows::readRowsSsse3(reading, handle, bitmap, *layout); break;
    case InstructionSet::Sse2: rows::readRowsSse2(reading, handle, bitmap, *layout); break;
#endif
    default: rows::readRowsPortable(reading, handle, bitmap, *layout); break;
  }
  static_cast<void>(stream_.streamClose(handle));
}

}  // namespace vx
