// The writer's rows: encodePcxRow and its plain form (see pcx_rows.h).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "pcx/pcx.h"
#include "pcx/pcx_row_simd.h"

namespace vx {

using namespace rows;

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
#if defined(VX_PCX_SSE2)
  if (start + 64 <= count) {
    for (std::size_t group = 0; group < 4; ++group) {
      const std::uint8_t* at = row + start + 16 * group;
      const __m128i pixels = load16(at);
      // Each pixel beside the one before it; the row's first has none and is made to differ.
      const __m128i before = at == row ? _mm_slli_si128(pixels, 1) : load16(at - 1);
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

#if defined(VX_PCX_SSE2)
// Bit j set when pixel start + j is 0xC0 or more; 64 pixels from start must be in the row.
std::uint64_t highPixels(const std::uint8_t* row, std::size_t start) {
  std::uint64_t high = 0;
  for (std::size_t group = 0; group < 4; ++group)
    high |= std::uint64_t{countBytes(load16(row + start + 16 * group))} << (16 * group);
  return high;
}
#endif

#if defined(VX_PCX_SHUFFLES)
// The block forms cut a row into fixed blocks of 16 (shuffles) or 32 (wide) pixels, each coded
// by itself: a run's code is written in the block of its last pixel. What goes from one block to
// the next is `open`, the first pixel of the run still open (every pixel before it is written),
// and whether the block's last pixel ended a run. Per block: the run ends as a mask, from one
// compare of the pixels with those after them (the row's last pixel ends its run), and the run
// starts as the ends moved up by one lane. A block with no end is inside a run and writes
// nothing; a block of single pixels is its pixels with a count byte before each of 0xC0 or more;
// a block of a few ends writes them one by one. Otherwise, in vectors: the start of each end's
// run by a prefix maximum of (start ? lane + 1 : 0) over the lanes, raised to the open run's
// start for the block's first run, and the count byte from the end lane minus its start. The
// lane values carry 64 more, so that an open run that began up to 62 pixels before the block is
// still at or above 2. Only a block's first end can close a run longer than 63 pixels (every
// later one began in the block): that run's greedy codes of 63 pixels come first and move `open`
// on. Every store stays within the room a block checks for first.

// The codes of a 63-pixel stretch.
constexpr std::uint8_t FULL_CODE = 0xC0 + PCX_MAX_RUN;
// The lane values' offset (above): 64 plus the lane's own 1.
constexpr int LANE_START_BIAS = 65;

// Writes the greedy 63-pixel codes of the run from `open` that ends at `last` (inclusive), all
// but its last code, 16 bytes at a time (the room holds them), and moves `open` past them.
inline std::uint8_t* fullCodes(const std::uint8_t* row, std::size_t& open, std::size_t last, std::uint8_t* out) {
  const std::size_t codes = (last - open) / PCX_MAX_RUN;
  const __m128i pairs = _mm_set1_epi16(static_cast<short>(FULL_CODE | (unsigned{row[open]} << 8)));
  for (std::size_t k = 0; k < codes; k += 8) store16(out + 2 * k, pairs);
  open += codes * PCX_MAX_RUN;
  return out + 2 * codes;
}

// The bytes a block's first end needs before its own (2 a greedy code), and 16 for their stores.
inline std::size_t fullCodeBytes(std::size_t open, std::size_t last) {
  return last - open < PCX_MAX_RUN ? 0 : 2 * ((last - open) / PCX_MAX_RUN) + 16;
}

// The codes of the runs that end at the set bits j of `ends` (pixel b + j), the first from
// `open`, none longer than 63 pixels: one by one, for a block of few ends.
inline std::uint8_t* endCodes(const std::uint8_t* row, std::size_t b, std::uint32_t ends, std::size_t open, std::uint8_t* out) {
  std::size_t from = open;
  for (; ends != 0; ends &= ends - 1) {
    const std::size_t last = b + static_cast<std::size_t>(std::countr_zero(ends));
    const std::size_t length = last + 1 - from;
    const std::uint8_t value = row[last];
    const std::size_t counted = static_cast<std::size_t>(length > 1) | static_cast<std::size_t>(value >= 0xC0);
    out[0] = static_cast<std::uint8_t>(0xC0 + length);
    out[counted] = value;
    out += 1 + counted;
    from = last + 1;
  }
  return out;
}

// A block with this many run ends or fewer (a picture of long runs) writes them one by one.
constexpr int FEW_ENDS = 4;

// For each 8-bit mask of pixels of 0xC0 or more among 8 single pixels: the byte shuffle that
// puts a count byte (lane 8, which holds 0xC1) before each of them, 8 to 16 bytes.
constexpr std::array<std::array<std::uint8_t, 16>, 256> makeCountInserts() {
  std::array<std::array<std::uint8_t, 16>, 256> inserts{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((mask >> lane) & 1u) inserts[mask][n++] = 8;
      inserts[mask][n++] = static_cast<std::uint8_t>(lane);
    }
    for (; n < 16; ++n) inserts[mask][n] = 0x80;
  }
  return inserts;
}

inline constexpr std::array<std::array<std::uint8_t, 16>, 256> COUNT_INSERTS = makeCountInserts();

// The codes of 8 pixels from their interleaved count and value bytes (lane 2j pixel j's count
// byte, lane 2j + 1 its value) by one shuffle: each pixel that ends a run gives its value, after
// its count byte when it needs one. The shuffle comes from a table indexed by the three states a
// pixel can be in (no code, a value, a count and a value) as the digits of a base-3 number.
constexpr std::size_t CODE_SHAPES = 6561;  // 3 to the 8th

constexpr std::array<std::uint16_t, 256> makeTernaryWeights() {
  std::array<std::uint16_t, 256> weights{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned weight = 0;
    unsigned digit = 1;
    for (unsigned lane = 0; lane < 8; ++lane, digit *= 3) weight += ((mask >> lane) & 1u) * digit;
    weights[mask] = static_cast<std::uint16_t>(weight);
  }
  return weights;
}

inline constexpr std::array<std::uint16_t, 256> TERNARY_WEIGHTS = makeTernaryWeights();

struct CodeShapes {
  std::array<std::array<std::uint8_t, 16>, CODE_SHAPES> order{};
};

constexpr CodeShapes makeCodeShapes() {
  CodeShapes shapes;
  for (unsigned index = 0; index < CODE_SHAPES; ++index) {
    unsigned n = 0;
    unsigned rest = index;
    for (unsigned lane = 0; lane < 8; ++lane, rest /= 3) {
      const unsigned state = rest % 3;
      if (state == 2) shapes.order[index][n++] = static_cast<std::uint8_t>(2 * lane);
      if (state >= 1) shapes.order[index][n++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
    for (; n < 16; ++n) shapes.order[index][n] = 0x80;
  }
  return shapes;
}

inline constexpr CodeShapes CODE_SHAPE_TABLE = makeCodeShapes();

// `ends`: the pixels that end a run; `counted`: those of them that need a count byte. 16 bytes
// are written; returns the output's end.
__attribute__((target("ssse3,popcnt"))) inline std::uint8_t* codesOfEight(std::uint8_t* out, __m128i pairs, unsigned ends,
                                                                          unsigned counted) {
  const unsigned index = unsigned{TERNARY_WEIGHTS[ends]} + TERNARY_WEIGHTS[counted];
  const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(CODE_SHAPE_TABLE.order[index].data()));
  store16(out, _mm_shuffle_epi8(pairs, order));
  return out + std::popcount(ends) + std::popcount(counted);
}

// Eight single pixels (the low 8 bytes of `pixels`; the high 8 are 0xC1) as their codes at
// `out` (16 bytes are written); returns the output's end.
__attribute__((target("ssse3,popcnt"))) inline std::uint8_t* singleCodes(std::uint8_t* out, __m128i pixels, unsigned high) {
  const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(COUNT_INSERTS[high].data()));
  store16(out, _mm_shuffle_epi8(pixels, order));
  return out + 8 + std::popcount(high);
}

#if defined(VX_PCX_WIDE)
// For each lane of a 32-pixel block, the lane value (LANE_START_BIAS above its own number) of
// its run's first pixel: a prefix maximum over the starts (where `same`, a pixel like the one
// before it, is 0), raised to `openValue` for the run still open from before the block.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline __m256i runFirsts(__m256i same, char openValue) {
  const __m256i laneNumbers = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                               21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i startValues = _mm256_add_epi8(laneNumbers, _mm256_set1_epi8(LANE_START_BIAS));
  __m256i first = _mm256_max_epu8(_mm256_andnot_si256(same, startValues), _mm256_set1_epi8(openValue));
  first = _mm256_max_epu8(first, _mm256_slli_si256(first, 1));
  first = _mm256_max_epu8(first, _mm256_slli_si256(first, 2));
  first = _mm256_max_epu8(first, _mm256_slli_si256(first, 4));
  first = _mm256_max_epu8(first, _mm256_slli_si256(first, 8));
  // The low half's last lane over the high half.
  return _mm256_max_epu8(first, _mm256_shuffle_epi8(_mm256_permute2x128_si256(first, first, 0x08), _mm256_set1_epi8(15)));
}
#endif

#if defined(VX_PCX_WIDE)
// The lanes of the low 8 bytes of `lanes` picked by `mask`, packed at `out` (8 bytes are
// written); returns the output's end.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) inline std::uint8_t* packEight(std::uint8_t* out, __m128i lanes, unsigned mask) {
  packLanes(out, lanes, mask);
  return out + std::popcount(mask);
}
#endif

