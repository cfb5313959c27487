#include "codec/delta_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/delta_decoder.h"
#include "codec/small_copy.h"
#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"

#if defined(__SSE2__) && !defined(VX_PLAIN_KERNELS)
#include <emmintrin.h>
#define VX_CODEC_SSE2 1
#endif

namespace vx {

namespace {

constexpr std::uint32_t MAX_SPAN = 16383;       // longest literal or run
constexpr std::uint32_t MAX_LONG_SKIP = 32767;  // longest single skip operation
constexpr std::uint32_t WORD = 8;               // bytes compared at once while skipping

constexpr std::uint64_t ONES = 0x0101010101010101u;

std::uint64_t loadWord(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Not 0 when some byte of the word is 0.
std::uint64_t anyZeroByte(std::uint64_t word) { return (word - ONES) & ~word & (ONES << 7); }

// Offset of the lowest-addressed byte that differs, given the xor of two loaded words (not 0).
std::uint32_t firstDifferentByte(std::uint64_t difference) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::uint32_t>(std::countr_zero(difference)) / 8;
  } else {
    return static_cast<std::uint32_t>(std::countl_zero(difference)) / 8;
  }
}

// The steps below look at input from `from` up to `end` and return how far they got: the first
// byte at which the state could do anything but count, or a place short of it. With SSE2 they
// take 16 bytes at a time and stop exactly at that byte; the word forms take 8 and stop at the
// start of the word that holds it.

#if defined(VX_CODEC_SSE2)
__m128i load16(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
unsigned equalBytes(__m128i a, __m128i b) { return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))); }
#endif

// Skip: up to the first byte that differs from its reference.
std::uint32_t unchangedUntil(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t from,
                             std::uint32_t end) {
  std::uint32_t at = from;
#if defined(VX_CODEC_SSE2)
  for (; at + 16 <= end; at += 16) {
    const unsigned changed = ~equalBytes(load16(input + at), load16(reference + at)) & 0xFFFFu;
    if (changed != 0) return at + static_cast<std::uint32_t>(std::countr_zero(changed));
  }
#endif
  for (; at + WORD <= end; at += WORD) {
    const std::uint64_t difference = loadWord(input + at) ^ loadWord(reference + at);
    if (difference != 0) return at + firstDifferentByte(difference);
  }
  return at;
}

// The counters a literal or run carries from byte to byte: how many bytes in a row (ending with
// the last one read) equal their reference, and how many equal the one before them (plus one).
struct Counts {
  std::uint32_t unchanged = 0;
  std::uint32_t sameValue = 0;
};

// Literal: up to the first byte at which the literal must end, that is the fourth of four equal
// bytes or (with skips) the second of two unchanged ones, with the counters brought up to the
// byte before it. With SSE2 a block of 16 bytes is two masks ("equals the byte before", "equals
// its reference"); the counters only enter as the bits before the block, and a block without an
// end passes at once. The word form passes only words without either kind of byte.
std::uint32_t literalUntil(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t from,
                           std::uint32_t end, bool allowSkips, Counts& counts) {
  std::uint32_t at = from;
#if defined(VX_CODEC_SSE2)
  // Bit 0 and 1: "equals the byte before" for the two bytes before the block; bit 0 of
  // unchangedBefore: "equals its reference" for the byte before it.
  std::uint32_t sameBefore = (counts.sameValue >= 3 ? 3u : 0u) | (counts.sameValue == 2 ? 2u : 0u);
  std::uint32_t unchangedBefore = counts.unchanged >= 1 ? 1u : 0u;
  for (; at + 16 <= end; at += 16) {
    const __m128i bytes = load16(input + at);
    // Bit k + 2 (k + 1): byte at + k equals the byte before it (its reference).
    const std::uint32_t same = (equalBytes(bytes, load16(input + at - 1)) << 2) | sameBefore;
    const std::uint32_t unchanged = allowSkips ? (equalBytes(bytes, load16(reference + at)) << 1) | unchangedBefore : 0;
    const std::uint32_t ends = ((same & (same >> 1) & (same >> 2)) | (unchanged & (unchanged >> 1))) & 0xFFFFu;
    if (ends != 0) {
      const auto k = static_cast<std::uint32_t>(std::countr_zero(ends));
      const std::uint32_t last = (same >> (k + 1)) & 1;
      counts.sameValue = 1 + last + (last & (same >> k));
      counts.unchanged = (unchanged >> k) & 1;
      return at + k;
    }
    sameBefore = same >> 16;
    unchangedBefore = unchanged >> 16;
  }
  if (at != from) {
    counts.sameValue = 1 + (sameBefore >> 1) + ((sameBefore >> 1) & sameBefore);
    counts.unchanged = unchangedBefore;
  }
#endif
  const std::uint32_t passedFrom = at;
  for (; at + WORD <= end; at += WORD) {
    const std::uint64_t word = loadWord(input + at);
    std::uint64_t events = anyZeroByte(word ^ loadWord(input + at - 1));
    if (allowSkips) events |= anyZeroByte(word ^ loadWord(reference + at));
    if (events != 0) break;
  }
  if (at != passedFrom) counts = {0, 1};
  return at;
}

