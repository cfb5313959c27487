/*
 * Tests that grow an animation file through an AnimWriter on a fake platform and compare the bytes
 * it leaves with files built independently from the same records. Data goes first into a temporary
 * file, in pages of records, and takes its final name only when closeAnim succeeds. The order of
 * calls matters: createAnim supplies record 0, addFrameSlot adds an empty record behind the
 * others, and storeRecord sets the body of the newest one. The first tests drive the writer
 * directly; the later ones run whole joins described as lists of steps, so that one runner can
 * inject failures at chosen writes and inspect what remains.
 */
#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <tuple>

#include "anim_test_support.h"

namespace vx::test {
namespace {

// --- growing an anim, checked in the files it writes ---

class StoreTest : public WriterTest {
 protected:
  // Page 0 holding records 0 .. 99 of 640 bytes each (byteCount 64000), and an empty record 100
  // added behind them.
  void fillPageZeroWith100Records() {
    create();
    // createAnim has already made record 0 with the blank body, so the first body replaces that
    // one and only the other 99 are appended.
    writer.storeRecord(patternBody(638, 0));
    for (std::uint8_t i = 1; i < 100; ++i) append(patternBody(638, i));
    // The returned count includes the new empty record. The page now takes 8 + 101 x 2 + 64000 =
    // 64210 bytes, which leaves 750 of the 64960 a page may hold, so a body of 1000 bytes cannot
    // stay beside the older records.
    ASSERT_EQ(writer.addFrameSlot(), 101);
  }
  static std::vector<Record> hundredRecords() {
    std::vector<Record> records;
    // Size and seeds must match those of fillPageZeroWith100Records, because the tests compare
    // these records with what that helper stored.
    for (std::uint8_t i = 0; i < 100; ++i) records.push_back(bodyRecord(patternBody(638, i)));
    return records;
  }
  void close() {
    // An ASSERT in a helper leaves only the helper; the calling test goes on with its own checks
    // after a failed close.
    ASSERT_EQ(writer.closeAnim(), Status::Ok);
    EXPECT_EQ(fileNames(platform), std::vector<std::string>{ANIM_FILE});
    EXPECT_EQ(platform.openHandles(), 0u);
  }
};

TEST_F(StoreTest, CreateAnimWritesPageZeroAndClosesToAOneFrameAnim) {
  create();
  const std::vector<std::uint8_t> blank = blankBody();
  // The literals below rest on this length: 21 body bytes and the 2 bytes in front of them make
  // the record size 23.
  ASSERT_EQ(blank.size(), 21u);
  // Until the close the work lives in the temporary file, so the final name must not exist yet.
  EXPECT_FALSE(platform.exists(ANIM_FILE));
  // The front is written at close; page 0 at once: header {0, 1, 23}, one size, the record.
  std::vector<std::uint8_t> expected(FRONT_BYTES, 0);
  // Little-endian 16-bit words: first record 0, count 1, 23 record bytes, a zero word, then the
  // only size entry, 23. The last two bytes open the record itself.
  expected.insert(expected.end(), {0, 0, 1, 0, 23, 0, 0, 0, 23, 0, RECORD_TAG, 0});
  expected.insert(expected.end(), blank.begin(), blank.end());
  EXPECT_EQ(tempFile(), expected);

  close();
  const std::vector<std::uint8_t>& file = animFile();
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 4, anim_header::FILE_MAGIC_BYTES));
  EXPECT_TRUE(std::equal(file.begin() + 16, file.begin() + 20, anim_header::CONTENT_TAG_BYTES));
  EXPECT_EQ(readU16(file, anim_header::PAGE_TABLE_SIZE), 256);
  EXPECT_EQ(readU16(file, anim_header::PAGES_IN_USE), 1);
  EXPECT_EQ(readU32(file, anim_header::RECORD_TOTAL), 1u);
  EXPECT_EQ(readU16(file, anim_header::RECORDS_PER_PAGE_LIMIT), 256);
  EXPECT_EQ(readU16(file, anim_header::PAGE_TABLE_OFFSET), 1280);
  EXPECT_EQ(readU16(file, anim_header::ANIM_WIDTH), 320);
  EXPECT_EQ(readU16(file, anim_header::ANIM_HEIGHT), 200);
  EXPECT_EQ(readU32(file, anim_header::FRAME_TOTAL), 1u);
  EXPECT_EQ(readU16(file, anim_header::FRAMES_PER_SECOND), NEW_ANIM_FPS);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 28, file.begin() + 32), (std::vector<std::uint8_t>{0, 1, 0, 1}));
  EXPECT_EQ(tableEntryIn(file, 0), (LpDescriptor{0, 1, 23}));
  // Comparing the whole file also covers the bytes that the single checks above do not name.
  EXPECT_EQ(file, buildAnim(animOf({bodyRecord(blank)})));

  const ReadBack anim = readBack();
  EXPECT_EQ(anim.frameCount, 1);
  EXPECT_EQ(anim.bodies, std::vector<std::vector<std::uint8_t>>{blank});
}

