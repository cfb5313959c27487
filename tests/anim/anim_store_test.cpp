/*
 * Exercises the storing side of an anim container: records go into a page buffer, and pages go to
 * numbered slots of a temporary file, which closeAnim turns into the finished anim file. create
 * writes a blank first record, storeRecord replaces the body of the located record, and
 * addFrameSlot adds an empty record behind the last one and locates it for the next store. The
 * tests follow a page as it grows, splits or gives way to a new one, and check the buffer, the
 * slot table and the file bytes against each other. Several then reopen the anim to prove that
 * every record can still be found.
 */
#include "anim_test_support.h"

namespace vx::test {
namespace {

class StoreTest : public AnimTest {
 protected:
  // The blank body already occupies frame 1, so the first picture is stored straight over it;
  // calling append first would leave the blank frame in the anim.
  void create() {
    anim.createAnim("demo", blankBody());
    currentFrame = 1;
  }
  // addFrameSlot must come first: it advances currentFrame and moves the cursor to the new empty
  // record. Without it, storeRecord would overwrite the record located before.
  void append(const std::vector<std::uint8_t>& body) {
    anim.addFrameSlot(currentFrame);
    anim.storeRecord(body);
  }
  const std::vector<std::uint8_t>& tempFile() const { return platform.contents(anim.tempPath()); }
  // Reads base record, record count and byte count from the page's own header in the file. After a
  // split or flush this shows what was really written, independently of the table in memory and of
  // the page now in the buffer.
  LpDescriptor pageHeaderInFile(std::uint16_t slot) const {
    const std::size_t at = slotFileOffset(slot);
    return {readU16(tempFile(), at), readU16(tempFile(), at + 2), readU16(tempFile(), at + 4)};
  }
  // Slot 0 holding records 0 .. 99 of 640 bytes each: byteCount 64000.
  void fillSlotZeroWith100Records() {
    create();
    anim.storeRecord(patternBody(638, 0));
    for (std::uint8_t i = 1; i < 100; ++i) append(patternBody(638, i));
  }

