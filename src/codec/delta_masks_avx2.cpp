// The scan's mask words, 32 bytes a compare (AVX2).
#include <immintrin.h>

#include "codec/delta_masks.h"
#include "core/target_region.h"

VX_TARGET_REGION_BEGIN("avx2,bmi,bmi2,popcnt")

namespace vx::codec {

namespace {

__m256i load32(const std::uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

std::uint64_t equalBits32(__m256i a, __m256i b) {
  // The mask comes back as a signed int, negative when byte 31 is equal. Going through 32 unsigned
  // bits keeps that sign from filling the upper half of the word.
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b))));
}

}  // namespace

void maskWordsAvx2(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t fromWord,
                   std::uint32_t toWord, ScanMasks& masks) {
  for (std::uint32_t w = fromWord; w < toWord; ++w) {
    const std::uint8_t* in = input + 64 * w;
    const std::uint8_t* ref = reference + 64 * w;
    std::uint64_t unchanged = 0, same = 0;
    for (int k = 0; k < 64; k += 32) {
      const __m256i bytes = load32(in + k);
      unchanged |= equalBits32(bytes, load32(ref + k)) << k;
      // Loading one byte back compares each byte with its predecessor, across the boundary between
      // the two halves as well; in word 1 the first load starts at byte 63.
      same |= equalBits32(bytes, load32(in + k - 1)) << k;
    }
    masks.unchanged[w] = unchanged;
    masks.same[w] = same;
  }
}

}  // namespace vx::codec

VX_TARGET_REGION_END
