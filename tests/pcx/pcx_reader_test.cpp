#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "pcx/pcx.h"
#include "picture_fixture.h"
#include "support/outcome.h"

namespace vx {
namespace {

using test::concat;
using test::HeaderFields;
using test::pcxHeader;
using test::pcxTrailer;
using test::PictureSetting;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t BEFORE = 0xEE;  // what the bitmap holds before a read

// A reader setting whose bitmap and palette hold known bytes, to show what a read changed.
struct ReadSetting : PictureSetting {
  ReadSetting() {
    std::fill(pixels.begin(), pixels.end(), BEFORE);
    palette.fill(0x77);
  }
  Status read(const Bytes& file, const char* name = "IN") {
    platform.putFile(std::string(name) + ".PCX", file);
    Status result = readPicture(platform, stream, name, bitmap, palette);
    expectNothingLeft();
    return result;
  }
  bool untouched() const {
    return std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p == BEFORE; }) &&
           std::all_of(palette.begin(), palette.end(), [](std::uint8_t b) { return b == 0x77; });
  }
};

Bytes picture(const HeaderFields& fields, const Bytes& rows) {
  return concat({pcxHeader(fields), rows, pcxTrailer(test::lowTrailerColours())});
}

// Pairs of count 1, so the rows are exact whatever the values.
Bytes rowsOf(int width, int height, std::uint8_t (*value)(int, int)) {
  Bytes codes;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      codes.push_back(0xC1);
      codes.push_back(value(x, y));
    }
  return codes;
}

std::uint8_t pattern(int x, int y) { return static_cast<std::uint8_t>(x * 3 + y * 7); }

TEST(PcxReader, ReadsBackWhatTheWriterWrote) {
  PictureSetting written;
  std::mt19937 random(5);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      written.pixel(x, y) = y % 4 == 1 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(0xC0 + x / 50);
  written.palette = test::distinctPalette();
  ASSERT_EQ(writePicture(written.platform, written.stream, "PICT0001", written.bitmap, written.palette), Status::Ok);

  for (std::uint64_t budget : {std::uint64_t{1} << 20, std::uint64_t{512 + 4096}, test::UNBUFFERED_BUDGET}) {
    ReadSetting s;
    s.platform.memoryBudget = budget;
    EXPECT_EQ(s.read(written.platform.contents("PICT0001.PCX")), Status::Ok) << budget;
    EXPECT_EQ(s.pixels, written.pixels) << budget;
    EXPECT_EQ(s.palette, written.palette) << budget;  // byte 3 of every entry becomes 0 too
  }
}

TEST(PcxReader, RefusesHeadersItCannotDecode) {
  struct Case {
    const char* what;
    void (*change)(HeaderFields&);
  };
  const Case cases[] = {
      {"1 bit per pixel", [](HeaderFields& f) { f.bitsPerPixel = 1; }},
      {"8 bits in 3 planes", [](HeaderFields& f) { f.planes = 3; }},
      {"version 0", [](HeaderFields& f) { f.version = 0; }},
      {"version 2", [](HeaderFields& f) { f.version = 2; }},
      {"version 3", [](HeaderFields& f) { f.version = 3; }},
      {"manufacturer", [](HeaderFields& f) { f.manufacturer = 0x0B; }},
      {"not run-length", [](HeaderFields& f) { f.encoding = 0; }},
  };
  for (const auto& c : cases) {
    HeaderFields fields;
    c.change(fields);
    ReadSetting s;
    EXPECT_EQ(s.read(picture(fields, rowsOf(320, 200, pattern))), Status::Failed) << c.what;
    EXPECT_TRUE(s.untouched()) << c.what;
  }
}

