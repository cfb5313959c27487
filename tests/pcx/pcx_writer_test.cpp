/*
 * Checks the PCX writer byte by byte on the fake platform: the codes of single rows, the header,
 * the palette at the end of the file, and what stays on the disk when a picture fails. Single rows
 * go through encodePcxRow on an opened stream, whole pictures through writePicture, and the bytes
 * are then read back from the platform's files. PictureSetting holds the platform, stream, bitmap
 * and palette of one run, so tests that compare two runs build two of them and fill both from the
 * same seed. Failures are set up on the platform before the write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <vector>

#include "pcx/pcx.h"
#include "picture_fixture.h"

namespace vx {
namespace {

using test::PictureSetting;

using Bytes = std::vector<std::uint8_t>;

// Codes one row into a file of its own and returns the file's bytes. The stream is closed before
// the contents are read, because codes may still wait in its buffer until then.
Bytes encodeRow(const Bytes& row) {
  PictureSetting s;
  FileHandle handle = s.platform.fileCreate("ROW");
  s.stream.streamOpen(true);
  PcxCodec codec(s.platform, s.stream);
  EXPECT_EQ(codec.encodePcxRow(row.data(), static_cast<std::uint16_t>(row.size()), handle), Status::Ok);
  EXPECT_EQ(s.stream.streamClose(handle), Status::Ok);
  return s.platform.contents("ROW");
}

Bytes repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

struct RowCase {
  const char* what;
  Bytes row;
  Bytes codes;
};

// A count byte is 0xC0 plus the run length, so 63 (0xFF) is the longest run one code can hold. In
// 64 pixels of 0x20 the one left over is written as itself, but with 0xD0 it needs C1 in front,
// since a bare byte of 0xC0 or more would be read as a count. 0xBF is the highest value that can
// stand alone.
TEST(PcxWriter, RowEncodingUsesGreedyRunsOfAtMost63) {
  const RowCase cases[] = {
      {"64 of 0x20", repeat(64, 0x20), {0xFF, 0x20, 0x20}},
      {"64 of 0xD0", repeat(64, 0xD0), {0xFF, 0xD0, 0xC1, 0xD0}},
      {"63 of 0xFF", repeat(63, 0xFF), {0xFF, 0xFF}},
      {"126 of 5", repeat(126, 5), {0xFF, 5, 0xFF, 5}},
      {"single 0xC0", {0xC0}, {0xC1, 0xC0}},
      {"single 0xBF", {0xBF}, {0xBF}},
      {"two 0x10", {0x10, 0x10}, {0xC2, 0x10}},
      {"mixed", {1, 2, 2, 0xC5, 3, 3, 3}, {1, 0xC2, 2, 0xC1, 0xC5, 0xC3, 3}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeRow(c.row), c.codes) << c.what;
}

// The size is 128 header bytes, 200 rows of 12 bytes and 769 bytes of palette trailer: 128 + 2400
// + 769 = 3297.
TEST(PcxWriter, AllZeroPictureIs3297Bytes) {
  PictureSetting s;
  s.palette = test::distinctPalette();
  ASSERT_EQ(writePicture(s.platform, s.stream, "PICT0001", s.bitmap, s.palette), Status::Ok);
  const Bytes& file = s.platform.contents("PICT0001.PCX");
  ASSERT_EQ(file.size(), 3297u);
  // 320 zero pixels are five runs of 63 (315 pixels) and one of 5, hence C5 at the end.
  const Bytes rowCodes = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xC5, 0};
  for (std::size_t y = 0; y < 200; ++y)
    ASSERT_TRUE(std::equal(rowCodes.begin(), rowCodes.end(), file.begin() + 128 + 12 * static_cast<long>(y))) << y;
  // The trailer is a marker byte of 12 and then 256 colours of three bytes each.
  EXPECT_EQ(file[3297 - 769], 12);
  s.expectNothingLeft();
  EXPECT_EQ(s.platform.files.size(), 1u);
}

TEST(PcxWriter, HeaderBytesAndPaletteOrder) {
  PictureSetting s;
  s.palette = test::distinctPalette();
  // Entry 3 gets three different values, so a swap of red and blue shows up in the literal checks
  // below, which don't repeat the index arithmetic of the loops.
  s.palette[4 * 3] = 0x10;  // blue
  s.palette[4 * 3 + 1] = 0x20;
  s.palette[4 * 3 + 2] = 0x30;
  ASSERT_EQ(writePicture(s.platform, s.stream, "P", s.bitmap, s.palette), Status::Ok);
  const Bytes& file = s.platform.contents("P.PCX");
  // Words are stored low byte first: 3F 01 is 319 and C7 00 is 199, the last column and row,
  // followed by 320 and 200.
  const Bytes front = {0x0A, 0x05, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x01, 0xC7, 0x00, 0x40, 0x01, 0xC8, 0x00};
  EXPECT_TRUE(std::equal(front.begin(), front.end(), file.begin()));
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(file[16 + 3 * i], s.palette[4 * i + 2]) << i;
    EXPECT_EQ(file[17 + 3 * i], s.palette[4 * i + 1]) << i;
    EXPECT_EQ(file[18 + 3 * i], s.palette[4 * i]) << i;
  }
  EXPECT_EQ((Bytes{file[25], file[26], file[27]}), (Bytes{0x30, 0x20, 0x10}));
  // Byte 65 is the number of planes, 1, and bytes 66 and 67 are the bytes per line, 0x0140 = 320.
  EXPECT_EQ((Bytes{file[64], file[65], file[66], file[67]}), (Bytes{0x00, 0x01, 0x40, 0x01}));
  EXPECT_TRUE(std::all_of(file.begin() + 68, file.begin() + 128, [](std::uint8_t b) { return b == 0; }));

  // The trailer is found from the end of the file, since the length of the row codes before it
  // depends on the pixels.
  const std::size_t trailer = file.size() - 769;
  EXPECT_EQ(file[trailer], 12);
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(file[trailer + 1 + 3 * i], s.palette[4 * i + 2]) << i;
    EXPECT_EQ(file[trailer + 2 + 3 * i], s.palette[4 * i + 1]) << i;
    EXPECT_EQ(file[trailer + 3 + 3 * i], s.palette[4 * i]) << i;
  }
  EXPECT_EQ((Bytes{file[trailer + 10], file[trailer + 11], file[trailer + 12]}), (Bytes{0x30, 0x20, 0x10}));
}

// Five 9s lie side by side in the bitmap across the row boundary. A run carried over it would give
// C5 09 in place of the two codes expected here.
TEST(PcxWriter, RunsStopAtRowEnds) {
  PictureSetting s;
  for (int x = 0; x < 320; ++x) {
    s.pixel(x, 0) = static_cast<std::uint8_t>(x % 2);  // no runs in row 0 ...
    s.pixel(x, 1) = static_cast<std::uint8_t>(x % 2 + 2);
  }
  s.pixel(317, 0) = s.pixel(318, 0) = s.pixel(319, 0) = 9;  // ... but for three 9s at its end
  s.pixel(0, 1) = s.pixel(1, 1) = 9;                        // and two at the start of row 1
  ASSERT_EQ(writePicture(s.platform, s.stream, "P", s.bitmap, s.palette), Status::Ok);
  const Bytes& file = s.platform.contents("P.PCX");
  // Row 0: 317 literal pixels, then C3 09; row 1 starts with its own C2 09.
  EXPECT_EQ((Bytes{file[128 + 317], file[128 + 318], file[128 + 319], file[128 + 320]}), (Bytes{0xC3, 9, 0xC2, 9}));
}

// A picture with long runs, noise and many values of 0xC0 and more.
void fillMixed(PictureSetting& s, unsigned seed) {
  std::mt19937 random(seed);
  // Every third row has runs of 70 pixels with values from 0xBE to 0xC2, so the runs need two
  // codes (63 + 7) and the values lie on both sides of 0xC0.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      s.pixel(x, y) = y % 3 == 0 ? static_cast<std::uint8_t>(x / 70 + 0xBE) : static_cast<std::uint8_t>(random());
}

TEST(PcxWriter, ContentsDoNotDependOnTheBufferSize) {
  PictureSetting reference;
  fillMixed(reference, 1);
  reference.palette = test::distinctPalette();
  ASSERT_EQ(writePicture(reference.platform, reference.stream, "P", reference.bitmap, reference.palette), Status::Ok);
  for (std::uint64_t budget : {std::uint64_t{512 + 4096}, std::uint64_t{2048 + 4096}, test::UNBUFFERED_BUDGET}) {
    PictureSetting s;
    fillMixed(s, 1);
    s.palette = reference.palette;
    s.platform.memoryBudget = budget;
    ASSERT_EQ(writePicture(s.platform, s.stream, "P", s.bitmap, s.palette), Status::Ok) << budget;
    EXPECT_EQ(s.platform.contents("P.PCX"), reference.platform.contents("P.PCX")) << budget;
    s.expectNothingLeft();
  }
}

TEST(PcxWriter, ReplacesAnEarlierPicture) {
  PictureSetting s;
  // The earlier file is longer than the new one, so any of its bytes left behind would show in the
  // size.
  s.platform.putFile("P.PCX", Bytes(5000, 0xEE));
  ASSERT_EQ(writePicture(s.platform, s.stream, "P", s.bitmap, s.palette), Status::Ok);
  EXPECT_EQ(s.platform.contents("P.PCX").size(), 3297u);
  s.expectNothingLeft();
}

// Every way a picture can fail: 1, the earlier picture of that name as it was, nothing else left.
class PcxWriterFailure : public ::testing::TestWithParam<const char*> {};

TEST_P(PcxWriterFailure, LeavesTheEarlierPictureIntact) {
  const std::string how = GetParam();
  PictureSetting s;
  fillMixed(s, 2);
  const Bytes earlier(4000, 0x5C);
  s.platform.putFile("P.PCX", earlier);

  // How many file writes a good picture takes, to aim at the last one.
  std::uint64_t writesPerPicture;
  {
    // The dry run has its own platform, so its calls don't use up the failures set on the other
    // one. The same seed gives the same picture and so the same number of writes.
    PictureSetting dry;
    fillMixed(dry, 2);
    ASSERT_EQ(writePicture(dry.platform, dry.stream, "P", dry.bitmap, dry.palette), Status::Ok);
    writesPerPicture = dry.platform.callCount(FakePlatform::Call::Write);
    ASSERT_GT(writesPerPicture, 3u);
  }

  if (how == "create") s.platform.failEvery(FakePlatform::Call::Create, "P.PCX");
  if (how == "header block") s.platform.failNext(FakePlatform::Call::Allocation, 3);  // buffer, reserve, header
  if (how == "row write") s.platform.failNext(FakePlatform::Call::Write, 2);
  if (how == "final flush") s.platform.failNext(FakePlatform::Call::Write, writesPerPicture);
  // Only 20000 bytes are left beside the earlier picture, while the 133 noise rows alone hold
  // 42560 pixels with few repeats, so the space runs out among the rows.
  if (how == "full disk") s.platform.diskCapacity = earlier.size() + 20000;
  if (how == "rename") {
    s.platform.failEvery(FakePlatform::Call::Rename);
    s.platform.failEvery(FakePlatform::Call::Link);
  }
  if (how == "read-only picture") s.platform.files["P.PCX"].readOnly = true;
  // The write count of the dry run doesn't apply without a buffer, so a fixed call among the many
  // small writes is made to fail.
  if (how == "unbuffered write") {
    s.platform.memoryBudget = test::UNBUFFERED_BUDGET;
    s.platform.failNext(FakePlatform::Call::Write, 5000);
  }

  EXPECT_EQ(writePicture(s.platform, s.stream, "P", s.bitmap, s.palette), Status::Failed);
  EXPECT_EQ(s.platform.contents("P.PCX"), earlier);
  // A count of one shows that no partly written file stays beside the earlier picture.
  EXPECT_EQ(s.platform.files.size(), 1u);
  s.expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Ways, PcxWriterFailure,
                         ::testing::Values("create", "header block", "row write", "final flush", "full disk", "rename",
                                           "read-only picture", "unbuffered write"),
                         [](const auto& param) {
                           std::string name = param.param;
                           // Test names may hold only letters, digits and underscores, so
                           // "read-only picture" becomes read_only_picture. Names that differ only
                           // in other characters would clash.
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                           return name;
                         });

TEST(PcxWriter, FailureWithoutAnEarlierPictureLeavesNoFile) {
  PictureSetting s;
  s.platform.failNext(FakePlatform::Call::Write, 1);
  EXPECT_EQ(writePicture(s.platform, s.stream, "P", s.bitmap, s.palette), Status::Failed);
  EXPECT_TRUE(s.platform.files.empty());
  s.expectNothingLeft();
}

// Why a picture was not written is told apart for the reason the program gives: what was at the
// name, or the run's input it would have replaced; Refusal::None when the system failed instead.
TEST(PcxWriter, ARefusedPictureSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(PictureSetting&)> make;
    bool input;  // the run reads P.PCX
    Refusal refusal;
  };
  const std::vector<Case> cases = {
      {"read-only",
       [](PictureSetting& s) {
         s.platform.putFile("P.PCX", {1});
         s.platform.files["P.PCX"].readOnly = true;
       },
       false, Refusal::ReadOnly},
      {"a folder", [](PictureSetting& s) { s.platform.files["P.PCX"].notRegular = true; }, false, Refusal::NotRegular},
      {"the run's input", [](PictureSetting& s) { s.platform.putFile("P.PCX", {1}); }, true, Refusal::RunInput},
      {"a create the system refuses",
       [](PictureSetting& s) { s.platform.failEvery(FakePlatform::Call::Create, "P.PCX"); }, false, Refusal::None},
  };
  for (const Case& c : cases) {
    PictureSetting s;
    c.make(s);
    RunInput input{"P.PCX", std::nullopt};
    if (c.input) {
      // The file is opened just to learn its identity and is closed again before the picture is
      // written.
      const OpenedFile reading = s.platform.fileOpen("P.PCX", Access::ReadOnly);
      input.identity = reading.identity;
      closeIfOpen(s.platform, reading.handle);
    }
    // Starts as a reason that no case expects, so the Refusal::None case too passes only if
    // writePicture sets it.
    Refusal refused = Refusal::ForeignLink;
    EXPECT_EQ(
        writePicture(s.platform, s.stream, "P", s.bitmap, s.palette, nullptr, c.input ? &input : nullptr, &refused),
        Status::Failed)
        << c.what;
    EXPECT_EQ(refused, c.refusal) << c.what;
    s.expectNothingLeft();
  }
}

}  // namespace
}  // namespace vx