TEST_F(StoreTest, StoreReplacesTheBodyOfTheFirstRecord) {
  // Bodies stored one after the other into record 0: it grows and shrinks in place.
  const std::vector<std::vector<std::size_t>> sequences = {{1000}, {1000, 10}, {10, 1000}, {0}, {1000, 0, 30}};
  for (const auto& sizes : sequences) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    // The same writer and platform serve each round, so the file of the round before has to go
    // first.
    platform.files.clear();
    create();
    std::vector<std::uint8_t> body;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      // Each body gets its own seed, so bytes left over from a longer earlier body would show up
      // as a mismatch.
      body = patternBody(sizes[k], static_cast<std::uint8_t>(k + 9));
      writer.storeRecord(body);
    }
    close();
    EXPECT_TRUE(holdsAnim(animFile(), animOf({bodyRecord(body)})));
    EXPECT_EQ(readBack().bodies, std::vector<std::vector<std::uint8_t>>{body});
  }
}

TEST_F(StoreTest, NewRecordIsEmptyUntilABodyIsStored) {
  const auto first = patternBody(1000, 1), second = patternBody(300, 2);
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "body stored" : "no body stored");
    platform.files.clear();
    create();
    writer.storeRecord(first);
    // The result is the number of records including the new one, hence 2 for the second record.
    EXPECT_EQ(writer.addFrameSlot(), 2);
    if (stored) writer.storeRecord(second);
    close();
    // The records follow the grown size table: 8 + 2 x 2 bytes on.
    EXPECT_TRUE(holdsAnim(animFile(), animOf({bodyRecord(first), stored ? bodyRecord(second) : emptyRecord()})));
    // An empty record has a size entry but takes no record bytes: the total is 1002 for the first
    // record alone and 1002 + 302 = 1304 once the second body is stored.
    EXPECT_EQ(tableEntryIn(animFile(), 0), (LpDescriptor{0, 2, u16(stored ? 1304 : 1002)}));
    const ReadBack anim = readBack();
    EXPECT_EQ(anim.frameCount, 2);
    EXPECT_EQ(anim.bodies,
              (std::vector<std::vector<std::uint8_t>>{first, stored ? second : std::vector<std::uint8_t>{}}));
  }
}

TEST_F(StoreTest, ThreePicturesAndTheLoopRecordGiveTheWorkedFile) {
  const auto b0 = patternBody(1000, 1), b1 = patternBody(300, 2), b2 = patternBody(200, 3), loop = patternBody(900, 4);
  create();
  // The values wrap at 256, so entry 52 gets 260 - 256 = 4. The palette is changed in place and
  // has to be set before the close, which writes the front of the file.
  for (std::size_t i = 0; i < writer.palette().size(); ++i) writer.palette()[i] = static_cast<std::uint8_t>(i * 5);
  writer.storeRecord(b0);
  EXPECT_EQ(append(b1), 2);
  EXPECT_EQ(append(b2), 3);
  EXPECT_EQ(append(loop), 4);
  // Marking turns the newest record into the loop record and returns the frames that remain, 3 of
  // the 4 records.
  EXPECT_EQ(writer.markLoopRecord(), 3);
  close();

  const std::vector<std::uint8_t>& file = animFile();
  // The front takes 2816 bytes, the page header 8, the four sizes 8 and the records 1002 + 302 +
  // 202 + 902 = 2408, which makes 5240.
  ASSERT_EQ(file.size(), 5240u);
  EXPECT_EQ(readU16(file, anim_header::PAGES_IN_USE), 1);
  EXPECT_EQ(readU32(file, anim_header::RECORD_TOTAL), 4u);
  EXPECT_EQ(readU32(file, anim_header::FRAME_TOTAL), 4u);
  EXPECT_EQ(file[anim_header::LOOP_RECORD_FLAG], 1);
  EXPECT_EQ(file[anim_header::LOOP_RECORD_MARK], 1);
  EXPECT_EQ(readU16(file, anim_header::FRAMES_PER_SECOND), 10);
  EXPECT_EQ(tableEntryIn(file, 0), (LpDescriptor{0, 4, 2408}));
  // The first four words are the page header (first record, count, record bytes, zero); the other
  // four are the record sizes, each the body length plus 2.
  const std::vector<std::uint16_t> pageHeader = {0, 4, 2408, 0, 1002, 302, 202, 902};
  for (std::size_t i = 0; i < pageHeader.size(); ++i) EXPECT_EQ(readU16(file, LP_AREA_OFFSET + 2 * i), pageHeader[i]);

  // Byte for byte what the builder makes of the same records and palette.
  AnimSpec layout = animOf({bodyRecord(b0), bodyRecord(b1), bodyRecord(b2), bodyRecord(loop)});
  layout.markLoopRecord();
  layout.palette = writer.palette();
  EXPECT_EQ(file, buildAnim(layout));

  const ReadBack anim = readBack();
  EXPECT_EQ(anim.frameCount, 3);
  EXPECT_EQ(anim.bodies, (std::vector<std::vector<std::uint8_t>>{b0, b1, b2, loop}));
}

TEST_F(StoreTest, LoopRecordMarkCountsItOutOfTheFrames) {
  create();
  writer.storeRecord(patternBody(10, 0));
  EXPECT_EQ(append(patternBody(10, 1)), 2);
  EXPECT_EQ(writer.markLoopRecord(), 1);
  close();
  const std::vector<std::uint8_t>& file = animFile();
  EXPECT_EQ(file[anim_header::LOOP_RECORD_FLAG], 1);
  EXPECT_EQ(file[anim_header::LOOP_RECORD_MARK], 1);
  EXPECT_EQ(readU32(file, anim_header::RECORD_TOTAL), 2u);
  // The total in the file still counts the loop record. Only the reader leaves it out, which is
  // why 2 here goes with a frame count of 1 below.
  EXPECT_EQ(readU32(file, anim_header::FRAME_TOTAL), 2u);
  EXPECT_EQ(readBack().frameCount, 1);
}

