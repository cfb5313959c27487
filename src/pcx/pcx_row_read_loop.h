// The fast row decoder's loop (internal to the pcx room), built by each form with its own steps:
// the portable one (pcx_row_decoder.cpp) and those with SSE2 stretches and the SSSE3 or AVX2
// blocks (pcx_row_decoder_sse2.cpp).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bytes.h"
#include "core/frame.h"
#include "pcx/pcx_row_kernels.h"

namespace vx::rows {

enum class BlockForm { None, Ssse3, Avx2 };

// Sets pixels from..from+count-1 of the row to the value, within the first `kept`. A short run
// far enough from the end stores 16 bytes at once: the bytes past the run are still to be decoded
// in this row and are overwritten before it ends.
inline void putRun(std::uint8_t* row, std::int32_t from, std::int32_t count, std::int32_t kept, std::uint8_t value) {
  if (from >= kept) return;
  if (count <= 16 && fits(static_cast<std::size_t>(from), 16, static_cast<std::size_t>(kept))) {
    std::memset(row + from, value, 16);
  } else {
    std::memset(row + from, value, static_cast<std::size_t>(std::min(count, kept - from)));
  }
}

// The rows are the hot path of a join. Codes that wait complete in the stream buffer are decoded
// straight from it; a code at the buffer's end, the end of the data and a read error go through
// decodePcxByte and the stream's one-byte reads, so the pixels and the file reads are those of the
// reference. Each turn of the loop takes one code, or (where Steps::STRETCHES) a stretch of up to
// 16 bytes below 0xC0, each of which is one pixel: a detailed picture is mostly such stretches.
// With block steps, each stretch of the buffer first goes through the blocks, as far into the row
// as they fit.
//
// Steps::BLOCKS: the block form, if any. Steps::STRETCHES: whether stretches are taken, with
// Steps::pixelCodes(in): how many of the 16 code bytes from `in` come before the first of 0xC0 or
// more (16 when none is).
template <class Steps>
void readRowsWith(const RowReading& reading, FileHandle handle, FrameBitmap& bitmap,
                  const PcxCodec::RowLayout& layout) {
  const auto [rows, bytesPerLine, kept] = layout;
  // Rows of the file as long as the bitmap's, one after another in its memory: the wide form
  // goes from one into the next.
  [[maybe_unused]] const bool flat = bytesPerLine > 0 && bytesPerLine == bitmap.stride &&
                                     std::int64_t{bitmap.stride} * rows <= std::int64_t{UINT16_MAX};
  std::int32_t y = 0;
  std::int32_t x = 0;
  std::uint8_t* row = rows > 0 ? rowAddress(bitmap, 0, 0) : nullptr;
  while (y < rows) {
    if (x >= bytesPerLine) {
      // A run never carries over into the next row.
      ++y;
      x = 0;
      reading.runRemaining = 0;
      if (y < rows) row = rowAddress(bitmap, static_cast<std::uint16_t>(y), 0);
      continue;
    }
    const std::uint8_t* const start = reading.stream.bufferCursor();
    const std::uint8_t* in = start;
    const std::size_t waiting = reading.stream.unreadCount();
    [[maybe_unused]] bool blocks = Steps::BLOCKS != BlockForm::None;
    while (x < bytesPerLine && fits(static_cast<std::size_t>(in - start), 2, waiting)) {
      if constexpr (Steps::BLOCKS != BlockForm::None) {
        if (blocks) {
          // The blocks go on as long as they fit; the rest of the row (its last pixels, the
          // codes up to the buffer's end) goes as below.
          blocks = false;
          const std::size_t left = waiting - static_cast<std::size_t>(in - start);
          if constexpr (Steps::BLOCKS == BlockForm::Avx2) {
            const std::int32_t region = flat ? (rows - y) * bytesPerLine : bytesPerLine;
            const WideLine line{bytesPerLine, flat ? region : kept, flat ? bytesPerLine : 0, region};
            const WideDecoded decoded = decodeBlocksAvx2(in, left, row, x, line);
            in += decoded.taken;
            x = decoded.pos;
            if (x >= bytesPerLine && flat) {
              // Whole rows done: on in the row where the blocks stopped.
              const std::int32_t done = x / bytesPerLine;
              y += done;
              x -= done * bytesPerLine;
              if (y >= rows) break;
              row = rowAddress(bitmap, static_cast<std::uint16_t>(y), 0);
            }
          } else {
            const BlocksDecoded decoded = decodeBlocksSsse3(in, left, row, x, kept);
            in += decoded.taken;
            x = decoded.x;
          }
          if (!fits(static_cast<std::size_t>(in - start), 2, waiting)) break;
          continue;
        }
      }
      // Tried only at a pixel code, so that a count code (both drawn in pcx.h) costs no vector
      // work.
      if constexpr (Steps::STRETCHES) {
        if (in[0] < 0xC0 && fits(static_cast<std::size_t>(in - start), 16, waiting)) {
          const auto pixels = std::min(Steps::pixelCodes(in), bytesPerLine - x);
          if (pixels > 0) {
            if (fits(static_cast<std::size_t>(x), 16, static_cast<std::size_t>(std::max(kept, 0)))) {
              // The bytes past the stretch are overwritten later in this row, as in putRun.
              std::memcpy(row + x, in, 16);
            } else if (x < kept) {
              std::memcpy(row + x, in, static_cast<std::size_t>(std::min(pixels, kept - x)));
            }
            x += pixels;
            in += pixels;
            continue;
          }
        }
      }
      const std::uint8_t code = in[0];
      std::int32_t count = 1;
      if (code >= 0xC0) {
        // A count of 0 still delivers its value once.
        count = std::max(code & 0x3F, 1);
        ++in;
      }
      const std::uint8_t value = *in++;
      count = std::min(count, bytesPerLine - x);
      putRun(row, x, count, kept, value);
      x += count;
    }
    reading.stream.consume(static_cast<std::uint16_t>(in - start));
    if (y >= rows || x >= bytesPerLine) continue;

    reading.codec.decodePcxByte(handle);
    const std::int32_t count =
        1 + std::min<std::int32_t>(std::max<std::int32_t>(reading.runRemaining, 0), bytesPerLine - x - 1);
    reading.runRemaining = static_cast<std::int16_t>(reading.runRemaining - (count - 1));
    putRun(row, x, count, kept, reading.codec.runValue());
    x += count;
  }
}

}  // namespace vx::rows
