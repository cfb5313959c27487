// Joining and splitting with the real binary in a fresh folder.
#include <gtest/gtest.h>

#include "driver/runs.h"
#include "support/anim_builder.h"
#include "support/pictures.h"
#include "support/process.h"

namespace vx::test {
namespace {

using test::AnimSpec;
using test::PageSpec;

// The number is padded to four digits, so "walk" and 7 give walk0007.PCX. The cast to 16 bits
// limits n to 65535.
std::string pictureName(const std::string& prefix, int n) {
  return prefix + formatNumber(static_cast<std::uint16_t>(n), 4) + ".PCX";
}

// Counting starts at 1, so picture n lands at index n - 1. The whole file contents are kept, which
// makes a later comparison byte for byte.
std::vector<std::vector<std::uint8_t>> readSeries(const TempDir& dir, const std::string& prefix, int count) {
  std::vector<std::vector<std::uint8_t>> series;
  for (int n = 1; n <= count; ++n) series.push_back(readFile(dir / pictureName(prefix, n)));
  return series;
}

// A picture that is already gone is no error here, since remove just returns false for it.
void removeSeries(const TempDir& dir, const std::string& prefix, int count) {
  for (int n = 1; n <= count; ++n) std::filesystem::remove(dir / pictureName(prefix, n));
}

// The pictures carry only the first four letters of the anim's name: "walking" goes with
// walk0001.PCX and so on.
TEST(RoundTrip, JoinThenSplitGivesThePicturesBackAndAJoinAgainTheSameAnim) {
  struct Case {
    int pictures;
    bool pan;
  };
  // Each case gets its own folder, so the second join can't pick up pictures from the first.
  for (Case c : {Case{40, false}, Case{12, true}}) {
    TempDir dir;
    writeSeries(dir.path(), "walk", c.pictures, c.pan);
    auto pictures = readSeries(dir, "walk", c.pictures);
    RunResult join = runVornaxel(dir.path(), {"j", "walking"});
    ASSERT_EQ(join.status, 0) << join.output;
    // One dot is printed for each picture, so the first case expects 40 dots and the second 12.
    EXPECT_EQ(join.output, "Creating \"walking.ANM\" from PCX files.\n" +
                               std::string(static_cast<std::size_t>(c.pictures), '.') + "\nAnim has " +
                               std::to_string(c.pictures) + " frames.\nFile(s) successfully converted.\n");
    auto anim = readFile(dir / "walking.ANM");

    // With the pictures gone, the comparison after the split can only pass on files that the split
    // wrote.
    removeSeries(dir, "walk", c.pictures);
    RunResult split = runVornaxel(dir.path(), {"walking"});
    ASSERT_EQ(split.status, 0) << split.output;
    EXPECT_EQ(split.output, "Creating " + std::to_string(c.pictures) + " PCX files from \"walking.ANM\".\n" +
                                std::string(static_cast<std::size_t>(c.pictures), '.') +
                                "\nFile(s) successfully converted.\n");
    EXPECT_EQ(readSeries(dir, "walk", c.pictures), pictures);

    // The anim goes too, so the bytes compared below must come from the second join, which also
    // tries the long form of the command.
    std::filesystem::remove(dir / "walking.ANM");
    ASSERT_EQ(runVornaxel(dir.path(), {"join", "walking"}).status, 0);
    EXPECT_EQ(readFile(dir / "walking.ANM"), anim);
    // Nothing but the pictures and the anim is left in the folder.
    EXPECT_EQ(dir.files().size(), static_cast<std::size_t>(c.pictures) + 1);
  }
}

TEST(RoundTrip, ExistingPicturesAreReplaced) {
  TempDir dir;
  writeSeries(dir.path(), "foob", 3);
  auto pictures = readSeries(dir, "foob", 3);
  ASSERT_EQ(runVornaxel(dir.path(), {"j", "foobar"}).status, 0);
  // Three bytes replace each picture, so any file the split left alone would differ from the saved
  // one.
  for (int n = 1; n <= 3; ++n) writeFile(dir / pictureName("foob", n), {1, 2, 3});
  ASSERT_EQ(runVornaxel(dir.path(), {"foobar"}).status, 0);
  EXPECT_EQ(readSeries(dir, "foob", 3), pictures);
}

TEST(RoundTrip, MorePagesThanTheFileHoldsFailsAndKeepsTheEarlierAnim) {
  // Every picture of a pan changes every pixel, so each frame takes a page of its own; the anim
  // has room for 256 pages.
  TempDir dir;
  writeSeries(dir.path(), "pan", 260, true);
  // These bytes stand for an earlier anim and show whether the failed join touched it.
  writeFile(dir / "pan.ANM", {4, 5, 6});
  RunResult join = runVornaxel(dir.path(), {"j", "pan"});
  EXPECT_EQ(join.status, 1);
  // The expected last line is 18 characters long, newline included; only the end is compared
  // because other output comes before it.
  EXPECT_EQ(join.output.substr(join.output.size() - 18), "Program Bug: LPK.\n") << join.output;
  EXPECT_EQ(readFile(dir / "pan.ANM"), (std::vector<std::uint8_t>{4, 5, 6}));
  // The 260 pictures and the earlier anim make 261, so the failed join left no extra file behind.
  EXPECT_EQ(dir.files().size(), 261u);
}

TEST(RoundTrip, SplitOfAForeignAnimThenJoinThenSplitIsStable) {
  // An anim as another program might write it: pages out of slot order, an empty record, records
  // with flags and extra data, raw and delta bodies, a loop record and 0 frames per second.
  std::vector<std::uint8_t> ramp(FRAME_BYTES);
  // Each row of 320 starts one higher than the row before: index 0 gives 0, index 320 gives 1 and
  // index 321 gives 2. The cast wraps values at 256.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i % 320 + i / 320);
  AnimSpec layout;
  // Three pages of two records make six; one of them is the loop record, which leaves the five
  // pictures expected below.
  layout.pages = {
      PageSpec{1, {rawRecord(ramp), deltaRecord({0x03, 0xC0, 0xC1, 0xFF})}},
      PageSpec{0, {emptyRecord(), bodyRecord({0x01, 0x00, 0xFF, 0x81, 0x00, 0x40, 0xD0, 0x80, 0x00, 0x00}, 1, {5})}},
      PageSpec{2,
               {bodyRecord({0x01, 0x00, 0x80, 0x00, 0x7D, 0x80, 0x10, 0xC0, 0x21, 0x80, 0x00, 0x00}, 2, {1, 2, 3, 4}),
                rawRecord(ramp)}}};
  layout.markLoopRecord();
  layout.framesPerSecond = 0;
  // Every fourth byte is 0 and the others count down: 255, 254, 253, 0, 251.
  for (std::size_t i = 0; i < PALETTE_BYTES; ++i)
    layout.palette[i] = i % 4 == 3 ? 0 : static_cast<std::uint8_t>(255 - i % 256);
  TempDir dir;
  writeAnimFile(dir / "alien.ANM", layout);
  RunResult first = runVornaxel(dir.path(), {"alien"});
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(first.output, "Creating 5 PCX files from \"alien.ANM\".\n.....\nFile(s) successfully converted.\n");
  auto pictures = readSeries(dir, "alie", 5);

  ASSERT_EQ(runVornaxel(dir.path(), {"j", "alien"}).status, 0);
  // This join replaces the foreign anim. Its bytes aren't compared with the foreign ones, as the
  // layout may differ; they are the reference for the last join.
  auto joined = readFile(dir / "alien.ANM");
  removeSeries(dir, "alie", 5);
  ASSERT_EQ(runVornaxel(dir.path(), {"alien"}).status, 0);
  // Equal pictures show that joining kept the contents even though the anim was written anew.
  EXPECT_EQ(readSeries(dir, "alie", 5), pictures);
  ASSERT_EQ(runVornaxel(dir.path(), {"join", "alien"}).status, 0);
  EXPECT_EQ(readFile(dir / "alien.ANM"), joined);
}

}  // namespace
}  // namespace vx::test
