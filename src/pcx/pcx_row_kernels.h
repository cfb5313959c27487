// The forms of the PCX row loops and what they share (internal to the pcx room; the interface is
// PcxCodec::encodePcxRow and PcxCodec::readPcxRows, see pcx_rows.h).
//
// Each loop has a portable form (pcx_row_encoder.cpp, pcx_row_decoder.cpp) and one for each
// instruction set it gains from: the SSE2 files look at 16 bytes a compare inside the same loops
// (pcx_row_runs.h, pcx_row_read_loop.h), the SSSE3 and AVX2 files hold the block forms that code
// or decode fixed blocks at once. PcxCodec chooses by chosenInstructionSet() once a row (encoder)
// or a picture (decoder).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status.h"
#include "pcx/buffered_stream.h"
#include "pcx/pcx.h"
#include "platform/platform.h"

namespace vx::rows {

// ---- Encoder -------------------------------------------------------------------------------------

// A run of any length as greedy codes of at most 63 pixels: straight into the stream buffer while
// two bytes fit there, else each code's bytes as one-byte stream writes (as the reference does).
[[nodiscard]] Status writeRun(BufferedStream& stream, FileHandle handle, std::uint8_t value, std::size_t length);

// The run forms: the run starts 64 pixels at a time as a bit mask, each run's codes straight into
// the buffer while they surely fit (pcx_row_runs.h). The SSE2 form finds the starts by vector
// compares and copies stretches of single pixels below 0xC0 at once.
[[nodiscard]] Status encodeRowRunsPortable(BufferedStream& stream, FileHandle handle, const std::uint8_t* row,
                                           std::uint16_t count);
[[nodiscard]] Status encodeRowRunsSse2(BufferedStream& stream, FileHandle handle, const std::uint8_t* row,
                                       std::uint16_t count);

// A block form: codes blocks of the row from `at` into [out, full) while they surely fit, leaves
// `at` at the first block not coded and `openAt` at the open run's first pixel, and returns the
// output's end. Every pixel before openAt is coded.
using BlockEncoder = std::uint8_t* (*)(const std::uint8_t* row, std::size_t count, std::size_t& at, std::size_t& openAt,
                                       std::uint8_t* out, const std::uint8_t* full);
std::uint8_t* encodeBlocksSsse3(const std::uint8_t* row, std::size_t count, std::size_t& at, std::size_t& openAt,
                                std::uint8_t* out, const std::uint8_t* full);
std::uint8_t* encodeBlocksAvx2(const std::uint8_t* row, std::size_t count, std::size_t& at, std::size_t& openAt,
                               std::uint8_t* out, const std::uint8_t* full);
// A row by a block form, then the runs from the open one on through writeRun: encodeRowBlocks in
// pcx_row_encoder.cpp, one for each block form.

// ---- Decoder -------------------------------------------------------------------------------------

// What the fast row decoder works on: the codec (its decodePcxByte at a buffer's end), its stream
// and its count of run pixels still to come.
struct RowReading {
  PcxCodec& codec;
  BufferedStream& stream;
  std::int16_t& runRemaining;
};

// The rows of a picture (its layout from beginRows) into the bitmap, the stream not closed.
void readRowsPortable(const RowReading& reading, FileHandle handle, FrameBitmap& bitmap,
                      const PcxCodec::RowLayout& layout);
// With SSE2 stretches of pixel codes; and with those and the SSSE3 or AVX2 blocks first in each
// stretch of the buffer (all three in pcx_row_decoder_sse2.cpp, the blocks in their own files).
void readRowsSse2(const RowReading& reading, FileHandle handle, FrameBitmap& bitmap, const PcxCodec::RowLayout& layout);
void readRowsSsse3(const RowReading& reading, FileHandle handle, FrameBitmap& bitmap,
                   const PcxCodec::RowLayout& layout);
void readRowsAvx2(const RowReading& reading, FileHandle handle, FrameBitmap& bitmap, const PcxCodec::RowLayout& layout);

// Decodes blocks of 16 code bytes from `in` (of which `waiting` may be read) into the row from
// pixel x on, while a block's pixels and a 16-byte store after them stay within the first `kept`;
// returns the code bytes taken and the pixel after their pixels (pcx_row_decoder_ssse3.cpp).
// (The pixel comes back in the result, not through a reference: the caller's position then stays
// in a register, as this function cannot be inlined into the SSE2 code.)
struct BlocksDecoded {
  std::size_t taken;
  std::int32_t x;
};
BlocksDecoded decodeBlocksSsse3(const std::uint8_t* in, std::size_t waiting, std::uint8_t* row, std::int32_t x,
                                std::int32_t kept);

// The wide form (pcx_row_decoder_avx2.cpp): the pixels go to `out` from `pos` on. The row ends at
// lineEnd; when rowLength is above 0 the rows follow each other in memory, and a row's end inside
// a block is passed as long as it falls between two codes (as in every file the writer makes), up
// to regionEnd. Nothing is stored at or past storeLimit. Returns the code bytes taken (ending
// before a code) and the pixel after theirs.
struct WideDecoded {
  std::size_t taken;
  std::int32_t pos;
};
struct WideLine {
  std::int32_t lineEnd;
  std::int32_t storeLimit;
  std::int32_t rowLength;
  std::int32_t regionEnd;
};
WideDecoded decodeBlocksAvx2(const std::uint8_t* in, std::size_t waiting, std::uint8_t* out, std::int32_t pos,
                             WideLine line);

}  // namespace vx::rows
