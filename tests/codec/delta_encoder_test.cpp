#include "codec/delta_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/delta_decoder.h"
#include "codec_fixtures.h"
#include "delta_differential.h"

namespace vx {
namespace {

using test::FramePair;
using test::hexBytes;
using test::hexText;
using test::stopOf;

using Bytes = std::vector<std::uint8_t>;

void setPixels(Bytes& pixels, std::size_t offset, const Bytes& values) {
  std::copy(values.begin(), values.end(), pixels.begin() + static_cast<std::ptrdiff_t>(offset));
}

void fillPixels(Bytes& pixels, std::size_t from, std::size_t to, std::uint8_t value) {
  std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(from), pixels.begin() + static_cast<std::ptrdiff_t>(to),
            value);
}

// Groups of `group` bytes alternating 1 and 2, each followed by four bytes 9, over a previous
// frame of 200.
void alternatingGroups(FramePair& frames, std::size_t group) {
  fillPixels(frames.previous, 0, FRAME_BYTES, 200);
  for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
    const std::size_t inGroup = i % (group + 4);
    frames.current[i] = inGroup < group ? static_cast<std::uint8_t>(1 + inGroup % 2) : 9;
  }
}

struct Piece {
  std::size_t offset;
  const char* hex;
};

struct EncodeCase {
  const char* name;
  std::function<void(FramePair&)> setUp;  // from both frames all 0
  std::uint16_t frame;
  const char* body;  // the whole body, or nullptr when only size and pieces are checked
  std::uint16_t size = 0;
  std::vector<Piece> pieces{};
};

std::vector<EncodeCase> encodeCases() {
  return {
      {"nothing changed", [](FramePair&) {}, 2, "01 00 80 00 00"},
      {"frame 1 of a new anim",
       [](FramePair& f) {
         fillPixels(f.previous, 0, FRAME_BYTES, 255);
         fillPixels(f.current, 0, FRAME_BYTES, 255);
       },
       1, "01 00 80 FF FF FF 80 FF FF FF 80 FF FF FF 80 03 FA FF 80 00 00"},
      {"pixel 0", [](FramePair& f) { f.current[0] = 9; }, 2, "01 00 01 09 80 00 00"},
      {"pixel 130: two-byte skip", [](FramePair& f) { f.current[130] = 9; }, 2, "01 00 FF 83 01 09 80 00 00"},
      {"pixel 1000: long skip", [](FramePair& f) { f.current[1000] = 9; }, 2, "01 00 80 E8 03 01 09 80 00 00"},
      {"one unchanged byte stays in the literal",
       [](FramePair& f) { setPixels(f.current, 100, hexBytes("01 02 00 03")); }, 2, "01 00 E4 04 01 02 00 03 80 00 00"},
      {"two unchanged bytes make a skip", [](FramePair& f) { setPixels(f.current, 100, hexBytes("01 02 00 00 03")); },
       2, "01 00 E4 02 01 02 82 01 03 80 00 00"},
      {"the byte that ends a run opens a literal", [](FramePair& f) { fillPixels(f.current, 310, 318, 5); }, 2,
       "01 00 80 36 01 00 08 05 01 00 80 00 00"},
      {"run across a row end takes the long form", [](FramePair& f) { fillPixels(f.current, 318, 322, 5); }, 2,
       "01 00 80 3E 01 80 04 C0 05 01 00 80 00 00"},
      {"dump across a row end takes the long form",
       [](FramePair& f) { setPixels(f.current, 316, hexBytes("01 02 03 04 05 06 07 08")); }, 2,
       "01 00 80 3C 01 80 08 80 01 02 03 04 05 06 07 08 80 00 00"},
      {"four unchanged bytes end a run even with its value",
       [](FramePair& f) {
         fillPixels(f.previous, 108, 112, 7);
         fillPixels(f.current, 100, 116, 7);
       },
       2, "01 00 E4 00 08 07 84 00 04 07 01 00 80 00 00"},
      {"frame 1 has no skips", [](FramePair& f) { fillPixels(f.current, 100, 110, 7); }, 1,
       "01 00 00 64 00 00 0A 07 80 FF FF 00 80 FF FF 00 80 FF FF 00 80 95 F9 00 80 00 00"},
      {"literal after a full literal that ended a row",
       [](FramePair& f) {
         fillPixels(f.current, 0, 257, 7);
         for (std::size_t i = 257; i < 16640; ++i) f.current[i] = static_cast<std::uint8_t>(1 + (i - 257) % 2);
         for (std::size_t i = 16640; i < 16650; ++i) f.current[i] = static_cast<std::uint8_t>(3 + (i - 16640) % 2);
         fillPixels(f.current, 16650, 16658, 13);
       },
       1,
       nullptr,
       16423,
       {{0, "01 00 80 01 C1 07 80 FF BF 01 02 01 02"},
        {16388, "02 01 02 01 80 0A 80 03 04 03 04 03 04 03 04 03 04 00 08 0D"}}},
      {"noise: a delta larger than the raw body",
       [](FramePair& f) {
         for (std::size_t i = 0; i < FRAME_BYTES; ++i) f.current[i] = static_cast<std::uint8_t>(1 + i % 3);
       },
       2,
       nullptr,
       64017,
       {{0, "01 00 80 FF BF 01 02 03"}, {64014, "80 00 00"}}},
      {"groups of 128 do not fit: raw body",
       [](FramePair& f) { alternatingGroups(f, 128); },
       2,
       nullptr,
       64002,
       {{0, "00 00 01 02 01 02"}, {128, "01 02 09 09 09 09 01 02"}}},
      {"groups of 131 fit",
       [](FramePair& f) { alternatingGroups(f, 131); },
       2,
       nullptr,
       64954,
       {{0, "01 00 80 83 80 01 02"}, {64951, "80 00 00"}}},
  };
}

