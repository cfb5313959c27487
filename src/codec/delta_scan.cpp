// The fast form of the delta scan (encodeDeltaStream): it jumps from one byte where a state acts
// to the next by the masks (delta_masks.h) and writes exactly what the reference form
// (delta_encoder_reference.cpp) writes.
#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/delta_decoder.h"
#include "codec/delta_encoder.h"
#include "codec/delta_masks.h"
#include "codec/delta_ops.h"
#include "codec/small_copy.h"
#include "core/bytes.h"

namespace vx {

using codec::MAX_LONG_SKIP;
using codec::MAX_SHORT_DUMP;
using codec::MAX_SHORT_RUN;
using codec::MAX_SHORT_SKIP;
using codec::MAX_SPAN;
using codec::ScanMasks;

namespace {

// The 57 bits from bit p on (bit 0 of the result is bit p), and 0 above them: one load from the
// byte that holds bit p.
constexpr std::uint32_t WINDOW = 57;
constexpr std::uint64_t WINDOW_BITS = (std::uint64_t{1} << WINDOW) - 1;
std::uint64_t window(const std::uint64_t* bits, std::uint32_t p) {
  std::uint64_t word;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(bits) + p / 8, sizeof word);
  if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
  return (word >> (p % 8)) & WINDOW_BITS;
}

// 32 bytes from `from` to `to` (a move of fixed size: the compiler makes it two 16-byte moves).
inline void copy32(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 32); }

