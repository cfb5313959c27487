// The encoder against a plain model of its scan that reads one byte at a time and has no shortcut,
// and the decoder against the encoder, over many generated picture pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/delta_decoder.h"
#include "codec/delta_encoder.h"
#include "codec_fixtures.h"

namespace vx {
namespace {

using test::FramePair;
using Bytes = std::vector<std::uint8_t>;

// Each state is its own loop, entered with its pendingCount and left with the next state, so the
// model shares no structure with the encoder beyond the rules themselves.
class ModelScan {
 public:
  ModelScan(const Bytes& reference, const Bytes& input, const ScanShape& shape, bool allowSkips, long start, long limit)
      : reference_(reference), input_(input), shape_(shape), allowSkips_(allowSkips), start_(start),
        guard_(limit - 7), rowLength_(shape.rowLength), onLastRow_(shape.onLastRow) {}

  // The body, or nothing when it does not fit.
  std::optional<Bytes> body() {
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

  const Bytes& reference_;
  const Bytes& input_;
  const ScanShape shape_;
  const bool allowSkips_;
  const long start_;
  const long guard_;
  Bytes out_;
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

// ---- Picture pairs -------------------------------------------------------------------------

using Rng = std::mt19937;

std::size_t uniform(Rng& rng, std::size_t from, std::size_t to) {
  return std::uniform_int_distribution<std::size_t>(from, to)(rng);
}
std::uint8_t anyByte(Rng& rng) { return static_cast<std::uint8_t>(uniform(rng, 0, 255)); }

// Flat areas, gradients and a little grain: something like a drawn picture.
void drawnPicture(Rng& rng, Bytes& pixels) {
  const std::uint8_t base = anyByte(rng);
  for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
    const std::size_t x = i % FRAME_WIDTH, y = i / FRAME_WIDTH;
    pixels[i] = static_cast<std::uint8_t>(base + (x / 40) * 16 + y / 25);
  }
  for (int blob = 0; blob < 40; ++blob) {
    const std::size_t x0 = uniform(rng, 0, FRAME_WIDTH - 1), y0 = uniform(rng, 0, FRAME_HEIGHT - 1);
    const std::size_t w = uniform(rng, 1, 60), h = uniform(rng, 1, 40);
    const std::uint8_t value = anyByte(rng);
    const bool grainy = uniform(rng, 0, 3) == 0;
    for (std::size_t y = y0; y < std::min<std::size_t>(y0 + h, FRAME_HEIGHT); ++y) {
      for (std::size_t x = x0; x < std::min<std::size_t>(x0 + w, FRAME_WIDTH); ++x) {
        pixels[y * FRAME_WIDTH + x] = grainy ? static_cast<std::uint8_t>(value + uniform(rng, 0, 2)) : value;
      }
    }
  }
}

void smallChanges(Rng& rng, FramePair& f) {
  drawnPicture(rng, f.previous);
  f.current = f.previous;
  const int changes = static_cast<int>(uniform(rng, 1, 12));
  for (int c = 0; c < changes; ++c) {
    const std::size_t at = uniform(rng, 0, FRAME_BYTES - 1);
    const std::size_t length = std::min<std::size_t>(uniform(rng, 1, 40), FRAME_BYTES - at);
    for (std::size_t i = at; i < at + length; ++i) {
      f.current[i] =
          uniform(rng, 0, 2) == 0 ? f.previous[i] : static_cast<std::uint8_t>(f.previous[i] + 1 + uniform(rng, 0, 3));
    }
  }
}

void pan(Rng& rng, FramePair& f) {
  drawnPicture(rng, f.previous);
  const std::size_t shift = uniform(rng, 1, 3) * (uniform(rng, 0, 1) ? 1 : FRAME_WIDTH);
  for (std::size_t i = 0; i < FRAME_BYTES; ++i) f.current[i] = f.previous[(i + shift) % FRAME_BYTES];
}

// Bytes from a tiny alphabet, against a reference from the same alphabet: every transition and
// every counter threshold comes up again and again.
void fewValues(Rng& rng, FramePair& f) {
  const std::size_t values = uniform(rng, 2, 3);
  for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
    f.previous[i] = static_cast<std::uint8_t>(uniform(rng, 0, values - 1));
    f.current[i] = uniform(rng, 0, 3) == 0 ? static_cast<std::uint8_t>(uniform(rng, 0, values - 1)) : f.previous[i];
  }
}

void noise(Rng& rng, FramePair& f) {
  for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
    f.previous[i] = anyByte(rng);
    f.current[i] = anyByte(rng);
  }
}

// Runs of the lengths where forms and caps change, some equal to the frame before, some placed
// to cross a row end or to end the frame.
void runLengths(Rng& rng, FramePair& f) {
  static constexpr std::size_t lengths[] = {1,   2,   3,   4,   5,   6,   126, 127, 128,   129,   254,   255,
                                            256, 257, 319, 320, 321, 640, 16382, 16383, 16384, 16385, 32768};
  drawnPicture(rng, f.previous);
  f.current = f.previous;
  const int runs = static_cast<int>(uniform(rng, 1, 6));
  for (int r = 0; r < runs; ++r) {
    const std::size_t length = lengths[uniform(rng, 0, std::size(lengths) - 1)];
    std::size_t at = 0;
    switch (uniform(rng, 0, 3)) {
      case 0: at = uniform(rng, 0, FRAME_BYTES - 1); break;
      case 1: at = uniform(rng, 1, FRAME_HEIGHT - 1) * FRAME_WIDTH - uniform(rng, 0, 6); break;
      case 2: at = FRAME_BYTES - std::min<std::size_t>(length, FRAME_BYTES); break;
      default: at = uniform(rng, 0, 8); break;
    }
    const std::size_t end = std::min<std::size_t>(at + length, FRAME_BYTES);
    const std::uint8_t value = anyByte(rng);
    const bool keepReference = uniform(rng, 0, 4) == 0;
    for (std::size_t i = at; i < end; ++i) {
      if (keepReference) f.previous[i] = value;
      f.current[i] = value;
    }
  }
}

struct Generator {
  const char* name;
  void (*make)(Rng&, FramePair&);
};
constexpr Generator generators[] = {
    {"small changes", smallChanges}, {"pan", pan}, {"few values", fewValues}, {"noise", noise},
    {"run lengths", runLengths},
};

std::optional<Bytes> encoderBody(const FramePair& f, const ScanShape& shape, bool allowSkips) {
  Bytes block(LP_BUFFER_BYTES);
  std::uint16_t size = 0;
  if (!encodeDeltaStream(f.previous.data(), f.current.data(), {block.data(), 0, LP_BUFFER_BYTES}, size, shape,
                         allowSkips)) {
    return std::nullopt;
  }
  block.resize(size);
  return block;
}

std::string describe(const std::optional<Bytes>& body) {
  return body ? std::to_string(body->size()) + " bytes" : std::string("no fit");
}

TEST(DeltaRoundTrip, EncoderMatchesTheModelAndDecodesBack) {
  Rng rng(20240601);
  for (const Generator& generator : generators) {
    for (int round = 0; round < 24; ++round) {
      SCOPED_TRACE(std::string(generator.name) + " #" + std::to_string(round));
      FramePair f;
      generator.make(rng, f);
      for (const bool allowSkips : {true, false}) {
        SCOPED_TRACE(allowSkips ? "with skips" : "without skips");
        const std::optional<Bytes> body = encoderBody(f, ScanShape{}, allowSkips);
        const std::optional<Bytes> model =
            ModelScan(f.previous, f.current, ScanShape{}, allowSkips, 0, LP_BUFFER_BYTES).body();
        ASSERT_EQ(describe(body), describe(model));
        if (body) {
          ASSERT_TRUE(*body == *model);
        }

        // Frame 1 rewrites every pixel, so it is applied over something unrelated.
        Bytes frame(FRAME_BYTES);
        if (allowSkips) frame = f.previous;
        else std::fill(frame.begin(), frame.end(), 0x5A);
        Bytes buffer(LP_BUFFER_BYTES);
        const std::uint16_t size = encodeFrame(f.curFrame, f.prevFrame, allowSkips ? 7 : 1, buffer.data());
        ASSERT_EQ(size, body ? body->size() : RAW_BODY_BYTES);
        applyRecordBody(std::span(buffer).first(size), frame.data());
        ASSERT_TRUE(frame == f.current);
      }
    }
  }
}

// The word-at-a-time skipping keeps the column and the last row right for other row shapes too.
TEST(DeltaRoundTrip, OtherRowShapesMatchTheModel) {
  const ScanShape shapes[] = {
      {7, 63994, 6, false},    // short rows, a shorter last row
      {1, 63999, 1, false},    // one pixel a row
      {1000, 63000, 1000, false},
      {64000, 0, 64000, true},  // the first row is the last
      {320, 320, 320, false},   // two rows: no room for word steps
  };
  Rng rng(7);
  for (const ScanShape& shape : shapes) {
    for (const Generator& generator : generators) {
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(std::to_string(shape.rowLength) + "/" + std::to_string(shape.lastRowStart) + " " + generator.name);
        FramePair f;
        generator.make(rng, f);
        for (const bool allowSkips : {true, false}) {
          const std::optional<Bytes> body = encoderBody(f, shape, allowSkips);
          const std::optional<Bytes> model =
              ModelScan(f.previous, f.current, shape, allowSkips, 0, LP_BUFFER_BYTES).body();
          ASSERT_EQ(describe(body), describe(model));
          if (body) {
            ASSERT_TRUE(*body == *model);
          }
        }
      }
    }
  }
}

