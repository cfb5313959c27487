// The row decoder's fast forms against its reference form on code streams shaped like real pictures:
// every row coded by itself (as the writer does), so that the wide form runs from row to row, and
// the ways such a stream can go wrong: a run over a row's end, a count of 0, the data ending inside
// a row, lines longer or shorter than the bitmap's, fewer rows than the bitmap. The pixels and the
// file reads must be the reference form's, in every form and with every stream buffer size
// (pcx_row_differential.h).
#include <gtest/gtest.h>

#include <algorithm>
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

// How the rows' codes are drawn.
struct Shape {
  const char* name;
  int runPercent;    // codes that are runs of 2 or more
  int highPercent;   // single pixels of 0xC0 or more (a count of 1 each)
  int longPercent;   // of the runs: 17 to 63 pixels (else 2 to 16)
  int zeroPercent;   // single pixels coded with a count of 0
  int crossPercent;  // rows whose last run is coded past the row's end
};

const Shape SHAPES[] = {
    {"detailed", 16, 1, 0, 0, 0}, {"noisy", 1, 25, 0, 0, 0},    {"flat", 60, 15, 35, 0, 0},
    {"mixed", 45, 10, 3, 0, 0},   {"zeros", 20, 20, 10, 30, 0}, {"crossing", 30, 10, 30, 0, 40},
    {"singles", 0, 0, 0, 0, 0},   {"long", 100, 0, 100, 0, 10},
};

// One row of `width` pixels as codes. With `cross`, the last code is a run that goes past the
// row's end by up to 20 pixels (the decoder clips it).
void appendRow(Bytes& codes, std::mt19937& random, const Shape& shape, std::int32_t width, bool cross) {
  std::int32_t x = 0;
  auto percent = [&random](int p) { return static_cast<int>(random() % 100) < p; };
  while (x < width) {
    const std::int32_t left = width - x;
    if (percent(shape.runPercent)) {
      std::int32_t length = percent(shape.longPercent) ? 17 + static_cast<std::int32_t>(random() % 47)
                                                       : 2 + static_cast<std::int32_t>(random() % 15);
      const bool last = length >= left;
      if (last && cross) length = std::min<std::int32_t>(63, left + 1 + static_cast<std::int32_t>(random() % 20));
      if (last && !cross) length = left;
      codes.push_back(static_cast<std::uint8_t>(0xC0 | length));
      codes.push_back(static_cast<std::uint8_t>(random()));
      x += length;
    } else if (percent(shape.zeroPercent)) {
      codes.push_back(0xC0);
      codes.push_back(static_cast<std::uint8_t>(random()));
      x += 1;
    } else if (percent(shape.highPercent)) {
      codes.push_back(0xC1);
      codes.push_back(static_cast<std::uint8_t>(0xC0 + random() % 64));
      x += 1;
    } else {
      codes.push_back(static_cast<std::uint8_t>(random() % 0xC0));
      x += 1;
    }
  }
}

Bytes rowCodes(std::mt19937& random, const Shape& shape, std::int16_t bytesPerLine, std::int16_t rows) {
  Bytes codes;
  for (std::int16_t y = 0; y < rows; ++y)
    appendRow(codes, random, shape, bytesPerLine, static_cast<int>(random() % 100) < shape.crossPercent);
  return codes;
}

Bytes pictureFile(const Bytes& codes, std::int16_t bytesPerLine, std::int16_t rows) {
  test::HeaderFields fields;
  fields.bytesPerLine = bytesPerLine;
  fields.ymax = static_cast<std::int16_t>(rows - 1);
  return test::concat({test::pcxHeader(fields), codes, test::pcxTrailer(test::lowTrailerColours())});
}

TEST(PcxRowDecoder, RowsCodedOneByOneMatchTheReferenceForm) {
  std::mt19937 random(5);
  for (const Shape& shape : SHAPES) {
    // As long as the bitmap's lines (the wide form's rows one after another), and not.
    for (std::int16_t bytesPerLine : {std::int16_t{320}, std::int16_t{319}, std::int16_t{322}, std::int16_t{40}}) {
      for (std::int16_t rows : {std::int16_t{200}, std::int16_t{3}, std::int16_t{260}}) {
        test::expectDecodersAgree(
            {std::string(shape.name) + " " + std::to_string(bytesPerLine) + "x" + std::to_string(rows),
             pictureFile(rowCodes(random, shape, bytesPerLine, rows), bytesPerLine, rows)});
      }
    }
  }
}

TEST(PcxRowDecoder, DataEndingAnywhereMatchesTheReferenceForm) {
  std::mt19937 random(9);
  for (const Shape& shape : SHAPES) {
    const Bytes codes = rowCodes(random, shape, 320, 200);
    // Cut inside a code pair, about a chunk's end and at random places.
    for (std::size_t cut : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, codes.size() / 3,
                            codes.size() / 2 + random() % 64, codes.size() - 1}) {
      test::expectDecodersAgree(
          {std::string(shape.name) + " cut at " + std::to_string(cut),
           pictureFile(Bytes(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(cut)), 320, 200)});
    }
  }
}

}  // namespace
}  // namespace vx