TEST_F(StoreTest, BodyThatDoesNotFitMovesTheOlderRecordsToANewPage) {
  fillPageZeroWith100Records();
  const auto body = patternBody(1000, 200);
  // With this body the page would need 64210 + 1002 = 65212 bytes, more than 64960, so the older
  // records have to leave.
  writer.storeRecord(body);

  // Records 0 .. 99 went to page 1 at once: page header, 100 sizes of 640, then the records,
  // 64208 bytes at 68352, the last bytes written so far.
  AnimSpec layout;
  // The list is in record order, while the number in each PageSpec says where the page lies in the
  // file. The older records come first here although they lie in page 1.
  layout.pages = {PageSpec{1, hundredRecords()}, PageSpec{0, {bodyRecord(body)}}};
  ASSERT_EQ(pageFileOffset(1), 68352u);
  EXPECT_EQ(tempFile().size(), 68352u + 64208u);
  EXPECT_EQ(pageImageIn(tempFile(), 1), pageImageIn(buildAnim(layout), 1));

  // Record 100 keeps page 0 to itself.
  close();
  EXPECT_TRUE(holdsAnim(animFile(), layout));
  // Table entries are indexed by place in the file, so entry 0 describes record 100 and entry 1
  // the records before it.
  EXPECT_EQ(tableEntryIn(animFile(), 0), (LpDescriptor{100, 1, 1002}));
  EXPECT_EQ(tableEntryIn(animFile(), 1), (LpDescriptor{0, 100, 64000}));
  const ReadBack anim = readBack();
  EXPECT_EQ(anim.frameCount, 101);
  ASSERT_EQ(anim.bodies.size(), 101u);
  // ASSERT ends the test at the first wrong record instead of reporting up to a hundred long
  // bodies.
  for (std::uint8_t k = 0; k < 100; ++k) ASSERT_EQ(anim.bodies[k], patternBody(638, k)) << "record " << int{k};
  EXPECT_EQ(anim.bodies[100], body);
}

TEST_F(StoreTest, MovingRecordsToANewPageTakesEvenASingleOlderRecord) {
  const auto first = patternBody(1000, 1), second = patternBody(MAX_LONE_BODY, 2);
  create();
  writer.storeRecord(first);
  // Together the two records would need 12 + 1002 + 64950 = 65964 bytes. Alone, the second takes 8
  // + 2 + 64950 = 64960 and just fits, so record 0 moves out even though it is the only one.
  append(second);
  close();
  AnimSpec layout;
  layout.pages = {PageSpec{1, {bodyRecord(first)}}, PageSpec{0, {bodyRecord(second)}}};
  EXPECT_TRUE(holdsAnim(animFile(), layout));
  EXPECT_EQ(tableEntryIn(animFile(), 0), (LpDescriptor{1, 1, 64950}));
  EXPECT_EQ(tableEntryIn(animFile(), 1), (LpDescriptor{0, 1, 1002}));
  EXPECT_EQ(readBack().bodies, (std::vector<std::vector<std::uint8_t>>{first, second}));
}

TEST_F(StoreTest, PageOf256RecordsSendsTheNextRecordToANewPage) {
  create();
  writer.storeRecord(patternBody(5, 0));
  std::vector<Record> records = {bodyRecord(patternBody(5, 0))};
  for (int i = 1; i < 256; ++i) {
    append(patternBody(5, static_cast<std::uint8_t>(i)));
    records.push_back(bodyRecord(patternBody(5, static_cast<std::uint8_t>(i))));
  }
  // The limit met here is the count of 256 records, not the space: the page holds only 8 + 512 +
  // 1792 = 2312 bytes.
  EXPECT_EQ(writer.addFrameSlot(), 257);

  // The full page went to page 0; the new page went to page 1 at once, as its header and one
  // zero size entry.
  AnimSpec layout;
  layout.pages = {PageSpec{0, records}, PageSpec{1, {bodyRecord(patternBody(5, 99))}}};
  EXPECT_EQ(pageHeaderIn(tempFile(), 0), (LpDescriptor{0, 256, 256 * 7}));
  EXPECT_EQ(pageImageIn(tempFile(), 0), pageImageIn(buildAnim(layout), 0));
  // The first word is 256 in little-endian order, the number of the page's first record; the count
  // is 1, and the byte total and the size entry are still zero because no body has been stored.
  EXPECT_EQ(std::vector<std::uint8_t>(tempFile().begin() + pageFileOffset(1), tempFile().end()),
            (std::vector<std::uint8_t>{0, 1, 1, 0, 0, 0, 0, 0, 0, 0}));

  writer.storeRecord(patternBody(5, 99));
  close();
  EXPECT_TRUE(holdsAnim(animFile(), layout));
  EXPECT_EQ(tableEntryIn(animFile(), 1), (LpDescriptor{256, 1, 7}));
  const ReadBack anim = readBack();
  EXPECT_EQ(anim.frameCount, 257);
  ASSERT_EQ(anim.bodies.size(), 257u);
  EXPECT_EQ(anim.bodies[255], patternBody(5, 255));
  EXPECT_EQ(anim.bodies[256], patternBody(5, 99));
}