// A bitmap whose rows do not fill the block evenly: the last row is shorter than the others.
TEST(DeltaRoundTrip, FrameDeltaDerivesTheLastRowFromTheBitmap) {
  Rng rng(11);
  FramePair f;
  fewValues(rng, f);
  initBitmap(f.curFrame, 321, 198);  // stride 322: 63756 bytes, rows of 321, a last row of 198
  initBitmap(f.prevFrame, 321, 198);
  Bytes block(LP_BUFFER_BYTES);
  std::uint16_t size = 0;
  const bool fitted = encodeFrameDelta(f.curFrame, f.prevFrame, {block.data(), 0, LP_BUFFER_BYTES}, true, size);
  const std::optional<Bytes> model =
      ModelScan(f.previous, f.current, ScanShape{321, 63558, 198, false}, true, 0, LP_BUFFER_BYTES).body();
  ASSERT_EQ(fitted, model.has_value());
  if (fitted) {
    EXPECT_TRUE(Bytes(block.begin(), block.begin() + size) == *model);
  }
}

// Near the limit the checks of dumps, runs, long skips and the end mark must fail at the same points.
TEST(DeltaRoundTrip, OutputChecksMatchTheModelNearTheLimit) {
  Rng rng(3);
  for (const Generator& generator : generators) {
    FramePair f;
    generator.make(rng, f);
    const std::optional<Bytes> full = encoderBody(f, ScanShape{}, true);
    if (!full) continue;
    const long size = static_cast<long>(full->size());
    for (long limit = std::max(0L, size - 40); limit <= size + 10; ++limit) {
      SCOPED_TRACE(std::string(generator.name) + " limit " + std::to_string(limit));
      Bytes block(LP_BUFFER_BYTES);
      std::uint16_t result = 0;
      const bool fitted =
          encodeDeltaStream(f.previous.data(), f.current.data(), {block.data(), 0, static_cast<std::uint16_t>(limit)},
                            result, ScanShape{}, true);
      const std::optional<Bytes> model = ModelScan(f.previous, f.current, ScanShape{}, true, 0, limit).body();
      ASSERT_EQ(fitted, model.has_value());
    }
  }
}

}  // namespace
}  // namespace vx
