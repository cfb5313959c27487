// The row decoder's wide form for processors with AVX2, BMI1, BMI2 and popcnt. The code bytes go
// 64 at a time: their count bytes are found at once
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
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "core/target_region.h"
#include "pcx/pcx_row_kernels.h"
#include "pcx/pcx_row_simd.h"

VX_TARGET_REGION_BEGIN("avx2,bmi,bmi2,popcnt")

namespace vx::rows {

namespace {

// The wide form's constants, read from memory where they are used: built in registers, each
// would cost three instructions a block (decodeBlocksAvx2 hides where the table is, so that the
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
  std::uint8_t pairLanes[32];    // 0..15 in each half
  std::uint8_t narrowTotal[32];  // 16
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

inline __m256i wideConstant(const std::uint8_t (&bytes)[32]) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

// Byte k all ones when bit k of the 32-bit mask is set.
inline __m256i byteMask32(std::uint32_t bits, const WideConstants& WIDE) {
  const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), wideConstant(WIDE.spread));
  const __m256i lanes = wideConstant(WIDE.bitOfLane);
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, lanes), lanes);
}

// The 32 pixels from `pixel` on (lane j: pixel number) of a block whose prefix sums of pixel
// lengths are `ends` (in both halves, at most 127) and whose code bytes are `source` (in both).
inline __m256i expandPixels(__m256i ends, __m256i source, __m256i pixel, const WideConstants& WIDE) {
  // The number of sums at or below each pixel, in steps of 8, 4, 2 and 1: the code byte it is of.
  __m256i index = _mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_shuffle_epi8(ends, wideConstant(WIDE.steps[0])), pixel),
                                      wideConstant(WIDE.steps[1]));
  index = _mm256_add_epi8(
      index,
      _mm256_andnot_si256(
          _mm256_cmpgt_epi8(_mm256_shuffle_epi8(ends, _mm256_add_epi8(index, wideConstant(WIDE.steps[2]))), pixel),
          wideConstant(WIDE.steps[3])));
  index = _mm256_add_epi8(
      index,
      _mm256_andnot_si256(
          _mm256_cmpgt_epi8(_mm256_shuffle_epi8(ends, _mm256_add_epi8(index, wideConstant(WIDE.steps[4]))), pixel),
          wideConstant(WIDE.steps[5])));
  index = _mm256_add_epi8(
      index, _mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_shuffle_epi8(ends, index), pixel), wideConstant(WIDE.ones)));
  return _mm256_shuffle_epi8(source, index);
}

// One block of 16 code bytes at `at` (in the buffer's stretch): its pixels stored from `pos` on.
// Returns false, with `stop` set to the code byte to go on from, where the blocks must stop.
inline bool decodeWideBlock(const std::uint8_t* block, std::size_t at, __m256i ends, __m256i source, __m128i lengths,
                            std::int32_t total, unsigned blockCounts, unsigned blockValues, std::uint8_t* out,
                            std::int32_t& pos, WideLine& line, std::size_t& stop, const WideConstants& WIDE) {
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

}  // namespace

WideDecoded decodeBlocksAvx2(const std::uint8_t* in, std::size_t waiting, std::uint8_t* out, std::int32_t pos,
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
        const __m256i pixels = expandPixels(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(group.sums[block])),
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
      const __m256i ends =
          _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(group.sums[block])));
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
      if (!decodeWideBlock(in + at, at, ends, source,
                           _mm_load_si128(reinterpret_cast<const __m128i*>(group.lengths[block])), total, blockCounts,
                           blockValues, out, pos, line, stop, WIDE)) {
        return {stop, pos};
      }
    }
    taken += 64 * chunks;
  }
  return {taken - carry, pos};
}

}  // namespace vx::rows

VX_TARGET_REGION_END