TEST(DeltaEncoder, EncodesFramesByteForByte) {
  for (const EncodeCase& c : encodeCases()) {
    SCOPED_TRACE(c.name);
    FramePair frames;
    c.setUp(frames);
    Bytes buffer(LP_BUFFER_BYTES, 0xEE);
    const std::uint16_t size = encodeFrame(frames.curFrame, frames.prevFrame, c.frame, buffer.data());
    const Bytes body(buffer.begin(), buffer.begin() + size);

    if (c.body != nullptr) {
      EXPECT_EQ(hexText(body), hexText(hexBytes(c.body)));
    } else {
      EXPECT_EQ(size, c.size);
      for (const Piece& piece : c.pieces) {
        const Bytes expected = hexBytes(piece.hex);
        ASSERT_LE(piece.offset + expected.size(), body.size());
        const Bytes actual(body.begin() + static_cast<std::ptrdiff_t>(piece.offset),
                           body.begin() + static_cast<std::ptrdiff_t>(piece.offset + expected.size()));
        EXPECT_EQ(hexText(actual), hexText(expected)) << "at body offset " << piece.offset;
      }
    }

    // Whatever its form, the body rebuilds the picture from the frame before.
    Bytes rebuilt = frames.previous;
    applyRecordBody(body, rebuilt.data());
    EXPECT_TRUE(rebuilt == frames.current);
  }
}

TEST(DeltaEncoder, RawFallbackCopiesThePicture) {
  FramePair frames;
  alternatingGroups(frames, 128);
  Bytes buffer(LP_BUFFER_BYTES, 0xEE);
  ASSERT_EQ(encodeFrame(frames.curFrame, frames.prevFrame, 2, buffer.data()), RAW_BODY_BYTES);
  EXPECT_TRUE(std::equal(frames.current.begin(), frames.current.end(), buffer.begin() + 2));
}

// A target that is bigger than its limit, so a byte written at or past the limit shows.
struct GuardedTarget {
  static constexpr std::uint8_t UNTOUCHED = 0xEE;
  Bytes block = Bytes(LP_BUFFER_BYTES + 64, UNTOUCHED);

