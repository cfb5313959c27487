// The row encoder's run form for SSE2: the run starts and the pixels of 0xC0 or more of 64 pixels
// by 16-byte compares, and stretches of single pixels below 0xC0 copied at once (pcx_row_runs.h).
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/target_region.h"
#include "pcx/pcx_row_kernels.h"
#include "pcx/pcx_row_runs.h"
#include "pcx/pcx_row_simd.h"

VX_TARGET_REGION_BEGIN("sse2")

namespace vx::rows {

namespace {

struct Sse2Chunks {
  static constexpr bool SINGLES = true;

  // The starts of 64 pixels in the row by compares of each with the one before it; nearer the
  // row's end, the portable words.
  static std::uint64_t runStarts(const std::uint8_t* row, std::size_t start, std::size_t count) {
    std::uint64_t starts = 0;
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
    return runStartsPortable(row, start, count);
  }

  // Bit j set when pixel start + j is 0xC0 or more; 64 pixels from start must be in the row.
  static std::uint64_t highPixels(const std::uint8_t* row, std::size_t start) {
    std::uint64_t high = 0;
    for (std::size_t group = 0; group < 4; ++group)
      high |= std::uint64_t{countBytes(load16(row + start + 16 * group))} << (16 * group);
    return high;
  }
};

}  // namespace

[[gnu::aligned(64)]] Status encodeRowRunsSse2(BufferedStream& stream, FileHandle handle, const std::uint8_t* row,
                                              std::uint16_t count) {
  return encodeRowRuns<Sse2Chunks>(stream, handle, row, count);
}

}  // namespace vx::rows

VX_TARGET_REGION_END
