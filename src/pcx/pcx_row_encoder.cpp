// The writer's rows: encodePcxRow and its plain form (see pcx_rows.h).
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "pcx/pcx.h"
#include "pcx/pcx_row_simd.h"

namespace vx {

using namespace rows;

namespace {

constexpr std::uint64_t LOW_BITS = 0x0101010101010101u;

// Bit k set when byte k of the little-endian word differs from byte k - 1 (byte 0 from `before`).
std::uint8_t changesIn(std::uint64_t word, std::uint8_t before) {
  std::uint64_t differ = word ^ ((word << 8) | before);
  differ |= differ >> 4;
  differ |= differ >> 2;
  differ |= differ >> 1;
  // Gathers the low bit of every byte into the top byte; the partial products never overlap.
  return static_cast<std::uint8_t>(((differ & LOW_BITS) * 0x0102040810204080u) >> 56);
}

// Bit j set when pixel start + j begins a run: it is the row's first or differs from the one
// before it. Only pixels below count are looked at.
std::uint64_t runStarts(const std::uint8_t* row, std::size_t start, std::size_t count) {
  std::uint64_t starts = 0;
#if defined(VX_PCX_SSE2)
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
#endif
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

#if defined(VX_PCX_SSE2)
// Bit j set when pixel start + j is 0xC0 or more; 64 pixels from start must be in the row.
std::uint64_t highPixels(const std::uint8_t* row, std::size_t start) {
  std::uint64_t high = 0;
  for (std::size_t group = 0; group < 4; ++group)
    high |= std::uint64_t{countBytes(load16(row + start + 16 * group))} << (16 * group);
  return high;
}
#endif

#if defined(VX_PCX_SHUFFLES)
// The room a window needs at the output: 16 pixels as 32 code bytes, and the 8-byte stores.
constexpr std::size_t WINDOW_ROOM = 48;
// The longest row the windows take; a longer one goes through the SSE2 form.
constexpr std::size_t WINDOW_ROW_MAX = 4096;
// Rows whose runs are longer than this on average take the SSE2 form.
constexpr std::size_t WINDOW_RUN_LENGTH_MAX = 4;

// Bit i of the map: pixel i starts a run; bit count: the row's end; then zeros (and room for a
// 4-byte read). Returns the number of runs.
__attribute__((target("ssse3,popcnt"))) std::size_t runStartMap(const std::uint8_t* row, std::size_t count, std::uint8_t* startMap) {
  std::memset(startMap, 0, count / 8 + 8);
  std::size_t runs = 0;
  std::size_t i = 0;
  std::uint16_t first = 1;
  for (; i + 16 <= count; i += 16) {
    const __m128i pixels = load16(row + i);
    const __m128i before = i == 0 ? _mm_slli_si128(pixels, 1) : load16(row + i - 1);
    const auto bits = static_cast<std::uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, before)) | first);
    std::memcpy(startMap + i / 8, &bits, 2);
    runs += static_cast<std::size_t>(std::popcount(bits));
    first = 0;
  }
  for (; i < count; ++i) {
    if (i == 0 || row[i] != row[i - 1]) {
      startMap[i / 8] = static_cast<std::uint8_t>(startMap[i / 8] | (1u << (i % 8)));
      ++runs;
    }
  }
  startMap[count / 8] = static_cast<std::uint8_t>(startMap[count / 8] | (1u << (count % 8)));
  return runs;
}