TEST_F(StoreTest, PageWithoutRoomForOneMoreSizeEntryStartsANewPage) {
  // Two records of 64946 bytes in all leave room for exactly one more size entry: the empty
  // third record then ends the page at 64960 bytes.
  const auto first = patternBody(1000, 1);
  // With 63942 the records take 1002 + 63944 = 64946 bytes, and 8 + 3 x 2 + 64946 = 64960 still
  // fits. One body byte more gives 64961, and the empty record starts page 1.
  for (const auto& [secondBody, newPage] : {std::pair{63942, false}, std::pair{63943, true}}) {
    SCOPED_TRACE(secondBody);
    platform.files.clear();
    const auto second = patternBody(static_cast<std::size_t>(secondBody), 2);
    create();
    writer.storeRecord(first);
    append(second);
    EXPECT_EQ(writer.addFrameSlot(), 3);
    close();
    AnimSpec layout;
    // Here the full page stays where it is and the new record goes elsewhere, the reverse of a
    // body that does not fit, where the older records move.
    if (newPage)
      layout.pages = {PageSpec{0, {bodyRecord(first), bodyRecord(second)}}, PageSpec{1, {emptyRecord()}}};
    else
      layout = animOf({bodyRecord(first), bodyRecord(second), emptyRecord()});
    EXPECT_TRUE(holdsAnim(animFile(), layout));
    EXPECT_EQ(readU16(animFile(), anim_header::PAGES_IN_USE), newPage ? 2 : 1);
    EXPECT_EQ(readBack().bodies, (std::vector<std::vector<std::uint8_t>>{first, second, {}}));
  }
}

TEST_F(StoreTest, BodyThatJustFitsBesideTheOlderRecordsStaysInThePage) {
  // Page 0 with two records (sizes at 8 and 10, records from 12): a second body of 63944 bytes
  // ends the page at 64960 exactly; one byte more moves the first record to a new page. The
  // same when the body replaces one stored before, whose record header then moves along.
  struct Case {
    std::vector<std::size_t> secondBodies;
    bool moved;
  };
  const Case cases[] = {{{63944}, false}, {{63945}, true}, {{100, 63944}, false}, {{100, 63945}, true}};
  const auto first = patternBody(1000, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.secondBodies));
    platform.files.clear();
    create();
    writer.storeRecord(first);
    static_cast<void>(writer.addFrameSlot());
    std::vector<std::uint8_t> second;
    // Only the last body of the list counts for the expected file. A shorter one before it makes
    // the final store a replacement rather than a first store.
    for (const std::size_t size : c.secondBodies) {
      second = patternBody(size, static_cast<std::uint8_t>(size));
      writer.storeRecord(second);
    }
    close();
    AnimSpec layout;
    if (c.moved)
      layout.pages = {PageSpec{1, {bodyRecord(first)}}, PageSpec{0, {bodyRecord(second)}}};
    else
      layout = animOf({bodyRecord(first), bodyRecord(second)});
    EXPECT_TRUE(holdsAnim(animFile(), layout));
    EXPECT_EQ(readBack().bodies, (std::vector<std::vector<std::uint8_t>>{first, second}));
  }
}

TEST_F(StoreTest, All256PagesInUseGiveACompleteAnim) {
  // One lone record of the largest body per page; the next record would need a 257th page
  // (the stop with LPK is among the unfinished ends below).
  create();
  writer.storeRecord(patternBody(MAX_LONE_BODY, 0));
  // A page holding a largest body has no room for another size entry, so each append opens the
  // next page. The seeds 0 .. 255 differ from page to page, so swapped pages would be noticed.
  for (int page = 1; page < 256; ++page) append(patternBody(MAX_LONE_BODY, static_cast<std::uint8_t>(page)));
  close();
  EXPECT_EQ(readU16(animFile(), anim_header::PAGES_IN_USE), 256);
  EXPECT_EQ(tableEntryIn(animFile(), 255), (LpDescriptor{255, 1, 64950}));
  const ReadBack anim = readBack();
  ASSERT_EQ(anim.bodies.size(), 256u);
  EXPECT_EQ(anim.bodies[0], patternBody(MAX_LONE_BODY, 0));
  EXPECT_EQ(anim.bodies[255], patternBody(MAX_LONE_BODY, 255));
}

TEST_F(StoreTest, LargestLoneBodyFillsAPageAndOneByteMoreIsRefused) {
  const auto first = patternBody(MAX_LONE_BODY, 1), second = patternBody(MAX_LONE_BODY, 2);
  create();
  writer.storeRecord(first);
  append(second);
  // The size check has to come before any change to the page, since the close below must still
  // produce both earlier records intact.
  EXPECT_EQ(outcomeOf([&] { writer.storeRecord(patternBody(MAX_LONE_BODY + 1, 3)); }), bugStop(code::LPM));
  // The refused body changed nothing.
  close();
  AnimSpec layout;
  layout.pages = {PageSpec{0, {bodyRecord(first)}}, PageSpec{1, {bodyRecord(second)}}};
  EXPECT_TRUE(holdsAnim(animFile(), layout));
  EXPECT_EQ(tableEntryIn(animFile(), 1), (LpDescriptor{1, 1, 64950}));
  EXPECT_EQ(readBack().bodies, (std::vector<std::vector<std::uint8_t>>{first, second}));
}

