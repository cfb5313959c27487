// The reader's rows: readPcxRows and its plain form (see pcx_rows.h).
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "pcx/pcx.h"
#include "pcx/pcx_row_simd.h"

namespace vx {

using namespace rows;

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

void PcxCodec::readPcxRowsPlain(FileHandle handle, FrameBitmap& bitmap, const PictureInfo& info) {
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
namespace {

// Sets pixels from..from+count-1 of the row to the value, within the first `kept`. A short run
// far enough from the end stores 16 bytes at once: the bytes past the run are still to be decoded
// in this row and are overwritten before it ends.
inline void putRun(std::uint8_t* row, std::int32_t from, std::int32_t count, std::int32_t kept, std::uint8_t value) {
  if (from >= kept) return;
  if (count <= 16 && fits(static_cast<std::size_t>(from), 16, static_cast<std::size_t>(kept))) {
    std::memset(row + from, value, 16);
  } else {
    std::memset(row + from, value, static_cast<std::size_t>(std::min(count, kept - from)));
  }
}

#if defined(VX_PCX_SHUFFLES)
// Byte k all ones when bit k of the 16-bit mask is set.
__attribute__((target("ssse3"))) inline __m128i maskBytes(unsigned bits) {
  const __m128i halves = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)),
                                          _mm_set_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m128i lanes = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  return _mm_cmpeq_epi8(_mm_and_si128(halves, lanes), lanes);
}

// Decodes blocks of 16 code bytes from `in` (of which `waiting` may be read) into the row from
// pixel x on, while a block's pixels and a 16-byte store after them stay within the first `kept`;
// returns the code bytes taken and the pixel after their pixels. A block begins at a code. Its
// count bytes are found at once: a byte of 0xC0 or more is a count unless it is the value of the
// count before it, so in each stretch of such bytes every second one, from the stretch's first,
// is a count. A block ends before a count of more than 16 and before a count in its last byte
// (whose value is in the next block); those codes are left to the caller. When every count is 1
// or 0 (one pixel each), the pixels are the block without its count bytes, packed by a shuffle;
// otherwise each code stores 16 copies of its value at its first pixel, and the codes after it
// overwrite what lies past its run.
struct BlocksDecoded {
  std::size_t taken;
  std::int32_t x;
};
// (The pixel comes back in the result, not through a reference: the caller's position then stays
// in a register, as this function cannot be inlined into the SSE2 code.)
__attribute__((target("ssse3,popcnt"))) BlocksDecoded decodeBlocks(const std::uint8_t* in, std::size_t waiting,
                                                                   std::uint8_t* row, std::int32_t x,
                                                                   std::int32_t kept) {
  std::size_t taken = 0;
  std::int32_t at = x;
  while (fits(taken, 16, waiting) && at + 32 <= kept) {
    const std::uint8_t* const codes = in + taken;
    const __m128i bytes = load16(codes);
    const unsigned high = countBytes(bytes);
    const unsigned stretchStarts = high & ~(high << 1);
    // Adding a stretch's first bit clears the stretch: the stretches that begin at an even byte.
    const unsigned evenStretches = high & ~(high + (stretchStarts & 0x5555u));
    const unsigned counts = ((evenStretches & 0x5555u) | (high & ~evenStretches & 0xAAAAu)) & 0xFFFFu;
    const unsigned wide = ~static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(static_cast<char>(0xD0))), bytes)));
    const unsigned stops = (counts & wide) | (counts & 0x8000u);
    const auto length = static_cast<unsigned>(std::countr_zero(stops | 0x10000u));
    if (length == 0) {
      // A run of 17 to 63 pixels: 64 copies of its value, where they fit.
      const std::int32_t count = codes[0] & 0x3F;
      if (at + 64 + 16 > kept) break;
      const __m128i fill = _mm_set1_epi8(static_cast<char>(codes[1]));
      for (int i = 0; i < 4; ++i) store16(row + at + 16 * i, fill);
      at += count;
      taken += 2;
      continue;
    }
    const unsigned block = (1u << length) - 1u;
    const unsigned pixelsAlone = block & ~counts;
    const unsigned single = ~static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(static_cast<char>(0xC1))), bytes)));
    if ((counts & block & single) == 0) {
      const unsigned low = pixelsAlone & 0xFFu;
      const auto lowCount = std::popcount(low);
      packLanes(row + at, bytes, low);
      packLanes(row + at + lowCount, _mm_srli_si128(bytes, 8), pixelsAlone >> 8);
      at += lowCount + std::popcount(pixelsAlone >> 8);
    } else {
      // Pixels of each byte: none for a count, the count (0 as 1) for its value, 1 for the others;
      // nothing for the bytes past the block.
      const unsigned values = (counts << 1) & block;
      const __m128i runs = _mm_max_epu8(_mm_and_si128(bytes, _mm_set1_epi8(0x3F)), _mm_set1_epi8(1));
      const __m128i lengths =
          _mm_or_si128(_mm_and_si128(maskBytes(values), _mm_slli_si128(runs, 1)),
                       _mm_and_si128(maskBytes(pixelsAlone & ~values), _mm_set1_epi8(1)));
      const __m128i sums = _mm_sad_epu8(lengths, _mm_setzero_si128());
      const auto total = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
      if (at + total + 16 > kept) break;
      // A count byte's store is overwritten by its value's; the bytes past the block store at
      // the block's end, which the codes after it overwrite. The lengths and the values stay in
      // registers (through memory, each step would wait for the store before it).
      const auto lowSteps = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lengths));
      const auto highSteps = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(lengths, 8)));
      for (int i = 0; i < 16; ++i) {
        store16(row + at, _mm_shuffle_epi8(bytes, _mm_set1_epi8(static_cast<char>(i))));
        at += static_cast<std::int32_t>(((i < 8 ? lowSteps : highSteps) >> (8 * (i % 8))) & 0xFFu);
      }
    }
    taken += length;
  }
  return {taken, at};
}
#endif

