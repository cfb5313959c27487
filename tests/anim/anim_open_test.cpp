/*
 * Opens anims from a fake platform and checks what openAnim accepts, refuses and derives. Each
 * test shapes an AnimSpec, stores the built file under ANIM_FILE and opens it as "demo". There are
 * three outcomes: 0 for an open anim, 1 for a file that cannot be opened, and a silent stop for a
 * file that opens but whose front is invalid. The front is read in four reads and kept in memory,
 * while pages wait for the first locate, so several tests can use files without usable pages.
 */
#include <cctype>
#include <functional>

#include "anim_test_support.h"

namespace vx::test {
namespace {

using OpenTest = AnimTest;

// The first open finds no file, the second a file that refuses to open. Both return to the caller,
// unlike an invalid file, which stops the program.
TEST_F(OpenTest, MissingOrUnopenableFileGivesStatusOne) {
  EXPECT_EQ(anim.openAnim("demo"), 1);
  putAnim(animOf({rawRecord(1)}));
  platform.files[ANIM_FILE].unreadable = true;
  EXPECT_EQ(anim.openAnim("demo"), 1);
  EXPECT_FALSE(anim.isOpen());
  EXPECT_EQ(platform.openHandles(), 0u);
  EXPECT_EQ(platform.console, "");
}

TEST_F(OpenTest, ReadOnlyAnimOpensAndIsNeverWritten) {
  AnimSpec layout = animOf({rawRecord(1), deltaRecord({0x81})});
  putAnim(layout);
  platform.files[ANIM_FILE].readOnly = true;
  ASSERT_EQ(anim.openAnim("demo"), 0);
  EXPECT_EQ(anim.frameCount(), 2);
  anim.locateFrame(2);
  // deltaRecord({0x81}) wraps its one byte: 01 00 goes before it and 80 00 00 behind.
  EXPECT_EQ(bytesOf(anim.locatedBody()), (std::vector<std::uint8_t>{0x01, 0x00, 0x81, 0x80, 0x00, 0x00}));
  EXPECT_EQ(anim.closeAnim(), 0);
  EXPECT_EQ(platform.writeCalls, 0u);
  EXPECT_EQ(animFile(), buildAnim(layout));
}

// The palette and aux header get patterns so that bytes read from a wrong offset would show.
TEST_F(OpenTest, ReadsTheFrontOnlyAndKeepsItInMemory) {
  AnimSpec layout = animOf({rawRecord(1), markedRecord(2)});
  layout.pages.push_back(PageSpec{1, {emptyRecord()}});
  for (std::size_t i = 0; i < layout.palette.size(); ++i) layout.palette[i] = static_cast<std::uint8_t>(i * 3);
  for (std::size_t i = 0; i < layout.auxHeader.size(); ++i) layout.auxHeader[i] = static_cast<std::uint8_t>(i + 1);
  layout.pokes[40] = 0x77;  // a header byte that is not examined
  ASSERT_EQ(open(layout), 0);

  EXPECT_EQ(platform.readCalls, 4u);
  EXPECT_EQ(anim.palette(), layout.palette);
  EXPECT_EQ(bytesOf(anim.auxHeader()), std::vector<std::uint8_t>(layout.auxHeader.begin(), layout.auxHeader.end()));
  EXPECT_EQ(anim.header()[40], 0x77);
  EXPECT_EQ(anim.lpCount(), 2);
  EXPECT_EQ(anim.totalRecords(), 3);
  EXPECT_EQ(anim.frameCount(), 3);
  EXPECT_EQ(anim.currentLp().lpIndex, NO_LP);
  // Page 1 starts at record 2, behind the two of page 0, and holds one record of 0 bytes. No page
  // is in memory yet.
  EXPECT_EQ(anim.lpEntry(1), (LpDescriptor{2, 1, 0}));
}

// One way to make a good file invalid: spoil changes the spec before it is built, and name becomes
// the test's name through refusalName.
struct Refusal {
  const char* name;
  std::function<void(AnimSpec&)> spoil;
};

// Each spoils one thing of an otherwise good file; every one of them must end the program
// without a word and with the file closed.
const Refusal REFUSALS[] = {
    {"file magic", [](AnimSpec& s) { s.fileMagic = {'L', 'P', 'F', 0}; }},
    {"content tag", [](AnimSpec& s) { s.contentTag = {'A', 'N', 'I', 'm'}; }},
    {"page table size 255", [](AnimSpec& s) { s.pageTableSize = 255; }},
    {"record total 65536", [](AnimSpec& s) { s.recordTotal = 65536; }},
    {"records per page limit 257", [](AnimSpec& s) { s.recordsPerPageLimit = 257; }},
    {"page table offset 1281", [](AnimSpec& s) { s.pageTableOffset = 1281; }},
    {"width 321", [](AnimSpec& s) { s.animWidth = 321; }},
    {"height 199", [](AnimSpec& s) { s.animHeight = 199; }},
    {"format byte 29 is 2", [](AnimSpec& s) { s.formatBytes[1] = 2; }},
    {"format byte 31 is 0", [](AnimSpec& s) { s.formatBytes[3] = 0; }},
    {"format byte 30 is 1", [](AnimSpec& s) { s.formatBytes[2] = 1; }},
    {"format byte 28 is 1", [](AnimSpec& s) { s.formatBytes[0] = 1; }},
    {"slot in use with 257 records", [](AnimSpec& s) { s.tableEntries[1] = {0, 257, 0}; s.pagesInUse = 2; }},
    {"slot in use with 64961 bytes", [](AnimSpec& s) { s.tableEntries[1] = {0, 1, 64961}; s.pagesInUse = 2; }},
    {"page image above 64960 bytes", [](AnimSpec& s) { s.tableEntries[1] = {0, 256, 64960 - 512}; s.pagesInUse = 2; }},
    {"257 slots in use", [](AnimSpec& s) { s.pagesInUse = 257; }},
    {"file shorter than the front", [](AnimSpec& s) { s.fileSize = FRONT_BYTES - 1; }},
    {"file shorter than the header", [](AnimSpec& s) { s.fileSize = 100; }},
};

class OpenRefusalTest : public AnimTest, public ::testing::WithParamInterface<Refusal> {};

// Runs once for each entry of REFUSALS. The stop leaves openAnim without returning, so the checks
// after it show that the file was closed on that way out too.
TEST_P(OpenRefusalTest, InvalidFileStopsSilentlyWithTheFileClosed) {
  AnimSpec layout = animOf({rawRecord(1)});
  GetParam().spoil(layout);
  putAnim(layout);
  EXPECT_EQ(outcomeOf([&] { anim.openAnim("demo"); }), silentStopped());
  EXPECT_FALSE(anim.isOpen());
  EXPECT_EQ(platform.openHandles(), 0u);
  EXPECT_EQ(platform.console, "");
}

// Test names may hold only letters, digits and underscores, so "width 321" becomes width_321.
// Names must still differ after this, as a suite cannot hold two tests of one name.
std::string refusalName(const ::testing::TestParamInfo<Refusal>& param) {
  std::string name = param.param.name;
  // The cast keeps a negative char from reaching isalnum, whose behaviour is undefined for it.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Checks, OpenRefusalTest, ::testing::ValuesIn(REFUSALS), refusalName);

// A good open makes 4 reads and 2 seeks. Each round lets one of them fail, counted from the calls
// made so far, since the platform's counters keep running from one open to the next.
TEST_F(OpenTest, FailedSeekOrReadOfTheFrontIsAnInvalidFile) {
  putAnim(animOf({rawRecord(1)}));
  for (int call = 1; call <= 4; ++call) {
    platform.failReadCalls = {platform.readCalls + static_cast<std::uint64_t>(call)};
    EXPECT_EQ(outcomeOf([&] { anim.openAnim("demo"); }), silentStopped()) << "read " << call;
  }
  // Without this a read failure still pending could cause the stop that the seek rounds look for.
  platform.failReadCalls.clear();
  for (int call = 1; call <= 2; ++call) {
    platform.failSeekCalls = {platform.seekCalls + static_cast<std::uint64_t>(call)};
    EXPECT_EQ(outcomeOf([&] { anim.openAnim("demo"); }), silentStopped()) << "seek " << call;
  }
  EXPECT_EQ(platform.openHandles(), 0u);
}

// Only slot 0 is in use. Entry 1 and entry 255, with its 300 records, would both be refused if
// they were examined.
TEST_F(OpenTest, EntriesFromPagesInUseOnAreNotExamined) {
  AnimSpec layout = animOf({rawRecord(1)});
  layout.tableEntries[1] = {0xFFFF, 0xFFFF, 0xFFFF};
  layout.tableEntries[255] = {1, 300, 65000};
  EXPECT_EQ(open(layout), 0);
}

TEST_F(OpenTest, LargestPageImageInUseIsAccepted) {
  AnimSpec layout;
  layout.pagesInUse = 256;
  // Header, sizes and data come to 8 + 512 + 64440 = 64960 bytes, exactly the limit. The refused
  // "page image above 64960 bytes" has 64448 bytes of data and comes to 64968.
  layout.tableEntries[255] = {0, 256, 64960 - 8 - 512};
  EXPECT_EQ(open(layout), 0);
  EXPECT_EQ(anim.lpCount(), 256);
}

// A change to the spec and the three values expected after the open, in the order frame count,
// record total, rate.
struct Derived {
  const char* name;
  std::function<void(AnimSpec&)> set;
  std::uint16_t frameCount, totalRecords, framesPerSecond;
};

// The frame count is the low 16 bits of the frame total less the loop flag, which is signed: 10 -
// 1 = 9, 10 - (-1) = 11, and 0 - 1 wraps to 65535. Unless a case sets it, the spec's frame total
// follows the record total. The record total itself is not lowered by the loop flag.
TEST_F(OpenTest, AcceptedValuesAndWhatIsDerivedFromThem) {
  const Derived cases[] = {
      {"as written", [](AnimSpec&) {}, 2, 2, 10},
      {"fps 0 becomes 70", [](AnimSpec& s) { s.framesPerSecond = 0; }, 2, 2, DEFAULT_FPS},
      {"fps 1000 stays", [](AnimSpec& s) { s.framesPerSecond = 1000; }, 2, 2, 1000},
      {"format byte 29 is 0", [](AnimSpec& s) { s.formatBytes[1] = 0; }, 2, 2, 10},
      {"records per page limit 0", [](AnimSpec& s) { s.recordsPerPageLimit = 0; }, 2, 2, 10},
      {"records per page limit 100", [](AnimSpec& s) { s.recordsPerPageLimit = 100; }, 2, 2, 10},
      {"record total 65535", [](AnimSpec& s) { s.recordTotal = 65535; }, 65535, 65535, 10},
      {"loop flag 1 and frame total 10", [](AnimSpec& s) { s.loopRecordFlag = 1; s.frameTotal = 10; }, 9, 2, 10},
      {"loop flag -1 is added", [](AnimSpec& s) { s.loopRecordFlag = 0xFF; s.frameTotal = 10; }, 11, 2, 10},
      {"frame total 0 less the loop flag wraps", [](AnimSpec& s) { s.loopRecordFlag = 1; s.frameTotal = 0; }, 65535, 2, 10},
      {"high bits of frame total dropped", [](AnimSpec& s) { s.frameTotal = 0x00030007; }, 7, 2, 10},
      {"loop mark is not examined", [](AnimSpec& s) { s.loopRecordMark = 0x5A; }, 2, 2, 10},
  };
  for (const Derived& c : cases) {
    // A new spec for each case, so that no change carries over into the next.
    AnimSpec layout = animOf({rawRecord(1), emptyRecord()});
    c.set(layout);
    ASSERT_EQ(open(layout), 0) << c.name;
    EXPECT_EQ(anim.frameCount(), c.frameCount) << c.name;
    EXPECT_EQ(anim.totalRecords(), c.totalRecords) << c.name;
    EXPECT_EQ(anim.framesPerSecond(), c.framesPerSecond) << c.name;
  }
}

TEST_F(OpenTest, RateReplacedInMemoryOnly) {
  AnimSpec layout = animOf({rawRecord(1)});
  layout.framesPerSecond = 0;
  ASSERT_EQ(open(layout), 0);
  EXPECT_EQ(anim.framesPerSecond(), DEFAULT_FPS);
  EXPECT_EQ(readU16(animFile(), anim_header::FRAMES_PER_SECOND), 0);
  // The setter returns the rate now in effect, so 0 gives the default here as it does at the open.
  EXPECT_EQ(anim.setFramesPerSecond(0), DEFAULT_FPS);
  EXPECT_EQ(anim.setFramesPerSecond(24), 24);
  EXPECT_EQ(anim.framesPerSecond(), 24);
}

// The frame count comes from the header alone, 3 - 1 = 2, and promises frames that no record
// backs. Record 0 is then not below the total of 0.
TEST_F(OpenTest, FrontWithoutRecordsOpensAndFirstLocateStopsWithLP7) {
  AnimSpec layout;
  layout.frameTotal = 3;
  layout.loopRecordFlag = 1;
  ASSERT_EQ(buildAnim(layout).size(), FRONT_BYTES);
  ASSERT_EQ(open(layout), 0);
  EXPECT_EQ(anim.frameCount(), 2);
  EXPECT_EQ(anim.totalRecords(), 0);
  EXPECT_EQ(outcomeOf([&] { anim.locateFrame(1); }), bugStop(code::LP7));
}

// The second open must close the first handle and forget the loaded page. Otherwise record 0 would
// be taken from the first anim's page, still in lpBuffer.
TEST_F(OpenTest, OpeningAgainStartsAfresh) {
  ASSERT_EQ(open(animOf({markedRecord(1), markedRecord(2), markedRecord(3)})), 0);
  anim.locateFrame(3);
  ASSERT_EQ(open(animOf({deltaRecord({})})), 0);
  EXPECT_EQ(platform.openHandles(), 1u);
  EXPECT_EQ(anim.currentLp().lpIndex, NO_LP);
  anim.locateFrame(1);
  EXPECT_EQ(anim.cursor().bodySize, 5);
}

}  // namespace
}  // namespace vx::test
