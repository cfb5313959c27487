// The row encoder and decoder against their plain forms (encodePcxRowPlain, readPcxRowsPlain), on
// rows and code streams of every kind and with small buffers, so that buffer ends fall inside
// code pairs, runs and stretches of single pixels: the file contents, the pixels and the file
// calls must all be the same.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pcx/pcx.h"
#include "picture_fixture.h"

namespace vx {
namespace {

using test::PictureSetting;
using Bytes = std::vector<std::uint8_t>;

// Rows with runs of every length from 1 to 200, values on both sides of 0xC0, and noise.
Bytes randomRows(std::mt19937& random, std::size_t rows, std::size_t width) {
  Bytes pixels;
  while (pixels.size() < rows * width) {
    std::uint8_t value = static_cast<std::uint8_t>(random() % 2 ? 0xBE + random() % 4 : random());
    std::size_t length = random() % 4 == 0 ? 1 + random() % 200 : 1 + random() % 3;
    pixels.insert(pixels.end(), length, value);
  }
  pixels.resize(rows * width);
  return pixels;
}

TEST(PcxRows, EncoderMatchesOneByteWrites) {
  std::mt19937 random(11);
  for (std::uint64_t budget : {std::uint64_t{1} << 20, std::uint64_t{512 + 4096}, std::uint64_t{1024 + 4096},
                               test::UNBUFFERED_BUDGET}) {
    for (std::size_t width : {std::size_t{320}, std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{65},
                              std::size_t{129}, std::size_t{1000}}) {
      const std::size_t rows = 40;
      Bytes pixels = randomRows(random, rows, width);

      PictureSetting fast;
      fast.platform.memoryBudget = budget;
      FileHandle fastFile = fast.platform.fileCreate("F");
      fast.stream.streamOpen(true);
      PcxCodec codec(fast.platform, fast.stream);
      for (std::size_t y = 0; y < rows; ++y)
        ASSERT_EQ(codec.encodePcxRow(pixels.data() + y * width, static_cast<std::uint16_t>(width), fastFile), 0);
      ASSERT_EQ(fast.stream.streamClose(fastFile), Status::Ok);

      PictureSetting plain;
      plain.platform.memoryBudget = budget;
      FileHandle plainFile = plain.platform.fileCreate("F");
      plain.stream.streamOpen(true);
      PcxCodec plainCodec(plain.platform, plain.stream);
      for (std::size_t y = 0; y < rows; ++y)
        ASSERT_EQ(plainCodec.encodePcxRowPlain(pixels.data() + y * width, static_cast<std::uint16_t>(width), plainFile), 0);
      ASSERT_EQ(plain.stream.streamClose(plainFile), Status::Ok);

      EXPECT_EQ(fast.platform.contents("F"), plain.platform.contents("F")) << budget << " " << width;
      EXPECT_EQ(fast.platform.writeCalls, plain.platform.writeCalls) << budget << " " << width;
    }
  }
}

TEST(PcxRows, DecoderMatchesOneByteReads) {
  std::mt19937 random(12);
  for (std::uint64_t budget : {std::uint64_t{1} << 20, std::uint64_t{512 + 4096}, test::UNBUFFERED_BUDGET}) {
    for (std::int16_t bytesPerLine : {std::int16_t{320}, std::int16_t{1}, std::int16_t{17}, std::int16_t{333},
                                      std::int16_t{700}}) {
      // Random codes, with many count bytes (0xC0 among them) and a truncated end.
      Bytes codes;
      // Short enough, half of the time, for the data to end inside the picture.
      const std::size_t size = random() % 2 ? 100 + random() % 5000 : 40000 + random() % 40000;
      while (codes.size() < size) {
        std::uint32_t kind = random() % 4;
        if (kind == 0) codes.push_back(static_cast<std::uint8_t>(0xC0 + random() % 64));
        codes.push_back(static_cast<std::uint8_t>(random()));
      }
      test::HeaderFields fields;
      fields.bytesPerLine = bytesPerLine;
      Bytes file = test::concat({test::pcxHeader(fields), codes, test::pcxTrailer(test::lowTrailerColours())});

      PictureSetting s;
      std::fill(s.pixels.begin(), s.pixels.end(), 0xEE);
      s.platform.memoryBudget = budget;
      s.platform.putFile("IN.PCX", file);
      ASSERT_EQ(readPicture(s.platform, s.stream, "IN", s.bitmap, s.palette), Status::Ok);
      // The same file through the plain form of the rows, with the same file calls.
      PictureSetting plain;
      std::fill(plain.pixels.begin(), plain.pixels.end(), 0xEE);
      plain.platform.memoryBudget = budget;
      plain.platform.putFile("IN.PCX", file);
      const FileHandle handle = plain.platform.fileOpen("IN.PCX", Access::ReadOnly);
      plain.stream.streamOpen(false);
      {
        PcxCodec codec(plain.platform, plain.stream);
        PictureInfo info;
        ASSERT_TRUE(ok(codec.readPcxHeader(handle, plain.palette, info)));
        codec.readPcxRowsPlain(handle, plain.bitmap, info);
      }
      static_cast<void>(plain.platform.fileClose(handle));
      EXPECT_EQ(s.pixels, plain.pixels) << budget << " " << bytesPerLine;
      EXPECT_EQ(s.platform.readCalls, plain.platform.readCalls) << budget << " " << bytesPerLine;
    }
  }
}

}  // namespace
}  // namespace vx