#if defined(VX_PCX_WIDE)
// The wide form's decoder. The code bytes go 64 at a time: their count bytes are found at once
// (one bit carried from the 64 before: whether the last of them was a count), so that each block
// of 16 code bytes is decoded without waiting for the one before, whatever codes it holds. A
// block's pixels: each byte gives none (a count), its count (0 as 1; a value after a count) or one
// (a pixel by itself); their prefix sums P place them, and output pixel j is the byte of the
// first P above j, found by a binary search of shuffles over 32 pixels at once. A block of more
// than 127 pixels, and one where a row ends inside a code, store code by code instead.
//
// The pixels go to `out` from `pos` on. The row ends at lineEnd; when rowLength is above 0 the
// rows follow each other in memory, and a row's end inside a block is passed as long as it falls
// between two codes (as in every file the writer makes), up to regionEnd. Nothing is stored at or
// past storeLimit. Returns the code bytes taken (ending before a code) and the pixel after theirs.
struct WideDecoded {
  std::size_t taken;
  std::int32_t pos;
};

struct WideLine {
  std::int32_t lineEnd;
  std::int32_t storeLimit;
  std::int32_t rowLength;
  std::int32_t regionEnd;
};

// The wide form's constants, read from memory where they are used: built in registers, each
// would cost three instructions a block (decodeWide hides where the table is, so that the
// compiler cannot build them from its known contents).
struct alignas(32) WideConstants {
  std::uint8_t spread[32];
  std::uint8_t bitOfLane[32];
  std::uint8_t pixelLanes[32];
  std::uint8_t steps[6][32];  // 7, 8, 3, 4, 1, 2 in every byte
  std::uint8_t ones[32];
  std::uint8_t countFloor[32];
  std::uint8_t runBits[32];
  std::uint8_t window[32];
  std::uint8_t pairLanes[32];   // 0..15 in each half
  std::uint8_t narrowTotal[32]; // 16
};

