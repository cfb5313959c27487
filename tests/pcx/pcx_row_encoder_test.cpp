// The row encoder's block forms against the reference form on the rows that reach their edges: runs
// that start and end at every lane of a block and cross one, two or many blocks (up to and past
// the 63-pixel codes), blocks of single pixels with values on both sides of 0xC0, rows a little
// shorter and longer than a block, the buffer's end inside a long run's codes, and a failed
// write. The file contents, the write calls and the result must all be the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pcx/pcx.h"
#include "pcx_row_differential.h"
#include "picture_fixture.h"

namespace vx {
namespace {

using test::PictureSetting;
using Bytes = std::vector<std::uint8_t>;

void expectSame(const Bytes& pixels, std::size_t width, std::uint64_t budget, std::size_t lead, const char* what) {
  test::expectEncodersAgree(pixels, width, budget, lead, what);
}

constexpr std::uint64_t BIG_BUFFER = std::uint64_t{1} << 20;
constexpr std::uint64_t SMALL_BUFFER = 512 + 4096;

// Single pixels that differ from their neighbours: i * 37 keeps below 0xC0 for the low values.
std::uint8_t singleAt(std::size_t i, bool high) {
  const auto value = static_cast<std::uint8_t>((i * 37) % 0xBF);
  return high ? static_cast<std::uint8_t>(0xC0 | (i % 64)) : value;
}

// One run of every length from 1 to 200 starting at every offset from 0 to 40 of a 320-pixel row
// of single pixels: it starts and ends at every lane, fills blocks, and needs up to four codes.
TEST(PcxRowEncoder, RunAtEveryPlaceAndLength) {
  test::forEachInstructionSet([] {
    for (const std::uint8_t value : {std::uint8_t{0x11}, std::uint8_t{0xC0}, std::uint8_t{0xFF}}) {
      Bytes pixels;
      const std::size_t width = 320;
      for (std::size_t length = 1; length <= 200; ++length) {
        for (std::size_t start = 0; start <= 40; start += length < 70 ? 1 : 3) {
          Bytes row(width);
          for (std::size_t i = 0; i < width; ++i) row[i] = singleAt(i, i % 5 == 0);
          for (std::size_t i = start; i < start + length && i < width; ++i) row[i] = value;
          pixels.insert(pixels.end(), row.begin(), row.end());
        }
      }
      expectSame(pixels, width, BIG_BUFFER, 0, "one run");
    }
  });
}

// Rows of runs whose lengths cluster at the block and code sizes, and rows of one value, at
// widths around the blocks (a row shorter than a block, a last block short of full).
TEST(PcxRowEncoder, RunsAroundBlockAndCodeSizes) {
  test::forEachInstructionSet([] {
    std::mt19937 random(21);
    const std::size_t lengths[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 62, 63, 64, 65, 125, 126, 127, 189, 190, 600};
    const std::size_t widths[] = {1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 96, 320, 321, 335, 1000, 4000};
    for (const std::size_t width : widths) {
      Bytes pixels;
      std::uint8_t value = 0;
      while (pixels.size() < 24 * width) {
        const std::size_t length = lengths[random() % std::size(lengths)];
        value = static_cast<std::uint8_t>(value + 1 + random() % 254);
        if (random() % 3 == 0) value = static_cast<std::uint8_t>(value | 0xC0);
        pixels.insert(pixels.end(), length, value);
      }
      pixels.resize(24 * width);
      // Some rows of one value only.
      for (std::size_t i = 0; i < width; ++i) pixels[5 * width + i] = 0x42;
      for (std::size_t i = 0; i < width; ++i) pixels[6 * width + i] = 0xE0;
      expectSame(pixels, width, BIG_BUFFER, 0, "runs");
      expectSame(pixels, width, SMALL_BUFFER, 7, "runs, small buffer");
      expectSame(pixels, width, test::UNBUFFERED_BUDGET, 0, "runs, unbuffered");
    }
  });
}

// Blocks of single pixels with one, several or all of them 0xC0 or more (each then needs a count
// byte), at every lane, and with the edge values 0xBF, 0xC0 and 0xFF.
TEST(PcxRowEncoder, SinglePixelsOnBothSidesOfC0) {
  test::forEachInstructionSet([] {
    std::mt19937 random(22);
    const std::size_t width = 320;
    Bytes pixels;
    for (std::size_t lane = 0; lane < 64; ++lane) {
      Bytes row(width);
      for (std::size_t i = 0; i < width; ++i) row[i] = singleAt(i, false);
      for (std::size_t i = lane; i < width; i += 64) row[i] = i % 3 == 0 ? 0xC0 : i % 3 == 1 ? 0xFF : 0xC7;
      pixels.insert(pixels.end(), row.begin(), row.end());
    }
    for (int r = 0; r < 40; ++r) {
      for (std::size_t i = 0; i < width; ++i) {
        const std::uint8_t edges[] = {0xBF, 0xC0, 0xFF, 0x00};
        std::uint8_t v = random() % 2 ? edges[random() % 4] : static_cast<std::uint8_t>(random());
        if (!pixels.empty() && (i % width) != 0 && pixels.back() == v) v = static_cast<std::uint8_t>(v ^ 1);
        pixels.push_back(v);
      }
    }
    expectSame(pixels, width, BIG_BUFFER, 0, "singles");
    for (std::size_t lead = 0; lead < 40; lead += 3)
      expectSame(pixels, width, SMALL_BUFFER, lead, "singles, small buffer");
  });
}

// Detailed rows (values below 0xC0, pairs and triples among single pixels: the blocks coded by
// putting count bytes in place of pixels), each with one run of 2 to 65 pixels ending at every
// lane of a middle and of the last block: a run from an earlier block that ends at lane 0 has its
// count byte before the block's codes, one of 63 or more needs a code of its own first. The run's
// value is below 0xC0, 0xC0 or more, or 0 (the value the last block's missing neighbour reads as).
TEST(PcxRowEncoder, DetailedRowsWithARunEndingAtEveryLane) {
  test::forEachInstructionSet([] {
    std::mt19937 random(24);
    for (const std::size_t width : {std::size_t{96}, std::size_t{320}}) {
      Bytes background(width);
      for (std::size_t i = 0; i < width; ++i) {
        background[i] = static_cast<std::uint8_t>(1 + (i * 37) % 0xBE);
        if (i > 0 && random() % 4 == 0) background[i] = background[i - 1];
      }
      Bytes pixels;
      for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x5A}, std::uint8_t{0xD3}}) {
        for (const std::size_t length : {2u, 3u, 4u, 31u, 32u, 33u, 62u, 63u, 64u, 65u}) {
          for (std::size_t last = width - 64; last < width; ++last) {
            if (length > last + 1) continue;
            Bytes row = background;
            for (std::size_t i = last + 1 - length; i <= last; ++i) row[i] = value;
            pixels.insert(pixels.end(), row.begin(), row.end());
          }
        }
      }
      expectSame(pixels, width, BIG_BUFFER, 0, "detailed rows");
      for (std::size_t lead = 0; lead < 40; lead += 7)
        expectSame(pixels, width, SMALL_BUFFER, lead, "detailed rows, small buffer");
    }
  });
}

