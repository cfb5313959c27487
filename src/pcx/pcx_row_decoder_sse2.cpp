// The row decoder's steps for SSE2: stretches of pixel codes (pcx.h) found by one 16-byte compare;
// and the loops that go first through the SSSE3 or AVX2 blocks in each stretch of the buffer (the
// blocks in pcx_row_decoder_ssse3.cpp and pcx_row_decoder_avx2.cpp).
#include <emmintrin.h>

#include <bit>
#include <cstdint>

#include "core/target_region.h"
#include "pcx/pcx_row_kernels.h"
#include "pcx/pcx_row_read_loop.h"
#include "pcx/pcx_row_simd.h"

VX_TARGET_REGION_BEGIN("sse2")

namespace vx::rows {

namespace {

template <BlockForm Blocks>
struct Sse2Steps {
  static constexpr BlockForm BLOCKS = Blocks;
  static constexpr bool STRETCHES = true;
  static std::int32_t pixelCodes(const std::uint8_t* in) { return std::countr_zero(countBytes(load16(in)) | 0x10000u); }
};

}  // namespace

// Each at the start of a cache line: where the loop falls against the lines moves its time by a
// few per cent on some processors.
[[gnu::aligned(64)]] void readRowsSse2(const RowReading& reading, FileHandle handle, FrameBitmap& bitmap,
                                       const PcxCodec::RowLayout& layout) {
  readRowsWith<Sse2Steps<BlockForm::None>>(reading, handle, bitmap, layout);
}

[[gnu::aligned(64)]] void readRowsSsse3(const RowReading& reading, FileHandle handle, FrameBitmap& bitmap,
                                        const PcxCodec::RowLayout& layout) {
  readRowsWith<Sse2Steps<BlockForm::Ssse3>>(reading, handle, bitmap, layout);
}

[[gnu::aligned(64)]] void readRowsAvx2(const RowReading& reading, FileHandle handle, FrameBitmap& bitmap,
                                       const PcxCodec::RowLayout& layout) {
  readRowsWith<Sse2Steps<BlockForm::Avx2>>(reading, handle, bitmap, layout);
}

}  // namespace vx::rows

VX_TARGET_REGION_END