TEST_F(StoreTest, CreateAnimThatCannotCreateItsFileStopsSilently) {
  const std::vector<std::uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const bool readOnlyEarlier : {false, true}) {
    SCOPED_TRACE(readOnlyEarlier ? "a read-only name.ANM is not replaced" : "the temporary file cannot be created");
    platform.files.clear();
    // Faults set with failEvery stay in force; without this the failure arranged in the first
    // round would still act in the second and hide the read-only case.
    platform.faults.clear();
    if (readOnlyEarlier) {
      platform.putFile(ANIM_FILE, earlier);
      platform.files[ANIM_FILE].readOnly = true;
    } else {
      platform.failEvery(FakePlatform::Call::Create, ANIM_FILE);
    }
    EXPECT_EQ(outcomeOf([&] { create(); }), silentStopped());
    EXPECT_EQ(platform.openHandles(), 0u);
    // Told apart for the reason the program gives: the name's mark, or the system's refusal.
    EXPECT_EQ(writer.refusal(), readOnlyEarlier ? Refusal::ReadOnly : Refusal::None);
    if (readOnlyEarlier) {
      EXPECT_EQ(fileNames(platform), std::vector<std::string>{ANIM_FILE});
      // The refusal must come before the earlier file is touched, so its contents are compared as
      // well as its name.
      EXPECT_EQ(animFile(), earlier);
    } else {
      EXPECT_TRUE(platform.files.empty());
    }
  }
}

// --- whole joins: what is in place afterwards ---

const std::vector<std::uint8_t> EARLIER_ANIM = {'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i',
                                                'e', 'r', ' ', 'f', 'i', 'l', 'e'};

// One step of what the join does between createAnim and closeAnim, and how the join ends when
// two writes in a row fail within it.
struct Step {
  std::function<void(AnimWriter&, FakePlatform&)> run;
  // The default means that the step itself returns despite the failed writes, and the failure
  // shows only as Status::Failed from closeAnim.
  Outcome whenTwoWritesFail = returned();
};
using Join = std::vector<Step>;

void appendTo(AnimWriter& writer, const std::vector<std::uint8_t>& body) {
  // The slot has to be added first: storeRecord alone would overwrite the body of the record
  // before.
  static_cast<void>(writer.addFrameSlot());
  writer.storeRecord(body);
}

void fillPageZero(AnimWriter& writer, FakePlatform&) {
  writer.storeRecord(patternBody(638, 0));
  for (std::uint8_t i = 1; i < 100; ++i) appendTo(writer, patternBody(638, i));
  // Leaves record 100 empty, so that the next step decides by its body whether the older records
  // move. The body is not stored here because that write failure needs its own expected outcome.
  static_cast<void>(writer.addFrameSlot());
}

const Join THREE_PICTURES = {{[](AnimWriter& writer, FakePlatform&) {
  writer.storeRecord(patternBody(1000, 1));
  appendTo(writer, patternBody(300, 2));
  appendTo(writer, patternBody(200, 3));
  appendTo(writer, patternBody(900, 4));
  static_cast<void>(writer.markLoopRecord());
}}};

// 100 records fill page 0; the 101st record's body moves them to a new page.
const Join MOVING_RECORDS = {
    {fillPageZero},
    {[](AnimWriter& writer, FakePlatform&) { writer.storeRecord(patternBody(1000, 100)); }, bugStop(code::NEW_LP)},
    {[](AnimWriter& writer, FakePlatform&) {
      // After the move page 0 holds only record 100, so this record 101 fits beside it: 1002 + 52
      // = 1054 record bytes. Marked as the loop record, it leaves 101 frames.
      appendTo(writer, patternBody(50, 1));
      static_cast<void>(writer.markLoopRecord());
    }},
};

struct JoinSetup {
  // Numbers of the write calls that fail, counted from 1 at the start of the join, so they can be
  // taken straight from the writesAfter counts of a clean run.
  std::set<std::uint64_t> failWrites;
  std::function<void(FakePlatform&)> arrange;
  bool earlierAnim = true;
  bool close = true;  // closeAnim after the steps; otherwise the writer just goes
};

JoinSetup failingWrites(std::set<std::uint64_t> calls) {
  JoinSetup setup;
  setup.failWrites = std::move(calls);
  return setup;
}
JoinSetup arranged(std::function<void(FakePlatform&)> arrange) {
  JoinSetup setup;
  setup.arrange = std::move(arrange);
  return setup;
}
JoinSetup unclosed() {
  JoinSetup setup;
  setup.close = false;
  return setup;
}

struct JoinResult {
  Outcome outcome;
  // Stays empty when closeAnim is never reached or does not return, which tells a stopped join
  // from one whose close reports Failed.
  std::optional<Status> closeResult;
  std::vector<std::uint8_t> animFile;
  std::vector<std::string> files;
  std::size_t openHandles = 0;
  // Write calls made when createAnim had returned, after each step, and after closeAnim.
  std::vector<std::uint64_t> writesAfter;
};