std::uint64_t loadWord(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

std::uint32_t firstBit(std::uint64_t bits) { return static_cast<std::uint32_t>(std::countr_zero(bits)); }

// The windows at the byte the scan last loaded them from. Where states change every few bytes,
// the next search takes its first window from these by a shift instead of a load, which keeps
// the load off the chain from one search to the next.
struct Cursor {
  static constexpr std::uint32_t REACH = 32;  // reload once a search starts this far on
  std::uint32_t base = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t same = 0;

  // The windows from `from` (not before base) on, exact below `valid`, 0 above.
  void view(const ScanMasks& m, std::uint32_t from, std::uint64_t& u, std::uint64_t& e, std::uint32_t& valid) {
    std::uint32_t d = from - base;
    if (d >= REACH) {
      base = from;
      unchanged = window(m.unchanged, from);
      same = window(m.same, from);
      d = 0;
    }
    u = unchanged >> d;
    e = same >> d;
    valid = WINDOW - d;
  }
};

// ---- The rules as patterns of mask bits ------------------------------------------------------------
//
// Each returns the mask with bit k set where the rule fires at byte k of the window (`unchanged`
// and `same` as the masks hold them: byte k equals its reference, byte k equals the byte before).
// Every decision of the fast scan is one of these; the rules themselves are drawn below scanFits's
// comment.

// A literal ends here for a skip: the second of two unchanged bytes in a row.
constexpr std::uint64_t literalEndsForSkip(std::uint64_t unchanged) { return unchanged & (unchanged << 1); }
// A run begins here: the fourth of four equal bytes (three that equal the byte before, in a row).
constexpr std::uint64_t runBegins(std::uint64_t same) { return same & (same << 1) & (same << 2); }
// A run ends here for a skip: the fourth of four unchanged bytes in a row.
constexpr std::uint64_t runEndsForSkip(std::uint64_t unchanged) {
  const std::uint64_t pairs = literalEndsForSkip(unchanged);
  return pairs & (pairs << 2);
}
// A skip of two or more bytes ends here: a changed byte after two unchanged ones.
constexpr std::uint64_t skipEnds(std::uint64_t unchanged) {
  return ~unchanged & (unchanged << 1) & (unchanged << 2);
}
// A skip of two or more bytes begins here: two unchanged bytes after a changed one (not at bit 0,
// whose byte before is outside the window).
constexpr std::uint64_t skipBegins(std::uint64_t unchanged) {
  return unchanged & (unchanged >> 1) & ~(unchanged << 1) & ~std::uint64_t{1};
}

// The searches below return the first byte from `from` on, short of `limit`, at which the state
// must act, or `limit` when there is none. Each looks at the cursor's window first, in which the
// bits before `from` read as 0: the state's counters start there. Later windows begin a few
// bytes back so that their first patterns see the bytes before them. `toSkip` tells whether the
// byte found ends the state for a skip.

std::uint32_t clip(std::uint32_t at, std::uint32_t limit) { return at < limit ? at : limit; }

// A literal ends at the second of two unchanged bytes or the fourth of four equal bytes; the
// first takes precedence. `fresh`: the literal starts at `from`, whose own
// "equals the byte before" does not count.
std::uint32_t literalEnd(const ScanMasks& m, Cursor& c, std::uint32_t from, std::uint32_t limit,
                         bool fresh, bool& toSkip) {
  std::uint64_t u, e;
  std::uint32_t valid;
  c.view(m, from, u, e, valid);
  e &= ~static_cast<std::uint64_t>(fresh);
  std::uint64_t pairs = literalEndsForSkip(u);
  std::uint32_t k = firstBit(pairs | runBegins(e));
  if (k < valid) {
    toSkip = ((pairs >> k) & 1) != 0;
    return clip(from + k, limit);
  }
  for (std::uint32_t p = from + valid; p < limit; p += WINDOW - 2) {
    u = window(m.unchanged, p - 2);
    e = window(m.same, p - 2);
    pairs = literalEndsForSkip(u) >> 2;
    const std::uint64_t ends = pairs | (runBegins(e) >> 2);
    if (ends != 0) {
      k = firstBit(ends);
      toSkip = ((pairs >> k) & 1) != 0;
      return clip(p + k, limit);
    }
  }
  return limit;
}

// A run ends at the fourth of four unchanged bytes or, after that, a byte that differs from the
// one before it.
std::uint32_t runEnd(const ScanMasks& m, Cursor& c, std::uint32_t from, std::uint32_t limit, bool& toSkip) {
  std::uint64_t u, e;
  std::uint32_t valid;
  c.view(m, from, u, e, valid);
  std::uint64_t fours = runEndsForSkip(u);
  std::uint32_t k = firstBit(fours | ~e);
  if (k < valid) {
    toSkip = ((fours >> k) & 1) != 0;
    return clip(from + k, limit);
  }
  for (std::uint32_t p = from + valid; p < limit; p += WINDOW - 3) {
    u = window(m.unchanged, p - 3);
    fours = runEndsForSkip(u) >> 3;
    const std::uint64_t ends = fours | ((~window(m.same, p - 3) & WINDOW_BITS) >> 3);
    if (ends != 0) {
      k = firstBit(ends);
      toSkip = ((fours >> k) & 1) != 0;
      return clip(p + k, limit);
    }
  }
  return limit;
}

// A skip ends at a changed byte.
std::uint32_t skipEnd(const ScanMasks& m, Cursor& c, std::uint32_t from, std::uint32_t limit) {
  std::uint64_t u, e;
  std::uint32_t valid;
  c.view(m, from, u, e, valid);
  const std::uint32_t k = firstBit(~u);
  if (k < valid) return clip(from + k, limit);
  for (std::uint32_t p = from + valid; p < limit; p += WINDOW) {
    const std::uint64_t ends = ~window(m.unchanged, p) & WINDOW_BITS;
    if (ends != 0) return clip(p + firstBit(ends), limit);
  }
  return limit;
}

}  // namespace

// The one writer of the fast scan's operations (delta_ops.h draws them): each emission of the scan
// goes through one of these. `q` is the next output byte; nothing is written at or past `limit`.
// Output room is checked once per dump (for its whole length), run, long skip and the end mark,
// against `guard` (limit - 7); the one- and two-byte skips go unchecked, which the slack of 7
// covers. The packed forms write one word whose last byte the next operation overwrites, where
// the caller has made sure of the room.
struct OpWriter {
  std::uint8_t* const out;
  const std::int32_t guard;
  const std::int32_t limit;
  std::int32_t q;

