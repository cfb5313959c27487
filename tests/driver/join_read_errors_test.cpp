// A picture that is there but cannot be opened or read fails the join; one that is missing, or is
// no regular file, ends the series. The fake gives the read errors the real disk rarely does.
#include <gtest/gtest.h>

#include "driver/entry.h"
#include "platform/fake_platform.h"
#include "support/pictures.h"

namespace vx {
namespace {

const std::vector<std::uint8_t> EARLIER_ANIM = {1, 2, 3, 4};

void putSeries(FakePlatform& platform, int count) {
  for (int n = 1; n <= count; ++n)
    test::putPicture(platform, "foob000" + std::to_string(n), test::seriesPixels(n), test::seriesPalette());
}

bool onlyTheNamedFiles(const FakePlatform& platform, std::size_t pictures) {
  return platform.files.size() == pictures + 1;  // the pictures and foobar.ANM, nothing else
}

TEST(JoinReadErrors, AReadErrorInPicture3FailsTheJoinAndKeepsTheEarlierAnim) {
  // Reads of one picture: for a picture that fits the stream's buffer one read of all of it, and
  // for a larger one a read of the buffer's size (header and first rows), the trailer (palette
  // marker and colours), then the rows' buffer refills. Picture 1 is read twice (the loop
  // record), so picture 3 is the one.
  struct Case {
    const char* what;
    bool large;
    std::uint64_t read;
  } const cases[] = {{"the one read", false, 1},
                     {"large: header and first rows", true, 1},
                     {"large: trailer", true, 2},
                     {"large: rows", true, 3},
                     {"large: later rows", true, 4}};
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.putFile("foobar.ANM", EARLIER_ANIM);
    putSeries(platform, 4);
    if (c.large) test::putPicture(platform, "foob0003", test::panPixels(3), test::seriesPalette());
    platform.failNextOf(FakePlatform::Call::Read, "foob0003.PCX", c.read);
    EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1) << c.what;
    EXPECT_EQ(platform.console, "Creating \"foobar.ANM\" from PCX files.\n..Failed to complete operation.\n") << c.what;
    EXPECT_EQ(platform.contents("foobar.ANM"), EARLIER_ANIM) << c.what;
    EXPECT_TRUE(onlyTheNamedFiles(platform, 4)) << c.what;
    EXPECT_EQ(platform.openHandles(), 0u) << c.what;
  }
}

TEST(JoinReadErrors, AReadErrorInPicture1ReadAgainForTheLoopFailsToo) {
  FakePlatform platform;
  platform.putFile("foobar.ANM", EARLIER_ANIM);
  putSeries(platform, 2);
  // The second reading of picture 1 is its second read (the first brought all of it).
  platform.failNextOf(FakePlatform::Call::Read, "foob0001.PCX", 2);
  EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
  EXPECT_EQ(platform.console, "Creating \"foobar.ANM\" from PCX files.\n..Failed to complete operation.\n");
  EXPECT_EQ(platform.contents("foobar.ANM"), EARLIER_ANIM);
}

TEST(JoinReadErrors, WhatIsThereDecidesBetweenTheEndOfTheSeriesAndAFailure) {
  struct Case {
    const char* what;
    void (*make)(FakePlatform::File&);
    int status;
    std::string console;
  } const cases[] = {
      {"picture 3 cannot be opened", [](FakePlatform::File& f) { f.unreadable = true; }, 1,
       "Creating \"foobar.ANM\" from PCX files.\n..Failed to complete operation.\n"},
      {"picture 3 is no regular file", [](FakePlatform::File& f) { f.notRegular = true; }, 0,
       "Creating \"foobar.ANM\" from PCX files.\n..\nAnim has 2 frames.\nFile(s) successfully converted.\n"},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.putFile("foobar.ANM", EARLIER_ANIM);
    putSeries(platform, 4);
    c.make(platform.files["foob0003.PCX"]);
    EXPECT_EQ(runProgram(platform, {"j", "foobar"}), c.status) << c.what;
    EXPECT_EQ(platform.console, c.console) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(platform.contents("foobar.ANM"), EARLIER_ANIM) << c.what;
    }
    EXPECT_TRUE(onlyTheNamedFiles(platform, 4)) << c.what;
  }
  // Picture 1 that cannot be opened is "not found", whatever the reason.
  for (bool unreadable : {true, false}) {
    FakePlatform platform;
    putSeries(platform, 2);
    (unreadable ? platform.files["foob0001.PCX"].unreadable : platform.files["foob0001.PCX"].notRegular) = true;
    EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
    EXPECT_EQ(platform.console, "File \"foob0001.PCX\" not found.\n");
    EXPECT_FALSE(platform.exists("foobar.ANM"));
  }
}

}  // namespace
}  // namespace vx
