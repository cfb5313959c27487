/*
 * Runs the whole program on a fake platform and checks how it reads its arguments, takes its
 * memory and watches the keyboard. Most tests call runProgram with an argument list and compare
 * the exit status, the console text and what was asked of the platform. Arguments are judged
 * first, then four large blocks are taken, and only then is a file opened, so a test can tell from
 * the message how far a run came. The keyboard tests build a Session on such blocks themselves.
 */
#include "driver/entry.h"

#include <gtest/gtest.h>

#include "core/messages.h"
#include "driver/frames.h"
#include "driver/runs.h"
#include "platform/fake_platform.h"

namespace vx {
namespace {

std::string usageText() {
  std::string all;
  for (std::string_view piece : text::USAGE) all += piece;
  return all;
}

TEST(CommandLine, UsageTextIsExact) {
  EXPECT_EQ(usageText(),
            "\nUsage:\n"
            "  \"vornaxel name\"       to split anim name.ANM into a group of\n"
            "                          picture files name0001.PCX, name0002.PCX...\n"
            "  \"vornaxel j name\"     or\n"
            "  \"vornaxel join name\"  to join a group of picture files\n"
            "                          name0001.PCX, name0002.PCX, into an anim.\n"
            "\n"
            "NOTE: Only the first four letters of \"name\" are used \n"
            "in the picture file names.\n"
            "  \"vornaxel foobar\"     splits FOOBAR.ANM into FOOB0001.PCX...\n"
            "  \"vornaxel j foobar\"   joins FOOB0001.PCX... into FOOBAR.ANM.\n");
}

TEST(CommandLine, RefusedArgumentListsPrintTheUsageAndTouchNothing) {
  // With two arguments the first must be exactly "j" or "join", so "JOIN" and "split" are refused.
  // The last part of a name may have 8 characters: "123456789" and "walkabout" have 9. An empty
  // last part is refused behind a folder, although an empty name without one is accepted.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"a", "b", "c"},
      {"JOIN", "foobar"},
      {"J", "foobar"},
      {"split", "foobar"},
      {"123456789"},
      {"j", "123456789"},
      // A name with a folder part needs a last part of at most 8 characters.
      {"sub/"},
      {"/"},
      {"j", "sub/"},
      {"j", "../anims/walkabout"},
      {"sub/123456789"},
      // The options stand alone.
      {"--help", "foobar"},
      {"-h", "x"},
      {"--version", "x"},
      {"j", "--version"},
  };
  for (const auto& arguments : refused) {
    FakePlatform platform;
    EXPECT_EQ(runProgram(platform, arguments), 1);
    EXPECT_EQ(platform.console, usageText());
    // The list is refused before any memory is taken.
    EXPECT_EQ(platform.callCount(FakePlatform::Call::Allocation), 0u);
    EXPECT_TRUE(platform.files.empty());
  }
}

TEST(CommandLine, AcceptedArgumentListsNameTheRightFile) {
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  // No file exists, so the first one the run looks for shows up in the message. A split looks for
  // the whole name with .ANM; a join cuts the last part to four characters and adds 0001.PCX, so
  // "sub/walking" gives "sub/walk0001.PCX" and the shorter "ab" gives "ab0001.PCX". A lone "j" or
  // "join" is a name to split, not a command.
  const std::vector<Case> cases = {
      {{"j"}, "File \"j.ANM\" not found.\n"},
      {{"join"}, "File \"join.ANM\" not found.\n"},
      {{"12345678"}, "File \"12345678.ANM\" not found.\n"},
      {{""}, "File \".ANM\" not found.\n"},
      {{"j", "ab"}, "File \"ab0001.PCX\" not found.\n"},
      {{"join", "foobar"}, "File \"foob0001.PCX\" not found.\n"},
      {{"j", ""}, "File \"0001.PCX\" not found.\n"},
      // Only the exact options are options; anything else of at most 8 characters is a name.
      {{"j", "--help"}, "File \"--he0001.PCX\" not found.\n"},
      {{"join", "-h"}, "File \"-h0001.PCX\" not found.\n"},
      {{"--Help"}, "File \"--Help.ANM\" not found.\n"},
      {{"-help"}, "File \"-help.ANM\" not found.\n"},
      {{"-v"}, "File \"-v.ANM\" not found.\n"},
      // A folder part: the lines quote the name as typed, with the folder.
      {{"../anims/walk"}, "File \"../anims/walk.ANM\" not found.\n"},
      {{"j", "sub/walking"}, "File \"sub/walk0001.PCX\" not found.\n"},
      {{"j", "/tmp/no/such/folder/ab"}, "File \"/tmp/no/such/folder/ab0001.PCX\" not found.\n"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    EXPECT_EQ(runProgram(platform, c.arguments), 1);
    EXPECT_EQ(platform.console, c.output);
    EXPECT_TRUE(platform.files.empty());
  }
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputWithStatus0) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help"}, usageText()},
      {{"-h"}, usageText()},
      {{"--version"}, std::string("vornaxel ") + VX_VERSION + "\n"},
  };
  for (const auto& [arguments, output] : cases) {
    FakePlatform platform;
    EXPECT_EQ(runProgram(platform, arguments), 0) << arguments[0];
    EXPECT_EQ(platform.console, output);
    // Help that was asked for is no failure, hence status 0, while the same text after a refused
    // list comes with status 1.
    EXPECT_EQ(platform.errors, "");
    EXPECT_EQ(platform.callCount(FakePlatform::Call::Allocation), 0u);
    EXPECT_TRUE(platform.files.empty());
  }
}

