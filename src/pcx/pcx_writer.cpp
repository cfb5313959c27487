#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/bytes.h"
#include "core/messages.h"
#include "pcx/pcx.h"
#include "platform/replacement_file.h"

namespace vx {

void PcxCodec::freePcxHeader() {
  platform_.freeBlock(header_);
  header_ = nullptr;
}

bool PcxCodec::takePcxHeader() {
  if (header_ == nullptr) header_ = platform_.allocateBlock(PCX_HEADER_BLOCK_BYTES);
  return header_ != nullptr;
}

Status PcxCodec::writePcxHeader(FileHandle handle, const FrameBitmap& bitmap, const Palette& palette) {
  if (!takePcxHeader()) return Status::Failed;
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
  if (stream_.streamWrite(handle, header_, PCX_HEADER_KEPT) != PCX_HEADER_KEPT) return Status::Failed;
  constexpr std::uint16_t tailBytes = PCX_HEADER_BYTES - PCX_HEADER_KEPT;
  static constexpr std::array<std::uint8_t, tailBytes> zeros{};
  if (stream_.streamWrite(handle, zeros.data(), tailBytes) != tailBytes) return Status::Failed;
  return Status::Ok;
}

Status PcxCodec::writePcxRows(FileHandle handle, const FrameBitmap& bitmap) {
  if (header_ == nullptr) return Status::Failed;
  std::uint16_t bytesPerLine = readU16(std::span<const std::uint8_t>(header_, PCX_HEADER_KEPT), PCX_BYTES_PER_LINE);
  for (std::uint16_t y = 0; y < bitmap.height; ++y)
    if (encodePcxRow(rowAddress(bitmap, y, 0), bytesPerLine, handle) != 0) return Status::Failed;
  return Status::Ok;
}

namespace {

constexpr std::uint64_t LOW_BITS = 0x0101010101010101u;

// Bit k set when byte k of the little-endian word differs from byte k - 1 (byte 0 from `before`).
std::uint8_t changesIn(std::uint64_t word, std::uint8_t before) {
  std::uint64_t differ = word ^ ((word << 8) | before);
  differ |= differ >> 4;
  differ |= differ >> 2;
  differ |= differ >> 1;
  // Gathers the low bit of every byte into the top byte; the partial products never overlap.
  return static_cast<std::uint8_t>(((differ & LOW_BITS) * 0x0102040810204080u) >> 56);
}

// Bit j set when pixel start + j begins a run: it is the row's first or differs from the one
// before it. Only pixels below count are looked at.
std::uint64_t runStarts(const std::uint8_t* row, std::size_t start, std::size_t count) {
  std::uint64_t starts = 0;
#if defined(__SSE2__)
  if (start + 64 <= count) {
    for (std::size_t group = 0; group < 4; ++group) {
      const std::uint8_t* at = row + start + 16 * group;
      const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      // Each pixel beside the one before it; the row's first has none and is made to differ.
      const __m128i before = at == row ? _mm_slli_si128(pixels, 1)
                                       : _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
      const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, before)));
      starts |= std::uint64_t{~same & 0xFFFFu} << (16 * group);
    }
    return start == 0 ? starts | 1 : starts;
  }
#endif
  const std::size_t pixels = std::min<std::size_t>(64, count - start);
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t group = 0; group * 8 < pixels; ++group) {
      const std::size_t at = start + group * 8;
      const std::size_t bytes = std::min<std::size_t>(8, count - at);
      std::uint64_t word = 0;
      // A fixed size makes this one load; only a row's last few pixels take the general copy.
      if (bytes == 8)
        std::memcpy(&word, row + at, 8);
      else
        std::memcpy(&word, row + at, bytes);
      const std::uint8_t before = at == 0 ? static_cast<std::uint8_t>(~row[0]) : row[at - 1];
      std::uint64_t changes = changesIn(word, before);
      if (bytes < 8) changes &= (std::uint64_t{1} << bytes) - 1;
      starts |= changes << (group * 8);
    }
  } else {
    for (std::size_t j = 0; j < pixels; ++j) {
      const std::size_t at = start + j;
      if (at == 0 || row[at] != row[at - 1]) starts |= std::uint64_t{1} << j;
    }
  }
  return starts;
}

}  // namespace

int PcxCodec::writeCodes(FileHandle handle, std::uint8_t countByte, bool counted, std::uint8_t value) {
  if (counted && stream_.streamWrite(handle, &countByte, 1) != 1) return 1;
  if (stream_.streamWrite(handle, &value, 1) != 1) return 1;
  return 0;
}

