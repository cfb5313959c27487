// The row encoder's block form for processors with AVX2, BMI1, BMI2 and popcnt: blocks of 32
// pixels in 32-byte vectors, each coded by itself (pcx_row_blocks.h).
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/target_region.h"
#include "pcx/pcx_row_blocks.h"
#include "pcx/pcx_row_kernels.h"

VX_TARGET_REGION_BEGIN("avx2,bmi,bmi2,popcnt")

namespace vx::rows {

namespace {

// For each lane of a 32-pixel block, the lane value (LANE_START_BIAS above its own number) of
// its run's first pixel: a prefix maximum over the starts (where `same`, a pixel like the one
// before it, is 0), raised to `openValue` for the run still open from before the block.
inline __m256i runFirsts(__m256i same, char openValue) {
  const __m256i laneNumbers = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                               21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i startValues = _mm256_add_epi8(laneNumbers, _mm256_set1_epi8(LANE_START_BIAS));
  __m256i first = _mm256_max_epu8(_mm256_andnot_si256(same, startValues), _mm256_set1_epi8(openValue));
  first = _mm256_max_epu8(first, _mm256_slli_si256(first, 1));
  first = _mm256_max_epu8(first, _mm256_slli_si256(first, 2));
  first = _mm256_max_epu8(first, _mm256_slli_si256(first, 4));
  first = _mm256_max_epu8(first, _mm256_slli_si256(first, 8));
  // The low half's last lane over the high half.
  return _mm256_max_epu8(first,
                         _mm256_shuffle_epi8(_mm256_permute2x128_si256(first, first, 0x08), _mm256_set1_epi8(15)));
}

// The lanes of the low 8 bytes of `lanes` picked by `mask`, packed at `out` (8 bytes are
// written); returns the output's end.
inline std::uint8_t* packEight(std::uint8_t* out, __m128i lanes, unsigned mask) {
  packLanes(out, lanes, mask);
  return out + std::popcount(mask);
}

constexpr std::size_t WIDE_BLOCK = 32;
constexpr std::size_t WIDE_BLOCK_ROOM = 2 * WIDE_BLOCK + 8;
// A block with this many run ends or fewer is not coded in place (below) but one end at a time.
constexpr int WIDE_FEW_ENDS = 2;

}  // namespace

// Blocks of 32 pixels, as encodeBlocksSsse3 does 16.
[[gnu::aligned(64)]] std::uint8_t* encodeBlocksAvx2(const std::uint8_t* row, std::size_t count, std::size_t& at,
                                                    std::size_t& openAt, std::uint8_t* out, const std::uint8_t* full) {
  const __m256i laneNumbers = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                               21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i countBase = _mm256_add_epi8(laneNumbers, _mm256_set1_epi8(2));
  const __m256i single = _mm256_set1_epi8(static_cast<char>(0xC1));
  const __m256i allOnes = _mm256_set1_epi8(-1);
  // 0xC0 + lane + 2 - LANE_START_BIAS - 64 (mod 256): minus a start's lane value, the count byte
  // of a run from that start to the lane after this one.
  const __m256i countNextBase = _mm256_add_epi8(laneNumbers, _mm256_set1_epi8(3));
  // Lane 31 only.
  const __m256i lastLane =
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
  std::size_t b = at;
  std::size_t open = openAt;
  // Whether pixel b starts a run: the blocks begin at a run's first pixel, and then each block's
  // last pixel says it for the next.
  std::uint32_t carry = 1;
  for (; b + WIDE_BLOCK <= count && full - out >= static_cast<std::ptrdiff_t>(WIDE_BLOCK_ROOM); b += WIDE_BLOCK) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + b));
    // Each pixel beside the one after it; the row's last has none and ends its run.
    const bool lastBlock = b + WIDE_BLOCK == count;
    // (In the last block, lane 31 of `after` is made to differ from the pixel.)
    const __m256i after =
        lastBlock ? _mm256_or_si256(_mm256_alignr_epi8(_mm256_permute2x128_si256(pixels, pixels, 0x81), pixels, 1),
                                    _mm256_andnot_si256(pixels, lastLane))
                  : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + b + 1));
    const __m256i sameAfter = _mm256_cmpeq_epi8(pixels, after);
    const std::uint32_t ends = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(sameAfter));
    const std::uint32_t starts = (ends << 1) | carry;
    carry = ends >> 31;
    const bool lastEnds = carry != 0;
    if ((starts & 1) != 0) open = b;
    if (ends == 0) continue;
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(pixels)) &
                      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_add_epi8(pixels, pixels)));
    if (starts == ~std::uint32_t{0} && lastEnds) {
      // 32 single pixels: each its own code, those of 0xC0 or more after a count byte.
      if (high == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
        out += WIDE_BLOCK;
      } else {
        const __m128i counts = _mm_set1_epi8(static_cast<char>(0xC1));
        const __m128i lowHalf = _mm256_castsi256_si128(pixels);
        const __m128i highHalf = _mm256_extracti128_si256(pixels, 1);
        out = singleCodes(out, _mm_unpacklo_epi64(lowHalf, counts), high & 0xFFu);
        out = singleCodes(out, _mm_unpackhi_epi64(lowHalf, counts), (high >> 8) & 0xFFu);
        out = singleCodes(out, _mm_unpacklo_epi64(highHalf, counts), (high >> 16) & 0xFFu);
        out = singleCodes(out, _mm_unpackhi_epi64(highHalf, counts), high >> 24);
      }
      open = b + WIDE_BLOCK;
      continue;
    }
    if ((ends & starts & high) == 0 && b + static_cast<std::size_t>(std::countr_zero(ends)) - open < PCX_MAX_RUN &&
        std::popcount(ends) > WIDE_FEW_ENDS) {
      // No single pixel of 0xC0 or more, and the first run is one code: each code takes the
      // place of its run's last two pixels (the count byte the one before the last), or of its
      // pixel alone for a single one. Kept are the run ends and the pixels before them; a count
      // byte that would lie before the block (a run from before that ends at lane 0) goes first.
      const auto openValue =
          static_cast<char>(static_cast<std::ptrdiff_t>(open) - static_cast<std::ptrdiff_t>(b) + LANE_START_BIAS);
      const __m256i sameBefore = _mm256_alignr_epi8(sameAfter, _mm256_permute2x128_si256(sameAfter, allOnes, 0x02), 15);
      const __m256i first = runFirsts(sameBefore, openValue);
      // Where a pixel equals the next, the count byte of its run as if it ended one further.
      const __m256i codes = _mm256_blendv_epi8(pixels, _mm256_sub_epi8(countNextBase, first), sameAfter);
      out[0] = static_cast<std::uint8_t>(0xC0 + (b + 1 - open));
      out += static_cast<std::size_t>(open < b) & ends;
      const std::uint32_t kept = ends | (ends >> 1);
      const __m128i lowHalf = _mm256_castsi256_si128(codes);
      const __m128i highHalf = _mm256_extracti128_si256(codes, 1);
      out = packEight(out, lowHalf, kept & 0xFFu);
      out = packEight(out, _mm_unpackhi_epi64(lowHalf, lowHalf), (kept >> 8) & 0xFFu);
      out = packEight(out, highHalf, (kept >> 16) & 0xFFu);
      out = packEight(out, _mm_unpackhi_epi64(highHalf, highHalf), kept >> 24);
      open = lastEnds ? b + WIDE_BLOCK : b + static_cast<std::size_t>(31 - std::countl_zero(starts));
      continue;
    }
    const std::size_t firstEnd = b + static_cast<std::size_t>(std::countr_zero(ends));
    if (static_cast<std::size_t>(full - out) < WIDE_BLOCK_ROOM + fullCodeBytes(open, firstEnd)) break;
    if (firstEnd - open >= PCX_MAX_RUN) out = fullCodes(row, open, firstEnd, out);
    if (std::popcount(ends) <= FEW_ENDS) {
      out = endCodes(row, b, ends, open, out);
      open = lastEnds ? b + WIDE_BLOCK : b + static_cast<std::size_t>(31 - std::countl_zero(starts));
      continue;
    }
    const auto openValue =
        static_cast<char>(static_cast<std::ptrdiff_t>(open) - static_cast<std::ptrdiff_t>(b) + LANE_START_BIAS);
    // Lane 0 (which has no pixel before it at the row's start) is a start through openValue.
    const __m256i before = b == 0 ? _mm256_alignr_epi8(pixels, _mm256_permute2x128_si256(pixels, pixels, 0x08), 15)
                                  : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + b - 1));
    const __m256i first = runFirsts(_mm256_cmpeq_epi8(pixels, before), openValue);
    const __m256i counts = _mm256_sub_epi8(countBase, first);
    const std::uint32_t needsCount =
        (~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(counts, single))) | high) & ends;
    // Per 128-bit half: low has the codes of lanes 0-7 and 16-23, high those of 8-15 and 24-31.
    const __m256i low = _mm256_unpacklo_epi8(counts, pixels);
    const __m256i high16 = _mm256_unpackhi_epi8(counts, pixels);
    const __m128i quarters[4] = {_mm256_castsi256_si128(low), _mm256_castsi256_si128(high16),
                                 _mm256_extracti128_si256(low, 1), _mm256_extracti128_si256(high16, 1)};
    for (unsigned q = 0; q < 4; ++q) {
      const unsigned endBits = (ends >> (8 * q)) & 0xFFu;
      const unsigned countBits = (needsCount >> (8 * q)) & 0xFFu;
      out = codesOfEight(out, quarters[q], endBits, countBits);
    }
    open = lastEnds ? b + WIDE_BLOCK : b + static_cast<std::size_t>(31 - std::countl_zero(starts));
  }
  at = b;
  openAt = open;
  return out;
}

}  // namespace vx::rows

VX_TARGET_REGION_END