TEST(StartUp, EachLargeBlockShortEndsBeforeAnyFileIsTouched) {
  // Refuses the first to the fourth allocation in turn; the message is the same for each.
  for (std::uint64_t refused = 1; refused <= 4; ++refused) {
    FakePlatform platform;
    // The anim is there, so a run that went on too early would leave its path in the call log.
    platform.putFile("foobar.ANM", {1, 2, 3});
    platform.failNext(FakePlatform::Call::Allocation, refused);
    EXPECT_EQ(runProgram(platform, {"foobar"}), 1);
    EXPECT_EQ(platform.console, "Not enough memory to run this program.\n");
    // Allocations carry no path, so an entry with a path means that a file was touched.
    for (const auto& call : platform.callLog())
      EXPECT_EQ(call.path, "") << FakePlatform::callName(call.kind) << " of " << call.path;
  }
}

TEST(StartUp, TakesTheFourBlocksInOrderWithTheirParagraphs) {
  FakePlatform platform;
  // A paragraph is 16 bytes: 4000 of them are 64000 bytes, one picture, and 4060 are 64960. Twice
  // both is 257920 bytes, and the run gets as far as looking for its file.
  platform.memoryBudget = 4000 * 16 * 2 + 4060 * 16 * 2;  // the blocks and not a byte more
  EXPECT_EQ(runProgram(platform, {"foobar"}), 1);
  EXPECT_EQ(platform.console, "File \"foobar.ANM\" not found.\n");
  // Must stop the test here, as the copy below reads four entries without looking at the size.
  ASSERT_GE(platform.paragraphRequests.size(), 4u);
  EXPECT_EQ(std::vector<std::uint32_t>(platform.paragraphRequests.begin(), platform.paragraphRequests.begin() + 4),
            (std::vector<std::uint32_t>{4000, 4000, 4060, 4060}));

  FakePlatform shortBy16;
  // One paragraph less leaves 64944 bytes for the fourth block, which needs 64960.
  shortBy16.memoryBudget = 4000 * 16 * 2 + 4060 * 16 * 2 - 16;
  EXPECT_EQ(runProgram(shortBy16, {"foobar"}), 1);
  EXPECT_EQ(shortBy16.console, "Not enough memory to run this program.\n");
}

TEST(FormatNumber, PadsToFourDigitsAndNeverCuts) {
  // The width is a minimum: 42 is padded to "0042", while 10000 keeps its five digits.
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {0, "0000"}, {1, "0001"}, {42, "0042"}, {999, "0999"}, {9999, "9999"}, {10000, "10000"}, {65535, "65535"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(formatNumber(value, 4), expected) << value;
  EXPECT_EQ(formatNumber(7, 1), "7");
}

// Takes two bitmaps and two buffers from the fake, which is what a Session needs. The platform is
// declared before the blocks and is therefore destroyed after them.
class KeyboardTest : public ::testing::Test {
 protected:
  KeyboardTest() {
    allocBitmap(platform, blocks.curFrame, FRAME_WIDTH, FRAME_HEIGHT);
    allocBitmap(platform, blocks.prevFrame, FRAME_WIDTH, FRAME_HEIGHT);
    blocks.encodeBuffer = platform.allocateBlock(LP_BUFFER_BYTES);
    blocks.lpBuffer = platform.allocateBlock(LP_BUFFER_BYTES);
  }
  FakePlatform platform;
  RunBlocks blocks;
};

TEST_F(KeyboardTest, EscStopsAndKeysBeforeItAreDroppedWhileKeysBehindItStay) {
  Session session(platform, "foobar", blocks);
  // The two keys before Esc are read and dropped and Esc itself is used up, but 'c' must stay in
  // the queue because reading ends at Esc.
  platform.keys = {'a', 0x4800, ESC_KEY, 'c'};
  EXPECT_TRUE(checkAbort(session));
  EXPECT_TRUE(session.userAbort);
  EXPECT_EQ(platform.keys, (std::deque<std::uint16_t>{'c'}));
  // Once set, the keyboard is not looked at again.
  std::uint64_t polls = platform.keyPolls;
  EXPECT_TRUE(checkAbort(session));
  EXPECT_EQ(platform.keyPolls, polls);
}

TEST_F(KeyboardTest, OtherKeysVanishWithoutEffect) {
  Session session(platform, "foobar", blocks);
  // Keys without a character code carry their scan code in the high byte; 27 x 256 is not Esc.
  platform.keys = {'x', 0x1B00, 0x3B00, 13};
  EXPECT_FALSE(checkAbort(session));
  EXPECT_FALSE(session.userAbort);
  // Without an Esc the queue is read until it is empty, so old keys do not pile up for the next
  // check.
  EXPECT_TRUE(platform.keys.empty());
}

TEST_F(KeyboardTest, BitmapsAreClearedWhenTaken) {
  // The fake hands out blocks full of 0xA5; the program must not show that memory as pixels.
  for (std::size_t i = 0; i < FRAME_BYTES; ++i) ASSERT_EQ(blocks.curFrame.pixels()[i], 0) << i;
  // The width 320 is even, so a row takes no padding byte.
  EXPECT_EQ(blocks.curFrame.stride, 320);
  EXPECT_EQ(blocks.curFrame.planeCount, 1);
}

}  // namespace
}  // namespace vx