  EncodeTarget target(std::uint16_t start, std::uint16_t limit) { return {block.data(), start, limit}; }
  bool untouchedFrom(std::size_t offset) const {
    return std::all_of(block.begin() + static_cast<std::ptrdiff_t>(offset), block.end(),
                       [](std::uint8_t b) { return b == UNTOUCHED; });
  }
};

// The size of the reference scan's body with all the room there is (or a little under the room when
// it does not fit), around which the tests put their limits.
std::uint16_t referenceBodySize(const Bytes& previous, const Bytes& current, const ScanShape& shape) {
  const std::optional<Bytes> body = test::referenceBody(previous, current, shape, true);
  return body ? static_cast<std::uint16_t>(body->size()) : static_cast<std::uint16_t>(LP_BUFFER_BYTES - 8);
}

TEST(DeltaEncoder, StreamWrittenFromTheStartOffset) {
  FramePair frames;
  frames.current[130] = 9;
  GuardedTarget out;
  std::uint16_t size = 0;
  ASSERT_EQ(encodeFrameDelta(frames.curFrame, frames.prevFrame, out.target(100, 200), true, size), Status::Ok);
  EXPECT_EQ(size, 9);
  EXPECT_EQ(hexText(Bytes(out.block.begin() + 100, out.block.begin() + 109)), "01 00 FF 83 01 09 80 00 00");
  EXPECT_TRUE(std::all_of(out.block.begin(), out.block.begin() + 100, [](std::uint8_t b) { return b == 0xEE; }));
  // Between the body's end and the limit the scan may leave bytes of its own; at the limit and
  // past it, none.
  EXPECT_TRUE(out.untouchedFrom(200));
}

TEST(DeltaEncoder, OutputGuardIsLimitMinusSeven) {
  // The 9-byte body for pixel 130 ends with its end mark at offset start + 6, which needs
  // start + 6 <= limit - 7. Below that the scan fails, leaves the size alone and writes nothing
  // at or past the limit, however small the room.
  FramePair frames;
  frames.current[130] = 9;
  for (std::uint16_t limit = 10; limit <= 30; ++limit) {
    SCOPED_TRACE(limit);
    GuardedTarget out;
    std::uint16_t size = 1234;
    const bool fitted = ok(encodeDeltaStream(frames.previous.data(), frames.current.data(), out.target(10, limit), size,
                                             ScanShape{}, true));
    EXPECT_EQ(fitted, limit >= 23);
    EXPECT_EQ(size, fitted ? 9 : 1234);
    EXPECT_TRUE(out.untouchedFrom(limit));
  }
}

TEST(DeltaEncoder, OverlongDeltaFailsWithoutWritingPastTheLimit) {
  FramePair frames;
  for (std::size_t i = 0; i < FRAME_BYTES; ++i) frames.current[i] = static_cast<std::uint8_t>(1 + i % 3);
  GuardedTarget out;
  std::uint16_t size = 1234;
  EXPECT_EQ(encodeFrameDelta(frames.curFrame, frames.prevFrame, out.target(0, 64016), true, size), Status::Failed);
  EXPECT_EQ(size, 1234);
  EXPECT_TRUE(out.untouchedFrom(64016));
  // The end mark goes to offset 64014, which the last check needs at or below limit - 7.
  EXPECT_EQ(encodeFrameDelta(frames.curFrame, frames.prevFrame, out.target(0, 64020), true, size), Status::Failed);
  EXPECT_EQ(encodeFrameDelta(frames.curFrame, frames.prevFrame, out.target(0, 64021), true, size), Status::Ok);
  EXPECT_EQ(size, 64017);
}

