// The delta decoder's SSE2 form: the chunks of long dumps and runs (delta_ops.h) by 16-byte loads
// and stores.
#include <emmintrin.h>

#include "codec/delta_decode_loop.h"
#include "core/target_region.h"

VX_TARGET_REGION_BEGIN("sse2")

namespace vx::codec {

namespace {

struct Sse2Chunks {
  static __m128i load16(const std::uint8_t* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); }
  static void store16(std::uint8_t* to, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v); }
  static void copy(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    for (std::size_t i = 0; i + 16 < count; i += 16) store16(to + i, load16(from + i));
    store16(to + count - 16, load16(from + count - 16));
  }
  static void fill(std::uint8_t* to, std::uint8_t value, std::size_t count) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    for (std::size_t i = 0; i + 16 < count; i += 16) store16(to + i, v);
    store16(to + count - 16, v);
  }
};

}  // namespace

// At the start of a cache line: where its loops fall against the lines moves the decoder's time
// by 3 to 4 % on some processors.
[[gnu::aligned(64)]] std::uint16_t decodeDeltaStreamSse2(std::span<const std::uint8_t> stream, std::uint8_t* pixels) {
  return decodeDeltaStreamWith<Sse2Chunks>(stream, pixels);
}

}  // namespace vx::codec

VX_TARGET_REGION_END
