// The row encoder and decoder against their reference forms (encodePcxRowReference, readPcxRowsReference), on
// rows and code streams of every kind and with small buffers, so that buffer ends fall inside
// code pairs, runs and stretches of single pixels: the file contents, the pixels and the file
// calls must all be the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "pcx_row_differential.h"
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

// Rows that reach each case of the encoder's windows: stretches of single pixels below 0xC0 and
// mixed with values of 0xC0 and more, runs around 16 and around 63 (one code, two codes), runs of
// two to four between singles, and the row's last pixels in a short window.
Bytes windowRows(std::mt19937& random, std::size_t rows, std::size_t width) {
  Bytes pixels;
  while (pixels.size() < rows * width) {
    const auto kind = random() % 6;
    const std::size_t stretch = 1 + random() % 40;
    for (std::size_t i = 0; i < stretch; ++i) {
      std::uint8_t value = static_cast<std::uint8_t>(i * 37 + random() % 3);
      if (kind == 1) value = static_cast<std::uint8_t>(value | 0xC0);
      if (kind == 2 && random() % 3 == 0) value = static_cast<std::uint8_t>(0xC0 + random() % 64);
      std::size_t length = 1;
      if (kind == 3) length = 2 + random() % 3;
      if (kind == 4) length = 14 + random() % 5;
      if (kind == 5) length = 61 + random() % 70;
      if (!pixels.empty() && pixels.back() == value) ++value;
      pixels.insert(pixels.end(), length, value);
    }
  }
  pixels.resize(rows * width);
  return pixels;
}

TEST(PcxRows, EncoderMatchesOneByteWrites) {
  test::forEachInstructionSet([] {
    std::mt19937 random(11);
    for (std::uint64_t budget :
         {std::uint64_t{1} << 20, std::uint64_t{512 + 4096}, std::uint64_t{1024 + 4096}, test::UNBUFFERED_BUDGET}) {
      for (std::size_t width : {std::size_t{320}, std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{65},
                                std::size_t{129}, std::size_t{1000}, std::size_t{5000}}) {
        for (int generator = 0; generator < 2; ++generator) {
          const std::size_t rows = 40;
          const Bytes pixels = generator == 0 ? randomRows(random, rows, width) : windowRows(random, rows, width);
          test::expectEncodersAgree(pixels, width, budget, 0, "generator " + std::to_string(generator));
        }
      }
    }
  });
}

// The 512-byte buffer ends at every offset of a code and of a window.
TEST(PcxRows, EncoderMatchesAtEveryBufferEnd) {
  test::forEachInstructionSet([] {
    std::mt19937 random(13);
    for (std::size_t width : {std::size_t{320}, std::size_t{333}, std::size_t{17}}) {
      const Bytes pixels = windowRows(random, 6, width);
      for (std::size_t lead = 0; lead < 64; ++lead) {
        test::expectEncodersAgree(pixels, width, 512 + 4096, lead, "window rows");
      }
    }
  });
}

TEST(PcxRows, DecoderMatchesOneByteReads) {
  std::mt19937 random(12);
  for (std::uint64_t budget : {std::uint64_t{1} << 20, std::uint64_t{512 + 4096}, test::UNBUFFERED_BUDGET}) {
    // Narrower than the bitmap too: the pixels past the picture's rows keep the bitmap's bytes.
    for (std::int16_t bytesPerLine : {std::int16_t{320}, std::int16_t{1}, std::int16_t{17}, std::int16_t{333},
                                      std::int16_t{700}, std::int16_t{200}, std::int16_t{291}}) {
      // Counts of any size, or (for the shuffle form's blocks) mostly counts of 0 and 1 with values
      // of 0xC0 and more, and now and then a longer one.
      for (bool singles : {false, true}) {
        // Random codes, with many count bytes (0xC0 among them) and a truncated end.
        Bytes codes;
        // Short enough, half of the time, for the data to end inside the picture.
        const std::size_t size = random() % 2 ? 100 + random() % 5000 : 40000 + random() % 40000;
        while (codes.size() < size) {
          std::uint32_t kind = random() % 4;
          if (kind == 0 && !singles) codes.push_back(static_cast<std::uint8_t>(0xC0 + random() % 64));
          if (kind == 0 && singles) {
            codes.push_back(static_cast<std::uint8_t>(random() % 30 == 0 ? 0xC2 + random() % 62 : 0xC0 + random() % 2));
            codes.push_back(static_cast<std::uint8_t>(0xC0 + random() % 64));
            continue;
          }
          codes.push_back(static_cast<std::uint8_t>(singles ? random() % 0xC0 : random()));
        }
        test::HeaderFields fields;
        fields.bytesPerLine = bytesPerLine;
        // The fast side reads it as a whole picture (readPicture), which must succeed; the
        // reference reads the header and then the rows, with the same file calls.
        test::expectDecodersAgree(
            {std::string(singles ? "singles" : "any counts") + ", " + std::to_string(bytesPerLine) + " bytes a line",
             test::concat({test::pcxHeader(fields), codes, test::pcxTrailer(test::lowTrailerColours())}),
             {budget},
             true});
      }
    }
  }
}

}  // namespace
}  // namespace vx