TEST(PcxReader, FilesThatCannotBeReadAtAll) {
  {
    ReadSetting s;
    EXPECT_EQ(readPicture(s.platform, s.stream, "NONE", s.bitmap, s.palette), Status::Failed);
    EXPECT_TRUE(s.untouched());
  }
  {
    ReadSetting s;
    s.platform.files["LOCK.PCX"].unreadable = true;
    EXPECT_EQ(readPicture(s.platform, s.stream, "LOCK", s.bitmap, s.palette), Status::Failed);
  }
  {
    ReadSetting s;  // shorter than the 68 bytes that are looked at
    Bytes file = pcxHeader({});
    file.resize(67);
    EXPECT_EQ(s.read(file), Status::Failed);
    EXPECT_TRUE(s.untouched());
  }
  {
    ReadSetting s;  // the header block cannot be had
    s.platform.failNext(FakePlatform::Call::Allocation, 3);
    EXPECT_EQ(s.read(picture({}, rowsOf(320, 200, pattern))), Status::Failed);
    EXPECT_TRUE(s.untouched());
  }
  {
    ReadSetting s;  // the seek to the first row fails
    s.platform.failNext(FakePlatform::Call::Seek, 1);
    EXPECT_EQ(s.read(picture({}, rowsOf(320, 200, pattern))), Status::Failed);
    EXPECT_TRUE(s.untouched());
  }
}

TEST(PcxReader, ReadOnlyPictureIsRead) {
  ReadSetting s;
  s.platform.putFile("RO.PCX", picture({}, rowsOf(320, 200, pattern)));
  s.platform.files["RO.PCX"].readOnly = true;
  EXPECT_EQ(readPicture(s.platform, s.stream, "RO", s.bitmap, s.palette), Status::Ok);
  EXPECT_EQ(s.pixel(319, 199), pattern(319, 199));
  s.expectNothingLeft();
}

TEST(PcxReader, LargerPictureIsClippedAtTheRightAndBottom) {
  ReadSetting s;
  HeaderFields fields;
  fields.xmax = 639;
  fields.ymax = 479;
  fields.bytesPerLine = 640;
  EXPECT_EQ(s.read(picture(fields, rowsOf(640, 480, pattern))), Status::Ok);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(s.pixel(x, y), pattern(x, y)) << x << "," << y;
}

TEST(PcxReader, SmallerPictureChangesOnlyItsCorner) {
  ReadSetting s;
  HeaderFields fields;
  fields.xmin = 10;  // the window only gives the size; the picture still lands at 0,0
  fields.ymin = 20;
  fields.xmax = 109;
  fields.ymax = 69;
  fields.bytesPerLine = 100;
  EXPECT_EQ(s.read(picture(fields, rowsOf(100, 50, pattern))), Status::Ok);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(s.pixel(x, y), x < 100 && y < 50 ? pattern(x, y) : BEFORE) << x << "," << y;
  EXPECT_EQ(s.palette[0], test::lowTrailerColours()[2]);  // blue of entry 0
}

TEST(PcxReader, NoRowsOrNoBytesPerLineDecodeNothing) {
  struct Case {
    const char* what;
    std::int16_t ymax, bytesPerLine;
  };
  for (const Case& c :
       {Case{"bytes per line 0", 199, 0}, Case{"negative bytes per line", 199, -320}, Case{"height 0", -1, 320}}) {
    HeaderFields fields;
    fields.ymax = c.ymax;
    fields.bytesPerLine = c.bytesPerLine;
    ReadSetting s;
    EXPECT_EQ(s.read(picture(fields, rowsOf(320, 200, pattern))), Status::Ok) << c.what;
    EXPECT_TRUE(std::all_of(s.pixels.begin(), s.pixels.end(), [](std::uint8_t p) { return p == BEFORE; })) << c.what;
    EXPECT_EQ(s.palette[2], test::lowTrailerColours()[0]) << c.what;
  }
}