// A whole join on a fresh platform, by default one that already holds an earlier demo.ANM.
JoinResult runJoin(const Join& join, const JoinSetup& setup = {}) {
  FakePlatform platform;
  if (setup.earlierAnim) platform.putFile(ANIM_FILE, EARLIER_ANIM);
  for (const std::uint64_t write : setup.failWrites) platform.failNext(FakePlatform::Call::Write, write);
  if (setup.arrange) setup.arrange(platform);
  // The platform and the buffer are declared outside the inner block because the writer works on
  // both and must be gone before them.
  std::vector<std::uint8_t> buffer(LP_BUFFER_BYTES);
  JoinResult result;
  {
    AnimWriter writer(platform, buffer.data());
    // A stop inside the lambda ends up as the outcome and skips the steps after it, the close
    // included.
    result.outcome = outcomeOf([&] {
      writer.createAnim("demo", blankBody());
      result.writesAfter.push_back(platform.callCount(FakePlatform::Call::Write));
      for (const Step& step : join) {
        step.run(writer, platform);
        result.writesAfter.push_back(platform.callCount(FakePlatform::Call::Write));
      }
      if (setup.close) result.closeResult = writer.closeAnim();
      result.writesAfter.push_back(platform.callCount(FakePlatform::Call::Write));
    });
  }
  // Read only after the block above has ended, so the cleanup done when the writer goes is part of
  // the result. The unclosed and stopped joins depend on this.
  if (platform.exists(ANIM_FILE)) result.animFile = platform.contents(ANIM_FILE);
  result.files = fileNames(platform);
  result.openHandles = platform.openHandles();
  return result;
}

const std::vector<std::string> ONLY_THE_ANIM = {ANIM_FILE};

void expectEarlierAnimUntouched(const JoinResult& result) {
  EXPECT_EQ(result.files, ONLY_THE_ANIM);
  EXPECT_EQ(result.animFile, EARLIER_ANIM);
  EXPECT_EQ(result.openHandles, 0u);
}

const std::pair<const char*, const Join*> JOINS[] = {{"three pictures", &THREE_PICTURES},
                                                     {"moving records to a new page", &MOVING_RECORDS}};

TEST(WriterRetry, OneFailedWriteAnywhereGivesTheSameFileAsNone) {
  for (const auto& [name, join] : JOINS) {
    SCOPED_TRACE(name);
    const JoinResult clean = runJoin(*join);
    ASSERT_EQ(clean.outcome, returned());
    ASSERT_EQ(clean.closeResult, Status::Ok);
    ASSERT_EQ(clean.files, ONLY_THE_ANIM);
    // The clean run gives the number of writes, so the loop reaches each of them, those of the
    // close too. Each round is a complete join of its own.
    for (std::uint64_t call = 1; call <= clean.writesAfter.back(); ++call) {
      const JoinResult retried = runJoin(*join, failingWrites({call}));
      EXPECT_EQ(retried.outcome, returned()) << "write " << call;
      EXPECT_EQ(retried.closeResult, Status::Ok) << "write " << call;
      EXPECT_EQ(retried.files, ONLY_THE_ANIM) << "write " << call;
      // A plain comparison keeps a mismatch from printing two whole files; the write number is
      // enough to repeat the case.
      EXPECT_TRUE(retried.animFile == clean.animFile) << "write " << call;
    }
  }
}

TEST(WriterRetry, TwoFailuresInARowFailTheJoinAndKeepTheEarlierAnim) {
  // Where the pair falls decides the end: in createAnim, page 0 cannot be read back (LP2); in a
  // step, what that step says (NewLp when older records cannot be moved); in closeAnim, Failed.
  for (const auto& [name, join] : JOINS) {
    SCOPED_TRACE(name);
    const JoinResult clean = runJoin(*join);
    // One count for createAnim, one for each step and one for closeAnim. The phase found below is
    // an index into exactly this layout.
    ASSERT_EQ(clean.writesAfter.size(), join->size() + 2);
    for (std::uint64_t call = 1; call <= clean.writesAfter.back(); ++call) {
      // Picks the first phase whose count reaches this call. With counts {3, 3, 7}, write 3
      // belongs to phase 0 and write 4 to phase 2; phase 1 wrote nothing and is never picked.
      const std::size_t phase = static_cast<std::size_t>(
          std::lower_bound(clean.writesAfter.begin(), clean.writesAfter.end(), call) - clean.writesAfter.begin());
      Outcome expected = returned();
      if (phase == 0)
        expected = bugStop(code::LP2);
      else if (phase <= join->size())
        expected = (*join)[phase - 1].whenTwoWritesFail;
      // The write right after the first failure is the second attempt, so failing two neighbours
      // uses up the single retry. The expected end goes by the first of the pair.
      const JoinResult failed = runJoin(*join, failingWrites({call, call + 1}));
      SCOPED_TRACE(::testing::Message() << "writes " << call << ", " << call + 1);
      EXPECT_EQ(failed.outcome, expected);
      // If the join is expected to return, the close has to report the lost write; if it stops,
      // closeAnim never ran and there is no status.
      EXPECT_EQ(failed.closeResult, expected == returned() ? std::optional{Status::Failed} : std::nullopt);
      expectEarlierAnimUntouched(failed);
    }
  }
}

TEST(WriterClose, CompleteJoinReplacesTheEarlierAnimAndLeavesNoTemporaryFile) {
  const JoinResult result = runJoin(THREE_PICTURES);
  EXPECT_EQ(result.closeResult, Status::Ok);
  EXPECT_EQ(result.files, ONLY_THE_ANIM);
  EXPECT_EQ(result.openHandles, 0u);
  AnimSpec layout = animOf({bodyRecord(patternBody(1000, 1)), bodyRecord(patternBody(300, 2)),
                            bodyRecord(patternBody(200, 3)), bodyRecord(patternBody(900, 4))});
  layout.markLoopRecord();
  EXPECT_EQ(result.animFile, buildAnim(layout));
}

