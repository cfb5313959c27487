// The encoder's scan in every form against its reference form (encodeDeltaStreamReference, one byte
// at a time, no shortcut) through the differential harness (delta_differential.h), and the decoder
// against the encoder, over many generated picture pairs.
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
#include "delta_differential.h"

namespace vx {
namespace {

using test::FramePair;
using Bytes = std::vector<std::uint8_t>;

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

// Short runs (mostly 1 to 3 equal bytes, now and then 4 or more) over a reference they seldom
// equal, and then mostly one or three bytes at a time: the counters come close to their
// thresholds without reaching them, across long stretches and block edges.
void nearThresholds(Rng& rng, FramePair& f) {
  static constexpr std::size_t runs[] = {1, 1, 2, 2, 3, 3, 1, 2, 3, 4, 5, 20, 40};
  for (std::size_t i = 0; i < FRAME_BYTES;) {
    const std::size_t length = std::min(runs[uniform(rng, 0, std::size(runs) - 1)], FRAME_BYTES - i);
    const std::uint8_t value = anyByte(rng);
    for (std::size_t k = 0; k < length; ++k) f.current[i + k] = value;
    i += length;
  }
  for (std::size_t i = 0; i < FRAME_BYTES;) {
    const std::size_t gap = uniform(rng, 0, 24);
    for (std::size_t k = 0; k < gap && i < FRAME_BYTES; ++k, ++i)
      f.previous[i] = static_cast<std::uint8_t>(f.current[i] + 1);
    const std::size_t same = uniform(rng, 0, 9) == 0 ? uniform(rng, 2, 5) : uniform(rng, 0, 1) * 2 + 1;
    for (std::size_t k = 0; k < same && i < FRAME_BYTES; ++k, ++i) f.previous[i] = f.current[i];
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
  static constexpr std::size_t lengths[] = {1,   2,   3,   4,   5,   6,   126,   127,   128,   129,   254,  255,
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
    {"small changes", smallChanges},     {"pan", pan},     {"few values", fewValues},
    {"near thresholds", nearThresholds}, {"noise", noise}, {"run lengths", runLengths},
};

TEST(DeltaRoundTrip, EncoderMatchesTheModelAndDecodesBack) {
  Rng rng(20240601);
  for (const Generator& generator : generators) {
    for (int round = 0; round < 24; ++round) {
      const std::string name = std::string(generator.name) + " #" + std::to_string(round);
      SCOPED_TRACE(name);
      FramePair f;
      generator.make(rng, f);
      test::expectEveryFormMatchesReference({name, f.previous, f.current});
      for (const bool allowSkips : {true, false}) {
        SCOPED_TRACE(allowSkips ? "with skips" : "without skips");
        const std::optional<Bytes> body = test::referenceBody(f.previous, f.current, ScanShape{}, allowSkips);

        // The encoder's body, delta or raw, decodes back to the picture in every form. Frame 1
        // rewrites every pixel, so it is applied over something unrelated.
        test::forEachInstructionSet([&] {
          Bytes frame(FRAME_BYTES);
          if (allowSkips)
            frame = f.previous;
          else
            std::fill(frame.begin(), frame.end(), 0x5A);
          Bytes buffer(LP_BUFFER_BYTES);
          const std::uint16_t size = encodeFrame(f.curFrame, f.prevFrame, allowSkips ? 7 : 1, buffer.data());
          ASSERT_EQ(size, body ? body->size() : RAW_BODY_BYTES);
          applyRecordBody(std::span(buffer).first(size), frame.data());
          ASSERT_TRUE(frame == f.current);
        });
      }
    }
  }
}

// The word-at-a-time skipping keeps the column and the last row right for other row shapes too.
TEST(DeltaRoundTrip, OtherRowShapesMatchTheModel) {
  const ScanShape shapes[] = {
      {7, 63994, 6, false},                                 // short rows, a shorter last row
      {1, 63999, 1, false},                                 // one pixel a row
      {1000, 63000, 1000, false}, {64000, 0, 64000, true},  // the first row is the last
      {320, 320, 320, false},                               // two rows: no room for word steps
  };
  Rng rng(7);
  for (const ScanShape& shape : shapes) {
    for (const Generator& generator : generators) {
      for (int round = 0; round < 3; ++round) {
        FramePair f;
        generator.make(rng, f);
        test::expectEveryFormMatchesReference(
            {std::string(generator.name) + " #" + std::to_string(round), f.previous, f.current, shape});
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
  const std::optional<Bytes> model =
      test::referenceBody(f.previous, f.current, ScanShape{321, 63558, 198, false}, true);
  test::forEachInstructionSet([&] {
    Bytes block(LP_BUFFER_BYTES);
    std::uint16_t size = 0;
    const bool fitted = ok(encodeFrameDelta(f.curFrame, f.prevFrame, {block.data(), 0, LP_BUFFER_BYTES}, true, size));
    ASSERT_EQ(fitted, model.has_value());
    if (fitted) {
      EXPECT_TRUE(Bytes(block.begin(), block.begin() + size) == *model);
    }
  });
}

// Near the limit the checks of dumps, runs, long skips and the end mark must fail at the same points.
TEST(DeltaRoundTrip, OutputChecksMatchTheModelNearTheLimit) {
  Rng rng(3);
  for (const Generator& generator : generators) {
    FramePair f;
    generator.make(rng, f);
    const std::optional<Bytes> full = test::referenceBody(f.previous, f.current, ScanShape{}, true);
    if (!full) continue;
    const long size = static_cast<long>(full->size());
    std::vector<std::uint16_t> limits;
    for (long limit = std::max(0L, size - 40); limit <= size + 10; ++limit)
      limits.push_back(static_cast<std::uint16_t>(limit));
    test::expectEveryFormMatchesReference({generator.name, f.previous, f.current, ScanShape{}, limits, {true}});
  }
}

}  // namespace
}  // namespace vx
