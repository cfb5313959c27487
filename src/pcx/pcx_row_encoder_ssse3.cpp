// The row encoder's block form for processors with SSSE3 and popcnt: blocks of 16 pixels, each
// coded by itself (pcx_row_blocks.h).
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/target_region.h"
#include "pcx/pcx_row_blocks.h"
#include "pcx/pcx_row_kernels.h"

VX_TARGET_REGION_BEGIN("ssse3,popcnt")

namespace vx::rows {

namespace {

constexpr std::size_t SHUFFLE_BLOCK = 16;
constexpr std::size_t SHUFFLE_BLOCK_ROOM = 2 * SHUFFLE_BLOCK + 8;

}  // namespace

// Blocks of 16 pixels from `at` while at least SHUFFLE_BLOCK_ROOM bytes are free before `full`
// (and the greedy codes fit). Leaves `at` at the first block not coded and `open` at the open
// run's start; returns the output's end.
[[gnu::aligned(64)]] std::uint8_t* encodeBlocksSsse3(const std::uint8_t* row, std::size_t count, std::size_t& at,
                                                     std::size_t& openAt, std::uint8_t* out, const std::uint8_t* full) {
  const __m128i laneNumbers = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i startValues = _mm_add_epi8(laneNumbers, _mm_set1_epi8(LANE_START_BIAS));
  // 0xC1 + lane - 65 - 64 (mod 256): the count byte is this minus the start's lane value.
  const __m128i countBase = _mm_add_epi8(laneNumbers, _mm_set1_epi8(2));
  const __m128i single = _mm_set1_epi8(static_cast<char>(0xC1));
  std::size_t b = at;
  std::size_t open = openAt;
  // Whether pixel b starts a run: the blocks begin at a run's first pixel, and then each block's
  // last pixel says it for the next.
  unsigned carry = 1;
  for (; b + SHUFFLE_BLOCK <= count && full - out >= static_cast<std::ptrdiff_t>(SHUFFLE_BLOCK_ROOM);
       b += SHUFFLE_BLOCK) {
    const __m128i pixels = load16(row + b);
    // Each pixel beside the one after it; the row's last has none and ends its run.
    const bool lastBlock = b + SHUFFLE_BLOCK == count;
    const __m128i after = lastBlock ? _mm_srli_si128(pixels, 1) : load16(row + b + 1);
    const unsigned ends = (~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, after))) & 0xFFFFu) |
                          (unsigned{lastBlock} << 15);
    const unsigned starts = ((ends << 1) | carry) & 0xFFFFu;
    carry = ends >> 15;
    const bool lastEnds = carry != 0;
    if ((starts & 1) != 0) open = b;
    // Inside a run: nothing to write.
    if (ends == 0) continue;
    if (starts == 0xFFFFu && lastEnds) {
      // 16 single pixels: each its own code, those of 0xC0 or more after a count byte.
      const unsigned high = countBytes(pixels);
      if (high == 0) {
        store16(out, pixels);
        out += SHUFFLE_BLOCK;
      } else {
        const __m128i counts = _mm_set1_epi8(static_cast<char>(0xC1));
        out = singleCodes(out, _mm_unpacklo_epi64(pixels, counts), high & 0xFFu);
        out = singleCodes(out, _mm_unpackhi_epi64(pixels, counts), high >> 8);
      }
      open = b + SHUFFLE_BLOCK;
      continue;
    }
    const std::size_t firstEnd = b + static_cast<std::size_t>(std::countr_zero(ends));
    if (static_cast<std::size_t>(full - out) < SHUFFLE_BLOCK_ROOM + fullCodeBytes(open, firstEnd)) break;
    if (firstEnd - open >= PCX_MAX_RUN) out = fullCodes(row, open, firstEnd, out);
    if (std::popcount(ends) <= FEW_ENDS) {
      out = endCodes(row, b, ends, open, out);
      open = lastEnds ? b + SHUFFLE_BLOCK : b + static_cast<std::size_t>(31 - std::countl_zero(starts));
      continue;
    }
    const auto openValue =
        static_cast<char>(static_cast<std::ptrdiff_t>(open) - static_cast<std::ptrdiff_t>(b) + LANE_START_BIAS);
    // Lane 0 (which has no pixel before it at the row's start) is a start through openValue.
    const __m128i before = b == 0 ? _mm_slli_si128(pixels, 1) : load16(row + b - 1);
    const __m128i same = _mm_cmpeq_epi8(pixels, before);
    __m128i first = _mm_max_epu8(_mm_andnot_si128(same, startValues), _mm_set1_epi8(openValue));
    first = _mm_max_epu8(first, _mm_slli_si128(first, 1));
    first = _mm_max_epu8(first, _mm_slli_si128(first, 2));
    first = _mm_max_epu8(first, _mm_slli_si128(first, 4));
    first = _mm_max_epu8(first, _mm_slli_si128(first, 8));
    const __m128i counts = _mm_sub_epi8(countBase, first);
    // A code needs its count byte for a run of two or more, or for a value of 0xC0 or more.
    const unsigned needsCount =
        ((~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(counts, single))) & 0xFFFFu) | countBytes(pixels)) &
        ends;
    out = codesOfEight(out, _mm_unpacklo_epi8(counts, pixels), ends & 0xFFu, needsCount & 0xFFu);
    out = codesOfEight(out, _mm_unpackhi_epi8(counts, pixels), ends >> 8, needsCount >> 8);
    // The open run: the next block's first pixel, or the block's last start.
    open = lastEnds ? b + SHUFFLE_BLOCK : b + static_cast<std::size_t>(31 - std::countl_zero(starts));
  }
  at = b;
  openAt = open;
  return out;
}

}  // namespace vx::rows

VX_TARGET_REGION_END