// Run: up to the first byte that is not the run value or (with skips) the fourth unchanged byte
// in a row, with the unchanged count brought up to the byte before it; with SSE2 16 bytes at a
// time, as literalUntil.
std::uint32_t runUntil(const std::uint8_t* input, const std::uint8_t* reference, std::uint8_t value,
                       std::uint32_t from, std::uint32_t end, bool allowSkips, Counts& counts) {
  std::uint32_t at = from;
#if defined(VX_CODEC_SSE2)
  const __m128i pattern = _mm_set1_epi8(static_cast<char>(value));
  // Bits 0 to 2: "equals its reference" for the three bytes before the block.
  std::uint32_t unchangedBefore = (0x7u << 3 >> std::min<std::uint32_t>(counts.unchanged, 3)) & 0x7u;
  for (; at + 16 <= end; at += 16) {
    const __m128i bytes = load16(input + at);
    const std::uint32_t other = ~equalBytes(bytes, pattern) & 0xFFFFu;
    // Bit k + 3: byte at + k equals its reference.
    const std::uint32_t unchanged = allowSkips ? (equalBytes(bytes, load16(reference + at)) << 3) | unchangedBefore : 0;
    const std::uint32_t ends = (other | (unchanged & (unchanged >> 1) & (unchanged >> 2) & (unchanged >> 3))) & 0xFFFFu;
    if (ends != 0) {
      const auto k = static_cast<std::uint32_t>(std::countr_zero(ends));
      const std::uint32_t a = (unchanged >> (k + 2)) & 1, b = (unchanged >> (k + 1)) & 1, c = (unchanged >> k) & 1;
      counts.unchanged = a + (a & b) + (a & b & c);
      return at + k;
    }
    unchangedBefore = unchanged >> 16;
  }
  if (at != from) {
    const std::uint32_t a = (unchangedBefore >> 2) & 1, b = (unchangedBefore >> 1) & 1, c = unchangedBefore & 1;
    counts.unchanged = a + (a & b) + (a & b & c);
  }
#endif
  const std::uint32_t passedFrom = at;
  const std::uint64_t pattern64 = ONES * value;
  for (; at + WORD <= end; at += WORD) {
    const std::uint64_t word = loadWord(input + at);
    if (word != pattern64 || (allowSkips && anyZeroByte(word ^ loadWord(reference + at)) != 0)) break;
  }
  if (at != passedFrom) counts.unchanged = 0;
  return at;
}

// The plain form of the scan: one byte at a time, each state its own loop, entered with its
// pendingCount and left with the next state, with no shortcut. It shares no structure with the
// encoder beyond the rules themselves.
class PlainScan {
 public:
  PlainScan(const std::uint8_t* reference, const std::uint8_t* input, const ScanShape& shape, bool allowSkips, long start, long limit)
      : reference_(reference), input_(input), shape_(shape), allowSkips_(allowSkips), start_(start),
        guard_(limit - 7), rowLength_(shape.rowLength), onLastRow_(shape.onLastRow) {}

