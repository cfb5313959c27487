// What the block forms of the row encoder share (pcx_row_encoder_ssse3.cpp, pcx_row_encoder_avx2.cpp;
// internal to the pcx room): the greedy codes of a long run, the codes of a block of few run
// ends, and the shuffle tables that pack a block's codes.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "pcx/pcx.h"
#include "pcx/pcx_row_simd.h"

namespace vx::rows {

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
inline std::uint8_t* endCodes(const std::uint8_t* row, std::size_t b, std::uint32_t ends, std::size_t open,
                              std::uint8_t* out) {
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
__attribute__((target("ssse3,popcnt"))) inline std::uint8_t* codesOfEight(std::uint8_t* out, __m128i pairs,
                                                                          unsigned ends, unsigned counted) {
  const unsigned index = unsigned{TERNARY_WEIGHTS[ends]} + TERNARY_WEIGHTS[counted];
  const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(CODE_SHAPE_TABLE.order[index].data()));
  store16(out, _mm_shuffle_epi8(pairs, order));
  return out + std::popcount(ends) + std::popcount(counted);
}

// Eight single pixels (the low 8 bytes of `pixels`; the high 8 are 0xC1) as their codes at
// `out` (16 bytes are written); returns the output's end.
__attribute__((target("ssse3,popcnt"))) inline std::uint8_t* singleCodes(std::uint8_t* out, __m128i pixels,
                                                                         unsigned high) {
  const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(COUNT_INSERTS[high].data()));
  store16(out, _mm_shuffle_epi8(pixels, order));
  return out + 8 + std::popcount(high);
}

}  // namespace vx::rows
