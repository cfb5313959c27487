// The reference form of the delta scan: one byte at a time, each state its own loop, with its own
// writer of the operations. It is the oracle that the fast scan (delta_scan.cpp) is tested against
// and shares nothing with it beyond the rules themselves (the states literal, run and skip and
// what moves the scan from one to the next, drawn in delta_scan.cpp; the operations in
// delta_ops.h).
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/delta_decoder.h"
#include "codec/delta_encoder.h"
#include "core/bytes.h"

namespace vx {

namespace {

// One byte at a time, each state its own loop, entered with its pendingCount (the bytes it covers
// so far) and left with the next state, with no shortcut.
class ReferenceScan {
 public:
  ReferenceScan(const std::uint8_t* reference, const std::uint8_t* input, const ScanShape& shape, bool allowSkips,
                long start, long limit)
      : reference_(reference),
        input_(input),
        shape_(shape),
        allowSkips_(allowSkips),
        start_(start),
        guard_(limit - 7),
        rowLength_(shape.rowLength),
        onLastRow_(shape.onLastRow) {}

  // The body, or nothing when it does not fit.
  std::optional<std::vector<std::uint8_t>> body() {
    out_ = {1, 0};
    int next = LITERAL;
    // The bytes the next state already covers when it is entered. A run starts with 4 whatever
    // this holds, which is why literal() leaves it alone on the way there.
    long entry = 0;
    while (next != DONE) {
      const int state = next;
      bool fits = true;
      if (state == LITERAL)
        fits = literal(entry, next, entry);
      else if (state == RUN)
        fits = run(next, entry);
      else
        fits = skip(entry, next, entry);
      if (!fits) return std::nullopt;
    }
    // Short skips are written without a check, so the room is tested once more before the end
    // mark; a body that passes ends at limit - 4 at the latest.
    if (q() > guard_) return std::nullopt;
    out_.insert(out_.end(), {0x80, 0x00, 0x00});
    return out_;
  }

 private:
  static constexpr int LITERAL = 0, RUN = 1, SKIP = 2, DONE = 3;

  long q() const { return start_ + static_cast<long>(out_.size()); }

  // True when the scan is over.
  bool rowEnd() {
    // Asked before each read, not after it, so an operation closed by a row's last byte is still
    // measured against that row. When the column wraps, position_ is already the first byte of the
    // new row.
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
  // Writes the first n pending bytes. The span starts at position_ - pending_, so pending_ must
  // still hold the full count here. With 200 bytes the word is 0x80C8, written 80 C8 80 before the
  // data.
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
  // Two short skips take 2 bytes where a long one takes 3, hence the middle form: 200 becomes FF
  // C9, which is 127 + 73. Only the long form checks the room.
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
    // A byte taken over from a run or skip is the first of a possible four, so three more equal
    // ones start a run. After a span of full length the count starts at 0 and the first byte read
    // makes it 1.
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
      // The word has room for no more: 0x8000 + 16384 would be 0xC000, a run of 0. Tested last, so
      // a skip or run whose pattern is completed by this byte wins.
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
    // The four bytes may begin in the row before. With column_ 2 and rows of 320 the start becomes
    // 318, and 318 + 4 passes 320, which forces the long form.
    if (spanStart_ < 0) spanStart_ += rowLength_;
    // The run's first four bytes do not count as unchanged, so a skip can begin at its fifth byte
    // at the earliest and at least 4 copies are written.
    long unchanged = 0;
    for (;;) {
      if (rowEnd()) {
        next = DONE;
        return runOp(pending_);
      }
      read();
      unchanged = byte_ == refByte_ ? unchanged + 1 : 0;
      // Comes before the value test: the fourth unchanged byte may itself differ from the run
      // value, and the skip then covers it.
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

// The body is built apart and copied only once it is known to fit, so on failure neither the block
// nor sizeResult is touched.
Status encodeDeltaStreamReference(const std::uint8_t* reference, const std::uint8_t* input, const EncodeTarget& target,
                                  std::uint16_t& sizeResult, const ScanShape& shape, bool allowSkips) {
  const std::optional<std::vector<std::uint8_t>> body =
      ReferenceScan(reference, input, shape, allowSkips, target.start, target.limit).body();
  if (!body) return Status::Failed;
  std::memcpy(target.block + target.start, body->data(), body->size());
  sizeResult = u16(body->size());
  return Status::Ok;
}

}  // namespace vx