  // One-based frame number that addFrameSlot and markLoopRecord change in place; record indexes
  // are one lower.
  std::uint16_t currentFrame = 0;
};

TEST_F(StoreTest, CreateAnimWritesPageZeroAndLocatesTheBlankFrame) {
  create();
  const std::vector<std::uint8_t> blank = blankBody();
  ASSERT_EQ(blank.size(), 21u);
  EXPECT_FALSE(platform.exists(ANIM_FILE));
  ASSERT_FALSE(anim.tempPath().empty());

  // The front of the file is still all zeros here, although the header in memory is filled in
  // already. Behind it come the page header (base 0, count 1, 23 bytes), a zero word, one size
  // entry of 23 and the record: a two-byte header and the 21-byte body.
  std::vector<std::uint8_t> expected(FRONT_BYTES, 0);
  expected.insert(expected.end(), {0, 0, 1, 0, 23, 0, 0, 0, 23, 0, RECORD_TAG, 0});
  expected.insert(expected.end(), blank.begin(), blank.end());
  EXPECT_EQ(tempFile(), expected);

  EXPECT_EQ(anim.totalRecords(), 1);
  EXPECT_EQ(anim.frameCount(), 1);
  EXPECT_EQ(anim.lpCount(), 1);
  EXPECT_EQ(anim.framesPerSecond(), NEW_ANIM_FPS);
  EXPECT_EQ(anim.lpEntry(0), (LpDescriptor{0, 1, 23}));
  EXPECT_EQ(anim.currentLp().lpIndex, 0);
  // Records start behind 8 bytes of page header and a two-byte size entry for each record, so one
  // record gives 8 + 2 = 10.
  EXPECT_EQ(anim.currentLp().dataOffset, 10);
  EXPECT_FALSE(anim.pageDirty());
  const RecordCursor& c = anim.cursor();
  EXPECT_EQ(c.recordIndex, 0);
  EXPECT_EQ(c.recordOffset, 10);
  EXPECT_EQ(c.recordSize, 23);
  EXPECT_EQ(c.headerSize, 2);
  EXPECT_EQ(c.bodyOffset, 12);
  EXPECT_EQ(bytesOf(anim.locatedBody()), blank);

  // Frame 1 lies in the page already in the buffer, so locating it must not touch the file.
  const auto reads = platform.readCalls;
  anim.locateFrame(1);
  EXPECT_EQ(platform.readCalls, reads);

  const auto header = anim.header();
  EXPECT_TRUE(std::equal(header.begin(), header.begin() + 4, anim_header::FILE_MAGIC_BYTES));
  EXPECT_TRUE(std::equal(header.begin() + 16, header.begin() + 20, anim_header::CONTENT_TAG_BYTES));
  EXPECT_EQ(readU16(header, anim_header::PAGE_TABLE_SIZE), 256);
  EXPECT_EQ(readU16(header, anim_header::RECORDS_PER_PAGE_LIMIT), 256);
  EXPECT_EQ(readU16(header, anim_header::PAGE_TABLE_OFFSET), 1280);
  EXPECT_EQ(readU16(header, anim_header::ANIM_WIDTH), 320);
  EXPECT_EQ(readU16(header, anim_header::ANIM_HEIGHT), 200);
  EXPECT_EQ(readU32(header, anim_header::FRAME_TOTAL), 1u);
  EXPECT_EQ(header[29], 1);
  EXPECT_EQ(header[31], 1);
}

// Creation depends on the final file name too, even though a successful create leaves no file
// under it. A failed attempt must leave no temporary file behind either.
TEST_F(StoreTest, CreateAnimThatCannotCreateItsFileStopsSilently) {
  platform.failCreatePaths = {ANIM_FILE};
  EXPECT_EQ(outcomeOf([&] { create(); }), silentStopped());
  EXPECT_TRUE(platform.files.empty());
}

TEST_F(StoreTest, FirstStoreReplacesTheBlankBodyAndKeepsTheHeader) {
  create();
  const auto body = patternBody(1000, 9);
  anim.storeRecord(body);
  EXPECT_EQ(anim.currentLp().descriptor, (LpDescriptor{0, 1, 1002}));
  EXPECT_EQ(anim.recordSizeTable()[0], 1002);
  EXPECT_EQ(lpBuffer[10], RECORD_TAG);
  EXPECT_EQ(lpBuffer[11], 0);
  EXPECT_EQ(bytesOf(anim.locatedBody()), body);
  EXPECT_TRUE(anim.pageDirty());
  // A smaller body shrinks the record in place.
  anim.storeRecord(patternBody(10, 1));
  EXPECT_EQ(anim.currentLp().descriptor.byteCount, 12);
}

TEST_F(StoreTest, NewSlotIsAnEmptyRecordThatGainsItsHeaderOnStore) {
  create();
  anim.storeRecord(patternBody(1000, 1));
  anim.addFrameSlot(currentFrame);
  EXPECT_EQ(currentFrame, 2);
  EXPECT_EQ(anim.frameCount(), 2);
  EXPECT_EQ(anim.totalRecords(), 2);
  // A copy, not a reference: the store below changes the cursor, and the offset of the empty slot
  // is needed afterwards to show that the record header was written there.
  const RecordCursor c = anim.cursor();
  EXPECT_EQ(c.recordIndex, 1);
  EXPECT_EQ(c.headerSize, 0);
  EXPECT_EQ(c.bodySize, 0);
  // The second size entry pushes the data start from 10 to 12, so record 0 must move up two bytes
  // in the buffer. The new record begins behind it, at 12 + 1002 = 1014.
  EXPECT_EQ(anim.currentLp().dataOffset, 12);
  EXPECT_EQ(c.recordOffset, 12 + 1002);
  EXPECT_EQ(c.bodyOffset, c.recordOffset);
  // The records follow the grown size table, and the page header in the buffer says so.
  EXPECT_EQ(lpBuffer[12], RECORD_TAG);
  EXPECT_EQ(readU16(lpBuffer, 2), 2);
  EXPECT_EQ(readU16(lpBuffer, 10), 0);

  const auto body = patternBody(300, 2);
  anim.storeRecord(body);
  EXPECT_EQ(anim.cursor().recordSize, 302);
  EXPECT_EQ(anim.currentLp().descriptor.byteCount, 1002 + 302);
  EXPECT_EQ(lpBuffer[c.recordOffset], RECORD_TAG);
  EXPECT_EQ(lpBuffer[c.recordOffset + 1], 0);
  EXPECT_EQ(bytesOf(anim.locatedBody()), body);
}

TEST_F(StoreTest, ThreePicturesAndTheLoopRecordGiveTheWorkedFile) {
  const auto b0 = patternBody(1000, 1), b1 = patternBody(300, 2), b2 = patternBody(200, 3), loop = patternBody(900, 4);
  create();
  anim.storeRecord(b0);
  append(b1);
  append(b2);
  append(loop);
  anim.markLoopRecord(currentFrame);
  // Marking the loop record takes currentFrame back from 4 to 3: the record stays in the anim but
  // is no longer a frame to show.
  EXPECT_EQ(currentFrame, 3);
  EXPECT_EQ(anim.frameCount(), 3);
  EXPECT_EQ(anim.totalRecords(), 4);
  ASSERT_EQ(anim.closeAnim(), 0);

  const std::vector<std::uint8_t>& file = animFile();
  // 2816 bytes of front, 8 of page header, 4 size entries of two bytes and 2408 bytes of records
  // make 5240.
  ASSERT_EQ(file.size(), 5240u);
  EXPECT_EQ(readU16(file, anim_header::PAGES_IN_USE), 1);
  EXPECT_EQ(readU32(file, anim_header::RECORD_TOTAL), 4u);
  // The total in the file counts the loop record, while frameCount leaves it out, before closing
  // and after reopening.
  EXPECT_EQ(readU32(file, anim_header::FRAME_TOTAL), 4u);
  EXPECT_EQ(file[anim_header::LOOP_RECORD_FLAG], 1);
  EXPECT_EQ(file[anim_header::LOOP_RECORD_MARK], 1);
  EXPECT_EQ(readU16(file, anim_header::FRAMES_PER_SECOND), 10);
  EXPECT_EQ(readU16(file, LP_TABLE_OFFSET + 4), 2408);
  const std::vector<std::uint16_t> pageHeader = {0, 4, 2408, 0, 1002, 302, 202, 902};
  for (std::size_t i = 0; i < pageHeader.size(); ++i) EXPECT_EQ(readU16(file, LP_AREA_OFFSET + 2 * i), pageHeader[i]);

  // Byte for byte what the builder makes of the same records.
  AnimSpec layout = animOf({bodyRecord(b0), bodyRecord(b1), bodyRecord(b2), bodyRecord(loop)});
  layout.markLoopRecord();
  EXPECT_EQ(file, buildAnim(layout));

  ASSERT_EQ(anim.openAnim("demo"), 0);
  EXPECT_EQ(anim.frameCount(), 3);
  // One past frameCount is valid here, as it reaches the loop record.
  anim.locateFrame(4);
  EXPECT_EQ(bytesOf(anim.locatedBody()), loop);
}

// With the empty slot the page ends at 210 + 64000 = 64210, which still fits. Another 1002 bytes
// would take it to 65212, past the limit of 64960, so storeRecord writes the 100 older records to
// slot 1 and keeps the new one alone in slot 0. Slot order then no longer follows record order;
// the base record in each table entry tells which records a slot holds.
TEST_F(StoreTest, BodyThatDoesNotFitMovesTheOlderRecordsToANewSlot) {
  fillSlotZeroWith100Records();
  EXPECT_EQ(anim.currentLp().descriptor, (LpDescriptor{0, 100, 64000}));
  anim.addFrameSlot(currentFrame);
  EXPECT_EQ(anim.lpCount(), 1);
  EXPECT_EQ(anim.currentLp().dataOffset, 210);

  const auto body = patternBody(1000, 200);
  anim.storeRecord(body);
  EXPECT_EQ(anim.lpCount(), 2);
  EXPECT_EQ(anim.currentLp().lpIndex, 0);
  EXPECT_EQ(anim.currentLp().descriptor, (LpDescriptor{100, 1, 1002}));
  EXPECT_EQ(anim.currentLp().dataOffset, 10);
  EXPECT_EQ(anim.lpEntry(0), (LpDescriptor{100, 1, 1002}));
  EXPECT_EQ(anim.lpEntry(1), (LpDescriptor{0, 100, 64000}));
  const std::vector<std::uint8_t> bufferFront(lpBuffer.begin(), lpBuffer.begin() + 12);
  // The buffer must describe the lone record too: base 100, count 1, and 1002 as 0xEA 0x03, low
  // byte first, both as byte count and as size entry.
  EXPECT_EQ(bufferFront, (std::vector<std::uint8_t>{100, 0, 1, 0, 0xEA, 0x03, 0, 0, 0xEA, 0x03, RECORD_TAG, 0}));
  EXPECT_EQ(anim.cursor().bodyOffset, 12);
  EXPECT_EQ(bytesOf(anim.locatedBody()), body);
  EXPECT_TRUE(anim.pageDirty());

  // Slot 1 in the file: page header, 100 sizes of 640, then the records: 64208 bytes at 68352.
  const std::vector<std::uint8_t>& file = tempFile();
  ASSERT_EQ(slotFileOffset(1), 68352u);
  ASSERT_EQ(file.size(), 68352u + 64208u);
  EXPECT_EQ(pageHeaderInFile(1), (LpDescriptor{0, 100, 64000}));
  EXPECT_EQ(readU16(file, 68352 + 6), 0);
  for (std::size_t k = 0; k < 100; ++k) {
    ASSERT_EQ(readU16(file, 68352 + 8 + 2 * k), 640) << k;
    const std::size_t at = 68352 + 208 + 640 * k;
    ASSERT_EQ(file[at], RECORD_TAG) << k;
    const auto stored = patternBody(638, static_cast<std::uint8_t>(k));
    ASSERT_TRUE(std::equal(stored.begin(), stored.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 2))) << k;
  }