  // The body, or nothing when it does not fit.
  std::optional<std::vector<std::uint8_t>> body() {
    out_ = {1, 0};
    int next = LITERAL;
    long entry = 0;
    while (next != DONE) {
      const int state = next;
      bool fits = true;
      if (state == LITERAL) fits = literal(entry, next, entry);
      else if (state == RUN) fits = run(next, entry);
      else fits = skip(entry, next, entry);
      if (!fits) return std::nullopt;
    }
    if (q() > guard_) return std::nullopt;
    out_.insert(out_.end(), {0x80, 0x00, 0x00});
    return out_;
  }

 private:
  static constexpr int LITERAL = 0, RUN = 1, SKIP = 2, DONE = 3;

  long q() const { return start_ + static_cast<long>(out_.size()); }

  // True when the scan is over.
  bool rowEnd() {
    if (column_ != rowLength_) return false;
    column_ = 0;
    if (onLastRow_) return true;
    if (position_ == shape_.lastRowStart) {
      rowLength_ = shape_.lastRowLength;
      onLastRow_ = true;
    }
    return false;
  }
  void read() {
    previousByte_ = byte_;
    byte_ = input_[static_cast<std::size_t>(position_)];
    refByte_ = reference_[static_cast<std::size_t>(position_)];
    ++position_;
    ++column_;
    ++pending_;
  }
  void put16(long value) {
    out_.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  bool dump(long n) {
    if (n == 0) return true;
    if (q() + n > guard_) return false;
    if (n <= 127 && spanStart_ + n <= rowLength_) {
      out_.push_back(static_cast<std::uint8_t>(n));
    } else {
      out_.push_back(0x80);
      put16(0x8000 + n);
    }
    for (long i = 0; i < n; ++i) out_.push_back(input_[static_cast<std::size_t>(position_ - pending_ + i)]);
    return true;
  }
  bool runOp(long n) {
    if (n == 0) return true;
    if (q() > guard_) return false;
    if (n <= 255 && spanStart_ + n <= rowLength_) {
      out_.push_back(0x00);
      out_.push_back(static_cast<std::uint8_t>(n));
    } else {
      out_.push_back(0x80);
      put16(0xC000 + n);
    }
    out_.push_back(runValue_);
    return true;
  }
  bool skipOp(long n) {
    if (n <= 127) {
      out_.push_back(static_cast<std::uint8_t>(0x80 + n));
    } else if (n <= 254) {
      out_.push_back(0xFF);
      out_.push_back(static_cast<std::uint8_t>(0x80 + n - 127));
    } else {
      for (long left = n; left > 0;) {
        const long k = std::min(left, 32767L);
        if (q() > guard_) return false;
        out_.push_back(0x80);
        put16(k);
        left -= k;
      }
    }
    return true;
  }

  bool literal(long entry, int& next, long& nextEntry) {
    pending_ = entry;
    spanStart_ = column_ - pending_;
    long unchanged = 0;
    long sameValue = pending_;
    for (;;) {
      if (rowEnd()) {
        next = DONE;
        return dump(pending_);
      }
      read();
      unchanged = byte_ == refByte_ ? unchanged + 1 : 0;
      sameValue = position_ > 1 && byte_ == previousByte_ ? sameValue + 1 : 1;
      if (allowSkips_ && unchanged == 2) {
        next = SKIP;
        nextEntry = 2;
        return dump(pending_ - 2);
      }
      if (sameValue == 4) {
        next = RUN;
        runValue_ = byte_;
        return dump(pending_ - 4);
      }
      if (pending_ == 16383) {
        next = LITERAL;
        nextEntry = 0;
        return dump(16383);
      }
    }
  }
  bool run(int& next, long& nextEntry) {
    pending_ = 4;
    spanStart_ = column_ - 4;
    if (spanStart_ < 0) spanStart_ += rowLength_;
    long unchanged = 0;
    for (;;) {
      if (rowEnd()) {
        next = DONE;
        return runOp(pending_);
      }
      read();
      unchanged = byte_ == refByte_ ? unchanged + 1 : 0;
      if (allowSkips_ && unchanged == 4) {
        next = SKIP;
        nextEntry = 4;
        return runOp(pending_ - 4);
      }
      if (byte_ != runValue_) {
        next = LITERAL;
        nextEntry = 1;
        return runOp(pending_ - 1);
      }
      if (pending_ == 16383) {
        next = LITERAL;
        nextEntry = 0;
        return runOp(16383);
      }
    }
  }
  bool skip(long entry, int& next, long& nextEntry) {
    pending_ = entry;
    for (;;) {
      if (rowEnd()) {
        next = DONE;
        return true;
      }
      read();
      if (byte_ != refByte_) {
        next = LITERAL;
        nextEntry = 1;
        return skipOp(pending_ - 1);
      }
    }
  }

  const std::uint8_t* reference_;
  const std::uint8_t* input_;
  const ScanShape shape_;
  const bool allowSkips_;
  const long start_;
  const long guard_;
  std::vector<std::uint8_t> out_;
  long position_ = 0;
  long column_ = 0;
  long rowLength_;
  bool onLastRow_;
  long pending_ = 0;
  long spanStart_ = 0;
  std::uint8_t byte_ = 0;
  std::uint8_t previousByte_ = 0;
  std::uint8_t refByte_ = 0;
  std::uint8_t runValue_ = 0;
};

}  // namespace