TEST(WriterClose, JoinStoppedByEscClosesWithoutLoopRecord) {
  const JoinResult result = runJoin({{[](AnimWriter& writer, FakePlatform&) {
    writer.storeRecord(patternBody(100, 1));
    appendTo(writer, patternBody(100, 2));
    appendTo(writer, patternBody(100, 3));
  }}});
  ASSERT_EQ(result.closeResult, Status::Ok);
  EXPECT_EQ(result.files, ONLY_THE_ANIM);
  EXPECT_TRUE(holdsAnim(result.animFile, animOf({bodyRecord(patternBody(100, 1)), bodyRecord(patternBody(100, 2)),
                                                 bodyRecord(patternBody(100, 3))})));
  const auto& file = result.animFile;
  // Without markLoopRecord both loop bytes stay zero and all three records count as frames, so a
  // join cut short still gives a valid anim.
  EXPECT_EQ(file[anim_header::LOOP_RECORD_FLAG], 0);
  EXPECT_EQ(file[anim_header::LOOP_RECORD_MARK], 0);
  EXPECT_EQ(readU32(file, anim_header::RECORD_TOTAL), 3u);
  EXPECT_EQ(readU32(file, anim_header::FRAME_TOTAL), 3u);
}

// Ways a join ends without a complete anim. None of them may put a file in place or leave the
// temporary file behind, whether or not an earlier name.ANM is there.
struct UnfinishedEnd {
  const char* name;
  Join join;
  JoinSetup setup;
  Outcome outcome;
  std::optional<Status> closeResult;
};

Join threePicturesThen(std::function<void(AnimWriter&, FakePlatform&)> last) {
  // Copies the shared join before adding a step, so the other users of THREE_PICTURES are not
  // affected.
  Join join = THREE_PICTURES;
  join.push_back({std::move(last)});
  return join;
}

// GoogleTest uses this to print a parameter by name; without it the struct would be dumped as raw
// bytes.
void PrintTo(const UnfinishedEnd& end, std::ostream* out) { *out << end.name; }

// The entries copy THREE_PICTURES while this array is being initialised, so that constant has to
// stay defined above it in the same file. The complete file of that join needs 5240 bytes, so a
// disk of 4000 has room for the 2849 bytes of the first page image but not for the end, and the
// failure shows at the close. After a discard no anim is being written, which is why closeAnim
// still returns Ok.
const UnfinishedEnd UNFINISHED_ENDS[] = {
    {"sync fails", THREE_PICTURES, arranged([](FakePlatform& p) { p.failEvery(FakePlatform::Call::Sync); }), returned(),
     Status::Failed},
    {"rename fails", THREE_PICTURES, arranged([](FakePlatform& p) {
       // Rename and link both fail, so neither can serve to put the finished file in place.
       p.failEvery(FakePlatform::Call::Rename);
       p.failEvery(FakePlatform::Call::Link);
     }),
     returned(), Status::Failed},
    {"disk full", THREE_PICTURES, arranged([](FakePlatform& p) { p.diskCapacity = 4000; }), returned(), Status::Failed},
    {"loop record marked twice",
     threePicturesThen([](AnimWriter& writer, FakePlatform&) { static_cast<void>(writer.markLoopRecord()); }),
     {},
     bugStop(code::LPH),
     std::nullopt},
    {"discarded",
     threePicturesThen([](AnimWriter& writer, FakePlatform&) { writer.discardAnim(); }),
     {},
     returned(),
     Status::Ok},
    {"stopped part-way",
     threePicturesThen([](AnimWriter&, FakePlatform&) { stopWithText("stopped\n"); }),
     {},
     textStop("stopped\n"),
     std::nullopt},
    {"writer goes unclosed", THREE_PICTURES, unclosed(), returned(), std::nullopt},
    {"older records cannot be moved",
     {{fillPageZero}, {[](AnimWriter& writer, FakePlatform& platform) {
        // Numbers given to failNext count from the calls already made, so these are the first two
        // writes of the move, not of the join.
        platform.failNext(FakePlatform::Call::Write, 1);
        platform.failNext(FakePlatform::Call::Write, 2);
        writer.storeRecord(patternBody(1000, 0));
      }}},
     {},
     bugStop(code::NEW_LP),
     std::nullopt},
    {"a 257th page",
     {{[](AnimWriter& writer, FakePlatform&) {
       writer.storeRecord(patternBody(MAX_LONE_BODY, 0));
       for (int page = 1; page < 256; ++page)
         appendTo(writer, patternBody(MAX_LONE_BODY, static_cast<std::uint8_t>(page)));
       // All 256 pages are taken by lone largest bodies, so the stop already comes when the slot
       // is added, before any body is stored.
       static_cast<void>(writer.addFrameSlot());
     }}},
     {},
     bugStop(code::LPK),
     std::nullopt},
};

class UnfinishedEndTest : public ::testing::TestWithParam<std::tuple<UnfinishedEnd, bool>> {};

TEST_P(UnfinishedEndTest, NothingIsPutInPlaceAndNoTemporaryFileIsLeft) {
  const auto& [end, earlierAnim] = GetParam();
  JoinSetup setup = end.setup;
  // The second parameter overrides the value in the entry, so each end runs both over an earlier
  // file and without one.
  setup.earlierAnim = earlierAnim;
  const JoinResult result = runJoin(end.join, setup);
  EXPECT_EQ(result.outcome, end.outcome);
  EXPECT_EQ(result.closeResult, end.closeResult);
  if (earlierAnim) {
    expectEarlierAnimUntouched(result);
  } else {
    EXPECT_TRUE(result.files.empty()) << ::testing::PrintToString(result.files);
    EXPECT_EQ(result.openHandles, 0u);
  }
}

