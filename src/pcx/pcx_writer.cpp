#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "core/bytes.h"
#include "core/messages.h"
#include "pcx/pcx.h"
#include "platform/replacement_file.h"

namespace vx {

void PcxCodec::freePcxHeader() {
  platform_.freeBlock(header_);
  header_ = nullptr;
}

Status PcxCodec::takePcxHeader() {
  if (header_ == nullptr) header_ = platform_.allocateBlock(PCX_HEADER_BLOCK_BYTES);
  return header_ != nullptr ? Status::Ok : Status::Failed;
}

Status PcxCodec::writePcxHeader(FileHandle handle, const FrameBitmap& bitmap, const Palette& palette) {
  if (!ok(takePcxHeader())) return Status::Failed;
  std::span<std::uint8_t> header(header_, PCX_HEADER_BLOCK_BYTES);
  std::memset(header_, 0, PCX_HEADER_BLOCK_BYTES);
  header[PCX_MANUFACTURER] = PCX_MANUFACTURER_VALUE;
  header[PCX_VERSION] = PCX_VERSION_VALUE;
  header[PCX_ENCODING] = PCX_ENCODING_RUN_LENGTH;
  header[PCX_BITS_PER_PIXEL] = PCX_BITS_VALUE;
  writeU16(header, PCX_XMIN, 0);
  writeU16(header, PCX_YMIN, 0);
  writeU16(header, PCX_XMAX, u16(bitmap.width - 1));
  writeU16(header, PCX_YMAX, u16(bitmap.height - 1));
  writeU16(header, PCX_HRES, FRAME_WIDTH);
  writeU16(header, PCX_VRES, FRAME_HEIGHT);
  paletteToPcx(palette, 16, header_ + PCX_HEADER_PALETTE);
  header[PCX_RESERVED] = 0;
  header[PCX_PLANES] = static_cast<std::uint8_t>(bitmap.planeCount);
  writeU16(header, PCX_BYTES_PER_LINE, bitmap.stride);
  if (stream_.streamWrite(handle, header_, PCX_HEADER_KEPT) != PCX_HEADER_KEPT) return Status::Failed;
  constexpr std::uint16_t tailBytes = PCX_HEADER_BYTES - PCX_HEADER_KEPT;
  static constexpr std::array<std::uint8_t, tailBytes> zeros{};
  if (stream_.streamWrite(handle, zeros.data(), tailBytes) != tailBytes) return Status::Failed;
  return Status::Ok;
}

Status PcxCodec::writePcxRows(FileHandle handle, const FrameBitmap& bitmap, PcxRowCache* cache) {
  if (header_ == nullptr) return Status::Failed;
  std::uint16_t bytesPerLine = readU16(std::span<const std::uint8_t>(header_, PCX_HEADER_KEPT), PCX_BYTES_PER_LINE);
  // The cache serves bitmaps of the frame's size, through a buffer that holds two of the longest
  // rows: a row whose bytes end behind where they began was then written without the buffer
  // going to the file on the way, and its bytes are all in the buffer, one after the other.
  if (cache != nullptr && !(bitmap.width == FRAME_WIDTH && bitmap.height == FRAME_HEIGHT &&
                            bytesPerLine == FRAME_WIDTH && stream_.bufferSize() >= 2 * PcxRowCache::SLOT_BYTES)) {
    cache->forgetAll();
    cache = nullptr;
  }
  for (std::uint16_t y = 0; y < bitmap.height; ++y) {
    const std::uint8_t* const row = rowAddress(bitmap, y, 0);
    if (cache == nullptr) {
      if (!ok(encodePcxRow(row, bytesPerLine, handle))) return Status::Failed;
      continue;
    }
    std::uint16_t length = 0;
    if (const std::uint8_t* coded = cache->row(y, length); coded != nullptr) {
      if (stream_.streamWrite(handle, coded, length) != length) return Status::Failed;
      continue;
    }
    const std::uint8_t* const start = stream_.bufferCursor();
    const std::uint16_t before = stream_.bufferPosition();
    if (!ok(encodePcxRow(row, bytesPerLine, handle))) return Status::Failed;
    const std::uint16_t after = stream_.bufferPosition();
    if (after > before) cache->keep(y, start, static_cast<std::uint16_t>(after - before));
  }
  return Status::Ok;
}

Status PcxCodec::writePaletteTrailer(FileHandle handle, const Palette& palette) {
  std::array<std::uint8_t, PCX_PALETTE_BYTES> colours;
  paletteToPcx(palette, 256, colours.data());
  const std::uint8_t marker = PCX_PALETTE_MARKER;
  if (stream_.streamWrite(handle, &marker, 1) != 1) return Status::Failed;
  if (stream_.streamWrite(handle, colours.data(), PCX_PALETTE_BYTES) != PCX_PALETTE_BYTES) return Status::Failed;
  return Status::Ok;
}

Status writePicture(Platform& platform, BufferedStream& stream, const std::string& name, const FrameBitmap& bitmap,
                    const Palette& palette, PcxRowCache* rows, const RunInput* input, Refusal* refused, Failure* why) {
  // A failed picture must not destroy the one of the same name, nor leave a truncated file that
  // looks like a picture.
  ReplacementFile file(platform, makeFileName(name, text::PCX));
  const auto failed = [&](Failure failure) {
    if (why != nullptr) *why = std::move(failure);
    return Status::Failed;
  };
  const Status created = file.create(input);
  if (refused != nullptr) *refused = file.refusal();
  if (!ok(created)) return failed(file.failure());
  const FileHandle handle = file.handle();

  stream.streamOpen(true);
  Status result = Status::Ok;
  bool noMemory = false;
  {
    PcxCodec codec(platform, stream);
    if (!ok(codec.writePcxHeader(handle, bitmap, palette)) || !ok(codec.writePcxRows(handle, bitmap, rows)) ||
        !ok(codec.writePaletteTrailer(handle, palette)))
      result = Status::Failed;
    // Apart from a write, only the header block (pcx.h) can fail, and then before the first write.
    noMemory = codec.pcxHeaderBuffer() == nullptr;
    codec.freePcxHeader();
  }
  Failure failure;
  if (!ok(result))
    failure =
        noMemory ? failureOf(Why::NoMemory) : systemFailure(Why::CannotWrite, platform.lastError(), file.target());
  failure.file = file.target();
  if (!ok(stream.streamClose(handle))) {
    result = Status::Failed;
    noteFirst(failure, systemFailure(Why::CannotWrite, platform.lastError(), file.target()));
  }
  if (!ok(result)) return failed(std::move(failure));
  // A picture per rename without a sync: a sync per picture would cost more than the whole split.
  if (ok(file.commit(ReplacementFile::Durability::WithoutSync))) return Status::Ok;
  return failed(file.failure());
}

}  // namespace vx