// What each operation becomes (n = count, "short" only when the pixels lie within one row, that
// is spanStartColumn + n <= rowLength):
//
//   dump  n:  n <= 127 and short: n           then the n input bytes
//             otherwise:          80 (8000+n) then the n input bytes
//   run   n:  n <= 255 and short: 00 n v
//             otherwise:          80 (C000+n) v
//   skip  n:  n <= 127:           80+n
//             128 <= n <= 254:    FF 80+(n-127)
//             otherwise:          80 k, repeated with k = min(32767, what is left)
//   finish:                       80 00 00
//
// Output room is checked once per dump (for its whole length), run, long skip and the end mark,
// against limit - 7; the one- and two-byte skips go unchecked, which the slack of 7 covers.
//
// The scan, one byte at a time (the state's pendingCount bytes are what it covers so far):
//
//   literal: 2 unchanged bytes (with skips)      -> dump all but them, skip 2
//            4 equal bytes                       -> dump all but them, run 4
//            16383 bytes                         -> dump them,         literal 0
//   run:     4 unchanged bytes (with skips)      -> run all but them,  skip 4
//            a byte that is not the run value    -> run all but it,    literal 1
//            16383 bytes                         -> run them,          literal 0
//   skip:    a changed byte                      -> skip all but it,   literal 1
//
// At the end of the scan the open literal or run is written; a trailing skip is not. Stretches in
// which a state can do nothing but count are passed a block at a time (16 bytes with SSE2, as
// masks, carrying the counters; else 8 bytes), and the byte steps run only where a state changes,
// with exactly their output (the plain form, encodeDeltaStreamPlain, is the reference).
namespace {
bool scanFits(const std::uint8_t* reference, const std::uint8_t* input, const EncodeTarget& target,
              std::uint16_t& sizeResult, const ScanShape& shape, bool allowSkips) {
  // The smallest body (kind word and end mark) passes the guard only from here on; refusing at
  // once also keeps the unchecked kind word and short skips inside a tiny target.
  if (target.limit < target.start + 9) return false;

  std::uint8_t* const out = target.block;
  const std::int32_t outputGuard = target.limit - 7;
  std::int32_t q = target.start;
  auto put16 = [&](std::uint32_t value) {
    out[q++] = static_cast<std::uint8_t>(value & 0xFF);
    out[q++] = static_cast<std::uint8_t>(value >> 8);
  };
  put16(BODY_DELTA);

  enum class State { Literal, Run, Skip };
  State state = State::Literal;
  std::uint32_t position = 0;
  std::uint32_t column = 0;
  std::uint32_t rowLength = shape.rowLength;
  bool onLastRow = shape.onLastRow;
  std::uint32_t pendingCount = 0;
  std::uint32_t unchangedCount = 0;
  std::uint32_t sameValueCount = 0;
  std::int32_t spanStartColumn = 0;
  std::uint8_t runValue = 0;

  auto fitsShortForm = [&](std::uint32_t n, std::uint32_t shortMax) {
    return n <= shortMax && spanStartColumn + static_cast<std::int32_t>(n) <= static_cast<std::int32_t>(rowLength);
  };
  // The dump's bytes are the first n of the open literal.
  auto writeDump = [&](std::uint32_t n) {
    if (n == 0) return true;
    if (q + static_cast<std::int32_t>(n) > outputGuard) return false;
    if (fitsShortForm(n, 127)) {
      out[q++] = static_cast<std::uint8_t>(n);
    } else {
      out[q++] = 0x80;
      put16(0x8000 + n);
    }
    codec::copyExact(out + q, input + (position - pendingCount), n);
    q += static_cast<std::int32_t>(n);
    return true;
  };
  auto writeRun = [&](std::uint32_t n) {
    if (n == 0) return true;
    if (q > outputGuard) return false;
    if (fitsShortForm(n, 255)) {
      out[q++] = 0x00;
      out[q++] = static_cast<std::uint8_t>(n);
    } else {
      out[q++] = 0x80;
      put16(0xC000 + n);
    }
    out[q++] = runValue;
    return true;
  };
  auto writeSkip = [&](std::uint32_t n) {
    if (n <= 127) {
      out[q++] = static_cast<std::uint8_t>(0x80 + n);
    } else if (n <= 254) {
      out[q++] = 0xFF;
      out[q++] = static_cast<std::uint8_t>(0x80 + (n - 127));
    } else {
      while (n > 0) {
        const std::uint32_t k = std::min(n, MAX_LONG_SKIP);
        if (q > outputGuard) return false;
        out[q++] = 0x80;
        put16(k);
        n -= k;
      }
    }
    return true;
  };

  auto enterLiteral = [&](std::uint32_t count) {
    state = State::Literal;
    pendingCount = count;
    spanStartColumn = static_cast<std::int32_t>(column) - static_cast<std::int32_t>(count);
    unchangedCount = 0;
    sameValueCount = count;
  };
  auto enterRun = [&](std::uint8_t value) {
    state = State::Run;
    pendingCount = 4;
    runValue = value;
    spanStartColumn = static_cast<std::int32_t>(column) - 4;
    if (spanStartColumn < 0) spanStartColumn += static_cast<std::int32_t>(rowLength);
    unchangedCount = 0;
  };
  // Block steps run only while every row end on the way is an ordinary one (the last row has not
  // begun), so the column can be brought up to date at once. The counters are the steps' own
  // business (literalUntil and runUntil bring them up to date).
  auto wordStepsTo = [&](std::uint32_t reached) {
    const std::uint32_t passed = reached - position;
    if (passed == 0) return;
    position = reached;
    // The column as (column - 1 + passed) mod rowLength + 1, without a division for short steps.
    std::uint32_t c = column - 1 + passed;
    if (c >= rowLength) c = c < 2 * rowLength ? c - rowLength : c % rowLength;
    column = c + 1;
    pendingCount += passed;
  };
  // An unchanged stretch is passed at once; the byte step then reads the first changed byte.
  auto enterSkip = [&](std::uint32_t count) {
    state = State::Skip;
    pendingCount = count;
    if (!onLastRow) wordStepsTo(unchangedUntil(input, reference, position, shape.lastRowStart));
  };
  // A literal or run may step on to a byte short of its longest.
  auto spanEnd = [&] {
    return std::min<std::uint32_t>(shape.lastRowStart, position + (MAX_SPAN - 1 - pendingCount));
  };

  enterLiteral(0);
  for (;;) {
    if (column == rowLength) {
      column = 0;
      if (onLastRow) break;
      if (position == shape.lastRowStart) {
        rowLength = shape.lastRowLength;
        onLastRow = true;
      }
    }
    const std::uint8_t b = input[position];
    const bool unchanged = b == reference[position];
    const bool sameAsBefore = position > 0 && b == input[position - 1];
    ++position;
    ++column;
    ++pendingCount;

    switch (state) {
      case State::Literal:
        unchangedCount = unchanged ? unchangedCount + 1 : 0;
        sameValueCount = sameAsBefore ? sameValueCount + 1 : 1;
        if (allowSkips && unchangedCount == 2) {
          if (!writeDump(pendingCount - 2)) return false;
          enterSkip(2);
        } else if (sameValueCount == 4) {
          if (!writeDump(pendingCount - 4)) return false;
          enterRun(b);
        } else if (pendingCount == MAX_SPAN) {
          if (!writeDump(MAX_SPAN)) return false;
          enterLiteral(0);
        } else if (!onLastRow) {
          Counts counts{unchangedCount, sameValueCount};
          wordStepsTo(literalUntil(input, reference, position, spanEnd(), allowSkips, counts));
          unchangedCount = counts.unchanged;
          sameValueCount = counts.sameValue;
        }
        break;
      case State::Run:
        unchangedCount = unchanged ? unchangedCount + 1 : 0;
        if (allowSkips && unchangedCount == 4) {
          if (!writeRun(pendingCount - 4)) return false;
          enterSkip(4);
        } else if (b != runValue) {
          if (!writeRun(pendingCount - 1)) return false;
          enterLiteral(1);
        } else if (pendingCount == MAX_SPAN) {
          if (!writeRun(MAX_SPAN)) return false;
          enterLiteral(0);
        } else if (!onLastRow) {
          Counts counts{unchangedCount, sameValueCount};
          wordStepsTo(runUntil(input, reference, runValue, position, spanEnd(), allowSkips, counts));
          unchangedCount = counts.unchanged;
        }
        break;
      case State::Skip:
        if (!unchanged) {
          if (!writeSkip(pendingCount - 1)) return false;
          enterLiteral(1);
        }
        break;
    }
  }

  if (state == State::Literal && !writeDump(pendingCount)) return false;
  if (state == State::Run && !writeRun(pendingCount)) return false;
  if (q > outputGuard) return false;
  out[q++] = 0x80;
  put16(0x0000);
  sizeResult = u16(q - target.start);
  return true;
}

}  // namespace

