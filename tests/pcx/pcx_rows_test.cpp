// The row encoder and decoder against plain one-byte-at-a-time forms of the same algorithms, on
// rows and code streams of every kind and with small buffers, so that buffer ends fall inside
// code pairs and runs: the file contents, the pixels and the file calls must all be the same.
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

void plainEncode(BufferedStream& stream, FileHandle handle, const std::uint8_t* row, std::size_t count) {
  std::size_t x = 0;
  while (x < count) {
    std::uint8_t value = row[x++];
    std::uint8_t run = 1;
    while (x < count && run < 63 && row[x] == value) {
      ++x;
      ++run;
    }
    if (run > 1 || value >= 0xC0) {
      std::uint8_t code = static_cast<std::uint8_t>(0xC0 + run);
      ASSERT_EQ(stream.streamWrite(handle, &code, 1), 1);
    }
    ASSERT_EQ(stream.streamWrite(handle, &value, 1), 1);
  }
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
      for (std::size_t y = 0; y < rows; ++y) plainEncode(plain.stream, plainFile, pixels.data() + y * width, width);
      ASSERT_EQ(plain.stream.streamClose(plainFile), Status::Ok);

      EXPECT_EQ(fast.platform.contents("F"), plain.platform.contents("F")) << budget << " " << width;
      EXPECT_EQ(fast.platform.writeCalls, plain.platform.writeCalls) << budget << " " << width;
    }
  }
}

// The reader's rows in their plain form: one decoded byte at a time, a run cut at each row end,
// zeros once the data ends, only the first `kept` bytes of a row stored.
Bytes plainDecode(const Bytes& data, std::int32_t bytesPerLine, std::int32_t rows, std::int32_t kept) {
  Bytes pixels(FRAME_BYTES, 0xEE);
  std::size_t at = 0;
  for (std::int32_t y = 0; y < rows; ++y) {
    std::int32_t remaining = 0;
    std::uint8_t value = 0;
    for (std::int32_t x = 0; x < bytesPerLine; ++x) {
      if (remaining > 0) {
        --remaining;
      } else if (at >= data.size()) {
        remaining = 32767;
        value = 0;
      } else {
        std::uint8_t code = data[at++];
        remaining = 0;
        if (code >= 0xC0) {
          remaining = (code & 0x3F) - 1;
          if (at >= data.size()) {
            remaining = 32767;
            code = 0;
          } else {
            code = data[at++];
          }
        }
        value = code;
      }
      if (x < kept) pixels[static_cast<std::size_t>(y * FRAME_WIDTH + x)] = value;
    }
  }
  return pixels;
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
      Bytes rowData(file.begin() + 128, file.end());

      PictureSetting s;
      std::fill(s.pixels.begin(), s.pixels.end(), 0xEE);
      s.platform.memoryBudget = budget;
      s.platform.putFile("IN.PCX", file);
      ASSERT_EQ(readPicture(s.platform, s.stream, "IN", s.bitmap, s.palette), Status::Ok);
      const std::int32_t kept = std::min<std::int32_t>(320, bytesPerLine);
      EXPECT_EQ(s.pixels, plainDecode(rowData, bytesPerLine, 200, kept)) << budget << " " << bytesPerLine;
    }
  }
}

}  // namespace
}  // namespace vx