TEST(PcxReader, TellsThePartOfTheBitmapThatTheRowsSet) {
  struct Case {
    const char* what;
    std::int16_t xmax, ymax, bytesPerLine;
    bool trailer;
    PictureArea area;
  };
  const Case cases[] = {
      {"whole", 319, 199, 320, true, {200, 320}},
      {"a corner", 99, 49, 100, true, {50, 100}},
      {"larger", 639, 479, 640, true, {200, 320}},
      {"negative height", 319, -10, 320, true, {200, 320}},
      {"no bytes per line", 319, 199, 0, true, {200, 0}},
      {"negative bytes per line", 319, 199, -320, true, {200, 0}},
      {"no trailer: no rows read", 319, 199, 320, false, {0, 0}},
  };
  for (const Case& c : cases) {
    HeaderFields fields;
    fields.xmax = c.xmax;
    fields.ymax = c.ymax;
    fields.bytesPerLine = c.bytesPerLine;
    ReadSetting s;
    s.platform.putFile("IN.PCX", c.trailer ? picture(fields, rowsOf(320, 200, pattern))
                                           : concat({pcxHeader(fields), rowsOf(320, 200, pattern)}));
    PictureArea area{7, 7};
    const Status read = readPicture(s.platform, s.stream, "IN", s.bitmap, s.palette, nullptr, &area);
    EXPECT_EQ(read, c.trailer ? Status::Ok : Status::NoPalette) << c.what;
    EXPECT_EQ(area.rows, c.area.rows) << c.what;
    EXPECT_EQ(area.columns, c.area.columns) << c.what;
  }
  // Nothing read, nothing set.
  ReadSetting s;
  PictureArea area{7, 7};
  EXPECT_EQ(readPicture(s.platform, s.stream, "MISSING", s.bitmap, s.palette, nullptr, &area), Status::Failed);
  EXPECT_EQ(area.rows + area.columns, 0);
}

TEST(PcxReader, NegativeHeightCountsAsTallerThanTheBitmap) {
  HeaderFields fields;
  fields.ymin = 0;
  fields.ymax = -10;
  ReadSetting s;
  EXPECT_EQ(s.read(picture(fields, rowsOf(320, 200, pattern))), Status::Ok);
  EXPECT_EQ(s.pixel(319, 199), pattern(319, 199));
}

TEST(PcxReader, RunsAreCutAtRowEndsAndCountZeroGivesOnePixel) {
  HeaderFields fields;
  fields.xmax = 3;
  fields.ymax = 2;
  fields.bytesPerLine = 4;
  // Row 0: a run of 6 nines, cut after 4. Row 1: fresh codes right after the run's value byte.
  // Row 2: 0xC0 0x07 is one pixel 7.
  const Bytes rows = {0xC6, 9, 1, 2, 0xC1, 0xC3, 4, 0xC0, 7, 0xC2, 8, 5};
  ReadSetting s;
  EXPECT_EQ(s.read(picture(fields, rows)), Status::Ok);
  EXPECT_EQ((Bytes{s.pixel(0, 0), s.pixel(1, 0), s.pixel(2, 0), s.pixel(3, 0), s.pixel(4, 0)}),
            (Bytes{9, 9, 9, 9, BEFORE}));
  EXPECT_EQ((Bytes{s.pixel(0, 1), s.pixel(1, 1), s.pixel(2, 1), s.pixel(3, 1)}), (Bytes{1, 2, 0xC3, 4}));
  EXPECT_EQ((Bytes{s.pixel(0, 2), s.pixel(1, 2), s.pixel(2, 2), s.pixel(3, 2)}), (Bytes{7, 8, 8, 5}));
}

TEST(PcxReader, PaletteTrailerIsFoundOnlyWhereItBelongs) {
  {
    ReadSetting s;  // 300 bytes: too short for a trailer
    Bytes file = pcxHeader({});
    file.resize(300, 0x11);
    EXPECT_EQ(s.read(file), Status::NoPalette);
    EXPECT_TRUE(s.untouched());
  }
  {
    ReadSetting s;  // nothing after the header
    EXPECT_EQ(s.read(pcxHeader({})), Status::NoPalette);
    EXPECT_TRUE(s.untouched());
  }
  {
    ReadSetting s;  // long enough, but the byte 769 from the end is not the marker
    Bytes file = concat({pcxHeader({}), rowsOf(320, 200, pattern), Bytes(769, 0x0C)});
    file[file.size() - 769] = 13;
    EXPECT_EQ(s.read(file), Status::NoPalette);
    EXPECT_TRUE(s.untouched());
  }
  {
    ReadSetting s;  // exactly header + trailer
    Bytes rgb(768);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(255 - i % 256);
    EXPECT_EQ(s.read(concat({pcxHeader({}), pcxTrailer(rgb)})), Status::Ok);
    for (std::size_t i = 0; i < 256; ++i) {
      ASSERT_EQ(s.palette[4 * i], rgb[3 * i + 2]);
      ASSERT_EQ(s.palette[4 * i + 1], rgb[3 * i + 1]);
      ASSERT_EQ(s.palette[4 * i + 2], rgb[3 * i]);
      ASSERT_EQ(s.palette[4 * i + 3], 0);
    }
  }
}