  ASSERT_EQ(anim.closeAnim(), 0);
  ASSERT_EQ(anim.openAnim("demo"), 0);
  EXPECT_EQ(anim.frameCount(), 101);
  for (std::uint16_t frame = 1; frame <= 100; ++frame) {
    anim.locateFrame(frame);
    ASSERT_EQ(bytesOf(anim.locatedBody()), patternBody(638, static_cast<std::uint8_t>(frame - 1))) << frame;
  }
  anim.locateFrame(101);
  // The last frame is found in the first slot, which proves that lookup goes by base record and
  // not by slot number.
  EXPECT_EQ(anim.currentLp().lpIndex, 0);
  EXPECT_EQ(bytesOf(anim.locatedBody()), body);
}

// Together the records would end at 12 + 1002 + 64950 = 65964. With the older one moved out, the
// new one ends at 10 + 64950 = 64960 and just fits.
TEST_F(StoreTest, SplitMovesEvenASingleOlderRecord) {
  const auto first = patternBody(1000, 1), second = patternBody(MAX_LONE_BODY, 2);
  create();
  anim.storeRecord(first);
  append(second);
  EXPECT_EQ(anim.lpEntry(0), (LpDescriptor{1, 1, 64950}));
  EXPECT_EQ(anim.lpEntry(1), (LpDescriptor{0, 1, 1002}));
  ASSERT_EQ(anim.closeAnim(), 0);
  ASSERT_EQ(anim.openAnim("demo"), 0);
  anim.locateFrame(1);
  EXPECT_EQ(bytesOf(anim.locatedBody()), first);
  anim.locateFrame(2);
  EXPECT_EQ(bytesOf(anim.locatedBody()), second);
}

// The record count sets the limit here, not the space: 256 records of 7 bytes take only 1792
// bytes. Unlike a split, this leaves the old records in their slot and puts the new record in the
// next one.
TEST_F(StoreTest, PageOf256RecordsMakesTheNextSlotStartANewPage) {
  create();
  anim.storeRecord(patternBody(5, 0));
  for (int i = 1; i < 256; ++i) append(patternBody(5, static_cast<std::uint8_t>(i)));
  EXPECT_EQ(anim.currentLp().descriptor, (LpDescriptor{0, 256, 256 * 7}));
  EXPECT_EQ(anim.currentLp().dataOffset, 8 + 512);

  anim.addFrameSlot(currentFrame);
  EXPECT_EQ(currentFrame, 257);
  EXPECT_EQ(anim.lpCount(), 2);
  EXPECT_EQ(anim.currentLp().lpIndex, 1);
  EXPECT_EQ(anim.currentLp().descriptor, (LpDescriptor{256, 1, 0}));
  EXPECT_EQ(anim.cursor().recordIndex, 256);
  EXPECT_EQ(anim.cursor().recordOffset, 10);
  EXPECT_EQ(anim.cursor().headerSize, 0);
  // The full page was flushed to slot 0; the new page went to slot 1 at once, as its header and
  // one zero size entry.
  EXPECT_EQ(pageHeaderInFile(0), (LpDescriptor{0, 256, 256 * 7}));
  EXPECT_EQ(anim.lpEntry(0), (LpDescriptor{0, 256, 256 * 7}));
  const std::vector<std::uint8_t>& file = tempFile();
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + slotFileOffset(1), file.end()),
            (std::vector<std::uint8_t>{0, 1, 1, 0, 0, 0, 0, 0, 0, 0}));

  anim.storeRecord(patternBody(5, 99));
  EXPECT_EQ(anim.currentLp().descriptor, (LpDescriptor{256, 1, 7}));
  ASSERT_EQ(anim.closeAnim(), 0);
  ASSERT_EQ(anim.openAnim("demo"), 0);
  EXPECT_EQ(anim.frameCount(), 257);
  anim.locateFrame(256);
  EXPECT_EQ(bytesOf(anim.locatedBody()), patternBody(5, 255));
  anim.locateFrame(257);
  EXPECT_EQ(bytesOf(anim.locatedBody()), patternBody(5, 99));
}