constexpr WideConstants makeWideConstants() {
  WideConstants c{};
  const std::uint8_t steps[6] = {7, 8, 3, 4, 1, 2};
  for (unsigned i = 0; i < 32; ++i) {
    c.spread[i] = static_cast<std::uint8_t>(i / 8);
    c.bitOfLane[i] = static_cast<std::uint8_t>(1u << (i % 8));
    c.pixelLanes[i] = static_cast<std::uint8_t>(i);
    for (unsigned k = 0; k < 6; ++k) c.steps[k][i] = steps[k];
    c.ones[i] = 1;
    c.countFloor[i] = 0xC0;
    c.runBits[i] = 0x3F;
    c.window[i] = 32;
    c.pairLanes[i] = static_cast<std::uint8_t>(i % 16);
    c.narrowTotal[i] = 16;
  }
  return c;
}

alignas(32) constexpr WideConstants WIDE_CONSTANTS = makeWideConstants();

__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline __m256i wideConstant(const std::uint8_t (&bytes)[32]) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

// Byte k all ones when bit k of the 32-bit mask is set.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline __m256i byteMask32(std::uint32_t bits, const WideConstants& WIDE) {
  const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), wideConstant(WIDE.spread));
  const __m256i lanes = wideConstant(WIDE.bitOfLane);
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, lanes), lanes);
}

// The 32 pixels from `pixel` on (lane j: pixel number) of a block whose prefix sums of pixel
// lengths are `ends` (in both halves, at most 127) and whose code bytes are `source` (in both).
__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline __m256i expandPixels(__m256i ends, __m256i source,
                                                                            __m256i pixel, const WideConstants& WIDE) {
  // The number of sums at or below each pixel, in steps of 8, 4, 2 and 1: the code byte it is of.
  __m256i index = _mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_shuffle_epi8(ends, wideConstant(WIDE.steps[0])), pixel),
                                      wideConstant(WIDE.steps[1]));
  index = _mm256_add_epi8(index, _mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_shuffle_epi8(ends, _mm256_add_epi8(index, wideConstant(WIDE.steps[2]))), pixel),
                                                     wideConstant(WIDE.steps[3])));
  index = _mm256_add_epi8(index, _mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_shuffle_epi8(ends, _mm256_add_epi8(index, wideConstant(WIDE.steps[4]))), pixel),
                                                     wideConstant(WIDE.steps[5])));
  index = _mm256_add_epi8(index, _mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_shuffle_epi8(ends, index), pixel), wideConstant(WIDE.ones)));
  return _mm256_shuffle_epi8(source, index);
}

// One block of 16 code bytes at `at` (in the buffer's stretch): its pixels stored from `pos` on.
// Returns false, with `stop` set to the code byte to go on from, where the blocks must stop.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline bool decodeWideBlock(
    const std::uint8_t* block, std::size_t at, __m256i ends, __m256i source, __m128i lengths, std::int32_t total,
    unsigned blockCounts, unsigned blockValues, std::uint8_t* out, std::int32_t& pos, WideLine& line,
    std::size_t& stop, const WideConstants& WIDE) {
  const std::int32_t end = pos + total;
  const __m256i pixelLanes = wideConstant(WIDE.pixelLanes);
  const std::int32_t windows = (total + 31) >> 5;
  bool whole = total <= 127 && pos + 32 * windows <= line.storeLimit;
  bool crossed = false;
  if (whole && end > line.lineEnd) {
    // A row's end inside the block: it must fall between two codes, and the next row exist.
    const auto gap = static_cast<char>(line.lineEnd - pos);
    whole = line.rowLength > 0 && line.lineEnd < line.regionEnd && end < line.lineEnd + line.rowLength &&
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(ends, _mm256_set1_epi8(gap))) != 0;
    crossed = true;
  }
  if (whole) {
    __m256i pixel = pixelLanes;
    for (std::int32_t w = 0; w < windows; ++w) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + pos + 32 * w), expandPixels(ends, source, pixel, WIDE));
      pixel = _mm256_add_epi8(pixel, wideConstant(WIDE.window));
    }
    pos = end;
    if (crossed) {
      line.lineEnd += line.rowLength;
    } else if (pos == line.lineEnd) {
      if (line.rowLength == 0 || line.lineEnd >= line.regionEnd) {
        stop = at + 16 - ((blockCounts >> 15) & 1u);
        return false;
      }
      line.lineEnd += line.rowLength;
    }
    return true;
  }
  // Code by code: each run stores 64 copies of its value at its first pixel.
  alignas(16) std::uint8_t runLengths[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(runLengths), lengths);
  unsigned values = ~blockCounts & 0xFFFFu;
  while (values != 0) {
    const auto b = static_cast<unsigned>(std::countr_zero(values));
    values &= values - 1;
    const std::int32_t count = runLengths[b];
    if (pos + 64 > line.storeLimit || pos + count > line.lineEnd) {
      stop = at + b - ((blockValues >> b) & 1u);
      return false;
    }
    const __m256i fill = _mm256_set1_epi8(static_cast<char>(block[b]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + pos), fill);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + pos + 32), fill);
    pos += count;
    if (pos == line.lineEnd) {
      if (line.rowLength == 0 || line.lineEnd >= line.regionEnd) {
        stop = at + b + 1;
        return false;
      }
      line.lineEnd += line.rowLength;
    }
  }
  return true;
}