TEST(DeltaEncoder, ProgramBugsForImpossibleTargets) {
  FramePair frames;
  GuardedTarget out;
  std::uint16_t size = 0;
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"no output room",
       [&] { static_cast<void>(encodeFrameDelta(frames.curFrame, frames.prevFrame, out.target(0, 0), true, size)); },
       "Program Bug: LPJ.\n"},
      {"raw body one byte short", [&] { encodeRawBody(frames.curFrame, out.target(1, RAW_BODY_BYTES)); },
       "Program Bug: LPM.\n"},
      {"start behind the limit", [&] { encodeRawBody(frames.curFrame, out.target(200, 100)); }, "Program Bug: LPM.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stop = stopOf(c.call);
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->text(), c.text);
    EXPECT_EQ(stop->status(), 1);
  }
  EXPECT_EQ(encodeRawBody(frames.curFrame, out.target(0, RAW_BODY_BYTES)), RAW_BODY_BYTES);
}

// Every form of the scan's masks against the reference scan: bytes of a tiny alphabet (so that every
// pattern of "unchanged" and "equal to the byte before" comes up, next to runs longer than a
// window) on scans whose ends fall at each place in a word of masks.
TEST(DeltaEncoder, EveryMaskFormMatchesTheReferenceScan) {
  std::mt19937 rng(99);
  auto below = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const std::uint16_t lengths[] = {1, 2, 5, 63, 64, 65, 127, 128, 129, 200, 1000, 4097, FRAME_BYTES};
  std::vector<ScanShape> shapes;
  for (const std::uint16_t length : lengths) shapes.push_back({length, 0, length, true});
  shapes.push_back({});
  shapes.push_back({64, 63936, 64, false});
  shapes.push_back({7, 63987, 13, false});
  for (const ScanShape& shape : shapes) {
    for (unsigned round = 0; round < 4; ++round) {
      FramePair f;
      for (std::size_t i = 0; i < FRAME_BYTES;) {
        // Mostly single bytes, now and then a stretch that a window cannot hold.
        const std::size_t length = std::min<std::size_t>(below(12) == 0 ? 1 + below(200) : 1, FRAME_BYTES - i);
        const auto value = static_cast<std::uint8_t>(below(round + 2u));
        const bool keep = below(3) != 0;
        for (std::size_t k = i; k < i + length; ++k) {
          f.current[k] = value;
          f.previous[k] = keep ? value : static_cast<std::uint8_t>(below(round + 2u));
        }
        i += length;
      }
      test::expectEveryFormMatchesReference(
          {"tiny alphabet #" + std::to_string(round), f.previous, f.current, shape, {LP_BUFFER_BYTES}, {true, false}});
    }
  }
}

// The scan's short cuts against the reference scan where they stop: changed bytes between unchanged
// ones (one at a time, then a stretch) and dumps of every length up to past 32 bytes, at the end
// of the scan and of the rows, with limits from too small to roomy around the body's own size so
// that the room runs out inside them. Same result, same body, nothing at or past the limit.
TEST(DeltaEncoder, ShortDumpsAndSingleBytesMatchTheReferenceScanAtEveryLimit) {
  struct Layout {
    const char* name;
    std::size_t gap;     // a changed stretch every gap bytes
    std::size_t length;  // of each stretch; every fifth is one byte longer
  };
  const Layout layouts[] = {{"single bytes", 4, 1},  {"single bytes, far apart", 11, 1},
                            {"pairs", 5, 2},         {"dumps of 17", 20, 17},
                            {"dumps of 31", 34, 31}, {"dumps of 40", 44, 40}};
  const ScanShape shapes[] = {{}, {7, 63987, 13, false}, {1000, 0, 1000, true}, {200, 400, 100, false}};
  for (const Layout& layout : layouts) {
    for (const ScanShape& shape : shapes) {
      const std::size_t end = test::scanEnd(shape);
      FramePair f;
      fillPixels(f.previous, 0, FRAME_BYTES, 50);
      fillPixels(f.current, 0, FRAME_BYTES, 50);
      for (std::size_t at = 3, n = 0; at < FRAME_BYTES; at += layout.gap, ++n) {
        for (std::size_t k = 0; k < layout.length + (n % 5 == 4) && at + k < FRAME_BYTES; ++k)
          f.current[at + k] = static_cast<std::uint8_t>(60 + (at + k) % 3);
      }
      // The last bytes of the scan changed too, so that its end falls inside a stretch.
      fillPixels(f.current, end - std::min<std::size_t>(end, 3), end, 9);
      const Bytes previous = test::scanBytes(f.previous, end);
      const Bytes current = test::scanBytes(f.current, end);
      const std::uint16_t full = referenceBodySize(previous, current, shape);
      const std::uint16_t limits[] = {static_cast<std::uint16_t>(full - 200), static_cast<std::uint16_t>(full - 33),
                                      static_cast<std::uint16_t>(full + 6),   static_cast<std::uint16_t>(full + 7),
                                      static_cast<std::uint16_t>(full + 40),  LP_BUFFER_BYTES};
      std::vector<std::uint16_t> nearLimits;
      for (const std::uint16_t limit : limits) {
        for (std::uint16_t near = 0; near < 8; ++near)
          nearLimits.push_back(static_cast<std::uint16_t>(std::min<unsigned>(limit + near, LP_BUFFER_BYTES)));
      }
      test::expectEveryFormMatchesReference({layout.name, previous, current, shape, nearLimits, {true}});
    }
  }
}

