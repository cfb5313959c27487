// What the per-instruction-set files of the two row loops share: the 16-byte helpers and the
// shuffle tables. Internal to the pcx room; included only by those files (name_sse2.cpp,
// name_ssse3.cpp, name_avx2.cpp), which the dispatcher calls only where the processor has them.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#include <array>
#include <cstdint>

namespace vx::rows {

inline __m128i load16(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
inline void store16(std::uint8_t* at, __m128i bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes); }

// Bit k set when byte k is 0xC0 or more: a count byte in the file, a pixel that needs one.
inline unsigned countBytes(__m128i bytes) {
  const __m128i pixel = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(static_cast<char>(0xBF))), bytes);
  return ~static_cast<unsigned>(_mm_movemask_epi8(pixel)) & 0xFFFFu;
}

// Tables of the shuffle forms, built at compile time (static data, no heap).
struct ShuffleTables {
  // For each 8-bit mask: the lane numbers of its set bits in order, a byte shuffle that packs them
  // to the front.
  std::array<std::array<std::uint8_t, 8>, 256> pack{};
  // For each 8-bit mask: its bits spread to the even bits of 16.
  std::array<std::uint16_t, 256> spread{};
};

constexpr ShuffleTables makeShuffleTables() {
  ShuffleTables t;
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    unsigned spread = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((mask >> lane) & 1u) t.pack[mask][n++] = static_cast<std::uint8_t>(lane);
      spread |= ((mask >> lane) & 1u) << (2 * lane);
    }
    for (unsigned lane = n; lane < 8; ++lane) t.pack[mask][lane] = 0x80;
    t.spread[mask] = static_cast<std::uint16_t>(spread);
  }
  return t;
}

inline constexpr ShuffleTables SHUFFLE_TABLES = makeShuffleTables();

// Stores the lanes of the low 8 bytes of `lanes` picked by `mask` packed at `out` (8 bytes are
// written).
__attribute__((target("ssse3"))) inline void packLanes(std::uint8_t* out, __m128i lanes, unsigned mask) {
  const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SHUFFLE_TABLES.pack[mask].data()));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lanes, order));
}

inline unsigned spreadBits(unsigned mask16) {
  return SHUFFLE_TABLES.spread[mask16 & 0xFFu] | (unsigned{SHUFFLE_TABLES.spread[mask16 >> 8]} << 16);
}

}  // namespace vx::rows