  [[gnu::always_inline]] void put16(std::uint32_t value) {
    out[q++] = static_cast<std::uint8_t>(value & 0xFF);
    out[q++] = static_cast<std::uint8_t>(value >> 8);
  }
  // A dump of the n bytes at `from`, of which `inputLeft` may be read; `shortForm`: its pixels lie
  // in one row and n is at most MAX_SHORT_DUMP.
  [[gnu::always_inline]] bool dump(const std::uint8_t* from, std::uint32_t n, bool shortForm, std::uint32_t inputLeft) {
    if (n == 0) return true;
    if (q + static_cast<std::int32_t>(n) > guard) return false;
    if (shortForm) {
      out[q++] = static_cast<std::uint8_t>(n);
    } else {
      out[q++] = codec::OP_LONG;
      put16(codec::LONG_DUMP_BASE + n);
    }
    // Most dumps are short: where the output and the input have room for them, two 16-byte moves
    // take any dump of up to 32 bytes (and one of up to 256, 32 bytes at a time), and the bytes they
    // put past its end are overwritten by the next operation or lie past the body (never at or
    // past the limit).
    if (n <= 32 && q + 32 <= limit && 32 <= inputLeft) {
      copy32(out + q, from);
    } else if (n <= 256 && q + static_cast<std::int32_t>(n) + 32 <= limit && n + 32 <= inputLeft) {
      for (std::uint32_t done = 0; done < n; done += 32) copy32(out + q + done, from + done);
    } else {
      codec::copyExact(out + q, from, n);
    }
    q += static_cast<std::int32_t>(n);
    return true;
  }
  // A run of n copies of `value`; `shortForm`: its pixels lie in one row and n is at most
  // MAX_SHORT_RUN.
  [[gnu::always_inline]] bool run(std::uint32_t n, std::uint8_t value, bool shortForm) {
    if (n == 0) return true;
    if (q > guard) return false;
    if (shortForm) {
      out[q++] = codec::OP_SHORT_RUN;
      out[q++] = static_cast<std::uint8_t>(n);
    } else {
      out[q++] = codec::OP_LONG;
      put16(codec::LONG_RUN_BASE + n);
    }
    out[q++] = value;
    return true;
  }
  [[gnu::always_inline]] bool skip(std::uint32_t n) {
    if (n <= MAX_SHORT_SKIP) {
      out[q++] = static_cast<std::uint8_t>(codec::OP_LONG + n);
    } else if (n <= 2 * MAX_SHORT_SKIP) {
      out[q++] = 0xFF;
      out[q++] = static_cast<std::uint8_t>(codec::OP_LONG + (n - MAX_SHORT_SKIP));
    } else {
      while (n > 0) {
        const std::uint32_t k = std::min(n, MAX_LONG_SKIP);
        if (q > guard) return false;
        out[q++] = codec::OP_LONG;
        put16(k);
        n -= k;
      }
    }
    return true;
  }
  // A short dump of one byte (room checked by the caller).
  [[gnu::always_inline]] void singleDump(std::uint8_t byte) {
    out[q++] = 1;
    out[q++] = byte;
  }
  // Packed: a short run (00 n v) in one 4-byte store.
  [[gnu::always_inline]] void packedShortRun(std::uint32_t n, std::uint8_t value) {
    const std::uint32_t word = n << 8 | std::uint32_t{value} << 16;
    std::memcpy(out + q, &word, sizeof word);
    q += 3;
  }
  // Packed: a short skip and a dump of one byte in one 4-byte store.
  [[gnu::always_inline]] void packedSkipAndSingleDump(std::uint32_t skipped, std::uint8_t byte) {
    const std::uint32_t word = (codec::OP_LONG + skipped) | 0x100u | std::uint32_t{byte} << 16;
    std::memcpy(out + q, &word, sizeof word);
    q += 3;
  }
  // Packed: a short skip and a short dump of `count` (2 to 64) bytes from `from`: the skip, the
  // count and the first six bytes in one 8-byte store, the rest by 32-byte moves (64 bytes from
  // `from` may be read, 66 bytes from q written).
  [[gnu::always_inline]] void packedSkipAndDump(std::uint32_t skipped, std::uint32_t count, const std::uint8_t* from) {
    const std::uint64_t word = (codec::OP_LONG + skipped) | std::uint64_t{count} << 8 | loadWord(from) << 16;
    std::memcpy(out + q, &word, sizeof word);
    if (count > 6) {
      copy32(out + q + 2, from);
      if (count > 32) copy32(out + q + 34, from + 32);
    }
    q += 2 + static_cast<std::int32_t>(count);
  }
  // The end mark.
  [[gnu::always_inline]] bool endMark() {
    if (q > guard) return false;
    out[q++] = codec::OP_LONG;
    put16(0x0000);
    return true;
  }
};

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
// (OpWriter above writes them and checks the output's room.)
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
// At the end of the scan the open literal or run is written; a trailing skip is not.
//
// Here the counters are never kept. A state's counters start when it is entered, so each rule is
// a pattern of mask bits from the state's first counted byte on: a literal ends at two unchanged
// bytes or three "equals the byte before" in a row (of bytes after its first), a run at a byte not
// equal to the one before or four unchanged bytes, a skip at a changed byte. The scan jumps from
// one such byte to the next by the searches above and writes exactly what the byte steps would
// (the reference form, encodeDeltaStreamReference, is the oracle).
namespace {
bool scanFits(const std::uint8_t* reference, const std::uint8_t* input, const EncodeTarget& target,
              std::uint16_t& sizeResult, const ScanShape& shape, bool allowSkips) {
  // The smallest body (kind word and end mark) passes the guard only from here on; refusing at
  // once also keeps the unchecked kind word and short skips inside a tiny target.
  if (target.limit < target.start + 9) return false;

  // The scan ends with the first row when that is the last one, else with the last row.
  const std::uint32_t end = shape.onLastRow ? shape.rowLength : std::uint32_t{shape.lastRowStart} + shape.lastRowLength;
  ScanMasks masks;
  codec::fillScanMasks(input, reference, end, masks);
  // Without skips no byte counts as unchanged, so no state ever ends for a skip.
  if (!allowSkips) std::memset(masks.unchanged, 0, (end / 64 + 2) * sizeof masks.unchanged[0]);
  Cursor cursor;
  cursor.base = 0;
  cursor.unchanged = window(masks.unchanged, 0);
  cursor.same = window(masks.same, 0);

  OpWriter ops{target.block, target.limit - 7, target.limit, target.start};
  const std::int32_t outputGuard = ops.guard;
  ops.put16(BODY_DELTA);

  // Up to here every row is rowLength bytes long.
  const std::uint32_t uniformEnd = shape.onLastRow ? end : shape.lastRowStart;
  // The row of the byte the scan acted at last: where it starts and how long it is. The column
  // of byte p in it, counted from 1, is p - rowStart + 1.
  std::uint32_t rowStart = 0;
  std::uint32_t rowLength = shape.rowLength;
  bool onLastRow = shape.onLastRow;
  auto rowOf = [&](std::uint32_t p) {
    const std::uint32_t into = p - rowStart;
    if (into < rowLength) return;
    if (!onLastRow && p >= shape.lastRowStart) {
      rowStart = shape.lastRowStart;
      rowLength = shape.lastRowLength;
      onLastRow = true;
    } else {
      rowStart += into < 2 * rowLength ? rowLength : into - into % rowLength;
    }
  };

  std::int32_t spanStartColumn = 0;
  auto fitsShortForm = [&](std::uint32_t n, std::uint32_t shortMax) {
    return n <= shortMax && spanStartColumn + static_cast<std::int32_t>(n) <= static_cast<std::int32_t>(rowLength);
  };
  // The operations of the open span, in the short form where it fits.
  auto writeDump = [&](std::uint32_t from, std::uint32_t n) {
    return ops.dump(input + from, n, fitsShortForm(n, MAX_SHORT_DUMP), end - from);
  };
  auto writeRun = [&](std::uint32_t n, std::uint8_t value) {
    return ops.run(n, value, fitsShortForm(n, MAX_SHORT_RUN));
  };

  // The open span starts at `first`; the state reads on from `next`. A literal entered at a byte
  // it takes over (fresh false) starts at that byte, one entered afresh at the next one.
  std::uint32_t first = 0;
  std::uint32_t next = 0;
  bool fresh = true;
  std::uint8_t runValue = 0;
  auto enterLiteral = [&](std::uint32_t at, bool afresh) {
    fresh = afresh;
    first = afresh ? at + 1 : at;
    next = at + 1;
    spanStartColumn = static_cast<std::int32_t>(first - rowStart);
  };
  // Up to here a skip (or a run) may write the operations of a window in one go (below): the
  // window and the bytes that end its operations lie in rows all of one length (the byte that ends
  // an operation in the last row would measure it by that row), and 128 bytes can be read from its
  // first byte.
  const std::uint32_t batchEnd = std::min(uniformEnd >= 64 ? uniformEnd - 64 : 0, end >= 128 ? end - 128 : 0);
  std::uint32_t skipTo = 0;  // where a skip ends

literal: {
  const std::uint32_t limit = std::min(end, first + MAX_SPAN);
  bool toSkip = false;
  const std::uint32_t at = literalEnd(masks, cursor, next, limit, fresh, toSkip);
  if (at == limit) {
    if (limit != first + MAX_SPAN) {  // the end of the scan
      rowOf(end - 1);
      if (!writeDump(first, end - first)) return false;
      goto finish;
    }
    rowOf(at - 1);  // the literal is as long as it can be
    if (!writeDump(first, MAX_SPAN)) return false;
    enterLiteral(at - 1, true);
    goto literal;
  }
  rowOf(at);
  if (toSkip) {
    if (!writeDump(first, at - 1 - first)) return false;
    first = at - 1;
    next = at + 1;
    goto skip;
  }
  if (!writeDump(first, at - 3 - first)) return false;
  first = at - 3;
  next = at + 1;
  runValue = input[at];
  spanStartColumn = static_cast<std::int32_t>(at - rowStart + 1) - 4;
  if (spanStartColumn < 0) spanStartColumn += static_cast<std::int32_t>(rowLength);
  goto run;
}
runChain:
  // Runs that follow each other in the window, each ending where the next one's four equal bytes
  // begin, with no two unchanged bytes in a row among them (which could end a run for a skip or
  // the literal between two runs): each ends at the next byte unlike the one before it. Those that
  // end before the row does are written in one go, and the scan goes on in the last one.
  if (first < batchEnd && ops.q + 64 <= outputGuard && first >= rowStart) {
    const std::uint64_t u = window(masks.unchanged, first);
    const std::uint64_t unlike = ~window(masks.same, first) & WINDOW_BITS & ~std::uint64_t{15};
    // An end begins no run where another unlike byte follows within three, or two unchanged bytes
    // end within three (they end the literal there for a skip).
    const std::uint64_t pairs = literalEndsForSkip(u);
    const std::uint64_t noRun = unlike & ((unlike >> 1) | (unlike >> 2) | (unlike >> 3) | (pairs >> 2) | (pairs >> 3));
    // Four unchanged bytes end a run for a skip: the runs stop short of the first of them.
    const std::uint64_t fours = runEndsForSkip(u) & ~std::uint64_t{127};
    rowOf(first);
    const std::uint32_t nextRow = rowStart + rowLength - first;
    const std::uint32_t cut = std::min({nextRow, firstBit(fours | (std::uint64_t{1} << 63)), WINDOW - 3});
    std::uint64_t taken = unlike & ((std::uint64_t{1} << cut) - 1);
    // The first end that begins no run is the last: a literal follows it.
    const std::uint64_t last = taken & noRun;
    taken &= (last & (0 - last)) * 2 - 1;
    if (taken != 0) {
      std::uint32_t from = 0;
      do {
        const std::uint32_t to = firstBit(taken);
        taken &= taken - 1;
        ops.packedShortRun(to - from, input[first + from]);
        from = to;
      } while (taken != 0);
      if (last != 0 && from == firstBit(last)) {
        rowOf(first + from);
        enterLiteral(first + from, false);
        goto literal;
      }
      first += from;
      next = first + 4;
      runValue = input[first];
      rowOf(first + 3);
      spanStartColumn = static_cast<std::int32_t>(first - rowStart);
      if (spanStartColumn < 0) spanStartColumn += static_cast<std::int32_t>(rowLength);
      goto runChain;
    }
  }
run: {
  const std::uint32_t limit = std::min(end, first + MAX_SPAN);
  bool toSkip = false;
  const std::uint32_t at = runEnd(masks, cursor, next, limit, toSkip);
  if (at == limit) {
    if (limit != first + MAX_SPAN) {
      rowOf(end - 1);
      if (!writeRun(end - first, runValue)) return false;
      goto finish;
    }
    rowOf(at - 1);
    if (!writeRun(MAX_SPAN, runValue)) return false;
    enterLiteral(at - 1, true);
    goto literal;
  }
  rowOf(at);
  if (toSkip) {
    if (!writeRun(at - 3 - first, runValue)) return false;
    first = at - 3;
    next = at + 1;
    goto skip;
  }
  if (!writeRun(at - first, runValue)) return false;
  // A run that ends where the next one begins: the byte that ends it equals the three after it,
  // and no two of those three in a row are unchanged (which would end the literal between the
  // runs for a skip first). The empty literal between them writes nothing.
  if (at + 3 < end) {
    std::uint64_t u, e;
    std::uint32_t valid;
    cursor.view(masks, at + 1, u, e, valid);
    if ((runBegins(e) & 4) != 0 && (literalEndsForSkip(u) & 6) == 0) {
      rowOf(at + 3);
      first = at;
      next = at + 4;
      runValue = input[at];
      spanStartColumn = static_cast<std::int32_t>(at - rowStart);
      if (spanStartColumn < 0) spanStartColumn += static_cast<std::int32_t>(rowLength);
      goto runChain;
    }
  }
  enterLiteral(at, false);
  goto literal;
}
skip:
  // Where no literal of the window holds four equal bytes, its operations are fixed by the
  // unchanged bytes alone: each stretch of two or more is a skip, the bytes between are dumps.
  // Those up to the last stretch that starts in the window (and whose dump before it stays in
  // the row) are written in one go, and the scan goes on from that stretch's skip.
  if (first < batchEnd && ops.q + 160 <= outputGuard) {
    const std::uint64_t u = window(masks.unchanged, first);
    const std::uint64_t e = window(masks.same, first);
    std::uint64_t ends = skipEnds(u) & WINDOW_BITS;
    std::uint64_t starts = skipBegins(u);
    if (starts == 0) {  // one stretch only: the skip ends at its first changed byte
      const std::uint32_t changed = firstBit(~u & WINDOW_BITS);
      if (changed >= WINDOW) {  // none in the window
        next = first + WINDOW;
        goto skipBody;
      }
      skipTo = first + changed;
      goto skipFound;
    }
    const std::uint64_t dumped = ~(u & ((u >> 1) | (u << 1))) & WINDOW_BITS;
    const std::uint64_t fourEqual = runBegins(e) & (dumped << 1) & (dumped << 2) & (dumped << 3);
    // The row of the byte acted at last may begin after first (at most three bytes on).
    if (first >= rowStart) rowOf(first);
    const std::uint32_t nextRow = (first >= rowStart ? rowStart + rowLength : rowStart) - first;  // 1 at least
    // Rows of 64 bytes or more have one start at most in the window; only a dump across it stops
    // the stretches there.
    const bool across = nextRow < WINDOW && ((dumped >> (nextRow - 1)) & 3) == 3;
    const std::uint32_t rowCut = rowLength >= 64 && !across ? WINDOW : nextRow + 1;
    // A stretch counts when its second byte is in the window, no run begins before it and no dump
    // before it leaves its row.
    const std::uint32_t cut = std::min({firstBit(fourEqual | (std::uint64_t{1} << 63)), WINDOW - 1, rowCut});
    starts &= (std::uint64_t{1} << cut) - 1;
    if (starts != 0) {
      std::uint32_t from = 0;
      do {
        const std::uint32_t changed = firstBit(ends);
        const std::uint32_t to = firstBit(starts);
        ends &= ends - 1;
        starts &= starts - 1;
        const std::uint32_t count = to - changed;
        if (count == 1) {  // the commonest
          ops.packedSkipAndSingleDump(changed - from, input[first + changed]);
        } else {
          ops.packedSkipAndDump(changed - from, count, input + first + changed);
        }
        from = to;
      } while (starts != 0);
      first += from;
      next = first + 2;
      goto skip;
    }
  }
skipBody:
  skipTo = skipEnd(masks, cursor, next, end);
skipFound: {
  const std::uint32_t at = skipTo;
  if (at == end) goto finish;
  if (!ops.skip(at - first)) return false;
  // The commonest literal: from the changed byte on to the next two unchanged bytes, within the
  // cursor's window and where the rows are all of one length (so the row at its end is the row
  // it starts in, or one as long). It is written and the skip goes on at once; a dump of one
  // byte has the short form for certain.
  {
    std::uint64_t u, e;
    std::uint32_t valid;
    cursor.view(masks, at + 1, u, e, valid);
    if ((literalEndsForSkip(u) & 2) != 0 && at + 2 < uniformEnd) {
      if (ops.q + 1 > outputGuard) return false;
      ops.singleDump(input[at]);
      first = at + 1;
      next = at + 3;
      // Where one such byte is, more tend to follow: those of the window up to its first other
      // changed byte are each the end of a skip (of one byte, as it starts in the window) and
      // a one-byte dump, written here in one go.
      const std::uint64_t ahead = u >> 2;  // from next on
      std::uint64_t single = ~ahead & (ahead >> 1) & (ahead >> 2);
      const std::uint64_t other = ~ahead & ~single;  // not 0: the bits above the window read changed
      single &= (other & (0 - other)) - 1;
      if (single != 0) {
        const std::uint32_t room = uniformEnd - next;  // uniformEnd > next - 1
        if (room < 66) single &= room > 2 ? (std::uint64_t{1} << (room - 2)) - 1 : 0;
        // At most 22 of them in a window (each is followed by two unchanged bytes), 3 bytes each:
        // a bound that needs no count of them (a count is a library call in this build). Where
        // it does not hold, the skip's step below writes the same operations one by one.
        if (ops.q + 3 * 22 + 1 <= outputGuard) {
          while (single != 0) {
            const std::uint32_t from = next + firstBit(single);
            single &= single - 1;
            ops.packedSkipAndSingleDump(from - first, input[from]);
            first = from + 1;
          }
          next = first + 2;
        }
      }
      goto skip;
    }
    const std::uint64_t pairs = literalEndsForSkip(u);
    const std::uint32_t k = firstBit(pairs | runBegins(e));
    if (k < valid && ((pairs >> k) & 1) != 0 && at + 1 + k < uniformEnd) {
      rowOf(at);
      spanStartColumn = static_cast<std::int32_t>(at - rowStart);
      if (!writeDump(at, k)) return false;
      first = at + k;
      next = at + k + 2;
      goto skip;
    }
  }
  rowOf(at);
  enterLiteral(at, false);
  goto literal;
}
finish:
  if (!ops.endMark()) return false;
  sizeResult = u16(ops.q - target.start);
  return true;
}


}  // namespace

Status encodeDeltaStream(const std::uint8_t* reference, const std::uint8_t* input, const EncodeTarget& target,
                         std::uint16_t& sizeResult, const ScanShape& shape, bool allowSkips) {
  return scanFits(reference, input, target, sizeResult, shape, allowSkips) ? Status::Ok : Status::Failed;
}

}  // namespace vx