// Shuffles: blocks of 16 pixels from `at` while at least SHUFFLE_BLOCK_ROOM bytes are free
// before `full` (and the greedy codes fit). Leaves `at` at the first block not coded and `open`
// at the open run's start; returns the output's end.
constexpr std::size_t SHUFFLE_BLOCK = 16;
constexpr std::size_t SHUFFLE_BLOCK_ROOM = 2 * SHUFFLE_BLOCK + 8;

__attribute__((target("ssse3,popcnt"))) std::uint8_t* encodeBlocks16(const std::uint8_t* row, std::size_t count,
                                                                      std::size_t& at, std::size_t& openAt,
                                                                      std::uint8_t* out, const std::uint8_t* full) {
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
  for (; b + SHUFFLE_BLOCK <= count && full - out >= static_cast<std::ptrdiff_t>(SHUFFLE_BLOCK_ROOM); b += SHUFFLE_BLOCK) {
    const __m128i pixels = load16(row + b);
    // Each pixel beside the one after it; the row's last has none and ends its run.
    const bool lastBlock = b + SHUFFLE_BLOCK == count;
    const __m128i after = lastBlock ? _mm_srli_si128(pixels, 1) : load16(row + b + 1);
    const unsigned ends =
        (~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, after))) & 0xFFFFu) | (unsigned{lastBlock} << 15);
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
    const auto openValue = static_cast<char>(static_cast<std::ptrdiff_t>(open) - static_cast<std::ptrdiff_t>(b) + LANE_START_BIAS);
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
        ((~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(counts, single))) & 0xFFFFu) | countBytes(pixels)) & ends;
    out = codesOfEight(out, _mm_unpacklo_epi8(counts, pixels), ends & 0xFFu, needsCount & 0xFFu);
    out = codesOfEight(out, _mm_unpackhi_epi8(counts, pixels), ends >> 8, needsCount >> 8);
    // The open run: the next block's first pixel, or the block's last start.
    open = lastEnds ? b + SHUFFLE_BLOCK : b + static_cast<std::size_t>(31 - std::countl_zero(starts));
  }
  at = b;
  openAt = open;
  return out;
}
#endif