TEST(PcxReader, PaletteBytesCutShortOrAReadErrorFail) {
  // Reads: the header, then the trailer (the marker and the 768 colours in one). The trailer is
  // read from where the file's size puts it, so a trailer cut short is a read gone wrong, not the
  // end of the file.
  struct Case {
    const char* what;
    std::uint64_t read;
    bool error;  // else the read ends early
    Status result;
  } const cases[] = {
      {"trailer cut short", 2, false, Status::Failed},
      {"read error in the trailer", 2, true, Status::Failed},
  };
  for (const Case& c : cases) {
    ReadSetting s;
    s.platform.putFile("IN.PCX", picture({}, rowsOf(320, 200, pattern)));
    if (c.error)
      s.platform.failNext(FakePlatform::Call::Read, c.read);
    else
      s.platform.shortenNext(FakePlatform::Call::Read, c.read, 100);
    EXPECT_EQ(readPicture(s.platform, s.stream, "IN", s.bitmap, s.palette), c.result) << c.what;
    EXPECT_TRUE(std::all_of(s.palette.begin(), s.palette.end(), [](std::uint8_t b) { return b == 0x77; })) << c.what;
    EXPECT_EQ(s.pixel(100, 100), ok(c.result) ? pattern(100, 100) : BEFORE) << c.what;
    s.expectNothingLeft();
  }
}

TEST(PcxReader, APictureThatFitsTheBufferIsOneReadAndShortOrFailedReadsAreNoEnd) {
  // A small picture (rows of runs, 2400 bytes) fits the stream's buffer: one read brings header,
  // rows and trailer. A large one (64000 single pixels) takes one read of the buffer's size, one
  // of the trailer, and refills. A first read that brings fewer bytes than asked is no end of the
  // file: the rest comes by the trailer's own read and the rows' refills, and the picture is the
  // same. An error of the first read, fewer than the kept header bytes, or a file longer than its
  // open could give the size of, fails the picture.
  Bytes runs;
  for (int y = 0; y < 200; ++y) {
    const auto value = static_cast<std::uint8_t>(y % 0xC0);
    for (int run = 0; run < 5; ++run) runs.insert(runs.end(), {0xFF, value});
    runs.insert(runs.end(), {0xC5, value});
  }
  const Bytes small = picture({}, runs);
  const Bytes large = picture({}, rowsOf(320, 200, pattern));
  const Bytes colours = test::lowTrailerColours();
  struct Case {
    const char* what;
    const Bytes& file;
    std::uint64_t budget;
    std::optional<std::uint16_t> shortFirstRead;
    bool firstReadFails;
    bool sizeUnknown;
    Status result;
    std::optional<std::uint64_t> reads;  // when a count is fixed
  } const cases[] = {
      {"small", small, std::uint64_t{1} << 20, std::nullopt, false, false, Status::Ok, 1},
      {"small, a buffer smaller than the picture", small, 512 + 4096, std::nullopt, false, false, Status::Ok, {}},
      {"small, unbuffered", small, test::UNBUFFERED_BUDGET, std::nullopt, false, false, Status::Ok, {}},
      {"small, first read short within the header", small, std::uint64_t{1} << 20, 100, false, false, Status::Ok, {}},
      {"small, first read short within the rows", small, std::uint64_t{1} << 20, 1000, false, false, Status::Ok, {}},
      {"small, first read short of the kept header", small, std::uint64_t{1} << 20, 67, false, false, Status::Failed,
       1},
      {"small, first read fails", small, std::uint64_t{1} << 20, std::nullopt, true, false, Status::Failed, 1},
      {"small, size unknown", small, std::uint64_t{1} << 20, std::nullopt, false, true, Status::Failed, 0},
      {"large", large, std::uint64_t{1} << 20, std::nullopt, false, false, Status::Ok, {}},
      {"large, first read short", large, std::uint64_t{1} << 20, 5000, false, false, Status::Ok, {}},
      {"large, unbuffered", large, test::UNBUFFERED_BUDGET, std::nullopt, false, false, Status::Ok, {}},
  };
  for (const Case& c : cases) {
    ReadSetting s;
    s.platform.memoryBudget = c.budget;
    const std::uint64_t before = s.platform.callCount(FakePlatform::Call::Read);
    if (c.shortFirstRead) s.platform.shortenNext(FakePlatform::Call::Read, 1, *c.shortFirstRead);
    if (c.firstReadFails) s.platform.failNext(FakePlatform::Call::Read);
    if (c.sizeUnknown) s.platform.files["IN.PCX"].beyondPositions = true;
    EXPECT_EQ(s.read(c.file), c.result) << c.what;
    if (c.reads) {
      EXPECT_EQ(s.platform.callCount(FakePlatform::Call::Read) - before, *c.reads) << c.what;
    }
    if (!ok(c.result)) {
      EXPECT_TRUE(s.untouched()) << c.what;
      continue;
    }
    if (&c.file == &small) {
      for (int y = 0; y < 200; ++y) ASSERT_EQ(s.pixel(319, y), y % 0xC0) << c.what << " row " << y;
      EXPECT_EQ(s.pixel(0, 199), 199 % 0xC0) << c.what;
    } else {
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) ASSERT_EQ(s.pixel(x, y), pattern(x, y)) << c.what << " at " << x << ", " << y;
    }
    EXPECT_EQ(s.palette[0], colours[2]) << c.what;
    EXPECT_EQ(s.palette[4 * 255 + 2], colours[3 * 255]) << c.what;
  }
}