// What the first pass over a group of up to four chunks of 64 code bytes leaves for the second:
// each block's pixel lengths and their sums, each chunk's count bytes and values after counts.
// (The second pass then stores pixels without waiting on the long chain that finds them.)
constexpr unsigned GROUP_CHUNKS = 4;
struct alignas(32) WideGroup {
  std::uint8_t sums[4 * GROUP_CHUNKS][16];
  std::uint8_t lengths[4 * GROUP_CHUNKS][16];
  std::uint64_t counts[GROUP_CHUNKS];
  std::uint64_t afterCounts[GROUP_CHUNKS];
};

__attribute__((target("avx2,bmi,bmi2,popcnt"))) WideDecoded decodeWide(const std::uint8_t* in, std::size_t waiting,
                                                                       std::uint8_t* out, std::int32_t pos,
                                                                       WideLine line) {
  constexpr std::uint64_t EVEN = 0x5555555555555555u;
  const WideConstants* table = &WIDE_CONSTANTS;
  __asm__("" : "+r"(table));
  const WideConstants& WIDE = *table;
  std::size_t taken = 0;
  // 1 when the byte before the next chunk is a count (its value is the chunk's first byte).
  std::uint64_t carry = 0;
  __m256i lastBytes = _mm256_setzero_si256();
  __m256i lastCounts = _mm256_setzero_si256();
  WideGroup group;
  while (fits(taken, 64, waiting)) {
    unsigned chunks = 0;
    __m256i largest = _mm256_setzero_si256();
    for (; chunks < GROUP_CHUNKS && fits(taken + 64 * chunks, 64, waiting); ++chunks) {
      const std::uint8_t* const chunk = in + taken + 64 * chunks;
      const __m256i countFloor = wideConstant(WIDE.countFloor);
      const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk));
      const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + 32));
      const auto lowHigh = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(first, countFloor), first)));
      const auto highHigh = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(second, countFloor), second)));
      // The bytes of 0xC0 or more, without the value of a count carried in. In each stretch of
      // them the first, third, ... are counts.
      const std::uint64_t high = (lowHigh | (std::uint64_t{highHigh} << 32)) & ~carry;
      const std::uint64_t starts = high & ~(high << 1);
      const std::uint64_t evenStretches = high & ~(high + (starts & EVEN));
      const std::uint64_t counts = (evenStretches & EVEN) | (high & ~evenStretches & ~EVEN);
      group.counts[chunks] = counts;
      group.afterCounts[chunks] = (counts << 1) | carry;
      carry = counts >> 63;
      for (unsigned half = 0; half < 2; ++half) {
        const __m256i bytes = half == 0 ? first : second;
        // Pixels of each byte: none for a count, the count before it (0 as 1) for a value after
        // a count, one for a pixel by itself; their sums in each block of 16.
        const __m256i before = _mm256_alignr_epi8(bytes, _mm256_permute2x128_si256(bytes, lastBytes, 0x03), 15);
        lastBytes = bytes;
        const __m256i one = wideConstant(WIDE.ones);
        const __m256i runs = _mm256_max_epu8(_mm256_and_si256(before, wideConstant(WIDE.runBits)), one);
        const __m256i isCount = byteMask32(static_cast<std::uint32_t>(counts >> (32 * half)), WIDE);
        const __m256i isValue = _mm256_alignr_epi8(isCount, _mm256_permute2x128_si256(isCount, lastCounts, 0x03), 15);
        lastCounts = isCount;
        const __m256i lengths = _mm256_andnot_si256(isCount, _mm256_blendv_epi8(one, runs, isValue));
        __m256i sums = _mm256_adds_epu8(lengths, _mm256_slli_si256(lengths, 1));
        sums = _mm256_adds_epu8(sums, _mm256_slli_si256(sums, 2));
        sums = _mm256_adds_epu8(sums, _mm256_slli_si256(sums, 4));
        sums = _mm256_adds_epu8(sums, _mm256_slli_si256(sums, 8));
        const unsigned block = 4 * chunks + 2 * half;
        _mm256_store_si256(reinterpret_cast<__m256i*>(group.sums[block]), sums);
        largest = _mm256_max_epu8(largest, sums);
        _mm256_store_si256(reinterpret_cast<__m256i*>(group.lengths[block]), lengths);
      }
    }
    // A group whose every block has at most 16 pixels (a noisy picture's, with a count for every
    // pixel of 0xC0 or more) goes two blocks a search, one in each half.
    const __m256i narrowTotal = wideConstant(WIDE.narrowTotal);
    const auto narrow = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(largest, narrowTotal), narrowTotal)));
    unsigned block = 0;
    if ((narrow & 0x80008000u) == 0x80008000u) {
      const __m256i pairLanes = wideConstant(WIDE.pairLanes);
      for (; block < 4 * chunks; block += 2) {
        const std::int32_t middle = pos + group.sums[block][15];
        const std::int32_t end = middle + group.sums[block + 1][15];
        if (middle + 16 > line.storeLimit || end >= line.lineEnd) break;
        const __m256i pixels =
            expandPixels(_mm256_load_si256(reinterpret_cast<const __m256i*>(group.sums[block])),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + taken + 16 * block)), pairLanes, WIDE);
        store16(out + pos, _mm256_castsi256_si128(pixels));
        store16(out + middle, _mm256_extracti128_si256(pixels, 1));
        pos = end;
      }
    }
    const __m256i pixelLanes = wideConstant(WIDE.pixelLanes);
    for (; block < 4 * chunks; ++block) {
      const std::size_t at = taken + 16 * block;
      const std::int32_t total = group.sums[block][15];
      const __m256i ends = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(group.sums[block])));
      const __m256i source = _mm256_broadcastsi128_si256(load16(in + at));
      if (total <= 32 && pos + 32 <= line.storeLimit && pos + total < line.lineEnd) [[likely]] {
        // The usual block: one window, within the row.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + pos), expandPixels(ends, source, pixelLanes, WIDE));
        pos += total;
        continue;
      }
      const unsigned shift = 16 * (block % 4);
      const auto blockCounts = static_cast<unsigned>(group.counts[block / 4] >> shift) & 0xFFFFu;
      const auto blockValues = static_cast<unsigned>(group.afterCounts[block / 4] >> shift) & 0xFFFFu;
      std::size_t stop = 0;
      if (!decodeWideBlock(in + at, at, ends, source, _mm_load_si128(reinterpret_cast<const __m128i*>(group.lengths[block])),
                           total, blockCounts, blockValues, out, pos, line, stop, WIDE)) {
        return {stop, pos};
      }
    }
    taken += 64 * chunks;
  }
  return {taken - carry, pos};
}
#endif

}  // namespace