Status encodeDeltaStream(const std::uint8_t* reference, const std::uint8_t* input, const EncodeTarget& target,
                         std::uint16_t& sizeResult, const ScanShape& shape, bool allowSkips) {
  return scanFits(reference, input, target, sizeResult, shape, allowSkips) ? Status::Ok : Status::Failed;
}

Status encodeDeltaStreamPlain(const std::uint8_t* reference, const std::uint8_t* input, const EncodeTarget& target,
                              std::uint16_t& sizeResult, const ScanShape& shape, bool allowSkips) {
  const std::optional<std::vector<std::uint8_t>> body =
      PlainScan(reference, input, shape, allowSkips, target.start, target.limit).body();
  if (!body) return Status::Failed;
  std::memcpy(target.block + target.start, body->data(), body->size());
  sizeResult = u16(body->size());
  return Status::Ok;
}

Status encodeFrameDelta(const FrameBitmap& current, const FrameBitmap& previous, const EncodeTarget& target,
                      bool allowSkips, std::uint16_t& encodedBodySize) {
  if (target.limit == 0) programBug(code::LPJ);
  const std::uint16_t total = u16(current.stride * current.height);
  std::uint16_t lastRowLength = u16(total % current.width);
  if (lastRowLength == 0) lastRowLength = current.width;
  ScanShape shape;
  shape.lastRowLength = lastRowLength;
  shape.lastRowStart = u16(total - lastRowLength);
  shape.onLastRow = shape.lastRowStart == 0;
  shape.rowLength = shape.onLastRow ? lastRowLength : current.width;
  return encodeDeltaStream(previous.pixels(), current.pixels(), target, encodedBodySize, shape, allowSkips);
}

std::uint16_t encodeRawBody(const FrameBitmap& current, const EncodeTarget& target) {
  if (target.limit - target.start < RAW_BODY_BYTES) programBug(code::LPM);
  std::uint8_t* const out = target.block + target.start;
  out[0] = static_cast<std::uint8_t>(BODY_RAW & 0xFF);
  out[1] = static_cast<std::uint8_t>(BODY_RAW >> 8);
  std::memcpy(out + 2, current.pixels(), FRAME_BYTES);
  return RAW_BODY_BYTES;
}

std::uint16_t encodeFrame(const FrameBitmap& current, const FrameBitmap& previous, std::uint16_t currentFrame,
                          std::uint8_t* encodeBuffer) {
  const EncodeTarget target{encodeBuffer, 0, LP_BUFFER_BYTES};
  std::uint16_t encodedBodySize = 0;
  if (ok(encodeFrameDelta(current, previous, target, currentFrame != 1, encodedBodySize))) return encodedBodySize;
  return encodeRawBody(current, target);
}

}  // namespace vx