// Encodes the row from pixel `at` (a run start) into `out` while at least WINDOW_ROOM bytes are
// free before `full`, one window of up to 16 pixels at a time: the window takes the runs that end
// within it (a run that goes on past it is left for the next window), and a run longer than the
// window is measured and written as greedy codes. Stops at a run start; returns the output's end
// and leaves `at` there. The row's run starts are found first, as a bit map with the row's end
// marked, so that where a window ends is known without waiting for its pixels.
__attribute__((target("ssse3,popcnt"))) std::uint8_t* encodeWindows(const std::uint8_t* row, std::size_t count,
                                                                     const std::uint8_t* startMap, std::size_t& at,
                                                                     std::uint8_t* out, const std::uint8_t* full) {
  const __m128i laneNumbers = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // 16 - lane, and 0xC0 + 16 - lane: a run start's distance to the end, and its count byte's base.
  const __m128i toEnd = _mm_sub_epi8(_mm_set1_epi8(16), laneNumbers);
  const __m128i countBase = _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(0xD0)), laneNumbers);
  const __m128i single = _mm_set1_epi8(static_cast<char>(0xC1));
  std::size_t x = at;
  while (x < count && full - out >= static_cast<std::ptrdiff_t>(WINDOW_ROOM)) {
    std::uint32_t word;
    std::memcpy(&word, startMap + x / 8, 4);
    // Bit j: pixel x + j starts a run (or is the row's end), for j up to 16.
    const unsigned startMask = static_cast<unsigned>(word >> (x % 8)) & 0x1FFFFu;
    const unsigned bounds = startMask & ~1u;
    if (bounds == 0) {
      // One run fills the window and goes on: measure it and write it as greedy codes.
      const std::uint8_t value = row[x];
      std::size_t end = x + 16;
      const __m128i repeated = _mm_set1_epi8(static_cast<char>(value));
      bool ended = false;
      while (!ended && end + 16 <= count) {
        const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(row + end), repeated)));
        ended = same != 0xFFFFu;
        end += static_cast<std::size_t>(std::countr_one(same));
      }
      while (!ended && end < count && row[end] == value) ++end;
      std::size_t length = end - x;
      if (static_cast<std::size_t>(full - out) < WINDOW_ROOM + 2 * (length / PCX_MAX_RUN + 1)) break;
      for (; length > PCX_MAX_RUN; length -= PCX_MAX_RUN) {
        out[0] = 0xC0 + PCX_MAX_RUN;
        out[1] = value;
        out += 2;
      }
      const std::size_t counted = static_cast<std::size_t>(length > 1) | static_cast<std::size_t>(value >= 0xC0);
      out[0] = static_cast<std::uint8_t>(0xC0 + length);
      out[counted] = value;
      out += 1 + counted;
      x = end;
      continue;
    }
    // The window takes the runs before its last start (the row's end counts as one).
    const unsigned end = 31u - static_cast<unsigned>(std::countl_zero(bounds));
    const unsigned taken = startMask & ((1u << end) - 1);
    __m128i pixels;
    if (x + 16 <= count) {
      pixels = load16(row + x);
    } else {
      alignas(16) std::uint8_t tail[16] = {};
      std::memcpy(tail, row + x, count - x);
      pixels = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    }
    // Each start's next start by a suffix maximum of 16 - lane over the starts after it (lane
    // `end`, or none for lane 16, closes the last); the count byte is 0xC0 + next - lane.
    const __m128i starts = _mm_or_si128(_mm_xor_si128(_mm_cmpeq_epi8(pixels, _mm_slli_si128(pixels, 1)), _mm_set1_epi8(-1)),
                                        _mm_cmpeq_epi8(laneNumbers, _mm_set1_epi8(static_cast<char>(end))));
    __m128i next = _mm_srli_si128(_mm_and_si128(starts, toEnd), 1);
    next = _mm_max_epu8(next, _mm_srli_si128(next, 1));
    next = _mm_max_epu8(next, _mm_srli_si128(next, 2));
    next = _mm_max_epu8(next, _mm_srli_si128(next, 4));
    next = _mm_max_epu8(next, _mm_srli_si128(next, 8));
    const __m128i counts = _mm_sub_epi8(countBase, next);
    // A code needs its count byte for a run of two or more, or for a value of 0xC0 or more.
    const unsigned needsCount =
        ((~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(counts, single))) & 0xFFFFu) | countBytes(pixels)) & taken;
    // Lane 2j is start j's count byte, lane 2j + 1 its value.
    const unsigned keep = spreadBits(needsCount) | (spreadBits(taken) << 1);
    const __m128i low = _mm_unpacklo_epi8(counts, pixels);
    const __m128i high = _mm_unpackhi_epi8(counts, pixels);
    packLanes(out, low, keep & 0xFFu);
    packLanes(out + std::popcount(keep & 0xFFu), _mm_srli_si128(low, 8), (keep >> 8) & 0xFFu);
    packLanes(out + std::popcount(keep & 0xFFFFu), high, (keep >> 16) & 0xFFu);
    packLanes(out + std::popcount(keep & 0xFFFFFFu), _mm_srli_si128(high, 8), keep >> 24);
    out += std::popcount(keep);
    x += end;
  }
  at = x;
  return out;
}
#endif

}  // namespace

Status PcxCodec::encodePcxRowPlain(const std::uint8_t* row, std::uint16_t count, FileHandle handle) {
  std::size_t x = 0;
  while (x < count) {
    const std::uint8_t value = row[x++];
    std::uint8_t run = 1;
    while (x < count && run < PCX_MAX_RUN && row[x] == value) {
      ++x;
      ++run;
    }
    if (run > 1 || value >= 0xC0) {
      const std::uint8_t countByte = static_cast<std::uint8_t>(0xC0 + run);
      if (stream_.streamWrite(handle, &countByte, 1) != 1) return Status::Failed;
    }
    if (stream_.streamWrite(handle, &value, 1) != 1) return Status::Failed;
  }
  return Status::Ok;
}

Status PcxCodec::writeCodes(FileHandle handle, std::uint8_t countByte, bool counted, std::uint8_t value) {
  if (counted && stream_.streamWrite(handle, &countByte, 1) != 1) return Status::Failed;
  if (stream_.streamWrite(handle, &value, 1) != 1) return Status::Failed;
  return Status::Ok;
}