#if defined(VX_PCX_WIDE)
// Wide: the same in blocks of 32 pixels, in 32-byte vectors.
constexpr std::size_t WIDE_BLOCK = 32;
constexpr std::size_t WIDE_BLOCK_ROOM = 2 * WIDE_BLOCK + 8;
// A block with this many run ends or fewer is not coded in place (below) but one end at a time.
constexpr int WIDE_FEW_ENDS = 2;

__attribute__((target("avx2,bmi,bmi2,popcnt"))) std::uint8_t* encodeBlocks32(const std::uint8_t* row, std::size_t count,
                                                                             std::size_t& at, std::size_t& openAt,
                                                                             std::uint8_t* out, const std::uint8_t* full) {
  const __m256i laneNumbers = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                               21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i countBase = _mm256_add_epi8(laneNumbers, _mm256_set1_epi8(2));
  const __m256i single = _mm256_set1_epi8(static_cast<char>(0xC1));
  const __m256i allOnes = _mm256_set1_epi8(-1);
  // 0xC0 + lane + 2 - LANE_START_BIAS - 64 (mod 256): minus a start's lane value, the count byte
  // of a run from that start to the lane after this one.
  const __m256i countNextBase = _mm256_add_epi8(laneNumbers, _mm256_set1_epi8(3));
  // Lane 31 only.
  const __m256i lastLane = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, -1);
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
    const auto openValue = static_cast<char>(static_cast<std::ptrdiff_t>(open) - static_cast<std::ptrdiff_t>(b) + LANE_START_BIAS);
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
#endif

}  // namespace

