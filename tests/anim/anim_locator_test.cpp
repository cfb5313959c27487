/*
 * Locates frames in anims built in memory and checks the cursor, the page loaded and the body
 * bytes that come out. A frame number becomes a record number (frame 1 is record 0), the page
 * table is searched for the page holding it, the page image is read into lpBuffer, and the cursor
 * then points at the record inside that image. Broken input ends in one of two ways: a bugStop
 * with an LP code, or a silent stop. Many tests depend on which page is already in memory, so the
 * order of their locateFrame calls matters.
 */
#include "anim_test_support.h"

namespace vx::test {
namespace {

using LocatorTest = AnimTest;

// Derives the body's place from the record's: the body starts behind the header and takes what is
// left of the size. The sums are int, so u16 brings them back to 16 bits, which the braces would
// otherwise refuse as narrowing.
RecordCursor cursorOf(std::uint16_t index, std::uint16_t offset, std::uint16_t size, std::uint16_t header) {
  return {index, offset, size, header, u16(offset + header), u16(size - header)};
}

// Compares field by field, so a failure tells which of the six values is off and the others are
// still checked.
void expectCursor(const RecordCursor& actual, const RecordCursor& expected) {
  EXPECT_EQ(actual.recordIndex, expected.recordIndex);
  EXPECT_EQ(actual.recordOffset, expected.recordOffset);
  EXPECT_EQ(actual.recordSize, expected.recordSize);
  EXPECT_EQ(actual.headerSize, expected.headerSize);
  EXPECT_EQ(actual.bodyOffset, expected.bodyOffset);
  EXPECT_EQ(actual.bodySize, expected.bodySize);
}

// With base 100 the page holds records 100 to 102. Its data starts at 8 + 3 * 2 = 14, behind the
// page header and three sizes. The first record takes 500 bytes, so the empty one and the third
// both start at 514, and only their sizes tell them apart. Frame 100 is record 99, just below the
// base.
TEST_F(LocatorTest, RecordsOfAPageWithBase100) {
  const auto body = patternBody(298, 3);
  AnimSpec layout;
  layout.pages = {PageSpec{0, {bodyRecord(patternBody(498, 1)), emptyRecord(), bodyRecord(body)}, 100}};
  layout.recordTotal = 103;
  ASSERT_EQ(open(layout), 0);

  anim.locateFrame(103);
  EXPECT_EQ(anim.currentLp().dataOffset, 14);
  expectCursor(anim.cursor(), cursorOf(102, 514, 300, 2));
  EXPECT_EQ(bytesOf(anim.locatedBody()), body);
  anim.locateFrame(102);
  expectCursor(anim.cursor(), cursorOf(101, 514, 0, 0));
  EXPECT_TRUE(anim.locatedBody().empty());
  anim.locateFrame(101);
  expectCursor(anim.cursor(), cursorOf(100, 14, 500, 2));
  EXPECT_EQ(outcomeOf([&] { anim.locateFrame(100); }), bugStop(code::LP6));
}

// The header is 2 bytes when the flags are 0; otherwise it is ((L + 1) with bit 0 cleared) + 4. L
// = 3 and L = 4 both give 8, L = 0 gives 4, and L = 1 gives 6.
TEST_F(LocatorTest, HeaderSizeFollowsFlagsAndExtraLength) {
  struct Case {
    Record record;
    std::uint16_t headerSize;
  };
  const auto body = patternBody(9, 40);
  const Case cases[] = {
      {bodyRecord(body), 2},
      {bodyRecord(body, 1, {7, 7, 7}), 8},
      {bodyRecord(body, 1, {7, 7, 7, 7}), 8},
      {bodyRecord(body, 1, {}), 4},
      {bodyRecord(body, 0x80, {7}), 6},
      {bodyRecord({}, 1, {7, 7}), 6},  // a header and no body at all
      // L = 65535: ((L + 1) with bit 0 cleared) + 4 is 4 in 16 bits.
      {bytesRecord({RECORD_TAG, 1, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 4},
  };
  std::vector<Record> records;
  for (const Case& c : cases) records.push_back(c.record);
  ASSERT_EQ(open(animOf(records)), 0);
  for (std::uint16_t i = 0; i < std::size(cases); ++i) {
    anim.locateFrame(u16(i + 1));
    EXPECT_EQ(anim.cursor().headerSize, cases[i].headerSize) << "record " << i;
    const auto& bytes = cases[i].record.bytes;
    EXPECT_EQ(bytesOf(anim.locatedBody()), std::vector<std::uint8_t>(bytes.begin() + cases[i].headerSize, bytes.end()))
        << "record " << i;
  }
}

// The last case asks for a header of 10 + 4 = 14 bytes in a record of 8.
TEST_F(LocatorTest, RecordsThatCannotHoldTheirHeaderStopSilently) {
  const Record cases[] = {
      bytesRecord({'C', 0, 1, 0, 0x80, 0, 0}),    // not the record tag
      bytesRecord({RECORD_TAG}),                  // no room for the flags
      bytesRecord({RECORD_TAG, 1, 0}),            // flags, but no room for L
      bytesRecord({RECORD_TAG, 1, 3, 0, 1, 2, 3}),  // header of 8 in 7 bytes
      bytesRecord({RECORD_TAG, 1, 10, 0, 1, 2, 3, 4}),
  };
  for (const Record& record : cases) {
    ASSERT_EQ(open(animOf({rawRecord(1), record})), 0);
    // Record 0 of the same page locates, so the bad record is noticed when it is located itself,
    // not when its page is loaded.
    anim.locateFrame(1);
    EXPECT_EQ(outcomeOf([&] { anim.locateFrame(2); }), silentStopped()) << record.bytes.size() << " bytes";
  }
}

// The sum is checked for the whole page at load: frame 1 stops even where its own 12 bytes would
// fit and only the second size, 60000, is too large.
TEST_F(LocatorTest, SizesAddingUpToMoreThanTheByteCountStopAtLoad) {
  AnimSpec layout = animOf({bodyRecord(patternBody(10, 1))});
  layout.pages[0].byteCount = 11;
  ASSERT_EQ(open(layout), 0);
  EXPECT_EQ(outcomeOf([&] { anim.locateFrame(1); }), silentStopped());

  layout = animOf({bodyRecord(patternBody(10, 1)), bodyRecord(patternBody(10, 2))});
  layout.pages[0].sizes = {12, 60000};
  ASSERT_EQ(open(layout), 0);
  EXPECT_EQ(outcomeOf([&] { anim.locateFrame(1); }), silentStopped());

  // Fewer bytes in the records than the page says is harmless: the rest is never looked at.
  layout = animOf({bodyRecord(patternBody(10, 1)), emptyRecord()});
  // The three extra bytes raise the page's byte count to 12 + 0 + 3 = 15, while the count of 2 set
  // below keeps them from being a record. The data starts at 8 + 2 * 2 = 12.
  layout.pages[0].records.push_back(bytesRecord({0xEE, 0xEE, 0xEE}));
  layout.pages[0].sizes = {12, 0};
  layout.pages[0].recordCount = 2;
  ASSERT_EQ(open(layout), 0);
  anim.locateFrame(2);
  EXPECT_EQ(anim.cursor().recordOffset, 12 + 12);
  EXPECT_EQ(anim.currentLp().descriptor.byteCount, 15);
}

TEST_F(LocatorTest, FrameZeroAndOneAreRecordZero) {
  ASSERT_EQ(open(animOf({markedRecord(4), markedRecord(5)})), 0);
  anim.locateFrame(0);
  expectCursor(anim.cursor(), cursorOf(0, 12, 9, 2));
  // Moving to record 1 first makes the next check prove that frame 1 sets the cursor again.
  anim.locateFrame(2);
  anim.locateFrame(1);
  expectCursor(anim.cursor(), cursorOf(0, 12, 9, 2));
  EXPECT_EQ(anim.locatedBody()[MARK_AT], 4);
}

// Base records follow the order in which the spec lists the pages, not their slots. The free slot
// still counts in lpCount, since that runs up to the highest slot used.
TEST_F(LocatorTest, PagesAreFoundBySearchNotBySlotOrder) {
  // Records 0..1 in slot 1, 2 in slot 0, 3 in slot 3; slot 2 free. Gaps filled with junk.
  AnimSpec layout;
  layout.pages = {PageSpec{1, {markedRecord(10), markedRecord(11)}},
                PageSpec{0, {markedRecord(12)}}, PageSpec{3, {markedRecord(13)}}};
  layout.gapFill = 0xEE;
  ASSERT_EQ(open(layout), 0);
  EXPECT_EQ(anim.lpCount(), 4);
  const std::uint16_t slots[] = {1, 1, 0, 3};
  for (std::uint16_t frame = 1; frame <= 4; ++frame) {
    anim.locateFrame(frame);
    EXPECT_EQ(anim.currentLp().lpIndex, slots[frame - 1]) << "frame " << frame;
    EXPECT_EQ(anim.locatedBody()[MARK_AT], 9 + frame) << "frame " << frame;
  }
  // This call takes a record number, not a frame number, and does not stop at the record total
  // first: record 4 gives LP6 here, not LP7.
  EXPECT_EQ(anim.findPageOfRecord(0), 1);
  EXPECT_EQ(outcomeOf([&] { anim.findPageOfRecord(4); }), bugStop(code::LP6));
}

// Page 0 holds records 0 and 1, page 1 starts at 3. Record 2 is below the total of 5 but in
// neither page, so the search fails.
TEST_F(LocatorTest, GapInTheRecordNumbersStopsWithLP6) {
  AnimSpec layout;
  layout.pages = {PageSpec{0, {markedRecord(1), markedRecord(2)}}, PageSpec{1, {markedRecord(4), markedRecord(5)}, 3}};
  layout.recordTotal = 5;
  ASSERT_EQ(open(layout), 0);
  anim.locateFrame(4);
  EXPECT_EQ(anim.currentLp().lpIndex, 1);
  EXPECT_EQ(outcomeOf([&] { anim.locateFrame(3); }), bugStop(code::LP6));
}

TEST_F(LocatorTest, RecordNumberIsComparedWithTheTotalOnlyWhenNotInMemory) {
  AnimSpec layout = animOf({markedRecord(1), markedRecord(2), markedRecord(3)});
  layout.recordTotal = 1;
  ASSERT_EQ(open(layout), 0);
  // Record 2 is not below the total of 1. Once frame 1 has loaded the page, the same record is
  // found there before the total is consulted.
  EXPECT_EQ(outcomeOf([&] { anim.locateFrame(3); }), bugStop(code::LP7));
  anim.locateFrame(1);
  anim.locateFrame(3);
  EXPECT_EQ(anim.cursor().recordIndex, 2);
}

TEST_F(LocatorTest, LocatingInThePageInMemoryReadsNoFile) {
  AnimSpec layout = animOf({markedRecord(1), emptyRecord(), markedRecord(3)});
  layout.pages.push_back(PageSpec{1, {rawRecord(4)}});
  ASSERT_EQ(open(layout), 0);
  anim.locateFrame(1);
  // Taken after the first locate, so that the open and the load of page 0 are not counted.
  const auto reads = platform.readCalls, seeks = platform.seekCalls;
  for (int frame : {3, 2, 0, 1, 3}) anim.locateFrame(u16(frame));
  EXPECT_EQ(platform.readCalls, reads);
  EXPECT_EQ(platform.seekCalls, seeks);
  anim.locateFrame(4);
  EXPECT_EQ(platform.readCalls, reads + 1);
  EXPECT_EQ(anim.locatedBody()[2], 4);
}

// The first file lacks its last byte. Later parts use a whole file and make the next read short,
// the next read fail, then the next seek fail.
TEST_F(LocatorTest, PageThatCannotBeReadInFullStopsWithLP2) {
  AnimSpec layout = animOf({markedRecord(1), markedRecord(2)});
  const std::size_t end = buildAnim(layout).size();
  layout.fileSize = end - 1;
  ASSERT_EQ(open(layout), 0);
  EXPECT_EQ(outcomeOf([&] { anim.locateFrame(1); }), bugStop(code::LP2));

  layout.fileSize.reset();
  ASSERT_EQ(open(layout), 0);
  platform.shortReadCalls[platform.readCalls + 1] = 10;
  EXPECT_EQ(outcomeOf([&] { anim.locateFrame(1); }), bugStop(code::LP2));
  platform.failReadCalls = {platform.readCalls + 1};
  EXPECT_EQ(outcomeOf([&] { anim.locateFrame(1); }), bugStop(code::LP2));
  // A failed seek must not let a read from the wrong place pass for the page.
  platform.failSeekCalls = {platform.seekCalls + 1};
  EXPECT_EQ(outcomeOf([&] { anim.locateFrame(1); }), bugStop(code::LP2));
  // After three failed loads a plain locate works: no failure left the page marked as loaded.
  anim.locateFrame(2);
  EXPECT_EQ(anim.locatedBody()[MARK_AT], 2);
}

// Record 1 is still found, because its place follows from the table entry and the sizes, not from
// the overwritten header.
TEST_F(LocatorTest, PageHeaderInTheImageIsNotComparedWithTheTable) {
  AnimSpec layout = animOf({rawRecord(1), deltaRecord({})});
  for (std::size_t i = 0; i < LP_HEADER_BYTES; ++i) layout.pokes[LP_AREA_OFFSET + i] = 0xFF;
  ASSERT_EQ(open(layout), 0);
  anim.locateFrame(2);
  EXPECT_EQ(anim.cursor().bodySize, 5);
}

TEST_F(LocatorTest, SlotNumbersFromThe257thOnStopWithLP1) {
  ASSERT_EQ(open(animOf({rawRecord(1)})), 0);
  EXPECT_EQ(outcomeOf([&] { anim.loadPage(MAX_LPS); }), bugStop(code::LP1));
  EXPECT_EQ(outcomeOf([&] { anim.loadPage(NO_LP); }), bugStop(code::LP1));
}

// Each value of entry 9 is within its own limit, but the image would take 8 + 256 * 2 + 64960 =
// 65480 bytes, above 64960. The open skips slots not in use, so loadPage has to check.
TEST_F(LocatorTest, SlotBeyondThoseInUseIsCheckedBeforeItIsRead) {
  AnimSpec layout = animOf({rawRecord(1)});
  layout.tableEntries[9] = {0, 256, 64960};
  ASSERT_EQ(open(layout), 0);
  EXPECT_EQ(outcomeOf([&] { anim.loadPage(9); }), silentStopped());
}

// The open takes 4 reads and the locate a fifth; the reload adds the sixth and overwrites the byte
// spoiled in lpBuffer. The cursor stays valid, as the page is the same.
TEST_F(LocatorTest, ReloadPageReadsTheSlotInMemoryAgain) {
  ASSERT_EQ(open(animOf({markedRecord(1), markedRecord(2)})), 0);
  anim.reloadPage();  // no page in memory: nothing to do
  EXPECT_EQ(platform.readCalls, 4u);
  anim.locateFrame(2);
  lpBuffer[anim.cursor().bodyOffset + MARK_AT] = 99;
  anim.reloadPage();
  EXPECT_EQ(platform.readCalls, 6u);
  EXPECT_EQ(anim.locatedBody()[MARK_AT], 2);
}

}  // namespace
}  // namespace vx::test