TEST(PcxReader, ShortRowDataReadsOnIntoTheTrailerThenZeros) {
  const Bytes few = {0xC3, 0x40, 0x41, 0x42};
  const Bytes trailer = pcxTrailer(test::lowTrailerColours());
  for (std::uint64_t budget : {std::uint64_t{1} << 20, std::uint64_t{512 + 4096}, test::UNBUFFERED_BUDGET}) {
    ReadSetting s;
    s.platform.memoryBudget = budget;
    EXPECT_EQ(s.read(concat({pcxHeader({}), few, trailer})), Status::Ok);
    // The trailer's bytes are all below 0xC0, so each one is a pixel.
    Bytes expected = {0x40, 0x40, 0x40, 0x41, 0x42};
    expected.insert(expected.end(), trailer.begin(), trailer.end());
    expected.resize(FRAME_BYTES, 0);
    EXPECT_EQ(s.pixels, expected) << budget;
    EXPECT_EQ(s.palette[2], trailer[1]) << budget;
  }
}

TEST(PcxReader, ReadErrorInTheRowsFailsThePicture) {
  // Unlike the end of the file (the rows then decode as zeros), an I/O error says nothing of the
  // pixels that were not read. Reads: header, marker, colours, then the refills of the rows.
  for (std::uint64_t budget : {std::uint64_t{1} << 20, test::UNBUFFERED_BUDGET}) {
    for (std::uint64_t refill : {std::uint64_t{1}, std::uint64_t{2}}) {
      ReadSetting s;
      s.platform.memoryBudget = budget;
      s.platform.putFile("IN.PCX", picture({}, rowsOf(320, 200, pattern)));
      s.platform.failNext(FakePlatform::Call::Read, 3 + refill);
      EXPECT_EQ(readPicture(s.platform, s.stream, "IN", s.bitmap, s.palette), Status::Failed)
          << budget << " " << refill;
      s.expectNothingLeft();
      // The next picture is read as if nothing had happened.
      EXPECT_EQ(s.read(picture({}, rowsOf(320, 200, pattern)), "NEXT"), Status::Ok) << budget << " " << refill;
    }
  }
}

TEST(PcxReader, OddWidthRowsKeepTheirPaddingByte) {
  // Bytes per line, not the window's width, is the length of a row.
  HeaderFields fields;
  fields.xmax = 100;  // 101 pixels
  fields.ymax = 1;
  fields.bytesPerLine = 102;
  ReadSetting s;
  EXPECT_EQ(s.read(picture(fields, rowsOf(102, 2, pattern))), Status::Ok);
  EXPECT_EQ(s.pixel(101, 0), pattern(101, 0));
  EXPECT_EQ(s.pixel(102, 0), BEFORE);
  EXPECT_EQ(s.pixel(0, 1), pattern(0, 1));
}

}  // namespace
}  // namespace vx