// Stretches of unchanged bytes between changed ones, as a window of them is written in one go:
// skips of two bytes and more, dumps of every length a window holds, now and then four equal bytes
// inside a dump (a run, which the window must stop short of) and single unchanged bytes inside
// one; on rows shorter and longer than a window, so that row ends fall in skips and in dumps, and
// with limits around the body's size. Same result and body as the reference scan.
TEST(DeltaEncoder, StretchesOfAWindowMatchTheReferenceScan) {
  struct Layout {
    const char* name;
    unsigned longestSkip;
    unsigned longestDump;
    unsigned runEvery;  // one dump in this many holds four equal bytes (0: none)
  };
  const Layout layouts[] = {{"short skips and dumps", 4, 4, 0},
                            {"dumps to a window", 6, 60, 0},
                            {"long skips", 70, 3, 0},
                            {"runs in dumps", 5, 12, 3},
                            {"runs at dump ends", 3, 6, 1}};
  const ScanShape shapes[] = {{},
                              {40, 63960, 40, false},
                              {57, 63954, 46, false},
                              {63, 63945, 55, false},
                              {64, 63936, 64, false},
                              {300, 63600, 200, false},
                              {1000, 0, 1000, true}};
  std::mt19937 rng(7);
  auto below = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  for (const Layout& layout : layouts) {
    for (const ScanShape& shape : shapes) {
      const std::size_t end = test::scanEnd(shape);
      FramePair f;
      fillPixels(f.previous, 0, FRAME_BYTES, 50);
      fillPixels(f.current, 0, FRAME_BYTES, 50);
      for (std::size_t at = below(3); at < end;) {
        at += 2 + below(layout.longestSkip - 1);
        const std::size_t length = 1 + below(layout.longestDump);
        const bool run = layout.runEvery != 0 && below(layout.runEvery) == 0 && length >= 4;
        const std::size_t runAt = run ? below(static_cast<unsigned>(length - 3)) : length;
        for (std::size_t k = 0; k < length && at + k < end; ++k) {
          std::uint8_t value = static_cast<std::uint8_t>(60 + below(3));
          if (k >= runAt && k < runAt + 4)
            value = 77;
          else if (length > 4 && below(9) == 0)
            value = 50;  // a single unchanged byte stays in the dump
          f.current[at + k] = value;
        }
        at += length;
      }
      // A dump that ends with the row before a shorter last one, in a window that reaches past it:
      // its operation ends in the last row, whose length decides its form.
      if (shape.lastRowLength < shape.rowLength && !shape.onLastRow) {
        const std::size_t row = shape.lastRowStart;
        fillPixels(f.current, row - 53, row + 10, 50);
        f.current[row - 53] = 61;
        f.current[row - 38] = 62;
        f.current[row - 2] = 63;
        f.current[row - 1] = 64;
      }
      const Bytes previous = test::scanBytes(f.previous, end);
      const Bytes current = test::scanBytes(f.current, end);
      const std::uint16_t full = referenceBodySize(previous, current, shape);
      test::expectEveryFormMatchesReference(
          {layout.name,
           previous,
           current,
           shape,
           {static_cast<std::uint16_t>(full - 100), static_cast<std::uint16_t>(full + 6),
            static_cast<std::uint16_t>(full + 7), LP_BUFFER_BYTES},
           {true}});
    }
  }
}