// A third size entry moves the data start to 14. Records of 1002 + 63944 = 64946 bytes then end at
// exactly 64960; one byte more forces a new page, whose base record is 2.
TEST_F(StoreTest, PageWithoutRoomForOneMoreSizeEntryStartsANewPage) {
  // Two records of 64946 bytes in all leave room for exactly one more size entry.
  for (const auto& [secondBody, newPage] : {std::pair{63942, false}, std::pair{63943, true}}) {
    create();
    anim.storeRecord(patternBody(1000, 1));
    append(patternBody(static_cast<std::size_t>(secondBody), 2));
    anim.addFrameSlot(currentFrame);
    EXPECT_EQ(anim.lpCount(), newPage ? 2 : 1) << secondBody;
    EXPECT_EQ(anim.currentLp().descriptor.baseRecord, newPage ? 2 : 0) << secondBody;
    const std::uint32_t end = std::uint32_t{anim.currentLp().dataOffset} + anim.currentLp().descriptor.byteCount;
    EXPECT_LE(end, LP_BUFFER_BYTES);
    // Drops the anim so that the next case can create it afresh under the same name.
    anim.discardAnim();
  }
}

TEST_F(StoreTest, LargestLoneBodyFillsAPageAndOneByteMoreIsRefused) {
  create();
  anim.storeRecord(patternBody(MAX_LONE_BODY, 1));
  EXPECT_EQ(anim.currentLp().descriptor, (LpDescriptor{0, 1, 64950}));
  anim.addFrameSlot(currentFrame);
  EXPECT_EQ(anim.currentLp().lpIndex, 1);
  anim.storeRecord(patternBody(MAX_LONE_BODY, 2));
  EXPECT_EQ(anim.currentLp().descriptor, (LpDescriptor{1, 1, 64950}));
  // The refusal must come before the buffer is changed, since the earlier body is expected to be
  // intact afterwards.
  EXPECT_EQ(outcomeOf([&] { anim.storeRecord(patternBody(MAX_LONE_BODY + 1, 3)); }), bugStop(code::LPM));
  EXPECT_EQ(bytesOf(anim.locatedBody()), patternBody(MAX_LONE_BODY, 2));
}

