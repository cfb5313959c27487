#include <array>
#include <cstring>
#include <span>

#include "core/bytes.h"
#include "pcx/pcx.h"

namespace vx {

void PcxCodec::freePcxHeader() {
  platform_.freeBlock(header_);
  header_ = nullptr;
}

bool PcxCodec::takePcxHeader() {
  if (header_ == nullptr) header_ = platform_.allocateBlock(PCX_HEADER_BLOCK_BYTES);
  return header_ != nullptr;
}

int PcxCodec::writePcxHeader(FileHandle handle, const FrameBitmap& bitmap, const Palette& palette) {
  if (!takePcxHeader()) return 1;
  std::span<std::uint8_t> header(header_, PCX_HEADER_BLOCK_BYTES);
  std::memset(header_, 0, PCX_HEADER_BLOCK_BYTES);
  header[PCX_MANUFACTURER] = 10;
  header[PCX_VERSION] = 5;
  header[PCX_ENCODING] = 1;
  header[PCX_BITS_PER_PIXEL] = 8;
  writeU16(header, PCX_XMIN, 0);
  writeU16(header, PCX_YMIN, 0);
  writeU16(header, PCX_XMAX, u16(bitmap.width - 1));
  writeU16(header, PCX_YMAX, u16(bitmap.height - 1));
  writeU16(header, PCX_HRES, FRAME_WIDTH);
  writeU16(header, PCX_VRES, FRAME_HEIGHT);
  for (std::size_t i = 0; i < 16; ++i) {
    header[PCX_HEADER_PALETTE + 3 * i] = palette[4 * i + 2];
    header[PCX_HEADER_PALETTE + 3 * i + 1] = palette[4 * i + 1];
    header[PCX_HEADER_PALETTE + 3 * i + 2] = palette[4 * i];
  }
  header[PCX_RESERVED] = 0;
  header[PCX_PLANES] = static_cast<std::uint8_t>(bitmap.planeCount);
  writeU16(header, PCX_BYTES_PER_LINE, bitmap.stride);
  if (stream_.streamWrite(handle, header_, PCX_HEADER_KEPT) != PCX_HEADER_KEPT) return 1;
  constexpr std::uint16_t tailBytes = PCX_HEADER_BYTES - PCX_HEADER_KEPT;
  static constexpr std::array<std::uint8_t, tailBytes> zeros{};
  if (stream_.streamWrite(handle, zeros.data(), tailBytes) != tailBytes) return 1;
  return 0;
}

int PcxCodec::writePcxRows(FileHandle handle, const FrameBitmap& bitmap) {
  if (header_ == nullptr) return 1;
  std::uint16_t bytesPerLine = readU16(std::span<const std::uint8_t>(header_, PCX_HEADER_KEPT), PCX_BYTES_PER_LINE);
  for (std::uint16_t y = 0; y < bitmap.height; ++y)
    if (encodePcxRow(rowAddress(bitmap, y, 0), bytesPerLine, handle) != 0) return 1;
  return 0;
}

int PcxCodec::encodePcxRow(const std::uint8_t* row, std::uint16_t count, FileHandle handle) {
  const std::uint8_t* end = row + count;
  while (row < end) {
    std::uint8_t value = *row++;
    std::uint8_t run = 1;
    while (row < end && run < PCX_MAX_RUN && *row == value) {
      ++row;
      ++run;
    }
    if (run > 1 || value >= 0xC0) {
      std::uint8_t countByte = static_cast<std::uint8_t>(0xC0 + run);
      if (stream_.streamWrite(handle, &countByte, 1) != 1) return 1;
    }
    if (stream_.streamWrite(handle, &value, 1) != 1) return 1;
  }
  return 0;
}

int PcxCodec::writePaletteTrailer(FileHandle handle, const Palette& palette) {
  std::array<std::uint8_t, PCX_PALETTE_BYTES> colours;
  for (std::size_t i = 0; i < 256; ++i) {
    colours[3 * i] = palette[4 * i + 2];
    colours[3 * i + 1] = palette[4 * i + 1];
    colours[3 * i + 2] = palette[4 * i];
  }
  const std::uint8_t marker = PCX_PALETTE_MARKER;
  if (stream_.streamWrite(handle, &marker, 1) != 1) return 1;
  if (stream_.streamWrite(handle, colours.data(), PCX_PALETTE_BYTES) != PCX_PALETTE_BYTES) return 1;
  return 0;
}

int writePicture(Platform& platform, BufferedStream& stream, const std::string& name, const FrameBitmap& bitmap,
                 const Palette& palette) {
  // Written beside the target and renamed over it only when complete: a failed picture must not
  // destroy the one of the same name, nor leave a truncated file that looks like a picture.
  const std::string target = makeFileName(name, "PCX");
  std::string tempPath;
  FileHandle handle = platform.fileCreateTemp(target, tempPath);
  if (handle == FILE_FAILED) return 1;

  stream.streamOpen(true);
  int result = 0;
  {
    PcxCodec codec(platform, stream);
    if (codec.writePcxHeader(handle, bitmap, palette) != 0 || codec.writePcxRows(handle, bitmap) != 0 ||
        codec.writePaletteTrailer(handle, palette) != 0)
      result = 1;
    codec.freePcxHeader();
  }
  if (stream.streamClose(handle) == -1) result = 1;
  platform.fileClose(handle);

  if (result == 0 && platform.fileRename(tempPath, target) != 0) result = 1;
  if (result != 0) platform.fileDelete(tempPath);
  return result;
}

}  // namespace vx
