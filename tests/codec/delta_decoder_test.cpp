#include "codec/delta_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "core/frame.h"

namespace vx {
namespace {

using test::hexBytes;
using test::stopOf;

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> pieces) {
  Bytes all;
  for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

Bytes repeated(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

// The frame before: a pattern in which neighbours differ, so that a pixel written with the wrong
// value, or one too many, shows.
Bytes frameBefore() {
  Bytes pixels(FRAME_BYTES);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return pixels;
}

struct Change {
  std::size_t offset;
  Bytes bytes;
};

struct DecodeCase {
  const char* name;
  Bytes body;
  std::vector<Change> changes;      // pixels that differ from frameBefore() afterwards
  std::optional<std::string> stop;  // the printed text of the stop ("" for a silent one)
  int returned = -1;                // what decodeDeltaStream gives for the stream, when it returns
};

const std::string LP8 = "Program Bug: LP8.\n";
const std::string LP9 = "Program Bug: LP9.\n";
const std::string LPA = "Program Bug: LPA.\n";
const std::string LPC = "Program Bug: LPC.\n";
const std::string SILENT;

std::vector<DecodeCase> decodeCases() {
  const Bytes endMark = hexBytes("80 00 00");
  Bytes rawPixels(FRAME_BYTES);
  for (std::size_t i = 0; i < rawPixels.size(); ++i) rawPixels[i] = static_cast<std::uint8_t>(i / 251);
  return {
      // Bodies that leave the frame as it was.
      {"empty body", {}, {}, std::nullopt},
      {"kind word only", hexBytes("01 00"), {}, std::nullopt},
      {"end mark only", hexBytes("01 00 80 00 00"), {}, std::nullopt, 0},
      {"bytes behind the first end mark are not read", hexBytes("01 00 80 00 00 01 AA 80 00 00"), {}, std::nullopt, 0},

      // Body-level checks.
      {"one byte", hexBytes("01"), {}, LP8},
      {"delta of three bytes", hexBytes("01 00 80"), {}, LPA},
      {"delta of four bytes", hexBytes("01 00 80 00"), {}, LPA},
      {"last three bytes not an end mark", hexBytes("01 00 05 80 00 01"), {}, LPA},
      {"raw, no pixels", hexBytes("00 00"), {}, LP9},
      {"raw, 63999 pixels", concat({hexBytes("00 00"), repeated(63999, 1)}), {}, LP9},
      {"raw, 64001 pixels", concat({hexBytes("00 00"), repeated(64001, 1)}), {}, LP9},
      {"raw, 64000 pixels", concat({hexBytes("00 00"), rawPixels}), {{0, rawPixels}}, std::nullopt},
      {"kind 2", hexBytes("02 00 80 00 00"), {}, SILENT},
      {"kind word is little-endian", hexBytes("00 01 80 00 00"), {}, SILENT},

      // Operations.
      {"short dump", hexBytes("01 00 03 0A 0B 0C 80 00 00"), {{0, hexBytes("0A 0B 0C")}}, std::nullopt, 3},
      {"short skip then short run", hexBytes("01 00 85 00 04 07 80 00 00"), {{5, repeated(4, 7)}}, std::nullopt, 9},
      {"short run of 0", hexBytes("01 00 00 00 07 80 00 00"), {}, std::nullopt, 0},
      {"short run of 0 at odd offset", hexBytes("01 00 81 00 00 07 80 00 00"), {}, std::nullopt, 1},
      {"long dump of 0", hexBytes("01 00 80 00 80 80 00 00"), {}, std::nullopt, 0},
      {"long dump of 0 at odd offset", hexBytes("01 00 81 80 00 80 80 00 00"), {}, std::nullopt, 1},
      {"long run of 0", hexBytes("01 00 80 00 C0 07 80 00 00"), {}, std::nullopt, 0},
      {"long run of 0 at odd offset", hexBytes("01 00 81 80 00 C0 07 80 00 00"), {}, std::nullopt, 1},
      {"skip of 127 and 1", hexBytes("01 00 FF 81 01 AA 80 00 00"), {{128, hexBytes("AA")}}, std::nullopt, 129},
      {"long skip of 32767", hexBytes("01 00 80 FF 7F 01 AA 80 00 00"), {{32767, hexBytes("AA")}}, std::nullopt, 32768},
      {"long dump of 5",
       hexBytes("01 00 80 05 80 01 02 03 04 05 80 00 00"),
       {{0, hexBytes("01 02 03 04 05")}},
       std::nullopt,
       5},
      {"long dump of 3 at odd offset",
       hexBytes("01 00 83 80 03 80 AA BB CC 80 00 00"),
       {{3, hexBytes("AA BB CC")}},
       std::nullopt,
       6},
      {"long run, odd offset and odd count",
       hexBytes("01 00 81 80 05 C0 07 80 00 00"),
       {{1, repeated(5, 7)}},
       std::nullopt,
       6},
      {"long run, even offset and even count",
       hexBytes("01 00 80 06 C0 09 80 00 00"),
       {{0, repeated(6, 9)}},
       std::nullopt,
       6},
      {"long run of 16383 at odd offset",
       hexBytes("01 00 81 80 FF FF 09 80 00 00"),
       {{1, repeated(16383, 9)}},
       std::nullopt,
       16384},
      {"dump data may hold the end mark",
       hexBytes("01 00 05 80 00 00 01 02 81 01 03 80 00 00"),
       {{0, hexBytes("80 00 00 01 02")}, {6, hexBytes("03")}},
       std::nullopt,
       7},

      // The frame's end.
      {"runs cover exactly 64000 pixels",
       concat({hexBytes("01 00 80 FF FF 01 80 FF FF 01 80 FF FF 01 80 03 FA 01"), endMark}),
       {{0, repeated(FRAME_BYTES, 1)}},
       std::nullopt,
       64000},
      {"last pixel written after skips of 63999",
       hexBytes("01 00 80 FF 7F 80 00 7A 01 AA 80 00 00"),
       {{63999, hexBytes("AA")}},
       std::nullopt,
       64000},
      {"skips of 64001", hexBytes("01 00 80 FF 7F 80 02 7A 80 00 00"), {}, LPC},
      {"run over the last pixel writes nothing", hexBytes("01 00 80 FF 7F 80 00 7A 00 02 05 80 00 00"), {}, LPC},
      {"pixels before the stop stay written",
       hexBytes("01 00 03 0A 0B 0C 80 FF 7F 80 FF 7F 80 00 00"),
       {{0, hexBytes("0A 0B 0C")}},
       LPC},

      // Streams that would read past their end are bodies without a proper end mark.
      {"dump data past the end", hexBytes("01 00 7F 80 00 00"), {}, LPA},
      {"long dump data past the end", hexBytes("01 00 80 10 80 80 00 00"), {}, LPA},
      {"dump swallows the end mark", hexBytes("01 00 03 80 00 00"), {{0, hexBytes("80 00 00")}}, LPA},
      {"long skip swallows the end mark", hexBytes("01 00 80 80 00 00"), {}, LPA},
      {"long run value swallows the end mark", hexBytes("01 00 80 05 C0 80 00 00"), {{0, repeated(5, 0x80)}}, LPA},
      // Its count is known before its data is: the position test comes first.
      {"dump past both ends", hexBytes("01 00 80 FF 7F 80 FF 79 05 80 00 00"), {}, LPC},
  };
}

// Where two pictures first differ, for a readable failure.
std::string firstDifference(const Bytes& actual, const Bytes& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (actual[i] != expected[i]) {
      return "pixel " + std::to_string(i) + " is " + std::to_string(actual[i]) + ", expected " +
             std::to_string(expected[i]);
    }
  }
  return "";
}

// The decoder and its reference form on the same stream over the same frame: the same stop, or the
// same end and pixels; after a stop at the frame's end (LPC) the same pixels too.
void expectSameAsReference(const Bytes& stream) {
  Bytes fast = frameBefore(), plain = frameBefore();
  std::uint16_t fastEnd = 0, plainEnd = 0;
  const auto fastStop = stopOf([&] { fastEnd = decodeDeltaStream(stream, fast.data()); });
  const auto plainStop = stopOf([&] { plainEnd = decodeDeltaStreamReference(stream, plain.data()); });
  ASSERT_EQ(fastStop.has_value(), plainStop.has_value());
  if (fastStop) {
    EXPECT_EQ(fastStop->text(), plainStop->text());
    if (fastStop->text() == LPC) {
      EXPECT_EQ(firstDifference(fast, plain), "");
    }
  } else {
    EXPECT_EQ(fastEnd, plainEnd);
    EXPECT_EQ(firstDifference(fast, plain), "");
  }
}

TEST(DeltaDecoder, AppliesBodiesAndStopsOnBadOnes) {
  for (const DecodeCase& c : decodeCases()) {
    SCOPED_TRACE(c.name);
    Bytes expected = frameBefore();
    for (const Change& change : c.changes) {
      std::copy(change.bytes.begin(), change.bytes.end(),
                expected.begin() + static_cast<std::ptrdiff_t>(change.offset));
    }

    Bytes pixels = frameBefore();
    const Bytes body = c.body;  // exactly its own size, so the sanitizers see a read past it
    const auto stop = stopOf([&] { applyRecordBody(body, pixels.data()); });
    if (c.stop) {
      ASSERT_TRUE(stop.has_value());
      EXPECT_EQ(stop->text(), *c.stop);
      EXPECT_EQ(stop->status(), 1);
    } else {
      EXPECT_FALSE(stop.has_value()) << stop->text();
    }
    EXPECT_EQ(firstDifference(pixels, expected), "");

    if (c.returned >= 0) {
      Bytes fresh = frameBefore();
      EXPECT_EQ(decodeDeltaStream(std::span(body).subspan(2), fresh.data()), c.returned);
    }
  }
}

TEST(DeltaDecoder, EveryShortCountWritesExactlyItsPixels) {
  // Dumps and runs of every count up to past the short-copy sizes, short and long forms, at even
  // and odd offsets, each between skips that must keep their pixels.
  for (std::size_t count = 0; count <= 40; ++count) {
    for (std::size_t offset : {std::size_t{4}, std::size_t{5}}) {
      for (int form = 0; form < 4; ++form) {
        SCOPED_TRACE("count " + std::to_string(count) + " offset " + std::to_string(offset) + " form " +
                     std::to_string(form));
        const bool dump = form < 2, longForm = form % 2 == 1;
        if (dump && !longForm && (count == 0 || count > 127)) continue;
        Bytes data(count);
        for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
        Bytes body = hexBytes("01 00");
        body.push_back(static_cast<std::uint8_t>(0x80 + offset));
        if (longForm) {
          body.push_back(0x80);
          body.push_back(static_cast<std::uint8_t>(count));
          body.push_back(dump ? 0x80 : 0xC0);
        } else if (dump) {
          body.push_back(static_cast<std::uint8_t>(count));
        } else {
          body.push_back(0x00);
          body.push_back(static_cast<std::uint8_t>(count));
        }
        if (dump)
          body.insert(body.end(), data.begin(), data.end());
        else
          body.push_back(0x77);
        body.insert(body.end(), {0x83, 0x80, 0x00, 0x00});

        Bytes pixels = frameBefore();
        Bytes expected = frameBefore();
        for (std::size_t i = 0; i < count; ++i) expected[offset + i] = dump ? data[i] : 0x77;
        applyRecordBody(body, pixels.data());
        EXPECT_EQ(firstDifference(pixels, expected), "");
        EXPECT_EQ(decodeDeltaStream(std::span(body).subspan(2), frameBefore().data()), offset + count + 3);
      }
    }
  }
}

TEST(DeltaDecoder, EmptyBodyTouchesNoPixels) { applyRecordBody({}, nullptr); }

TEST(DeltaDecoder, StreamWithoutEndMarkStopsAtItsEnd) {
  // decodeDeltaStream on its own, on a stream that simply runs out.
  Bytes pixels = frameBefore();
  const Bytes stream = hexBytes("03 0A 0B 0C 85");
  const auto stop = stopOf([&] { decodeDeltaStream(stream, pixels.data()); });
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(stop->text(), LPA);
  EXPECT_EQ(pixels[2], 0x0C);
}

// The decoder against its reference form on streams of every op, at both parities of offset and count,
// with truncated ones and ones that pass the frame: the same pixels, the same result, the same
// stop (the reference form may have written more pixels before a stop; those are not compared).
TEST(DeltaDecoder, MatchesTheReferenceFormOnRandomStreams) {
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    Bytes stream;
    const int ops = 1 + static_cast<int>(random() % 60);
    for (int op = 0; op < ops; ++op) {
      const auto count = static_cast<std::uint32_t>(random() % 3 == 0 ? random() % 16384 : random() % 40);
      switch (random() % 6) {
        case 0:
          stream.insert(stream.end(), {0x00, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(random())});
          break;
        case 1:
          stream.push_back(static_cast<std::uint8_t>(1 + count % 127));
          for (std::uint32_t i = 0; i < 1 + count % 127; ++i) stream.push_back(static_cast<std::uint8_t>(random()));
          break;
        case 2: stream.push_back(static_cast<std::uint8_t>(0x81 + count % 127)); break;
        case 3:
          stream.insert(stream.end(),
                        {0x80, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>((count >> 8) & 0x7F)});
          break;
        case 4:
          stream.insert(stream.end(),
                        {0x80, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(0x80 | (count >> 8))});
          for (std::uint32_t i = 0; i < count; ++i) stream.push_back(static_cast<std::uint8_t>(random()));
          break;
        default:
          stream.insert(stream.end(),
                        {0x80, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(0xC0 | (count >> 8)),
                         static_cast<std::uint8_t>(random())});
          break;
      }
    }
    stream.insert(stream.end(), {0x80, 0x00, 0x00});
    // A third of the streams lose their end, some in the middle of an operation.
    if (round % 3 == 0) stream.resize(random() % stream.size());
    SCOPED_TRACE("round " + std::to_string(round));

    expectSameAsReference(stream);
  }
}

// Long streams of mostly short operations, the kind a changed picture gives, so that most of a
// stream goes through the decoder's loop for long stretches and its last bytes through the careful
// one: skips followed by dumps or runs, dumps and runs of every short count, now and then a long
// form. Some streams pass the frame's end or lose theirs at any byte. Pixels are compared after a
// stop at the frame's end too (both forms write every operation before the one that passes it).
TEST(DeltaDecoder, MatchesTheReferenceFormOnLongStreamsOfShortOperations) {
  std::mt19937 random(11);
  auto below = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  for (int round = 0; round < 300; ++round) {
    Bytes stream;
    std::size_t covered = 0;
    // Most rounds stay within the frame; the others go on past it.
    const std::size_t reach = round % 4 == 0 ? FRAME_BYTES + 200 : FRAME_BYTES - below(300);
    const std::uint32_t shortest = round % 2 == 0 ? 8 : 40;  // small operations, or a mix
    while (covered < reach && stream.size() < 60000) {
      const std::uint32_t count = below(3) == 0 ? below(128) : below(shortest);
      switch (below(16)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
          stream.push_back(static_cast<std::uint8_t>(0x81 + count % 127));
          covered += 1 + count % 127;
          break;
        case 5:
        case 6:
        case 7:
        case 8:
        case 9: {
          const std::uint32_t n = 1 + count % 127;
          stream.push_back(static_cast<std::uint8_t>(n));
          for (std::uint32_t i = 0; i < n; ++i) stream.push_back(static_cast<std::uint8_t>(random()));
          covered += n;
          break;
        }
        case 10:
        case 11:
        case 12: {
          const std::uint32_t n = below(5) == 0 ? below(256) : count;
          stream.insert(stream.end(), {0x00, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(random())});
          covered += n;
          break;
        }
        case 13:
          stream.insert(stream.end(),
                        {0x80, static_cast<std::uint8_t>(count + 1), static_cast<std::uint8_t>(below(2))});
          covered += count + 1 + (std::size_t{stream.back()} << 8);
          break;
        case 14: {
          const std::uint32_t n = below(300);
          stream.insert(stream.end(), {0x80, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(0x80 | (n >> 8))});
          for (std::uint32_t i = 0; i < n; ++i) stream.push_back(static_cast<std::uint8_t>(random()));
          covered += n;
          break;
        }
        default: {
          const std::uint32_t n = below(600);
          stream.insert(stream.end(), {0x80, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(0xC0 | (n >> 8)),
                                       static_cast<std::uint8_t>(random())});
          covered += n;
          break;
        }
      }
    }
    stream.insert(stream.end(), {0x80, 0x00, 0x00});
    if (round % 5 == 1) stream.resize(below(static_cast<std::uint32_t>(stream.size())));
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(stream.size()) + " bytes");

    expectSameAsReference(stream);
  }
}

}  // namespace
}  // namespace vx
