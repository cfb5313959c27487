// The run forms of the row encoder (internal to the pcx room): the loop that the portable form
// (pcx_row_encoder.cpp) and the SSE2 form (pcx_row_encoder_sse2.cpp) each build with their own
// look at 64 pixels.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pcx/pcx_row_kernels.h"

namespace vx::rows {

inline constexpr std::uint64_t LOW_BITS = 0x0101010101010101u;

// Bit k set when byte k of the little-endian word differs from byte k - 1 (byte 0 from `before`).
inline std::uint8_t changesIn(std::uint64_t word, std::uint8_t before) {
  std::uint64_t differ = word ^ ((word << 8) | before);
  differ |= differ >> 4;
  differ |= differ >> 2;
  differ |= differ >> 1;
  // Gathers the low bit of every byte into the top byte; the partial products never overlap.
  return static_cast<std::uint8_t>(((differ & LOW_BITS) * 0x0102040810204080u) >> 56);
}

// Bit j set when pixel start + j begins a run: it is the row's first or differs from the one
// before it. Only pixels below count are looked at; eight at a time in plain words.
inline std::uint64_t runStartsPortable(const std::uint8_t* row, std::size_t start, std::size_t count) {
  std::uint64_t starts = 0;
  const std::size_t pixels = std::min<std::size_t>(64, count - start);
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t group = 0; group * 8 < pixels; ++group) {
      const std::size_t at = start + group * 8;
      const std::size_t bytes = std::min<std::size_t>(8, count - at);
      std::uint64_t word = 0;
      // A fixed size makes this one load; only a row's last few pixels take the general copy.
      if (bytes == 8)
        std::memcpy(&word, row + at, 8);
      else
        std::memcpy(&word, row + at, bytes);
      const std::uint8_t before = at == 0 ? static_cast<std::uint8_t>(~row[0]) : row[at - 1];
      std::uint64_t changes = changesIn(word, before);
      if (bytes < 8) changes &= (std::uint64_t{1} << bytes) - 1;
      starts |= changes << (group * 8);
    }
  } else {
    for (std::size_t j = 0; j < pixels; ++j) {
      const std::size_t at = start + j;
      if (at == 0 || row[at] != row[at - 1]) starts |= std::uint64_t{1} << j;
    }
  }
  return starts;
}

// Per row, the run starts are found 64 pixels at a time as a bit mask, and a run's codes go
// straight into the stream buffer while they surely fit; at the buffer's end (or without a
// buffer) writeRun takes over with the stream's requests, so the bytes and the file writes are
// those of the reference. Where `Chunks` finds single pixels below 0xC0 (each its own code, as in
// most of a detailed picture), a stretch of them is copied to the buffer at once.
//
// Chunks::runStarts(row, start, count): the run starts of the 64 pixels from start (those below
// count). Chunks::SINGLES: whether the form looks for stretches of single pixels, with
// Chunks::highPixels(row, start): bit j set when pixel start + j is 0xC0 or more (64 pixels from
// start in the row).
template <class Chunks>
Status encodeRowRuns(BufferedStream& stream, FileHandle handle, const std::uint8_t* row, std::uint16_t count) {
  if (count == 0) return Status::Ok;
  std::uint8_t* start = stream.bufferCursor();
  std::uint8_t* out = start;
  std::uint8_t* full = start + stream.freeSpace();

  std::size_t runStart = 0;
  for (std::size_t chunk = 0; chunk < count; chunk += 64) {
    std::uint64_t starts = Chunks::runStarts(row, chunk, count);
    std::uint64_t singles = 0;
    if constexpr (Chunks::SINGLES) {
      if (chunk + 64 <= count) {
        // A pixel is single when it begins a run and the next one begins another (or the row ends).
        const bool lastEnds = chunk + 64 == count || row[chunk + 64] != row[chunk + 63];
        singles = starts & ((starts >> 1) | (std::uint64_t{lastEnds} << 63)) & ~Chunks::highPixels(row, chunk);
      }
    }
    // Clears the start bits up to and including bit `at`, the open run's own start.
    auto passed = [&starts](std::size_t at) { starts &= at >= 63 ? 0 : ~std::uint64_t{0} << (at + 1); };
    bool inChunk = runStart >= chunk;
    std::size_t at = runStart - chunk;
    if (inChunk) passed(at);
    for (;;) {
      if (inChunk && ((singles >> at) & 1) != 0 && full - out >= 64 + 16) {
        const auto length = static_cast<std::size_t>(std::countr_one(singles >> at));
        // Whole 16-byte moves (the buffer has room for them), loads only within the row.
        std::size_t k = 0;
        for (; k < length && runStart + k + 16 <= count; k += 16) std::memcpy(out + k, row + runStart + k, 16);
        if (k < length) std::memcpy(out + k, row + runStart + k, length - k);
        out += length;
        runStart += length;
        at += length;
        if (at >= 64) break;
        passed(at);
      }
      if (starts == 0) break;
      at = static_cast<std::size_t>(std::countr_zero(starts));
      starts &= starts - 1;
      inChunk = true;
      const std::size_t end = chunk + at;
      const std::uint8_t value = row[runStart];
      const std::size_t length = end - runStart;
      if (length <= PCX_MAX_RUN && full - out >= 2) {
        // A value of 0xC0 or more would read as a count byte, so it always gets one.
        const std::size_t counted = static_cast<std::size_t>(length > 1) | static_cast<std::size_t>(value >= 0xC0);
        out[0] = static_cast<std::uint8_t>(0xC0 + length);
        out[counted] = value;
        out += 1 + counted;
      } else {
        // A run longer than one code, or a buffer that is full, nearly full or missing.
        stream.consume(static_cast<std::uint16_t>(out - start));
        if (!ok(writeRun(stream, handle, value, length))) return Status::Failed;
        start = out = stream.bufferCursor();
        full = start + stream.freeSpace();
      }
      runStart = end;
    }
  }
  // The row's last run.
  const std::size_t length = count - runStart;
  if (length > 0) {
    stream.consume(static_cast<std::uint16_t>(out - start));
    return writeRun(stream, handle, row[runStart], length);
  }
  stream.consume(static_cast<std::uint16_t>(out - start));
  return Status::Ok;
}

}  // namespace vx::rows
