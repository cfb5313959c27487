// The row decoder's block form for processors with SSSE3 and popcnt: 16 code bytes a step.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "core/target_region.h"
#include "pcx/pcx_row_kernels.h"
#include "pcx/pcx_row_simd.h"

VX_TARGET_REGION_BEGIN("ssse3,popcnt")

namespace vx::rows {

namespace {

// Byte k all ones when bit k of the 16-bit mask is set.
inline __m128i maskBytes(unsigned bits) {
  const __m128i halves = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)),
                                          _mm_set_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m128i lanes = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  return _mm_cmpeq_epi8(_mm_and_si128(halves, lanes), lanes);
}

}  // namespace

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
BlocksDecoded decodeBlocksSsse3(const std::uint8_t* in, std::size_t waiting, std::uint8_t* row, std::int32_t x,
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
    const unsigned wide = ~static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(static_cast<char>(0xD0))), bytes)));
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
    const unsigned single = ~static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(static_cast<char>(0xC1))), bytes)));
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
      const __m128i lengths = _mm_or_si128(_mm_and_si128(maskBytes(values), _mm_slli_si128(runs, 1)),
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

}  // namespace vx::rows

VX_TARGET_REGION_END