// The rows are the hot path of a join. Codes that wait complete in the stream buffer are decoded
// straight from it; a code at the buffer's end, the end of the data and a read error go through
// decodePcxByte and the stream's one-byte reads, so the pixels and the file reads are those of the
// plain form. Each turn of the loop takes one code, or (SSE2) a stretch of up to 16 bytes below
// 0xC0, each of which is one pixel: a detailed picture is mostly such stretches. With SSSE3, each
// stretch of the buffer first goes through decodeBlocks, 16 code bytes a step, as far into the
// row as the blocks fit.
void PcxCodec::readPcxRows(FileHandle handle, FrameBitmap& bitmap, const PictureInfo& info) {
  const std::optional<RowLayout> layout = beginRows(bitmap, info);
  if (!layout) return;
  const auto [rows, bytesPerLine, kept] = *layout;
#if defined(VX_PCX_SHUFFLES)
  const PcxRowKernel kernel = chosenRowKernel();
  const bool shuffles = kernel != PcxRowKernel::Sse2;
#endif
#if defined(VX_PCX_WIDE)
  const bool wide = kernel == PcxRowKernel::Wide;
  // Rows of the file as long as the bitmap's, one after another in its memory: the wide form
  // goes from one into the next.
  const bool flat = bytesPerLine > 0 && bytesPerLine == bitmap.stride &&
                    std::int64_t{bitmap.stride} * rows <= std::int64_t{UINT16_MAX};
#endif
  std::int32_t y = 0;
  std::int32_t x = 0;
  std::uint8_t* row = rows > 0 ? rowAddress(bitmap, 0, 0) : nullptr;
  while (y < rows) {
    if (x >= bytesPerLine) {
      // A run never carries over into the next row.
      ++y;
      x = 0;
      runRemaining_ = 0;
      if (y < rows) row = rowAddress(bitmap, static_cast<std::uint16_t>(y), 0);
      continue;
    }
    const std::uint8_t* const start = stream_.bufferCursor();
    const std::uint8_t* in = start;
    const std::size_t waiting = stream_.unreadCount();
#if defined(VX_PCX_SHUFFLES)
    bool blocks = shuffles;
#endif
    while (x < bytesPerLine && fits(static_cast<std::size_t>(in - start), 2, waiting)) {
#if defined(VX_PCX_SHUFFLES)
      if (blocks) {
        // The blocks go on as long as they fit; the rest of the row (its last pixels, the
        // codes up to the buffer's end) goes as below.
        blocks = false;
        const std::size_t left = waiting - static_cast<std::size_t>(in - start);
#if defined(VX_PCX_WIDE)
        if (wide) {
          const std::int32_t region = flat ? (rows - y) * bytesPerLine : bytesPerLine;
          const WideLine line{bytesPerLine, flat ? region : kept, flat ? bytesPerLine : 0, region};
          const WideDecoded decoded = decodeWide(in, left, row, x, line);
          in += decoded.taken;
          x = decoded.pos;
          if (x >= bytesPerLine && flat) {
            // Whole rows done: on in the row where the blocks stopped.
            const std::int32_t done = x / bytesPerLine;
            y += done;
            x -= done * bytesPerLine;
            if (y >= rows) break;
            row = rowAddress(bitmap, static_cast<std::uint16_t>(y), 0);
          }
        } else
#endif
        {
          const BlocksDecoded decoded = decodeBlocks(in, left, row, x, kept);
          in += decoded.taken;
          x = decoded.x;
        }
        if (!fits(static_cast<std::size_t>(in - start), 2, waiting)) break;
        continue;
      }
#endif
#if defined(VX_PCX_SSE2)
      // Tried only at a pixel code, so that a count code costs no vector work.
      if (in[0] < 0xC0 && fits(static_cast<std::size_t>(in - start), 16, waiting)) {
        const __m128i codes = load16(in);
        const auto pixels = std::min(std::countr_zero(countBytes(codes) | 0x10000u), bytesPerLine - x);
        if (pixels > 0) {
          if (fits(static_cast<std::size_t>(x), 16, static_cast<std::size_t>(std::max(kept, 0)))) {
            // The bytes past the stretch are overwritten later in this row, as in putRun.
            store16(row + x, codes);
          } else if (x < kept) {
            std::memcpy(row + x, in, static_cast<std::size_t>(std::min(pixels, kept - x)));
          }
          x += pixels;
          in += pixels;
          continue;
        }
      }
#endif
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
    if (y >= rows || x >= bytesPerLine) continue;

    decodePcxByte(handle);
    const std::int32_t count = 1 + std::min<std::int32_t>(std::max<std::int32_t>(runRemaining_, 0), bytesPerLine - x - 1);
    runRemaining_ = static_cast<std::int16_t>(runRemaining_ - (count - 1));
    putRun(row, x, count, kept, runValue_);
    x += count;
  }
  static_cast<void>(stream_.streamClose(handle));
}

}  // namespace vx
