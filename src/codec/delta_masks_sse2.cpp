// The scan's mask words, 16 bytes a compare (SSE2).
#include <emmintrin.h>

#include "codec/delta_masks.h"
#include "core/target_region.h"

VX_TARGET_REGION_BEGIN("sse2")

namespace vx::codec {

namespace {

__m128i load16(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

std::uint64_t equalBits16(__m128i a, __m128i b) {
  // Only the low 16 bits can be set, so the value is never negative and widens to 64 bits with
  // zeros above, ready for the caller's shift.
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
}

}  // namespace

void maskWordsSse2(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t fromWord,
                   std::uint32_t toWord, ScanMasks& masks) {
  for (std::uint32_t w = fromWord; w < toWord; ++w) {
    const std::uint8_t* in = input + 64 * w;
    const std::uint8_t* ref = reference + 64 * w;
    std::uint64_t unchanged = 0, same = 0;
    for (int k = 0; k < 64; k += 16) {
      const __m128i bytes = load16(in + k);
      unchanged |= equalBits16(bytes, load16(ref + k)) << k;
      // Each of the four steps fills its own 16 bits: at k = 16, bit 0 of the compare becomes bit
      // 16 and tells whether in[16] equals in[15].
      same |= equalBits16(bytes, load16(in + k - 1)) << k;
    }
    masks.unchanged[w] = unchanged;
    masks.same[w] = same;
  }
}

}  // namespace vx::codec

VX_TARGET_REGION_END