Status PcxCodec::writeRun(FileHandle handle, std::uint8_t value, std::size_t length) {
  while (length > 0) {
    const std::size_t run = std::min<std::size_t>(length, PCX_MAX_RUN);
    length -= run;
    const bool counted = run > 1 || value >= 0xC0;
    const std::uint8_t countByte = static_cast<std::uint8_t>(0xC0 + run);
    if (stream_.freeSpace() >= 2) {
      std::uint8_t* out = stream_.bufferCursor();
      out[0] = countByte;
      out[counted ? 1 : 0] = value;
      stream_.consume(counted ? 2 : 1);
    } else if (!ok(writeCodes(handle, countByte, counted, value))) {
      return Status::Failed;
    }
  }
  return Status::Ok;
}

// The rows are the hot path of a split. Per row, the run starts are found 64 pixels at a time as
// a bit mask, and a run's codes go straight into the stream buffer while they surely fit; at the
// buffer's end (or without a buffer) writeRun takes over with the stream's requests, so the bytes
// and the file writes are those of the plain form. With SSE2, a stretch of single pixels below
// 0xC0 (each its own code, as in most of a detailed picture) is copied to the buffer at once.
Status PcxCodec::encodePcxRow(const std::uint8_t* row, std::uint16_t count, FileHandle handle) {
  if (count == 0) return Status::Ok;
#if defined(VX_PCX_SHUFFLES)
  std::uint8_t startMap[WINDOW_ROW_MAX / 8 + 8];
  // A row of long runs (a window then mostly stops at the one run that goes on past it) is
  // quicker in the SSE2 form, which finds each run's end in one step.
  if (chosenRowKernel() != PcxRowKernel::Sse2 && count <= WINDOW_ROW_MAX &&
      runStartMap(row, count, startMap) * WINDOW_RUN_LENGTH_MAX >= count) {
    // The windows while the buffer surely has room for them, then the runs one at a time through
    // writeRun, which goes on with the stream's requests at the buffer's end.
    std::size_t x = 0;
    std::uint8_t* const begin = stream_.bufferCursor();
    std::uint8_t* const end = encodeWindows(row, count, startMap, x, begin, begin + stream_.freeSpace());
    stream_.consume(static_cast<std::uint16_t>(end - begin));
    while (x < count) {
      const std::uint8_t value = row[x];
      std::size_t runEnd = x + 1;
      while (runEnd < count && row[runEnd] == value) ++runEnd;
      if (!ok(writeRun(handle, value, runEnd - x))) return Status::Failed;
      x = runEnd;
    }
    return Status::Ok;
  }
#endif
  std::uint8_t* start = stream_.bufferCursor();
  std::uint8_t* out = start;
  std::uint8_t* full = start + stream_.freeSpace();

  std::size_t runStart = 0;
  for (std::size_t chunk = 0; chunk < count; chunk += 64) {
    std::uint64_t starts = runStarts(row, chunk, count);
    std::uint64_t singles = 0;
#if defined(VX_PCX_SSE2)
    if (chunk + 64 <= count) {
      // A pixel is single when it begins a run and the next one begins another (or the row ends).
      const bool lastEnds = chunk + 64 == count || row[chunk + 64] != row[chunk + 63];
      singles = starts & ((starts >> 1) | (std::uint64_t{lastEnds} << 63)) & ~highPixels(row, chunk);
    }
#endif
    // Clears the start bits up to and including bit `at`, the open run's own start.
    auto passed = [&starts](std::size_t at) { starts &= at >= 63 ? 0 : ~std::uint64_t{0} << (at + 1); };
    bool inChunk = runStart >= chunk;
    std::size_t at = runStart - chunk;
    if (inChunk) passed(at);
    for (;;) {
      if (inChunk && ((singles >> at) & 1) != 0 && full - out >= 64 + 16) {
        const auto length = static_cast<std::size_t>(std::countr_one(singles >> at));
#if defined(VX_PCX_SSE2)
        // Whole 16-byte stores (the buffer has room for them), loads only within the row.
        std::size_t k = 0;
        for (; k < length && runStart + k + 16 <= count; k += 16) store16(out + k, load16(row + runStart + k));
        if (k < length) std::memcpy(out + k, row + runStart + k, length - k);
#endif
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
        stream_.consume(static_cast<std::uint16_t>(out - start));
        if (!ok(writeRun(handle, value, length))) return Status::Failed;
        start = out = stream_.bufferCursor();
        full = start + stream_.freeSpace();
      }
      runStart = end;
    }
  }
  // The row's last run.
  const std::size_t length = count - runStart;
  if (length > 0) {
    stream_.consume(static_cast<std::uint16_t>(out - start));
    return writeRun(handle, row[runStart], length);
  }
  stream_.consume(static_cast<std::uint16_t>(out - start));
  return Status::Ok;
}

}  // namespace vx
