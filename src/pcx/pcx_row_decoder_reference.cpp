// The reference form of the row decoder: every pixel from decodePcxByte, the format's rule one
// code at a time through the stream's one-byte reads. It is the oracle that readPcxRows is tested
// against (same pixels, same file calls). decodePcxByte is also the fast form's step at a
// buffer's end, where a code may be cut in two.
#include <cstdint>
#include <optional>

#include "pcx/pcx.h"

namespace vx {

void PcxCodec::decodePcxByte(FileHandle handle) {
  if (runRemaining_ > 0) {
    --runRemaining_;
    return;
  }
  runRemaining_ = 0;
  std::uint8_t code;
  if (stream_.streamReadByte(handle, code) != 1) {
    // The data has ended: this row fills with zeros, and the next one asks the file again.
    runRemaining_ = INT16_MAX;
    runValue_ = 0;
    return;
  }
  if (code >= 0xC0) {
    // A count of 0 still delivers its value byte once.
    runRemaining_ = static_cast<std::int16_t>((code & 0x3F) - 1);
    if (stream_.streamReadByte(handle, code) != 1) {
      runRemaining_ = INT16_MAX;
      runValue_ = 0;
      return;
    }
  }
  runValue_ = code;
}

void PcxCodec::readPcxRowsReference(FileHandle handle, FrameBitmap& bitmap, const PictureInfo& info) {
  const std::optional<RowLayout> layout = beginRows(bitmap, info);
  if (!layout) return;
  const auto [rows, bytesPerLine, kept] = *layout;
  for (std::uint16_t y = 0; y < rows; ++y) {
    // A run never carries over into the next row.
    runRemaining_ = 0;
    std::uint8_t* const row = rowAddress(bitmap, y, 0);
    for (std::int32_t x = 0; x < bytesPerLine; ++x) {
      decodePcxByte(handle);
      if (x < kept) row[x] = runValue_;
    }
  }
  static_cast<void>(stream_.streamClose(handle));
}

}  // namespace vx