// Each body fills a page by itself, so every addFrameSlot takes a new slot until 0 to 255 are used
// up. The inner scope ends the container's life before the check that no file remains.
TEST_F(StoreTest, The257thPageSlotStopsWithLPK) {
  {
    AnimContainer local(platform, lpBuffer.data());
    std::uint16_t frame = 1;
    local.createAnim("demo", blankBody());
    local.storeRecord(patternBody(MAX_LONE_BODY, 0));
    for (int slot = 1; slot < 256; ++slot) {
      local.addFrameSlot(frame);
      local.storeRecord(patternBody(MAX_LONE_BODY, static_cast<std::uint8_t>(slot)));
    }
    EXPECT_EQ(local.lpCount(), 256);
    EXPECT_EQ(outcomeOf([&] { local.addFrameSlot(frame); }), bugStop(code::LPK));
  }
  EXPECT_TRUE(platform.files.empty());
}

TEST_F(StoreTest, FailedMoveOfTheOlderRecordsStopsWithNewLp) {
  fillSlotZeroWith100Records();
  anim.addFrameSlot(currentFrame);
  // Makes the next two write calls fail, counted from those already made.
  platform.failWriteCalls = {platform.writeCalls + 1, platform.writeCalls + 2};
  EXPECT_EQ(outcomeOf([&] { anim.storeRecord(patternBody(1000, 0)); }), bugStop(code::NEW_LP));
  // The descriptor went into the table before the write failed.
  EXPECT_EQ(anim.lpEntry(1), (LpDescriptor{0, 100, 64000}));
}

