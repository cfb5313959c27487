/*
 * Checks which picture rows a record body is said to touch, first with bodies written by hand and
 * then with random streams. Small helpers put the kind word in front of a list of operations and
 * the end mark behind it, and markTouchedRows fills a row set that is compared with the expected
 * one. The random test tracks its own pixel position while it builds a stream, then decodes that
 * stream to see that unmarked rows keep their bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/delta_decoder.h"
#include "codec/delta_rows.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The first two bytes are the body's kind as a low-byte-first word, 1 for a delta. Operations
// start at byte 2, which is why the decoder call further down takes subspan(2).
Bytes deltaBody(const Bytes& operations) {
  Bytes body{0x01, 0x00};
  body.insert(body.end(), operations.begin(), operations.end());
  return body;
}

// The mark is 0x80 followed by a zero word. Cases that need a broken or continued stream call
// deltaBody without this helper.
Bytes withEndMark(Bytes operations) {
  operations.insert(operations.end(), {0x80, 0x00, 0x00});
  return operations;
}

// Both ends of a range count, so {0, 0} is row 0 alone.
FrameRows rowsOf(std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
  FrameRows rows;
  for (const auto& [first, last] : ranges)
    for (std::size_t r = first; r <= last; ++r) rows.set(r);
  return rows;
}

FrameRows allRows() { return FrameRows{}.set(); }

TEST(TouchedRows, BodiesOfEveryKind) {
  Bytes raw{0x00, 0x00};
  raw.resize(2 + FRAME_BYTES, 7);
  const Bytes twoLongSkips = {0x80, 0xFF, 0x7F, 0x80, 0xFF, 0x7F};  // 65534 pixels: past the frame
  struct Case {
    std::string what;
    Bytes body;
    FrameRows expected;
  };
  // Bytes 0x81 to 0xFF skip 1 to 127 pixels: FF FF C1 is 127 + 127 + 65 = 319, the last pixel of
  // row 0, so a dump of two reaches row 1. Behind 0x80 stands a low-byte-first word: 80 FF FF 05
  // is a run of 0xFFFF - 0xC000 = 16383 pixels, ending at pixel 16382 in row 51. A stream that
  // breaks off or passes pixel 64000 marks all rows, but a body with no operations at all marks
  // none.
  const std::vector<Case> cases = {
      {"empty body", {}, {}},
      {"raw body", raw, allRows()},
      {"one byte", {0x01}, allRows()},
      {"kind 2", {0x02, 0x00, 0x80, 0x00, 0x00}, allRows()},
      {"delta body without a stream", {0x01, 0x00}, {}},
      {"short run at the start", deltaBody(withEndMark({0x00, 0x03, 0x44})), rowsOf({{0, 0}})},
      {"run of no pixels", deltaBody(withEndMark({0x90, 0x00, 0x00, 0x44})), {}},
      {"dump across a row end", deltaBody(withEndMark({0xFF, 0xFF, 0xC1, 0x02, 0x0A, 0x0B})), rowsOf({{0, 1}})},
      {"dump of a row's last pixel", deltaBody(withEndMark({0xFF, 0xFF, 0xC1, 0x01, 0x0A})), rowsOf({{0, 0}})},
      {"dump of a row's first pixel", deltaBody(withEndMark({0xFF, 0xFF, 0xC2, 0x01, 0x0A})), rowsOf({{1, 1}})},
      {"long skips to the last pixel, then a run",
       deltaBody(withEndMark({0x80, 0xFF, 0x7F, 0x80, 0x00, 0x7A, 0x00, 0x01, 0x09})), rowsOf({{199, 199}})},
      {"long run over 52 rows", deltaBody(withEndMark({0x80, 0xFF, 0xFF, 0x05})), rowsOf({{0, 51}})},
      {"long dump in the middle", deltaBody([] {
         Bytes ops{0x80, 0x00, 0x7D, 0x80, 0x40, 0x81};  // skip 32000 (row 100), dump 320
         ops.insert(ops.end(), 320, 0x11);
         return withEndMark(ops);
       }()),
       rowsOf({{100, 100}})},
      {"two patches with unchanged rows between",
       deltaBody(withEndMark({0x02, 0x01, 0x02, 0x80, 0x00, 0x19, 0x01, 0x03})), rowsOf({{0, 0}, {20, 20}})},
      {"what follows the end mark is not read", deltaBody({0x01, 0x05, 0x80, 0x00, 0x00, 0x00, 0x80, 0x10}),
       rowsOf({{0, 0}})},
      {"no end mark", deltaBody({0x01, 0x05}), allRows()},
      {"a dump swallows the end mark", deltaBody({0x05, 0x01, 0x80, 0x00, 0x00}), allRows()},
      {"a run that passes the frame", deltaBody(withEndMark({0x80, 0xFF, 0x7F, 0x80, 0x00, 0x7A, 0x00, 0x02, 0x09})),
       allRows()},
      {"a skip that passes the frame", deltaBody(withEndMark(twoLongSkips)), allRows()},
      {"a long run without its value", deltaBody({0x80, 0x05, 0xC0}), allRows()},
      {"a long word cut short", deltaBody({0x80, 0x05}), allRows()},
  };
  for (const Case& c : cases) {
    FrameRows rows;
    markTouchedRows(c.body, rows);
    EXPECT_EQ(rows, c.expected) << c.what;
  }
}

TEST(TouchedRows, AddsToTheRowsAlreadyMarked) {
  FrameRows rows = rowsOf({{7, 7}});
  markTouchedRows(deltaBody(withEndMark({0x00, 0x01, 0x09})), rows);
  EXPECT_EQ(rows, rowsOf({{0, 0}, {7, 7}}));
}

// Streams of random operations within the frame: the rows marked are exactly those the dumps and
// runs reach, and decoding the stream leaves every other row as it was.
TEST(TouchedRows, RandomStreamsMarkExactlyTheRowsTheyWrite) {
  std::mt19937 random(20261222);
  for (int trial = 0; trial < 400; ++trial) {
    Bytes ops;
    FrameRows expected;
    std::size_t p = 0;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count && p < FRAME_BYTES; ++i) {
      const std::size_t room = FRAME_BYTES - p;
      const auto kind = random() % 6;
      std::size_t n = 0;
      if (kind == 0) {  // short skip
        // At least 1, because 0x80 + 0 would open a long word instead of a skip.
        n = std::min<std::size_t>(room, 1 + random() % 127);
        ops.push_back(static_cast<std::uint8_t>(0x80 + n));
      } else if (kind == 1) {  // long skip
        // A zero word would be the end mark, and 32767 is the largest value that leaves the top
        // bit clear. Even trials skip less at a time, so more operations fit before the frame is
        // full.
        n = std::min<std::size_t>(room, 1 + random() % (trial % 2 == 0 ? 3000 : 32767));
        ops.insert(ops.end(), {0x80, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
      } else if (kind == 2) {  // short run
        n = std::min<std::size_t>(room, random() % 256);
        ops.insert(ops.end(), {0x00, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(random())});
      } else if (kind == 3) {  // short dump
        n = std::min<std::size_t>(room, 1 + random() % 127);
        ops.push_back(static_cast<std::uint8_t>(n));
        for (std::size_t k = 0; k < n; ++k) ops.push_back(static_cast<std::uint8_t>(random()));
      } else if (kind == 4) {  // long run
        n = std::min<std::size_t>(room, random() % 2000);
        // Top bits 11 make the word a run with its value behind it, 10 a dump with its bytes
        // behind it. The lengths stay below 0x4000 and so cannot spill into those bits.
        const std::size_t w = 0xC000 + n;
        ops.insert(ops.end(), {0x80, static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                               static_cast<std::uint8_t>(random())});
      } else {  // long dump
        n = std::min<std::size_t>(room, random() % 1000);
        const std::size_t w = 0x8000 + n;
        ops.insert(ops.end(), {0x80, static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)});
        for (std::size_t k = 0; k < n; ++k) ops.push_back(static_cast<std::uint8_t>(random()));
      }
      // The two skips write nothing, and a run or dump of length 0 leaves the loop empty and marks
      // no row.
      if (kind >= 2)
        for (std::size_t q = p; q < p + n; ++q) expected.set(q / FRAME_WIDTH);
      // Since n was capped at room, p can reach FRAME_BYTES but not pass it.
      p += n;
    }
    const Bytes body = deltaBody(withEndMark(ops));
    FrameRows rows;
    markTouchedRows(body, rows);
    ASSERT_EQ(rows, expected) << "trial " << trial;

    Bytes before(FRAME_BYTES);
    for (std::size_t i = 0; i < FRAME_BYTES; ++i) before[i] = static_cast<std::uint8_t>(i * 13 + 5);
    Bytes after = before;
    decodeDeltaStreamReference(std::span(body).subspan(2), after.data());
    for (std::size_t r = 0; r < FRAME_HEIGHT; ++r) {
      // Marked rows are not compared, since the bytes written there may happen to equal the old
      // ones.
      if (rows[r]) continue;
      ASSERT_EQ(std::memcmp(before.data() + r * FRAME_WIDTH, after.data() + r * FRAME_WIDTH, FRAME_WIDTH), 0)
          << "trial " << trial << " row " << r;
    }
  }
}

}  // namespace
}  // namespace vx