// Runs that follow each other, as a window of them is written in one go: runs of four and longer
// of cycling values, now and then one too short to be a run, unchanged bytes among them (two at a
// run's start, four inside one, which end it for a skip) and dumps between groups of runs; on rows
// of several lengths, so that row ends fall inside runs. Same result and body as the reference scan.
TEST(DeltaEncoder, RunsOfAWindowMatchTheReferenceScan) {
  struct Layout {
    const char* name;
    unsigned longestRun;      // runs of 4 up to this
    unsigned unchangedEvery;  // one run in this many holds unchanged bytes (0: none)
  };
  const Layout layouts[] = {{"runs of four", 4, 0},
                            {"runs of four to nine", 9, 0},
                            {"unchanged bytes in runs", 6, 3},
                            {"long runs, unchanged", 40, 2}};
  const ScanShape shapes[] = {
      {}, {40, 63960, 40, false}, {64, 63936, 64, false}, {300, 63600, 200, false}, {1000, 0, 1000, true}};
  std::mt19937 rng(11);
  auto below = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  for (const Layout& layout : layouts) {
    for (const ScanShape& shape : shapes) {
      const std::size_t end = test::scanEnd(shape);
      FramePair f;
      fillPixels(f.previous, 0, FRAME_BYTES, 50);
      fillPixels(f.current, 0, FRAME_BYTES, 50);
      std::uint8_t value = 100;
      for (std::size_t at = 0; at < end;) {
        if (below(8) == 0) {  // a short dump or a skip between groups of runs
          const bool dump = below(2) == 0;
          const std::size_t length = 1 + below(5);
          for (std::size_t k = 0; k < length && at + k < end; ++k)
            f.current[at + k] = dump ? static_cast<std::uint8_t>(60 + below(3)) : 50;
          at += length;
          continue;
        }
        const std::size_t length = below(6) == 0 ? 1 + below(3) : 4 + below(layout.longestRun - 3);
        value = static_cast<std::uint8_t>(value == 103 ? 100 : value + 1);
        for (std::size_t k = 0; k < length && at + k < end; ++k) f.current[at + k] = value;
        if (layout.unchangedEvery != 0 && below(layout.unchangedEvery) == 0) {
          const std::size_t from = at + below(static_cast<unsigned>(length));
          const std::size_t count = 2 + below(3);
          for (std::size_t k = from; k < from + count && k < std::min(end, at + length); ++k) f.previous[k] = value;
        }
        at += length;
      }
      // Runs of four up to the start of the next row exactly, where the row after is shorter.
      if (shape.lastRowLength < shape.rowLength) {
        for (std::size_t k = 0; k < 24; ++k)
          f.current[shape.lastRowStart - 24 + k] = static_cast<std::uint8_t>(110 + k / 4);
        f.current[shape.lastRowStart] = 9;
      }
      const Bytes previous = test::scanBytes(f.previous, end);
      const Bytes current = test::scanBytes(f.current, end);
      test::expectEveryFormMatchesReference({layout.name, previous, current, shape, {LP_BUFFER_BYTES}, {true, false}});
    }
  }
}

}  // namespace
}  // namespace vx
