#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "core/bytes.h"
#include "core/messages.h"
#include "pcx/pcx.h"

namespace vx {

Status PcxCodec::readPcxHeader(FileHandle handle, Palette& palette, PictureInfo& info) {
  if (!takePcxHeader()) return Status::Failed;
  // Straight from the file: the stream's read-ahead must not run past the header yet.
  if (!ok(readExact(platform_, handle, header_, PCX_HEADER_KEPT))) return Status::Failed;
  if (platform_.fileSeek(handle, PCX_HEADER_BYTES, SeekOrigin::Start) == -1) return Status::Failed;
  std::span<const std::uint8_t> header(header_, PCX_HEADER_KEPT);
  if (header[PCX_MANUFACTURER] != 10 || header[PCX_VERSION] != 5 || header[PCX_ENCODING] != 1 ||
      header[PCX_BITS_PER_PIXEL] != 8 || header[PCX_PLANES] != 1)
    return Status::Failed;

  info.width = static_cast<std::int16_t>(u16(readS16(header, PCX_XMAX) - readS16(header, PCX_XMIN) + 1));
  info.height = static_cast<std::int16_t>(u16(readS16(header, PCX_YMAX) - readS16(header, PCX_YMIN) + 1));
  info.bits = static_cast<std::uint8_t>(header[PCX_BITS_PER_PIXEL] * header[PCX_PLANES]);

  // A file shorter than the trailer fails the seek, as a position before the start.
  bool markerRead = false;
  std::uint8_t marker = 0;
  if (platform_.fileSeek(handle, -static_cast<std::int32_t>(PCX_TRAILER_BYTES), SeekOrigin::End) != -1) {
    markerRead = platform_.fileRead(handle, &marker, 1) == 1;
    std::array<std::uint8_t, PCX_PALETTE_BYTES> colours;
    bool coloursRead = platform_.fileRead(handle, colours.data(), PCX_PALETTE_BYTES) == PCX_PALETTE_BYTES;
    if (markerRead && coloursRead && marker == PCX_PALETTE_MARKER) {
      for (std::size_t i = 0; i < 256; ++i) {
        palette[4 * i] = colours[3 * i + 2];
        palette[4 * i + 1] = colours[3 * i + 1];
        palette[4 * i + 2] = colours[3 * i];
        palette[4 * i + 3] = 0;
      }
    }
  }
  static_cast<void>(platform_.fileSeek(handle, PCX_HEADER_BYTES, SeekOrigin::Start));
  return markerRead && marker == PCX_PALETTE_MARKER ? Status::Ok : Status::NoPalette;
}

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

namespace {

// Sets pixels from..from+count-1 of the row to the value, within the first `kept`. A short run
// far enough from the end stores 16 bytes at once: the bytes past the run are still to be decoded
// in this row and are overwritten before it ends.
inline void putRun(std::uint8_t* row, std::int32_t from, std::int32_t count, std::int32_t kept, std::uint8_t value) {
  if (from >= kept) return;
  if (count <= 16 && from + 16 <= kept) {
    std::memset(row + from, value, 16);
  } else {
    std::memset(row + from, value, static_cast<std::size_t>(std::min(count, kept - from)));
  }
}

}  // namespace

// The rows are the hot path of a join. Code pairs that wait complete in the stream buffer are
// decoded straight from it; a code at the buffer's end, the end of the data and a read error go
// through decodePcxByte and the stream's one-byte reads. The pixels and the file reads are exactly
// those of decoding one byte at a time.
int PcxCodec::readPcxRows(FileHandle handle, FrameBitmap& bitmap, const PictureInfo& info) {
  runRemaining_ = 0;
  if (header_ == nullptr) return 0;
  // A negative height compares as larger than the bitmap.
  const std::uint16_t rows = std::min(bitmap.height, u16(info.height));
  // Keeps the buffer but empties it: the header step moved the file back to the first row.
  stream_.streamOpen(false);
  const std::int32_t bytesPerLine = readS16(std::span<const std::uint8_t>(header_, PCX_HEADER_KEPT), PCX_BYTES_PER_LINE);
  const std::int32_t kept = std::min<std::int32_t>(bitmap.stride, bytesPerLine);
  for (std::uint16_t y = 0; y < rows; ++y) {
    // A run never carries over into the next row.
    runRemaining_ = 0;
    std::uint8_t* const row = rowAddress(bitmap, y, 0);
    std::int32_t x = 0;
    while (x < bytesPerLine) {
      const std::uint8_t* const start = stream_.bufferCursor();
      const std::uint8_t* in = start;
      const std::uint8_t* const filled = start + stream_.unreadCount();
      while (x < bytesPerLine && filled - in >= 2) {
        const std::uint8_t code = in[0];
        std::int32_t count = 1;
        if (code >= 0xC0) {
          // A count of 0 still delivers its value once.
          count = std::max(code & 0x3F, 1);
          ++in;
        }
        const std::uint8_t value = *in++;
        count = std::min(count, bytesPerLine - x);
        putRun(row, x, count, kept, value);
        x += count;
      }
      stream_.consume(static_cast<std::uint16_t>(in - start));
      if (x >= bytesPerLine) break;

      decodePcxByte(handle);
      const std::int32_t count = 1 + std::min<std::int32_t>(std::max<std::int32_t>(runRemaining_, 0), bytesPerLine - x - 1);
      runRemaining_ = static_cast<std::int16_t>(runRemaining_ - (count - 1));
      putRun(row, x, count, kept, runValue_);
      x += count;
    }
  }
  static_cast<void>(stream_.streamClose(handle));
  return 0;
}

Status readPicture(Platform& platform, BufferedStream& stream, const std::string& name, FrameBitmap& bitmap,
                   Palette& palette) {
  // Reading needs no right to write: a picture on a read-only medium is still a picture.
  const FileHandle handle = openByName(platform, name, text::PCX, Access::ReadOnly);
  if (handle == NO_FILE) return Status::Failed;
  stream.streamOpen(false);
  Status result;
  {
    PcxCodec codec(platform, stream);
    PictureInfo info;
    result = codec.readPcxHeader(handle, palette, info);
    if (ok(result)) static_cast<void>(codec.readPcxRows(handle, bitmap, info));
    codec.freePcxHeader();
  }
  static_cast<void>(stream.streamClose(handle));
  closeIfOpen(platform, handle);
  return result;
}

}  // namespace vx