int PcxCodec::writeRun(FileHandle handle, std::uint8_t value, std::size_t length) {
  while (length > 0) {
    const std::size_t run = std::min<std::size_t>(length, PCX_MAX_RUN);
    length -= run;
    const bool counted = run > 1 || value >= 0xC0;
    const std::uint8_t countByte = static_cast<std::uint8_t>(0xC0 + run);
    if (stream_.freeSpace() >= 2) {
      std::uint8_t* out = stream_.bufferCursor();
      out[0] = countByte;
      out[counted ? 1 : 0] = value;
      stream_.consume(counted ? 2 : 1);
    } else if (writeCodes(handle, countByte, counted, value) != 0) {
      return 1;
    }
  }
  return 0;
}

// The rows are the hot path of a split. Per row, the run starts are found 64 pixels at a time as
// a bit mask, and a run's codes go straight into the stream buffer while they surely fit, so that
// neither the pixel data nor the stream's position makes a round trip through memory per byte.
// The bytes and the file writes are exactly those of greedy runs written one byte per streamWrite.
int PcxCodec::encodePcxRow(const std::uint8_t* row, std::uint16_t count, FileHandle handle) {
  if (count == 0) return 0;
  std::uint8_t* start = stream_.bufferCursor();
  std::uint8_t* out = start;
  std::uint8_t* full = start + stream_.freeSpace();

  std::size_t runStart = 0;
  std::size_t chunk = 0;
  std::uint64_t starts = runStarts(row, 0, count) & ~std::uint64_t{1};
  for (;;) {
    std::size_t end;
    if (starts != 0) {
      end = chunk + static_cast<std::size_t>(std::countr_zero(starts));
      starts &= starts - 1;
    } else if (chunk += 64; chunk < count) {
      starts = runStarts(row, chunk, count);
      continue;
    } else {
      end = count;
    }

    const std::uint8_t value = row[runStart];
    const std::size_t length = end - runStart;
    if (length <= PCX_MAX_RUN && full - out >= 2) {
      // A value of 0xC0 or more would read as a count byte, so it always gets one.
      const std::size_t counted = static_cast<std::size_t>(length > 1) | static_cast<std::size_t>(value >= 0xC0);
      out[0] = static_cast<std::uint8_t>(0xC0 + length);
      out[counted] = value;
      out += 1 + counted;
    } else {
      // A run longer than one code, or a buffer that is full, nearly full or missing.
      stream_.consume(static_cast<std::uint16_t>(out - start));
      if (writeRun(handle, value, length) != 0) return 1;
      start = out = stream_.bufferCursor();
      full = start + stream_.freeSpace();
    }
    if (end == count) break;
    runStart = end;
  }
  stream_.consume(static_cast<std::uint16_t>(out - start));
  return 0;
}

Status PcxCodec::writePaletteTrailer(FileHandle handle, const Palette& palette) {
  std::array<std::uint8_t, PCX_PALETTE_BYTES> colours;
  for (std::size_t i = 0; i < 256; ++i) {
    colours[3 * i] = palette[4 * i + 2];
    colours[3 * i + 1] = palette[4 * i + 1];
    colours[3 * i + 2] = palette[4 * i];
  }
  const std::uint8_t marker = PCX_PALETTE_MARKER;
  if (stream_.streamWrite(handle, &marker, 1) != 1) return Status::Failed;
  if (stream_.streamWrite(handle, colours.data(), PCX_PALETTE_BYTES) != PCX_PALETTE_BYTES) return Status::Failed;
  return Status::Ok;
}

Status writePicture(Platform& platform, BufferedStream& stream, const std::string& name, const FrameBitmap& bitmap,
                    const Palette& palette) {
  // A failed picture must not destroy the one of the same name, nor leave a truncated file that
  // looks like a picture.
  ReplacementFile file(platform, makeFileName(name, text::PCX));
  if (!ok(file.create())) return Status::Failed;
  const FileHandle handle = file.handle();

  stream.streamOpen(true);
  Status result = Status::Ok;
  {
    PcxCodec codec(platform, stream);
    if (!ok(codec.writePcxHeader(handle, bitmap, palette)) || !ok(codec.writePcxRows(handle, bitmap)) ||
        !ok(codec.writePaletteTrailer(handle, palette)))
      result = Status::Failed;
    codec.freePcxHeader();
  }
  result = both(result, stream.streamClose(handle));
  // A picture per rename without a sync: a sync per picture would cost more than the whole split.
  return ok(result) ? file.commit(ReplacementFile::Durability::Plain) : Status::Failed;
}

}  // namespace vx