Status PcxCodec::encodePcxRowPlain(const std::uint8_t* row, std::uint16_t count, FileHandle handle) {
  std::size_t x = 0;
  while (x < count) {
    const std::uint8_t value = row[x++];
    std::uint8_t run = 1;
    while (x < count && run < PCX_MAX_RUN && row[x] == value) {
      ++x;
      ++run;
    }
    if (run > 1 || value >= 0xC0) {
      const std::uint8_t countByte = static_cast<std::uint8_t>(0xC0 + run);
      if (stream_.streamWrite(handle, &countByte, 1) != 1) return Status::Failed;
    }
    if (stream_.streamWrite(handle, &value, 1) != 1) return Status::Failed;
  }
  return Status::Ok;
}

Status PcxCodec::writeCodes(FileHandle handle, std::uint8_t countByte, bool counted, std::uint8_t value) {
  if (counted && stream_.streamWrite(handle, &countByte, 1) != 1) return Status::Failed;
  if (stream_.streamWrite(handle, &value, 1) != 1) return Status::Failed;
  return Status::Ok;
}

Status PcxCodec::writeRun(FileHandle handle, std::uint8_t value, std::size_t length) {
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
    } else if (!ok(writeCodes(handle, countByte, counted, value))) {
      return Status::Failed;
    }
  }
  return Status::Ok;
}

