/*
 * Builds anims from record lists, runs the program's split on them, and compares the pictures, the
 * console text and the exit status with what the records call for. Expected pixels come from
 * framesOf, which applies the records in turn to one frame buffer, so it needs them in playing
 * order whatever slots their pages occupy. readBack decodes a written picture for that comparison,
 * while the sprite test compares whole files byte for byte. The remaining tests cover runs that
 * end early, anims that are refused, and picture numbers beyond four digits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codec/delta_decoder.h"
#include "driver/entry.h"
#include "driver/runs.h"
#include "pcx/pcx.h"
#include "platform/fake_platform.h"
#include "support/anim_builder.h"

namespace vx {
namespace {

using test::animOf;
using test::AnimSpec;
using test::bodyRecord;
using test::buildAnim;
using test::deltaRecord;
using test::emptyRecord;
using test::PageSpec;
using test::rawRecord;

struct Picture {
  std::vector<std::uint8_t> pixels;
  Palette palette;
};

Picture readBack(FakePlatform& platform, const std::string& name) {
  // The 0x77 fill makes pixels that the reading leaves alone show up as differences, where a zero
  // fill could pass for black background.
  Picture picture{std::vector<std::uint8_t>(FRAME_BYTES, 0x77), Palette{}};
  FrameBitmap bitmap;
  initBitmap(bitmap, FRAME_WIDTH, FRAME_HEIGHT);
  bitmap.planes[0] = picture.pixels.data();
  BufferedStream stream(platform);
  // This is an EXPECT because the ASSERT macros of GoogleTest return without a value and so cannot
  // be used in a function that returns one. After a failure the caller still gets a Picture.
  EXPECT_EQ(readPicture(platform, stream, name, bitmap, picture.palette), Status::Ok) << name;
  return picture;
}

Palette testPalette() {
  Palette palette{};
  // Every fourth byte is 0 because a picture file stores only three bytes per colour. readBack
  // starts from a zeroed palette, so the two can be compared whole.
  for (std::size_t i = 0; i < PALETTE_BYTES; ++i) palette[i] = (i % 4 == 3) ? 0 : static_cast<std::uint8_t>(i * 7);
  return palette;
}

// The frames the records of an anim stand for, computed by applying them one after the other.
std::vector<std::vector<std::uint8_t>> framesOf(const std::vector<test::Record>& records, std::size_t frames) {
  std::vector<std::vector<std::uint8_t>> result;
  std::vector<std::uint8_t> pixels(FRAME_BYTES, 0);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto& bytes = records[i].bytes;
    if (!bytes.empty()) {
      // The body starts after 2 bytes when the second byte is 0. Otherwise a 16-bit count follows,
      // low byte first, then that many extra bytes padded to an even number: 3 extras give (3 + 1)
      // / 2 * 2 + 4 = 8, and 2 extras give 6.
      std::size_t header = bytes[1] == 0 ? 2 : (std::size_t{bytes[2]} + std::size_t{bytes[3]} * 256 + 1) / 2 * 2 + 4;
      applyRecordBody(std::span(bytes).subspan(header), pixels.data());
    }
    // An empty record changes nothing, so the frame before it is stored again. The pixels are
    // copied here because the same buffer carries on into the next record.
    result.push_back(pixels);
  }
  return result;
}

// The last record counts as the loop record only when the caller marks it so: with markLoopRecord
// these six records give five pictures, without it six.
std::vector<test::Record> mixedRecords() {
  return {
      rawRecord(7),
      deltaRecord({0x03, 0x0A, 0x0B, 0x0C}),                                             // pixels 0..2
      emptyRecord(),                                                                     // same again
      bodyRecord({0x01, 0x00, 0x85, 0x00, 0x04, 0xC8, 0x80, 0x00, 0x00}, 1, {9, 9, 9}),  // flags, odd extra
      bodyRecord({0x01, 0x00, 0x80, 0x40, 0x01, 0x80, 0x05, 0xC0, 0xD0, 0x80, 0x00, 0x00}, 3, {1, 2}),
      deltaRecord({0x80, 0x80, 0xFE, 200}),  // a long run; the loop record
  };
}

TEST(SplitRun, EveryFrameBecomesAPictureWithTheAnimsPalette) {
  FakePlatform platform;
  std::vector<test::Record> records = mixedRecords();
  AnimSpec layout = animOf(records);
  layout.markLoopRecord();
  layout.palette = testPalette();
  platform.putFile("foobar.ANM", buildAnim(layout));
  EXPECT_EQ(runProgram(platform, {"foobar"}), 0);
  EXPECT_EQ(platform.console, "Creating 5 PCX files from \"foobar.ANM\".\n.....\nFile(s) successfully converted.\n");
  auto frames = framesOf(records, 5);
  for (int n = 1; n <= 5; ++n) {
    Picture picture = readBack(platform, "foob000" + std::to_string(n));
    EXPECT_EQ(picture.pixels, frames[static_cast<std::size_t>(n - 1)]) << n;
    EXPECT_EQ(picture.palette, layout.palette);
  }
  EXPECT_FALSE(platform.exists("foob0006.PCX"));
  // The anim is only read.
  EXPECT_EQ(platform.contents("foobar.ANM"), buildAnim(layout));
}

TEST(SplitRun, PagesInAnySlotOrder) {
  std::vector<test::Record> records = mixedRecords();
  AnimSpec layout;
  // Records 0..1 in slot 2, records 2..3 in slot 0, records 4..5 in slot 1.
  layout.pages = {PageSpec{2, {records[0], records[1]}}, PageSpec{0, {records[2], records[3]}},
                  PageSpec{1, {records[4], records[5]}}};
  FakePlatform platform;
  platform.putFile("ab.ANM", buildAnim(layout));
  EXPECT_EQ(runProgram(platform, {"ab"}), 0);
  EXPECT_EQ(platform.console, "Creating 6 PCX files from \"ab.ANM\".\n......\nFile(s) successfully converted.\n");
  // The expected frames follow the record list, not the slots. A split that walked the slots from
  // 0 upwards would begin with records 2 and 3 and give other pictures.
  auto frames = framesOf(records, 6);
  for (int n = 1; n <= 6; ++n)
    EXPECT_EQ(readBack(platform, "ab000" + std::to_string(n)).pixels, frames[static_cast<std::size_t>(n - 1)]);
}

TEST(SplitRun, FirstRecordThatLeavesPixelsUnwrittenShowsThemAsZero) {
  FakePlatform platform;  // its fresh blocks are full of 0xA5
  platform.putFile("x.ANM", buildAnim(animOf({deltaRecord({0x03, 0x0A, 0x0B, 0x0C})})));
  EXPECT_EQ(runProgram(platform, {"x"}), 0);
  std::vector<std::uint8_t> expected(FRAME_BYTES, 0);
  expected[0] = 0x0A, expected[1] = 0x0B, expected[2] = 0x0C;
  EXPECT_EQ(readBack(platform, "x0001").pixels, expected);
}

TEST(SplitRun, EarlyEndsAndEmptyAnims) {
  struct Case {
    std::string what;
    AnimSpec layout;
    std::function<void(FakePlatform&)> arm;
    std::string output;
    int status;
    std::vector<std::string> pictures;
  };
  std::vector<test::Record> eightRecords = {rawRecord(3)};
  // Each delta sets just the first pixel to n, so the eight frames all differ.
  for (std::uint8_t n = 1; n < 8; ++n) eightRecords.push_back(deltaRecord({0x01, n}));
  AnimSpec eight = animOf(eightRecords);
  // The only record is the loop record, which leaves no frames. That is a success, unlike an anim
  // with no records at all, which ends with a message and status 1.
  AnimSpec noFrames = animOf({rawRecord(3)});
  noFrames.markLoopRecord();
  AnimSpec noRecords;
  AnimSpec badBody = animOf({rawRecord(1), bodyRecord({0x01, 0x00, 0x80, 0x00})});
  AnimSpec badKind = animOf({rawRecord(1), bodyRecord({0x02, 0x00, 0x80, 0x00, 0x00})});
  std::vector<Case> cases = {
      {"picture 5 cannot be written",
       eight,
       [](FakePlatform& p) { p.failEvery(FakePlatform::Call::Create, "foob0005.PCX"); },
       "Creating 8 PCX files from \"foobar.ANM\".\n....Failed to complete operation.\n",
       1,
       {"foob0001.PCX", "foob0002.PCX", "foob0003.PCX", "foob0004.PCX"}},
      {"Esc while picture 2 is written",
       eight,
       [](FakePlatform& p) { p.pressKeyAtPoll(2, ESC_KEY); },
       "Creating 8 PCX files from \"foobar.ANM\".\n..Terminated at user's request.\n",
       1,
       {"foob0001.PCX", "foob0002.PCX"}},
      {"other keys do nothing",
       eight,
       [](FakePlatform& p) {
         p.keys = {'q', 0x4800, 13};
       },
       "Creating 8 PCX files from \"foobar.ANM\".\n........\nFile(s) successfully converted.\n",
       0,
       {}},
      {"no frames",
       noFrames,
       nullptr,
       "Creating 0 PCX files from \"foobar.ANM\".\n\nFile(s) successfully converted.\n",
       0,
       {}},
      {"no records", noRecords, nullptr, "Creating 0 PCX files from \"foobar.ANM\".\nProgram Bug: LP7.\n", 1, {}},
      {"delta body without end mark",
       badBody,
       nullptr,
       "Creating 2 PCX files from \"foobar.ANM\".\n.Program Bug: LPA.\n",
       1,
       {"foob0001.PCX"}},
      {"body kind 2", badKind, nullptr, "Creating 2 PCX files from \"foobar.ANM\".\n.", 1, {"foob0001.PCX"}},
  };
  for (auto& c : cases) {
    FakePlatform platform;
    platform.putFile("foobar.ANM", buildAnim(c.layout));
    if (c.arm) c.arm(platform);
    EXPECT_EQ(runProgram(platform, {"foobar"}), c.status) << c.what;
    EXPECT_EQ(platform.console, c.output) << c.what;
    // An empty list on a successful run means that the pictures are not checked. On a failed run
    // it means that there must be none.
    if (c.pictures.empty() && c.status == 0) continue;
    std::vector<std::string> names;
    for (const auto& [name, file] : platform.files)
      if (name != "foobar.ANM") names.push_back(name);
    // The lists are compared in order, so the expected names must stand in the order in which the
    // platform's files are walked.
    EXPECT_EQ(names, c.pictures) << c.what;
  }
}

TEST(SplitRun, MissingInvalidAndReadOnlyAnims) {
  FakePlatform missing;
  EXPECT_EQ(runProgram(missing, {"foobar"}), 1);
  EXPECT_EQ(missing.console, "File \"foobar.ANM\" not found.\n");

  FakePlatform unreadable;
  unreadable.putFile("foobar.ANM", buildAnim(animOf({rawRecord(1)})));
  unreadable.files["foobar.ANM"].unreadable = true;
  EXPECT_EQ(runProgram(unreadable, {"foobar"}), 1);
  EXPECT_EQ(unreadable.console, "File \"foobar.ANM\" not found.\n");

  FakePlatform invalid;
  AnimSpec layout = animOf({rawRecord(1)});
  // A changed content tag ends the run with status 1 and no console text at all, unlike the two
  // cases above, which report the anim as not found.
  layout.contentTag = {'A', 'N', 'I', 'X'};
  invalid.putFile("foobar.ANM", buildAnim(layout));
  EXPECT_EQ(runProgram(invalid, {"foobar"}), 1);
  EXPECT_EQ(invalid.console, "");

  FakePlatform readOnly;
  readOnly.putFile("foobar.ANM", buildAnim(animOf({rawRecord(1)})));
  readOnly.files["foobar.ANM"].readOnly = true;
  EXPECT_EQ(runProgram(readOnly, {"foobar"}), 0);
  EXPECT_TRUE(readOnly.exists("foob0001.PCX"));
}

TEST(SplitRun, FailedPictureLeavesTheEarlierPictureOfThatName) {
  FakePlatform platform;
  AnimSpec layout;
  layout.pages = {PageSpec{0, {rawRecord(1)}}, PageSpec{1, {rawRecord(2)}}};
  platform.putFile("foobar.ANM", buildAnim(layout));
  platform.putFile("foob0002.PCX", {1, 2, 3});
  std::uint64_t used = 0;
  for (const auto& [name, file] : platform.files) used += file.data.size();
  // Picture 1 is one colour: each row of 320 pixels takes six runs of at most 63, or 12 bytes, so
  // 200 rows make 2400, and with the 128-byte header and 769-byte trailer 3297. That leaves 703
  // bytes, too few for picture 2 while the earlier file of that name still stands.
  platform.diskCapacity = used + 4000;  // room for picture 1 (3297 bytes) and not for picture 2 beside it
  EXPECT_EQ(runProgram(platform, {"foobar"}), 1);
  EXPECT_EQ(platform.console, "Creating 2 PCX files from \"foobar.ANM\".\n.Failed to complete operation.\n");
  EXPECT_EQ(platform.contents("foob0002.PCX"), (std::vector<std::uint8_t>{1, 2, 3}));
  // The anim, picture 1 and the earlier picture 2 are all that may remain, so a partly written
  // file would fail this count.
  EXPECT_EQ(platform.files.size(), 3u);
}

TEST(SplitRun, MoreThan9999FramesGoOnWithFiveDigits) {
  AnimSpec layout;
  std::vector<test::Record> records;
  const int total = 10001;
  // 10001 records at 256 a page make 40 pages, the last with 17. Only the first record has pixels
  // and the rest are empty, which keeps the anim small and makes the last picture equal to the
  // first.
  for (int first = 0; first < total; first += 256) {
    std::vector<test::Record> page;
    for (int r = first; r < std::min(total, first + 256); ++r) page.push_back(r == 0 ? rawRecord(5) : emptyRecord());
    layout.pages.push_back(PageSpec{static_cast<std::uint16_t>(layout.pages.size()), page});
  }
  FakePlatform platform;
  platform.putFile("long.ANM", buildAnim(layout));
  EXPECT_EQ(runProgram(platform, {"long"}), 0);
  EXPECT_TRUE(platform.exists("long9999.PCX"));
  EXPECT_TRUE(platform.exists("long10000.PCX"));
  EXPECT_TRUE(platform.exists("long10001.PCX"));
  EXPECT_EQ(platform.files.size(), 10002u);
  EXPECT_EQ(platform.contents("long10001.PCX"), platform.contents("long0001.PCX"));
}

// Delta operations that paint a 10 x 10 block of one colour with its top left at (x, y).
std::vector<std::uint8_t> blockAt(std::size_t x, std::size_t y, std::uint8_t colour) {
  std::vector<std::uint8_t> ops;
  auto skip = [&ops](std::size_t n) {
    // A skip carries a 15-bit count, so longer ones are split: 60480 becomes 32767 and 27713. A
    // skip of 0 must add nothing, because 0x80 followed by two zero bytes ends a delta body.
    for (; n > 0;) {
      const std::size_t k = std::min<std::size_t>(n, 0x7FFF);
      ops.insert(ops.end(), {0x80, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8)});
      n -= k;
    }
  };
  skip(y * FRAME_WIDTH + x);
  for (std::size_t row = 0; row < 10; ++row) {
    // From the end of one row of the block to the start of the next is 320 - 10 = 310 pixels,
    // written as 0x80, 0x36, 0x01. The block must lie wholly inside the frame, so x may be at most
    // 310 and y at most 190.
    if (row > 0) skip(FRAME_WIDTH - 10);
    ops.push_back(10);
    ops.insert(ops.end(), 10, colour);
  }
  return ops;
}

// A sprite moving over a detailed background, with an empty record, a picture that changes every
// row and the frames after it: each picture is the one its frame gives when coded by itself, byte
// for byte, although the split codes only the rows each record changes.
TEST(SplitRun, PicturesOfAMovingSpriteAreThoseOfTheirFramesCodedByThemselves) {
  std::vector<std::uint8_t> background(FRAME_BYTES);
  for (std::size_t i = 0; i < FRAME_BYTES; ++i) background[i] = static_cast<std::uint8_t>((i * 7 + i / 320 * 3) % 251);
  // Page 0 the background, page 1 sprites and an empty record, page 2 a raw frame of one colour,
  // page 3 more sprites (more than the cache rests for after the raw frame).
  std::vector<std::vector<test::Record>> pages = {
      {rawRecord(background)}, {}, {rawRecord(static_cast<std::uint8_t>(0xC7))}, {}};
  for (std::size_t k = 0; k < 30; ++k) {
    std::vector<test::Record>& page = pages[k < 12 ? 1 : 3];
    if (k == 5) page.push_back(emptyRecord());
    // For k up to 29, x stays at or below 261 and y at or below 189, so the blocks fit the frame.
    // Nothing restores the background, so earlier blocks stay until the raw frame covers them. The
    // colours after that frame start at 0xCC and so stand out from its 0xC7.
    page.push_back(deltaRecord(blockAt(k * 9 % 300, (k * 23) % 190, static_cast<std::uint8_t>(0xC0 + k))));
  }
  std::vector<test::Record> records;
  AnimSpec layout;
  for (std::uint16_t i = 0; i < pages.size(); ++i) {
    layout.pages.push_back(PageSpec{i, pages[i]});
    records.insert(records.end(), pages[i].begin(), pages[i].end());
  }
  // No loop record is marked, so all 1 + 13 + 1 + 18 = 33 records must become pictures.
  const std::size_t frames = records.size();
  layout.palette = testPalette();
  FakePlatform platform;
  platform.putFile("sprite.ANM", buildAnim(layout));
  ASSERT_EQ(runProgram(platform, {"sprite"}), 0);

  // The reference pictures go to a platform of their own, so that they can bear the same names as
  // those of the split without overwriting them.
  FakePlatform alone;
  BufferedStream stream(alone);
  auto expected = framesOf(records, frames);
  for (std::size_t n = 1; n <= frames; ++n) {
    FrameBitmap bitmap;
    initBitmap(bitmap, FRAME_WIDTH, FRAME_HEIGHT);
    bitmap.planes[0] = expected[n - 1].data();
    const std::string name = "spri" + formatNumber(static_cast<std::uint16_t>(n), 4);
    ASSERT_EQ(writePicture(alone, stream, name, bitmap, layout.palette), Status::Ok);
    EXPECT_EQ(platform.contents(name + ".PCX"), alone.contents(name + ".PCX")) << name;
  }
}

}  // namespace
}  // namespace vx
