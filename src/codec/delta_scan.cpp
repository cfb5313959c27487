// The fast form of the delta scan (encodeDeltaStream): it jumps from one byte where a state acts
// to the next by the masks (delta_masks.h) and writes exactly what the reference form
// (delta_encoder_reference.cpp) writes.
//
// The scan is always in one of three states: a literal (bytes written as a dump: changed ones,
// with single unchanged ones among them), a run (equal bytes, written as a run) or a skip (bytes
// equal to the frame before); the operations are drawn in delta_ops.h, the rules that move the
// scan from state to state above FastScan.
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
// Every decision of the fast scan is one of these; the rules themselves are drawn above FastScan.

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
constexpr std::uint64_t skipEnds(std::uint64_t unchanged) { return ~unchanged & (unchanged << 1) & (unchanged << 2); }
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
std::uint32_t literalEnd(const ScanMasks& m, Cursor& c, std::uint32_t from, std::uint32_t limit, bool fresh,
                         bool& toSkip) {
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

// The steps of the fast scan. Each acts at the byte that its search finds and returns the next
// step; every one of them is inlined into run(), which goes from step to step.
enum class Step { Literal, RunChain, Run, SkipWindow, SkipSearch, SkipFound, Finish, Fail };

class FastScan {
 public:
  FastScan(const ScanMasks& masks, const std::uint8_t* input, const EncodeTarget& target, const ScanShape& shape,
           std::uint32_t end)
      : masks_(masks),
        input_(input),
        shape_(shape),
        end_(end),
        uniformEnd_(shape.onLastRow ? end : shape.lastRowStart),
        batchEnd_(std::min(uniformEnd_ >= 64 ? uniformEnd_ - 64 : 0, end >= 128 ? end - 128 : 0)),
        ops_{target.block, target.limit - 7, target.limit, target.start},
        rowLength_(shape.rowLength),
        onLastRow_(shape.onLastRow) {
    cursor_.base = 0;
    cursor_.unchanged = window(masks.unchanged, 0);
    cursor_.same = window(masks.same, 0);
  }

  // The body from target.start on; false when it does not fit. The size is in `size`.
  bool body(std::uint16_t start, std::uint16_t& size) {
    ops_.put16(BODY_DELTA);
    Step step = Step::Literal;
    for (;;) {
      switch (step) {
        case Step::Literal: step = literal(); break;
        case Step::RunChain: step = runChain(); break;
        case Step::Run: step = run(); break;
        case Step::SkipWindow: step = skipWindow(); break;
        case Step::SkipSearch: step = skipSearch(); break;
        case Step::SkipFound: step = skipFound(); break;
        case Step::Finish:
          if (!ops_.endMark()) return false;
          size = u16(ops_.q - start);
          return true;
        case Step::Fail: return false;
      }
    }
  }

 private:
  // ---- Where the scan is ----------------------------------------------------------------------

  // Moves the row (rowStart_, rowLength_, onLastRow_) on to the row of byte p, which lies in it or
  // after it.
  [[gnu::always_inline]] void rowOf(std::uint32_t p) {
    const std::uint32_t into = p - rowStart_;
    if (into < rowLength_) return;
    if (!onLastRow_ && p >= shape_.lastRowStart) {
      rowStart_ = shape_.lastRowStart;
      rowLength_ = shape_.lastRowLength;
      onLastRow_ = true;
    } else {
      rowStart_ += into < 2 * rowLength_ ? rowLength_ : into - into % rowLength_;
    }
  }
  // The column, counted from 0, in the row of the byte acted at last, of a span that starts at
  // `from` (a run's may start in the row before: its column then counts from that row's start).
  [[gnu::always_inline]] void spanFrom(std::uint32_t from) {
    spanStartColumn_ = static_cast<std::int32_t>(from - rowStart_);
    if (spanStartColumn_ < 0) spanStartColumn_ += static_cast<std::int32_t>(rowLength_);
  }
  [[gnu::always_inline]] bool fitsShortForm(std::uint32_t n, std::uint32_t shortMax) const {
    return n <= shortMax && spanStartColumn_ + static_cast<std::int32_t>(n) <= static_cast<std::int32_t>(rowLength_);
  }
  // The operations of the open span, in the short form where it fits.
  [[gnu::always_inline]] bool writeDump(std::uint32_t from, std::uint32_t n) {
    return ops_.dump(input_ + from, n, fitsShortForm(n, MAX_SHORT_DUMP), end_ - from);
  }
  [[gnu::always_inline]] bool writeRun(std::uint32_t n, std::uint8_t value) {
    return ops_.run(n, value, fitsShortForm(n, MAX_SHORT_RUN));
  }
  // A literal from byte `at` on: one entered afresh (after a literal or run of the longest) starts
  // at the byte after it, one that takes the byte over starts at it.
  [[gnu::always_inline]] Step enterLiteral(std::uint32_t at, bool afresh) {
    fresh_ = afresh;
    first_ = afresh ? at + 1 : at;
    next_ = at + 1;
    spanStartColumn_ = static_cast<std::int32_t>(first_ - rowStart_);
    return Step::Literal;
  }
  // A run of the value of byte `from` (the first of its four equal bytes), whose fourth byte is in
  // the row of `fourth`; the run's search goes on from `fourth` + 1.
  [[gnu::always_inline]] void enterRun(std::uint32_t from, std::uint32_t fourth) {
    first_ = from;
    next_ = fourth + 1;
    runValue_ = input_[from];
    rowOf(fourth);
    spanFrom(from);
  }

  // ---- The steps --------------------------------------------------------------------------------

  // A literal: open from first_, its bytes before next_ end it nowhere (fresh_: first_'s own
  // "equals the byte before" does not count). It ends at two unchanged bytes (a skip), four equal
  // bytes (a run), its longest length, or the scan's end.
  [[gnu::always_inline]] Step literal() {
    const std::uint32_t limit = std::min(end_, first_ + MAX_SPAN);
    bool toSkip = false;
    const std::uint32_t at = literalEnd(masks_, cursor_, next_, limit, fresh_, toSkip);
    if (at == limit) {
      if (limit != first_ + MAX_SPAN) {  // the end of the scan
        rowOf(end_ - 1);
        return writeDump(first_, end_ - first_) ? Step::Finish : Step::Fail;
      }
      rowOf(at - 1);  // the literal is as long as it can be
      if (!writeDump(first_, MAX_SPAN)) return Step::Fail;
      return enterLiteral(at - 1, true);
    }
    rowOf(at);
    if (toSkip) {
      if (!writeDump(first_, at - 1 - first_)) return Step::Fail;
      first_ = at - 1;
      next_ = at + 1;
      return Step::SkipWindow;
    }
    if (!writeDump(first_, at - 3 - first_)) return Step::Fail;
    first_ = at - 3;
    next_ = at + 1;
    runValue_ = input_[at];
    spanStartColumn_ = static_cast<std::int32_t>(at - rowStart_ + 1) - 4;
    if (spanStartColumn_ < 0) spanStartColumn_ += static_cast<std::int32_t>(rowLength_);
    return Step::Run;
  }

  // Runs that follow each other in the window: a run open from first_ (its four equal bytes
  // first_ .. next_ - 1), rowStart_ the row of its fourth byte. Where each run of the window ends
  // where the next one's four equal bytes begin, with no two unchanged bytes in a row among them
  // (which could end a run for a skip or the literal between two runs), each ends at the next byte
  // unlike the one before it: those that end before the row does are written in one go, and the
  // scan goes on in the last one. Otherwise the run's own search.
  [[gnu::always_inline]] Step runChain() {
    if (first_ >= batchEnd_ || ops_.q + 64 > ops_.guard || first_ < rowStart_) return Step::Run;
    const std::uint64_t u = window(masks_.unchanged, first_);
    const std::uint64_t unlike = ~window(masks_.same, first_) & WINDOW_BITS & ~std::uint64_t{15};
    // An end begins no run where another unlike byte follows within three, or two unchanged bytes
    // end within three (they end the literal there for a skip).
    const std::uint64_t pairs = literalEndsForSkip(u);
    const std::uint64_t noRun = unlike & ((unlike >> 1) | (unlike >> 2) | (unlike >> 3) | (pairs >> 2) | (pairs >> 3));
    // Four unchanged bytes end a run for a skip: the runs stop short of the first of them.
    const std::uint64_t fours = runEndsForSkip(u) & ~std::uint64_t{127};
    rowOf(first_);
    const std::uint32_t nextRow = rowStart_ + rowLength_ - first_;
    const std::uint32_t cut = std::min({nextRow, firstBit(fours | (std::uint64_t{1} << 63)), WINDOW - 3});
    std::uint64_t taken = unlike & ((std::uint64_t{1} << cut) - 1);
    // The first end that begins no run is the last: a literal follows it.
    const std::uint64_t last = taken & noRun;
    taken &= (last & (0 - last)) * 2 - 1;
    if (taken == 0) return Step::Run;
    std::uint32_t from = 0;
    do {
      const std::uint32_t to = firstBit(taken);
      taken &= taken - 1;
      ops_.packedShortRun(to - from, input_[first_ + from]);
      from = to;
    } while (taken != 0);
    if (last != 0 && from == firstBit(last)) {
      rowOf(first_ + from);
      return enterLiteral(first_ + from, false);
    }
    enterRun(first_ + from, first_ + from + 3);
    return Step::RunChain;
  }

  // A run: open from first_ with value runValue_, its bytes before next_ all of that value. It ends
  // at four unchanged bytes (a skip), a byte unlike the one before it, its longest length, or the
  // scan's end.
  [[gnu::always_inline]] Step run() {
    const std::uint32_t limit = std::min(end_, first_ + MAX_SPAN);
    bool toSkip = false;
    const std::uint32_t at = runEnd(masks_, cursor_, next_, limit, toSkip);
    if (at == limit) {
      if (limit != first_ + MAX_SPAN) {
        rowOf(end_ - 1);
        return writeRun(end_ - first_, runValue_) ? Step::Finish : Step::Fail;
      }
      rowOf(at - 1);
      if (!writeRun(MAX_SPAN, runValue_)) return Step::Fail;
      return enterLiteral(at - 1, true);
    }
    rowOf(at);
    if (toSkip) {
      if (!writeRun(at - 3 - first_, runValue_)) return Step::Fail;
      first_ = at - 3;
      next_ = at + 1;
      return Step::SkipWindow;
    }
    if (!writeRun(at - first_, runValue_)) return Step::Fail;
    // A run that ends where the next one begins: the byte that ends it equals the three after it,
    // and no two of those three in a row are unchanged (which would end the literal between the
    // runs for a skip first). The empty literal between them writes nothing.
    if (at + 3 < end_) {
      std::uint64_t u, e;
      std::uint32_t valid;
      cursor_.view(masks_, at + 1, u, e, valid);
      if ((runBegins(e) & 4) != 0 && (literalEndsForSkip(u) & 6) == 0) {
        enterRun(at, at + 3);
        return Step::RunChain;
      }
    }
    return enterLiteral(at, false);
  }

  // The skips and dumps of a window: a skip open from first_ (its bytes before next_ unchanged).
  // Where no literal of the window holds four equal bytes, its operations are fixed by the
  // unchanged bytes alone: each stretch of two or more is a skip, the bytes between are dumps.
  // Those up to the last stretch that starts in the window (and whose dump before it stays in
  // the row) are written in one go, and the scan goes on from that stretch's skip. Otherwise the
  // skip's own search.
  [[gnu::always_inline]] Step skipWindow() {
    if (first_ >= batchEnd_ || ops_.q + 160 > ops_.guard) return Step::SkipSearch;
    const std::uint64_t u = window(masks_.unchanged, first_);
    const std::uint64_t e = window(masks_.same, first_);
    std::uint64_t ends = skipEnds(u) & WINDOW_BITS;
    std::uint64_t starts = skipBegins(u);
    if (starts == 0) {  // one stretch only: the skip ends at its first changed byte
      const std::uint32_t changed = firstBit(~u & WINDOW_BITS);
      if (changed >= WINDOW) {  // none in the window
        next_ = first_ + WINDOW;
        return Step::SkipSearch;
      }
      skipTo_ = first_ + changed;
      return Step::SkipFound;
    }
    const std::uint64_t dumped = ~(u & ((u >> 1) | (u << 1))) & WINDOW_BITS;
    const std::uint64_t fourEqual = runBegins(e) & (dumped << 1) & (dumped << 2) & (dumped << 3);
    // The row of the byte acted at last may begin after first_ (at most three bytes on).
    if (first_ >= rowStart_) rowOf(first_);
    const std::uint32_t nextRow = (first_ >= rowStart_ ? rowStart_ + rowLength_ : rowStart_) - first_;  // 1 at least
    // Rows of 64 bytes or more have one start at most in the window; only a dump across it stops
    // the stretches there.
    const bool across = nextRow < WINDOW && ((dumped >> (nextRow - 1)) & 3) == 3;
    const std::uint32_t rowCut = rowLength_ >= 64 && !across ? WINDOW : nextRow + 1;
    // A stretch counts when its second byte is in the window, no run begins before it and no dump
    // before it leaves its row.
    const std::uint32_t cut = std::min({firstBit(fourEqual | (std::uint64_t{1} << 63)), WINDOW - 1, rowCut});
    starts &= (std::uint64_t{1} << cut) - 1;
    if (starts == 0) return Step::SkipSearch;
    std::uint32_t from = 0;
    do {
      const std::uint32_t changed = firstBit(ends);
      const std::uint32_t to = firstBit(starts);
      ends &= ends - 1;
      starts &= starts - 1;
      const std::uint32_t count = to - changed;
      if (count == 1) {  // the commonest
        ops_.packedSkipAndSingleDump(changed - from, input_[first_ + changed]);
      } else {
        ops_.packedSkipAndDump(changed - from, count, input_ + first_ + changed);
      }
      from = to;
    } while (starts != 0);
    first_ += from;
    next_ = first_ + 2;
    return Step::SkipWindow;
  }

  // A skip's search: open from first_, its bytes before next_ unchanged. It ends at a changed byte.
  [[gnu::always_inline]] Step skipSearch() {
    skipTo_ = skipEnd(masks_, cursor_, next_, end_);
    return Step::SkipFound;
  }

  // The end of a skip open from first_: skipTo_, the changed byte that ends it, or the scan's end.
  [[gnu::always_inline]] Step skipFound() {
    const std::uint32_t at = skipTo_;
    if (at == end_) return Step::Finish;
    if (!ops_.skip(at - first_)) return Step::Fail;
    // The commonest literal: from the changed byte on to the next two unchanged bytes, within the
    // cursor's window and where the rows are all of one length (so the row at its end is the row
    // it starts in, or one as long). It is written and the skip goes on at once; a dump of one
    // byte has the short form for certain.
    std::uint64_t u, e;
    std::uint32_t valid;
    cursor_.view(masks_, at + 1, u, e, valid);
    if ((literalEndsForSkip(u) & 2) != 0 && at + 2 < uniformEnd_) {
      if (ops_.q + 1 > ops_.guard) return Step::Fail;
      ops_.singleDump(input_[at]);
      first_ = at + 1;
      next_ = at + 3;
      singleBytesAfter(u >> 2);
      return Step::SkipWindow;
    }
    const std::uint64_t pairs = literalEndsForSkip(u);
    const std::uint32_t k = firstBit(pairs | runBegins(e));
    if (k < valid && ((pairs >> k) & 1) != 0 && at + 1 + k < uniformEnd_) {
      rowOf(at);
      spanStartColumn_ = static_cast<std::int32_t>(at - rowStart_);
      if (!writeDump(at, k)) return Step::Fail;
      first_ = at + k;
      next_ = at + k + 2;
      return Step::SkipWindow;
    }
    rowOf(at);
    return enterLiteral(at, false);
  }

  // After a one-byte dump and the two unchanged bytes that end it (a skip open from first_, the
  // unchanged mask from next_ on in `ahead`): where one such byte is, more tend to follow. Those of
  // the window up to its first other changed byte are each the end of a skip (of one byte, as it
  // starts in the window) and a one-byte dump, written here in one go.
  [[gnu::always_inline]] void singleBytesAfter(std::uint64_t ahead) {
    std::uint64_t single = ~ahead & (ahead >> 1) & (ahead >> 2);
    const std::uint64_t other = ~ahead & ~single;  // not 0: the bits above the window read changed
    single &= (other & (0 - other)) - 1;
    if (single == 0) return;
    const std::uint32_t room = uniformEnd_ - next_;  // uniformEnd_ > next_ - 1
    if (room < 66) single &= room > 2 ? (std::uint64_t{1} << (room - 2)) - 1 : 0;
    // At most 22 of them in a window (each is followed by two unchanged bytes), 3 bytes each: a
    // bound that needs no count of them (a count is a library call in this build). Where it does
    // not hold, the skip's steps write the same operations one by one.
    if (ops_.q + 3 * 22 + 1 > ops_.guard) return;
    while (single != 0) {
      const std::uint32_t from = next_ + firstBit(single);
      single &= single - 1;
      ops_.packedSkipAndSingleDump(from - first_, input_[from]);
      first_ = from + 1;
    }
    next_ = first_ + 2;
  }

  const ScanMasks& masks_;
  const std::uint8_t* const input_;
  const ScanShape& shape_;
  const std::uint32_t end_;
  // Up to here every row is rowLength bytes long.
  const std::uint32_t uniformEnd_;
  // Up to here a skip (or a run) may write the operations of a window in one go: the window and
  // the bytes that end its operations lie in rows all of one length (the byte that ends an
  // operation in the last row would measure it by that row), and 128 bytes can be read from its
  // first byte.
  const std::uint32_t batchEnd_;
  OpWriter ops_;
  Cursor cursor_;
  // The row of the byte the scan acted at last: where it starts and how long it is.
  std::uint32_t rowStart_ = 0;
  std::uint32_t rowLength_;
  bool onLastRow_;
  // The open span starts at first_ (its column in the row spanStartColumn_); the step reads on
  // from next_.
  std::uint32_t first_ = 0;
  std::uint32_t next_ = 0;
  std::int32_t spanStartColumn_ = 0;
  bool fresh_ = true;
  std::uint8_t runValue_ = 0;
  std::uint32_t skipTo_ = 0;  // where a skip ends
};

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
  FastScan scan(masks, input, target, shape, end);
  return scan.body(target.start, sizeResult);
}

}  // namespace

Status encodeDeltaStream(const std::uint8_t* reference, const std::uint8_t* input, const EncodeTarget& target,
                         std::uint16_t& sizeResult, const ScanShape& shape, bool allowSkips) {
  return scanFits(reference, input, target, sizeResult, shape, allowSkips) ? Status::Ok : Status::Failed;
}

}  // namespace vx