// The rows are the hot path of a split. Per row, the run starts are found 64 pixels at a time as
// a bit mask, and a run's codes go straight into the stream buffer while they surely fit; at the
// buffer's end (or without a buffer) writeRun takes over with the stream's requests, so the bytes
// and the file writes are those of the plain form. With SSE2, a stretch of single pixels below
// 0xC0 (each its own code, as in most of a detailed picture) is copied to the buffer at once.
// With the shuffles or the wide vectors, the block forms above take the row instead.
Status PcxCodec::encodePcxRow(const std::uint8_t* row, std::uint16_t count, FileHandle handle) {
  if (count == 0) return Status::Ok;
#if defined(VX_PCX_SHUFFLES)
  const PcxRowKernel kernel = chosenRowKernel();
  if (kernel != PcxRowKernel::Sse2) {
    // The blocks while the buffer surely has room for them, then the runs one at a time from the
    // open run's start through writeRun, which goes on with the stream's requests at the
    // buffer's end, until the buffer has been emptied (the blocks take over again from the next
    // run) or the row ends (the row's last pixels short of a block).
    std::size_t x = 0;
    for (;;) {
      std::size_t open = x;
      std::uint8_t* const begin = stream_.bufferCursor();
      std::uint8_t* const full = begin + stream_.freeSpace();
      std::uint8_t* end = begin;
#if defined(VX_PCX_WIDE)
      if (kernel == PcxRowKernel::Wide)
        end = encodeBlocks32(row, count, x, open, end, full);
      else
#endif
        end = encodeBlocks16(row, count, x, open, end, full);
      stream_.consume(static_cast<std::uint16_t>(end - begin));
      x = open;
      const std::size_t room = stream_.freeSpace();
      while (x < count) {
        const std::uint8_t value = row[x];
        std::size_t runEnd = x + 1;
        while (runEnd < count && row[runEnd] == value) ++runEnd;
        if (!ok(writeRun(handle, value, runEnd - x))) return Status::Failed;
        x = runEnd;
        if (stream_.freeSpace() > room) break;
      }
      if (x >= count) break;
    }
    return Status::Ok;
  }
#endif
  std::uint8_t* start = stream_.bufferCursor();
  std::uint8_t* out = start;
  std::uint8_t* full = start + stream_.freeSpace();

  std::size_t runStart = 0;
  for (std::size_t chunk = 0; chunk < count; chunk += 64) {
    std::uint64_t starts = runStarts(row, chunk, count);
    std::uint64_t singles = 0;
#if defined(VX_PCX_SSE2)
    if (chunk + 64 <= count) {
      // A pixel is single when it begins a run and the next one begins another (or the row ends).
      const bool lastEnds = chunk + 64 == count || row[chunk + 64] != row[chunk + 63];
      singles = starts & ((starts >> 1) | (std::uint64_t{lastEnds} << 63)) & ~highPixels(row, chunk);
    }
#endif
    // Clears the start bits up to and including bit `at`, the open run's own start.
    auto passed = [&starts](std::size_t at) { starts &= at >= 63 ? 0 : ~std::uint64_t{0} << (at + 1); };
    bool inChunk = runStart >= chunk;
    std::size_t at = runStart - chunk;
    if (inChunk) passed(at);
    for (;;) {
      if (inChunk && ((singles >> at) & 1) != 0 && full - out >= 64 + 16) {
        const auto length = static_cast<std::size_t>(std::countr_one(singles >> at));
#if defined(VX_PCX_SSE2)
        // Whole 16-byte stores (the buffer has room for them), loads only within the row.
        std::size_t k = 0;
        for (; k < length && runStart + k + 16 <= count; k += 16) store16(out + k, load16(row + runStart + k));
        if (k < length) std::memcpy(out + k, row + runStart + k, length - k);
#endif
        out += length;
        runStart += length;
        at += length;
        if (at >= 64) break;
        passed(at);
      }
      if (starts == 0) break;
      at = static_cast<std::size_t>(std::countr_zero(starts));
      starts &= starts - 1;
      inChunk = true;
      const std::size_t end = chunk + at;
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
        if (!ok(writeRun(handle, value, length))) return Status::Failed;
        start = out = stream_.bufferCursor();
        full = start + stream_.freeSpace();
      }
      runStart = end;
    }
  }
  // The row's last run.
  const std::size_t length = count - runStart;
  if (length > 0) {
    stream_.consume(static_cast<std::uint16_t>(out - start));
    return writeRun(handle, row[runStart], length);
  }
  stream_.consume(static_cast<std::uint16_t>(out - start));
  return Status::Ok;
}

}  // namespace vx