std::string unfinishedEndName(const ::testing::TestParamInfo<std::tuple<UnfinishedEnd, bool>>& param) {
  std::string name;
  bool upper = true;
  // Test names may hold only letters, digits and underscores and must be unique. "a 257th page"
  // becomes "A257thPage", and the suffix keeps the two runs of an entry apart.
  for (const char c : std::string(std::get<0>(param.param).name)) {
    // The cast is needed because isalnum and toupper are undefined for negative char values.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name + (std::get<1>(param.param) ? "_OverAnEarlierAnim" : "_WithoutAnEarlierAnim");
}

INSTANTIATE_TEST_SUITE_P(Ends, UnfinishedEndTest,
                         ::testing::Combine(::testing::ValuesIn(UNFINISHED_ENDS), ::testing::Bool()),
                         unfinishedEndName);

// --- closing ---

using CloseTest = WriterTest;

TEST_F(CloseTest, WithoutAnAnimBeingWrittenCloseAndDiscardDoNothing) {
  platform.putFile(ANIM_FILE, EARLIER_ANIM);
  EXPECT_EQ(writer.closeAnim(), Status::Ok);
  writer.discardAnim();
  EXPECT_EQ(fileNames(platform), ONLY_THE_ANIM);
  EXPECT_EQ(animFile(), EARLIER_ANIM);

  create();
  ASSERT_EQ(writer.closeAnim(), Status::Ok);
  const std::vector<std::uint8_t> written = animFile();
  // A second close and a late discard must leave the finished file alone, so both are called once
  // the anim is in place.
  EXPECT_EQ(writer.closeAnim(), Status::Ok);
  writer.discardAnim();
  EXPECT_EQ(fileNames(platform), ONLY_THE_ANIM);
  EXPECT_EQ(animFile(), written);
}

TEST_F(CloseTest, WriterUsedAgainStartsAfresh) {
  // A first anim of three pages, a palette and a loop record...
  create();
  std::fill(writer.palette().begin(), writer.palette().end(), std::uint8_t{0x33});
  writer.storeRecord(patternBody(MAX_LONE_BODY, 1));
  append(patternBody(MAX_LONE_BODY, 2));
  // The two pages before are full, so even this small body opens a third. The page count checked
  // below makes sure there are old table entries that could leak into the next anim.
  append(patternBody(10, 3));
  static_cast<void>(writer.markLoopRecord());
  ASSERT_EQ(writer.closeAnim(), Status::Ok);
  ASSERT_EQ(readU16(animFile(), anim_header::PAGES_IN_USE), 3);

  // ... leaves nothing in the next: one page, the other table entries zero, no palette, no loop.
  const auto body = patternBody(100, 4);
  create();
  writer.storeRecord(body);
  ASSERT_EQ(writer.closeAnim(), Status::Ok);
  EXPECT_EQ(animFile(), buildAnim(animOf({bodyRecord(body)})));
  // One page uses only the first table entry; the other 255 must not keep the descriptors of the
  // first anim.
  EXPECT_TRUE(std::all_of(animFile().begin() + LP_TABLE_OFFSET + LP_DESCRIPTOR_BYTES, animFile().begin() + FRONT_BYTES,
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(fileNames(platform), ONLY_THE_ANIM);
}

TEST_F(CloseTest, PageWhoseWriteFailedTwiceFailsTheCloseUnlessWrittenAgain) {
  // 256 records fill page 0; the next addFrameSlot flushes page 0 (writes 1-3: header, sizes,
  // records) and writes the new page 1 at once (writes 4-5: header, its one size entry).
  for (const auto& [firstFailure, closeResult] : {std::pair{1u, Status::Failed}, std::pair{4u, Status::Ok}}) {
    SCOPED_TRACE(::testing::Message() << "writes " << firstFailure << " and " << firstFailure + 1 << " fail");
    platform.files.clear();
    platform.faults.clear();
    create();
    writer.storeRecord(patternBody(5, 0));
    for (int i = 1; i < 256; ++i) append(patternBody(5, 1));
    // Set only now, because the count starts here: numbers 1 and 4 are then the header writes of
    // page 0 and of page 1 during the append below.
    platform.failNext(FakePlatform::Call::Write, firstFailure);
    platform.failNext(FakePlatform::Call::Write, firstFailure + 1);
    // A page write that fails twice does not stop the append. The writer has to remember it until
    // the close, which alone can tell whether the page was written again.
    append(patternBody(5, 2));
    // Page 0 is never written again; page 1 is, complete, by the flush at close.
    EXPECT_EQ(writer.closeAnim(), closeResult);
    // There was no earlier file in this round, so a failed close must leave the platform with no
    // files at all.
    EXPECT_EQ(fileNames(platform), closeResult == Status::Ok ? ONLY_THE_ANIM : std::vector<std::string>{});
    EXPECT_EQ(platform.openHandles(), 0u);
    if (closeResult == Status::Ok) {
      const ReadBack anim = readBack();
      ASSERT_EQ(anim.bodies.size(), 257u);
      EXPECT_EQ(anim.bodies[255], patternBody(5, 1));
      EXPECT_EQ(anim.bodies[256], patternBody(5, 2));
    }
  }
}

}  // namespace
}  // namespace vx::test