TEST_F(StoreTest, LoopRecordMarkCountsItOutOfTheFrames) {
  create();
  anim.storeRecord(patternBody(10, 0));
  append(patternBody(10, 1));
  anim.markLoopRecord(currentFrame);
  EXPECT_EQ(currentFrame, 1);
  EXPECT_EQ(anim.frameCount(), 1);
  EXPECT_EQ(anim.totalRecords(), 2);
  EXPECT_EQ(anim.header()[anim_header::LOOP_RECORD_FLAG], 1);
  EXPECT_EQ(anim.header()[anim_header::LOOP_RECORD_MARK], 1);
}

TEST_F(StoreTest, NewSlotGoesToAFreeSlotFirst) {
  create();
  // Slot 1 is allocated but not yet written: its entry is still free, so it is handed out again.
  EXPECT_EQ(anim.allocatePageSlot(), 1);
  EXPECT_EQ(anim.allocatePageSlot(), 1);
  EXPECT_EQ(anim.lpCount(), 2);
  // A slot counts as free while its table entry has a record count of zero. Setting slot 1's count
  // to 1 makes it taken, so the next request gets slot 2.
  writeU16(anim.lpTableBytes(), LP_DESCRIPTOR_BYTES + lp_descriptor::RECORD_COUNT, 1);
  EXPECT_EQ(anim.allocatePageSlot(), 2);
}

}  // namespace
}  // namespace vx::test
