#include "codec/delta_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/delta_decoder.h"
#include "codec/small_copy.h"
#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"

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

// The word steps below look at input from `from` up to `end` and return how far they got; each
// stops where the state could do anything but count.

// Skip: up to the first byte that differs from its reference.
std::uint32_t unchangedUntil(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t from,
                             std::uint32_t end) {
  std::uint32_t at = from;
  for (; at + WORD <= end; at += WORD) {
    const std::uint64_t difference = loadWord(input + at) ^ loadWord(reference + at);
    if (difference != 0) return at + firstDifferentByte(difference);
  }
  return at;
}

// Literal: whole words in which no byte equals the one before it, nor (with skips) its reference.
std::uint32_t literalUntil(const std::uint8_t* input, const std::uint8_t* reference, std::uint32_t from,
                           std::uint32_t end, bool allowSkips) {
  std::uint32_t at = from;
  for (; at + WORD <= end; at += WORD) {
    const std::uint64_t word = loadWord(input + at);
    std::uint64_t events = anyZeroByte(word ^ loadWord(input + at - 1));
    if (allowSkips) events |= anyZeroByte(word ^ loadWord(reference + at));
    if (events != 0) break;
  }
  return at;
}

// Run: whole words of the run value in which (with skips) no byte equals its reference.
std::uint32_t runUntil(const std::uint8_t* input, const std::uint8_t* reference, std::uint8_t value,
                       std::uint32_t from, std::uint32_t end, bool allowSkips) {
  const std::uint64_t pattern = ONES * value;
  std::uint32_t at = from;
  for (; at + WORD <= end; at += WORD) {
    const std::uint64_t word = loadWord(input + at);
    if (word != pattern || (allowSkips && anyZeroByte(word ^ loadWord(reference + at)) != 0)) break;
  }
  return at;
}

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
// which a state can do nothing but count are passed eight bytes at a time (wordStepsTo), with
// exactly the output of the byte steps.
bool encodeDeltaStream(const std::uint8_t* reference, const std::uint8_t* input, const EncodeTarget& target,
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
  // Word steps run only while every row end on the way is an ordinary one (the last row has not
  // begun), so the column can be brought up to date at once. The bytes they pass all differ from
  // their reference (all that unchangedCount needs) and, in a literal, from the byte before.
  auto wordStepsTo = [&](std::uint32_t reached) {
    const std::uint32_t passed = reached - position;
    if (passed == 0) return;
    position = reached;
    column = (column - 1 + passed) % rowLength + 1;
    pendingCount += passed;
    unchangedCount = 0;
    sameValueCount = 1;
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
        } else if (pendingCount % WORD == 0 && !onLastRow) {
          wordStepsTo(literalUntil(input, reference, position, spanEnd(), allowSkips));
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
        } else if (pendingCount % WORD == 0 && !onLastRow) {
          wordStepsTo(runUntil(input, reference, runValue, position, spanEnd(), allowSkips));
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

bool encodeFrameDelta(const FrameBitmap& current, const FrameBitmap& previous, const EncodeTarget& target,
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
  if (encodeFrameDelta(current, previous, target, currentFrame != 1, encodedBodySize)) return encodedBodySize;
  return encodeRawBody(current, target);
}

}  // namespace vx