// The 512-byte buffer ends inside the codes of runs of thousands of pixels (many 63-pixel codes
// at once) and inside blocks of counted single pixels, at every offset.
TEST(PcxRowEncoder, BufferEndsInsideLongRuns) {
  test::forEachInstructionSet([] {
    const std::size_t width = 4000;
    Bytes pixels;
    for (std::size_t r = 0; r < 3; ++r) {
      std::size_t i = 0;
      for (const std::size_t length : {std::size_t{1500}, std::size_t{40}, std::size_t{1}, std::size_t{2000}}) {
        for (std::size_t k = 0; k < length; ++k) pixels.push_back(static_cast<std::uint8_t>(0xC0 + r + i));
        ++i;
      }
      while (pixels.size() % width != 0) pixels.push_back(singleAt(pixels.size(), pixels.size() % 2 == 0));
    }
    for (std::size_t lead = 0; lead < 70; ++lead) expectSame(pixels, width, SMALL_BUFFER, lead, "long runs");
  });
}

// A write that fails stops both forms at the same call with the same bytes in the file.
TEST(PcxRowEncoder, FailedWriteStopsAtTheSameCall) {
  test::forEachInstructionSet([] {
    std::mt19937 random(23);
    const std::size_t width = 320;
    Bytes pixels;
    while (pixels.size() < 30 * width) {
      const auto value = static_cast<std::uint8_t>(random());
      pixels.insert(pixels.end(), random() % 4 == 0 ? 1 + random() % 90 : 1, value);
    }
    pixels.resize(30 * width);
    for (const std::uint64_t budget : {SMALL_BUFFER, test::UNBUFFERED_BUDGET}) {
      const std::uint64_t calls = test::encodeRowsBy(true, pixels, width, budget).writeCalls;
      ASSERT_GT(calls, 2u);
      for (const std::uint64_t failing : {std::uint64_t{1}, std::uint64_t{2}, calls / 2, calls - 1}) {
        const test::EncodedRows fast = test::encodeRowsBy(false, pixels, width, budget, 0, failing);
        const test::EncodedRows reference = test::encodeRowsBy(true, pixels, width, budget, 0, failing);
        EXPECT_FALSE(fast.allOk) << budget << " " << failing;
        EXPECT_FALSE(reference.allOk) << budget << " " << failing;
        EXPECT_EQ(fast.file, reference.file) << budget << " " << failing;
        EXPECT_EQ(fast.writeCalls, reference.writeCalls) << budget << " " << failing;
      }
    }
  });
}

}  // namespace
}  // namespace vx
