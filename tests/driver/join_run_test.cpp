/*
 * Runs the whole program in join mode on a fake platform and checks its exit status, its console
 * text and the files it leaves. The tests lay down a numbered series of pictures, let runProgram
 * make the anim from it, and pick the counts out of the finished bytes with frontOf. Several
 * failure tests first put a few recognisable bytes under the anim's name and expect to find them
 * untouched afterwards. Two tests also split the joined anim again, deleting pictures in between
 * so that the split has to write them anew.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "anim/anim_reader.h"
#include "core/bytes.h"
#include "driver/entry.h"
#include "pcx/pcx.h"
#include "platform/fake_platform.h"
#include "support/outcome.h"
#include "support/pictures.h"

namespace vx {
namespace {

using test::putPicture;

// A still background with a square that moves with the seed, so that every frame differs.
void putMovingSquare(FakePlatform& platform, const std::string& name, std::uint8_t seed, std::uint8_t colourShift = 0) {
  // The background value is a column step plus a row step, at most 39 + 24 = 63, so the square's
  // 250 differs from it everywhere. The square is 20 by 20 and moves 5 pixels per seed: seed 1
  // covers columns 15 to 34, seed 8 columns 50 to 69. A seed above 58 would push it past the right
  // edge of its rows.
  std::vector<std::uint8_t> pixels(FRAME_BYTES);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i % 320) / 8 + (i / 320) / 8);
  for (std::size_t y = 50; y < 70; ++y)
    for (std::size_t x = 10u + seed * 5u; x < 30u + seed * 5u; ++x) pixels[y * 320 + x] = 250;
  // A palette entry takes four bytes, and the fourth stays 0. Only the first component depends on
  // colourShift, so two shifts give different palettes without touching the pixels.
  Palette palette{};
  for (std::size_t i = 0; i < 256; ++i) {
    palette[4 * i] = static_cast<std::uint8_t>(i + colourShift);
    palette[4 * i + 1] = static_cast<std::uint8_t>(255 - i);
    palette[4 * i + 2] = static_cast<std::uint8_t>(i * 3);
  }
  putPicture(platform, name, pixels, palette);
}

// Both totals count the loop record as well as the pictures: three pictures give 4 in each, while
// the console says 3 frames. Only loopFlag tells whether the last record is that extra one.
struct Front {
  std::uint16_t pagesInUse;
  std::uint32_t recordTotal;
  std::int8_t loopFlag;
  std::uint32_t frameTotal;
};

// The fields sit at fixed offsets, so the anim must be at least 68 bytes long: the last field
// takes four bytes from offset 64.
Front frontOf(const std::vector<std::uint8_t>& anim) {
  return Front{readU16(anim, 6), readU32(anim, 8), static_cast<std::int8_t>(anim[26]), readU32(anim, 64)};
}

std::size_t temporaryFiles(const FakePlatform& platform) {
  std::size_t count = 0;
  for (const auto& [name, file] : platform.files)
    if (name.find(".~") != std::string::npos) ++count;
  return count;
}

TEST(JoinRun, ThreePicturesGiveThreeFramesAndALoopRecord) {
  FakePlatform platform;
  for (std::uint8_t i = 1; i <= 3; ++i) putMovingSquare(platform, "foob000" + std::to_string(i), i);
  EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 0);
  EXPECT_EQ(platform.console,
            "Creating \"foobar.ANM\" from PCX files.\n...\nAnim has 3 frames.\nFile(s) successfully converted.\n");
  Front front = frontOf(platform.contents("foobar.ANM"));
  EXPECT_EQ(front.recordTotal, 4u);
  EXPECT_EQ(front.frameTotal, 4u);
  EXPECT_EQ(front.loopFlag, 1);
  EXPECT_EQ(front.pagesInUse, 1u);
  EXPECT_EQ(temporaryFiles(platform), 0u);
}

TEST(JoinRun, SplitGivesBackTheSamePictureFiles) {
  FakePlatform platform;
  // The seed doubles as the colour shift here, so each picture has its own palette. Without that,
  // the test could not show whose palette the anim keeps.
  for (std::uint8_t i = 1; i <= 5; ++i) putMovingSquare(platform, "foob000" + std::to_string(i), i, i);
  std::map<std::string, std::vector<std::uint8_t>> originals;
  for (const auto& [name, file] : platform.files) originals[name] = file.data;
  ASSERT_EQ(runProgram(platform, {"join", "foobar"}), 0);
  // With the pictures gone, whatever is found under their names later must come from the split.
  for (const auto& [name, bytes] : originals) ASSERT_EQ(platform.fileDelete(name), Status::Ok);
  platform.console.clear();
  ASSERT_EQ(runProgram(platform, {"foobar"}), 0);
  EXPECT_EQ(platform.console, "Creating 5 PCX files from \"foobar.ANM\".\n.....\nFile(s) successfully converted.\n");
  // The anim has one palette, the first picture's (read again last for the loop record).
  for (const auto& [name, bytes] : originals) {
    std::vector<std::uint8_t> expected = bytes;
    const auto& first = originals.at("foob0001.PCX");
    // A picture holds the palette twice: the first 16 colours (48 bytes) in the header from offset
    // 16, and all 256 (768 bytes) at the very end. Both copies must be replaced by those of
    // picture 1; all other bytes have to match the original.
    std::memcpy(expected.data() + 16, first.data() + 16, 48);
    std::memcpy(expected.data() + expected.size() - 768, first.data() + first.size() - 768, 768);
    EXPECT_EQ(platform.contents(name), expected) << name;
  }
}

TEST(JoinRun, SeriesEndsAtTheFirstMissingNumber) {
  FakePlatform platform;
  putMovingSquare(platform, "foob0001", 1);
  putMovingSquare(platform, "foob0002", 2);
  // Number 3 is left out on purpose. Picture 4 exists but lies behind the gap, so it must not be
  // counted.
  putMovingSquare(platform, "foob0004", 4);
  EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 0);
  EXPECT_EQ(platform.console,
            "Creating \"foobar.ANM\" from PCX files.\n..\nAnim has 2 frames.\nFile(s) successfully converted.\n");

  FakePlatform single;
  putMovingSquare(single, "foob0001", 1);
  EXPECT_EQ(runProgram(single, {"j", "foobar"}), 0);
  EXPECT_EQ(single.console,
            "Creating \"foobar.ANM\" from PCX files.\n.\nAnim has 1 frames.\nFile(s) successfully converted.\n");
  Front front = frontOf(single.contents("foobar.ANM"));
  EXPECT_EQ(front.recordTotal, 2u);
  EXPECT_EQ(front.loopFlag, 1);
}

TEST(JoinRun, MissingFirstPictureLeavesAnEarlierAnimAlone) {
  FakePlatform platform;
  platform.putFile("foobar.ANM", {9, 8, 7});
  EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
  EXPECT_EQ(platform.console, "File \"foob0001.PCX\" not found.\n");
  EXPECT_EQ(platform.contents("foobar.ANM"), (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_EQ(platform.files.size(), 1u);
}

TEST(JoinRun, EscStoresTheCurrentPictureAndClosesWithoutLoopRecord) {
  FakePlatform platform;
  for (std::uint8_t i = 1; i <= 8; ++i) putMovingSquare(platform, "foob000" + std::to_string(i), i);
  // The key arrives at the fifth poll, and five pictures are stored, so the picture in hand is
  // completed before the join stops. The exit status is 1 although a usable anim is written.
  platform.pressKeyAtPoll(5, ESC_KEY);
  EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
  EXPECT_EQ(platform.console,
            "Creating \"foobar.ANM\" from PCX files.\n.....\nAnim has 5 frames.\nTerminated at user's request.\n");
  Front front = frontOf(platform.contents("foobar.ANM"));
  EXPECT_EQ(front.recordTotal, 5u);
  EXPECT_EQ(front.frameTotal, 5u);
  EXPECT_EQ(front.loopFlag, 0);
  EXPECT_EQ(temporaryFiles(platform), 0u);
}

TEST(JoinRun, UnreadablePictureFailsTheRunAndKeepsTheEarlierAnim) {
  FakePlatform platform;
  platform.putFile("foobar.ANM", {1, 2, 3, 4});
  putMovingSquare(platform, "foob0001", 1);
  putMovingSquare(platform, "foob0002", 2);
  platform.putFile("foob0003.PCX", std::vector<std::uint8_t>(900, 0));  // not a picture
  putMovingSquare(platform, "foob0004", 4);
  EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
  EXPECT_EQ(platform.console, "Creating \"foobar.ANM\" from PCX files.\n..Failed to complete operation.\n");
  EXPECT_EQ(platform.contents("foobar.ANM"), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(temporaryFiles(platform), 0u);
}

TEST(JoinRun, FullDiskFailsTheRunAndKeepsTheEarlierAnim) {
  struct Case {
    std::uint64_t room;  // bytes free for the new anim
    std::string output;
  };
  const std::vector<Case> cases = {
      // Not even the blank first page fits: reading it back finds it short.
      {0, "Program Bug: LP2.\n"},
      // The blank first page fits, the finished page does not.
      {2900, "Creating \"foobar.ANM\" from PCX files.\n...Failed to complete operation.\n"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.putFile("foobar.ANM", {1, 2, 3, 4});
    for (std::uint8_t i = 1; i <= 3; ++i) putMovingSquare(platform, "foob000" + std::to_string(i), i);
    std::uint64_t used = 0;
    for (const auto& [name, file] : platform.files) used += file.data.size();
    // The capacity counts everything already stored, the earlier anim included, so c.room is
    // exactly what is left for new data. The earlier anim's own bytes are not available to the
    // join, because it has to survive a failure.
    platform.diskCapacity = used + c.room;
    EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
    EXPECT_EQ(platform.console, c.output);
    EXPECT_EQ(platform.contents("foobar.ANM"), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(temporaryFiles(platform), 0u);
  }
}

TEST(JoinRun, ReadOnlyPicturesAreRead) {
  FakePlatform platform;
  putMovingSquare(platform, "foob0001", 1);
  putMovingSquare(platform, "foob0002", 2);
  platform.files["foob0001.PCX"].readOnly = true;
  platform.files["foob0002.PCX"].readOnly = true;
  EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 0);
  EXPECT_NE(platform.console.find("Anim has 2 frames."), std::string::npos);
}

TEST(JoinRun, ReadOnlyAnimIsNotReplaced) {
  FakePlatform platform;
  platform.putFile("foobar.ANM", {5, 6});
  platform.files["foobar.ANM"].readOnly = true;
  putMovingSquare(platform, "foob0001", 1);
  EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
  EXPECT_EQ(platform.console, "");
  EXPECT_EQ(platform.contents("foobar.ANM"), (std::vector<std::uint8_t>{5, 6}));
  EXPECT_EQ(platform.files.size(), 2u);
}

TEST(JoinRun, DeltaTooLargeForAnyPageIsStoredRaw) {
  // Against a picture all 200, groups of 131 pixels alternating 1 and 2, each followed by four
  // pixels 9, encode as a delta of 64954 bytes: more than a page can hold beside its header.
  std::vector<std::uint8_t> groups(FRAME_BYTES);
  // The pattern repeats every 135 pixels: 474 whole groups cover 63990 pixels, and the last 10
  // pixels begin another group. No pixel equals the 200 of the first picture, so the delta has
  // nothing it can skip.
  for (std::size_t i = 0; i < FRAME_BYTES; ++i)
    groups[i] = i % 135 < 131 ? static_cast<std::uint8_t>(1 + i % 135 % 2) : 9;
  FakePlatform platform;
  putPicture(platform, "grp0001", std::vector<std::uint8_t>(FRAME_BYTES, 200));
  putPicture(platform, "grp0002", groups);
  auto second = platform.contents("grp0002.PCX");
  ASSERT_EQ(runProgram(platform, {"j", "grp"}), 0);

  // The buffer is declared outside the block so that it outlives the reader using it. The block
  // ends the reader before the split opens the same anim.
  std::vector<std::uint8_t> lpBuffer(LP_BUFFER_BYTES);
  {
    AnimReader anim(platform, lpBuffer.data());
    ASSERT_EQ(anim.openAnim("grp"), Status::Ok);
    anim.locateFrame(2);
    // 64002 is the 64000 pixels of a frame plus two bytes in front of them, the first of which is
    // the kind.
    ASSERT_EQ(anim.locatedBody().size(), 64002u);
    EXPECT_EQ(anim.locatedBody()[0], 0);  // kind 0: raw
  }
  ASSERT_EQ(platform.fileDelete("grp0002.PCX"), Status::Ok);
  ASSERT_EQ(runProgram(platform, {"grp"}), 0);
  EXPECT_EQ(platform.contents("grp0002.PCX"), second);
}

TEST(JoinRun, FirstPictureUnreadableForTheLoopRecordFailsTheRun) {
  FakePlatform platform;
  platform.putFile("foobar.ANM", {1, 2, 3, 4});
  for (std::uint8_t i = 1; i <= 3; ++i) putMovingSquare(platform, "foob000" + std::to_string(i), i);
  int opens = 0;
  // Picture 1 is opened to read it (the open also shows that it is there), and again for the loop
  // record.
  platform.onOpen = [&](const std::string& path) {
    // The counter goes up only for picture 1, because the path is compared first. Its second
    // opening swaps the file for three bytes that are no picture, after all three pictures have
    // been taken, hence the three dots before the failure.
    if (path == "foob0001.PCX" && ++opens == 2) platform.putFile(path, {0, 0, 0});
  };
  EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
  EXPECT_EQ(platform.console, "Creating \"foobar.ANM\" from PCX files.\n...Failed to complete operation.\n");
  EXPECT_EQ(platform.contents("foobar.ANM"), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(temporaryFiles(platform), 0u);
}

TEST(JoinRun, TakesAtMost9999Pictures) {
  FakePlatform platform;
  putMovingSquare(platform, "big0001", 1);
  const auto picture = platform.contents("big0001.PCX");
  for (int n = 2; n <= 10000; ++n) {
    std::string digits = std::to_string(n);
    // The number is padded to four digits: 2 gives 0002, and 10000 gets no zeros. The min keeps
    // the unsigned subtraction from wrapping for five digits.
    platform.putFile("big" + std::string(4 - std::min<std::size_t>(4, digits.size()), '0') + digits + ".PCX", picture);
  }
  // Picture 10000 must really be there; otherwise the series would end at a missing file and the
  // limit would go untested.
  ASSERT_TRUE(platform.exists("big10000.PCX"));
  EXPECT_EQ(runProgram(platform, {"j", "big"}), 0);
  EXPECT_EQ(platform.console, "Creating \"big.ANM\" from PCX files.\n" + std::string(9999, '.') +
                                  "\nAnim has 9999 frames.\nFile(s) successfully converted.\n");
  Front front = frontOf(platform.contents("big.ANM"));
  EXPECT_EQ(front.recordTotal, 10000u);
  EXPECT_EQ(front.frameTotal, 10000u);
  EXPECT_EQ(front.loopFlag, 1);
}

}  // namespace
}  // namespace vx
