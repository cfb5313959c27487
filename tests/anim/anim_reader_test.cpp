/*
 * Drives an AnimReader over anim files that are built in memory and held by a fake platform, first
 * through opening and then through locating records. The layout is spoiled or adjusted before the
 * file is stored; openAnim then reads the front, and locateFrame loads the page that holds the
 * record before locatedBody can be asked for it. Frames count from 1 and records from 0, so frame
 * 3 is record 2. A file that cannot be opened gives Status::Failed, invalid content ends the
 * program silently, and a page or record that cannot be had stops with an LP code. The reader has
 * one page buffer, so the order of the locate calls decides what comes from memory.
 */
#include <cctype>
#include <functional>

#include "anim_test_support.h"

namespace vx::test {
namespace {

// --- opening ---

using OpenTest = ReaderTest;

// Both cases return Failed to the caller instead of ending the program: here no content has been
// judged yet.
TEST_F(OpenTest, MissingOrUnopenableFileFails) {
  EXPECT_EQ(reader.openAnim("demo"), Status::Failed);
  putAnim(animOf({rawRecord(1)}));
  platform.files[ANIM_FILE].unreadable = true;
  EXPECT_EQ(reader.openAnim("demo"), Status::Failed);
  EXPECT_EQ(platform.openHandles(), 0u);
  EXPECT_EQ(platform.console, "");
}

// Opening must ask for read access alone, or the fake would turn it down. The file list and the
// bytes at the end show that nothing was created beside the anim or written into it.
TEST_F(OpenTest, ReadOnlyAnimOpensAndIsLeftAsItWas) {
  AnimSpec layout = animOf({rawRecord(1), deltaRecord({0x81})});
  putAnim(layout);
  platform.files[ANIM_FILE].readOnly = true;  // the fake refuses write access to it
  {
    AnimReader local(platform, lpBuffer.data());
    ASSERT_EQ(local.openAnim("demo"), Status::Ok);
    EXPECT_EQ(local.frameCount(), 2);
    local.locateFrame(2);
    EXPECT_EQ(bytesOf(local.locatedBody()), (std::vector<std::uint8_t>{0x01, 0x00, 0x81, 0x80, 0x00, 0x00}));
  }
  EXPECT_EQ(platform.openHandles(), 0u);
  EXPECT_EQ(fileNames(platform), std::vector<std::string>{ANIM_FILE});
  EXPECT_EQ(platform.contents(ANIM_FILE), buildAnim(layout));
}

TEST_F(OpenTest, FrontIsKeptInMemoryFromTheOpenOn) {
  AnimSpec layout = animOf({rawRecord(1), markedRecord(2)});
  layout.pages.push_back(PageSpec{1, {emptyRecord()}});
  for (std::size_t i = 0; i < layout.palette.size(); ++i) layout.palette[i] = static_cast<std::uint8_t>(i * 3);
  ASSERT_EQ(open(layout), Status::Ok);

  // A front changed in the file after the open is not looked at again: the palette, the counts
  // and the LpTable are those that were read.
  std::vector<std::uint8_t> changed = buildAnim(layout);
  // Only the front is zeroed. The pages behind it stay good, so the bodies below can be loaded,
  // but only by way of the LpTable kept in memory.
  std::fill(changed.begin(), changed.begin() + FRONT_BYTES, std::uint8_t{0});
  platform.putFile(ANIM_FILE, changed);
  EXPECT_EQ(reader.palette(), layout.palette);
  EXPECT_EQ(reader.lpCount(), 2);
  EXPECT_EQ(reader.totalRecords(), 3);
  EXPECT_EQ(reader.frameCount(), 3);
  EXPECT_TRUE(bodyOf(3).empty());  // record 2, the one record of page 1
  EXPECT_EQ(markOf(2), 2);
}

// One way to make a good layout invalid. It has nothing to do with the Refusal that
// ReplacementFile reports; within this namespace the name means this struct.
struct Refusal {
  const char* name;
  std::function<void(AnimSpec&)> spoil;
};

// Each spoils one thing of an otherwise good file; every one of them must end the program
// without a word and with the file closed.
const Refusal REFUSALS[] = {
    {"file magic",
     [](AnimSpec& s) {
       s.fileMagic = {'L', 'P', 'F', 0};
     }},
    {"content tag",
     [](AnimSpec& s) {
       s.contentTag = {'A', 'N', 'I', 'm'};
     }},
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
    {"page in use with 257 records",
     [](AnimSpec& s) {
       // One record above the 256 a page may have. Entry 1 is examined only because pagesInUse is
       // raised to 2 as well; with page 0 alone in use the bad entry would be passed over.
       s.tableEntries[1] = {0, 257, 0};
       s.pagesInUse = 2;
     }},
    {"page in use with 64961 bytes",
     [](AnimSpec& s) {
       s.tableEntries[1] = {0, 1, 64961};
       s.pagesInUse = 2;
     }},
    {"page image above 64960 bytes",
     [](AnimSpec& s) {
       // Record count and byte count are each within their limits here; only the sum is too large:
       // 8 header bytes + 256 sizes of 2 bytes + 64448 record bytes = 64968.
       s.tableEntries[1] = {0, 256, 64960 - 512};
       s.pagesInUse = 2;
     }},
    {"257 pages in use", [](AnimSpec& s) { s.pagesInUse = 257; }},
    {"file shorter than the front", [](AnimSpec& s) { s.fileSize = FRONT_BYTES - 1; }},
    {"file shorter than the header", [](AnimSpec& s) { s.fileSize = 100; }},
};

// GoogleTest finds this function by its name and uses it to print the parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class OpenRefusalTest : public ReaderTest, public ::testing::WithParamInterface<Refusal> {};

// The spoiled layout has one good record, so the entry's change is what ends the program. The
// handle count matters because the stop comes after the file was opened.
TEST_P(OpenRefusalTest, InvalidFileStopsSilentlyWithTheFileClosed) {
  AnimSpec layout = animOf({rawRecord(1)});
  GetParam().spoil(layout);
  putAnim(layout);
  EXPECT_EQ(outcomeOf([&] { static_cast<void>(reader.openAnim("demo")); }), silentStopped());
  EXPECT_EQ(platform.openHandles(), 0u);
  EXPECT_EQ(platform.console, "");
}

// Test names may hold only letters, digits and underscores, so "width 321" becomes "width_321".
// The names in REFUSALS must still differ after this replacement, since GoogleTest does not accept
// the same name twice.
std::string refusalName(const ::testing::TestParamInfo<Refusal>& param) {
  std::string name = param.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  // The cast above is needed because isalnum is undefined for a negative char.
  return name;
}

// Every entry of REFUSALS becomes a test of its own, so a new check needs only a new entry there.
INSTANTIATE_TEST_SUITE_P(Checks, OpenRefusalTest, ::testing::ValuesIn(REFUSALS), refusalName);

// Each round makes a later call of the same open fail. The loops go up to 4 reads and 2 seeks, so
// an open that made fewer calls would get past the fault and fail the test; changing how the front
// is read means changing these bounds.
TEST_F(OpenTest, FailedSeekOrReadOfTheFrontIsAnInvalidFile) {
  putAnim(animOf({rawRecord(1)}));
  for (int call = 1; call <= 4; ++call) {
    platform.failNext(FakePlatform::Call::Read, static_cast<std::uint64_t>(call));
    EXPECT_EQ(outcomeOf([&] { static_cast<void>(reader.openAnim("demo")); }), silentStopped()) << "read " << call;
  }
  // Read faults still pending must not be what stops the seek rounds.
  platform.faults.clear();
  for (int call = 1; call <= 2; ++call) {
    platform.failNext(FakePlatform::Call::Seek, static_cast<std::uint64_t>(call));
    EXPECT_EQ(outcomeOf([&] { static_cast<void>(reader.openAnim("demo")); }), silentStopped()) << "seek " << call;
  }
  EXPECT_EQ(platform.openHandles(), 0u);
}

// Only page 0 is in use, so both bad entries lie outside the checked part: the one right behind it
// and the last of the table. Examined, either would end the program, as 65535 and 300 records are
// both above 256.
TEST_F(OpenTest, EntriesFromPagesInUseOnAreNotExamined) {
  AnimSpec layout = animOf({rawRecord(1)});
  layout.tableEntries[1] = {0xFFFF, 0xFFFF, 0xFFFF};
  layout.tableEntries[255] = {1, 300, 65000};
  EXPECT_EQ(open(layout), Status::Ok);
}

TEST_F(OpenTest, LargestPageImageInUseIsAccepted) {
  AnimSpec layout;
  layout.pagesInUse = 256;
  // Exactly at the limit: 8 header bytes + 512 bytes of sizes + 64440 record bytes = 64960. It
  // sits in the last entry, so the check must also reach index 255.
  layout.tableEntries[255] = {0, 256, 64960 - 8 - 512};
  EXPECT_EQ(open(layout), Status::Ok);
  EXPECT_EQ(reader.lpCount(), 256);
}

// The frame count is the frame total less the loop flag, kept to 16 bits, and is independent of
// the record total. Each case starts from the same two-record layout and changes only what its
// name says.
TEST_F(OpenTest, AcceptedValuesAndWhatIsDerivedFromThem) {
  struct Derived {
    const char* name;
    std::function<void(AnimSpec&)> set;
    std::uint16_t frameCount, totalRecords, framesPerSecond;
  };
  const Derived cases[] = {
      {"as written", [](AnimSpec&) {}, 2, 2, 10},
      {"fps 0 becomes 70", [](AnimSpec& s) { s.framesPerSecond = 0; }, 2, 2, DEFAULT_FPS},
      {"fps 1000 stays", [](AnimSpec& s) { s.framesPerSecond = 1000; }, 2, 2, 1000},
      {"format byte 29 is 0", [](AnimSpec& s) { s.formatBytes[1] = 0; }, 2, 2, 10},
      {"records per page limit 0", [](AnimSpec& s) { s.recordsPerPageLimit = 0; }, 2, 2, 10},
      {"records per page limit 100", [](AnimSpec& s) { s.recordsPerPageLimit = 100; }, 2, 2, 10},
      {"record total 65535", [](AnimSpec& s) { s.recordTotal = 65535; }, 65535, 65535, 10},
      {"loop flag 1 and frame total 10",
       [](AnimSpec& s) {
         s.loopRecordFlag = 1;
         s.frameTotal = 10;
       },
       9, 2, 10},
      {"loop flag -1 is added",
       [](AnimSpec& s) {
         // The flag is a signed byte: 0xFF is -1, and 10 - (-1) = 11.
         s.loopRecordFlag = 0xFF;
         s.frameTotal = 10;
       },
       11, 2, 10},
      {"frame total 0 less the loop flag wraps",
       [](AnimSpec& s) {
         // 0 - 1 is 65535 in 16 bits; the open accepts this and does not stop.
         s.loopRecordFlag = 1;
         s.frameTotal = 0;
       },
       65535, 2, 10},
      {"high bits of frame total dropped", [](AnimSpec& s) { s.frameTotal = 0x00030007; }, 7, 2, 10},
      {"loop mark is not examined", [](AnimSpec& s) { s.loopRecordMark = 0x5A; }, 2, 2, 10},
  };
  for (const Derived& c : cases) {
    SCOPED_TRACE(c.name);
    AnimSpec layout = animOf({rawRecord(1), emptyRecord()});
    c.set(layout);
    ASSERT_EQ(open(layout), Status::Ok);
    EXPECT_EQ(reader.frameCount(), c.frameCount);
    EXPECT_EQ(reader.totalRecords(), c.totalRecords);
    EXPECT_EQ(reader.framesPerSecond(), c.framesPerSecond);
  }
}

TEST_F(OpenTest, RateOfZeroIsReplacedInMemoryOnly) {
  AnimSpec layout = animOf({rawRecord(1)});
  layout.framesPerSecond = 0;
  ASSERT_EQ(open(layout), Status::Ok);
  EXPECT_EQ(reader.framesPerSecond(), DEFAULT_FPS);
  EXPECT_EQ(platform.contents(ANIM_FILE), buildAnim(layout));
}

// Frame and record counts may disagree: 3 - 1 gives two frames while there are no records. Opening
// does not object; record 0 is then not below the total of 0, which is LP7.
TEST_F(OpenTest, FrontWithoutRecordsOpensAndFirstLocateStopsWithLP7) {
  AnimSpec layout;
  layout.frameTotal = 3;
  layout.loopRecordFlag = 1;
  ASSERT_EQ(buildAnim(layout).size(), FRONT_BYTES);
  ASSERT_EQ(open(layout), Status::Ok);
  EXPECT_EQ(reader.frameCount(), 2);
  EXPECT_EQ(reader.totalRecords(), 0);
  EXPECT_EQ(outcomeOf([&] { reader.locateFrame(1); }), bugStop(code::LP7));
}

// Locating frame 3 first puts page 0 of the first file into the buffer. The second open has to
// forget that page, because record 0 would otherwise be found in it, and has to close the first
// handle, which leaves one open.
TEST_F(OpenTest, OpeningAgainStartsAfreshAndTheReaderClosesWhenItGoes) {
  {
    AnimReader local(platform, lpBuffer.data());
    platform.putFile(ANIM_FILE, buildAnim(animOf({markedRecord(1), markedRecord(2), markedRecord(3)})));
    ASSERT_EQ(local.openAnim("demo"), Status::Ok);
    local.locateFrame(3);
    // Record 0 of the second file must come from that file, not from the page of the first.
    platform.putFile(ANIM_FILE, buildAnim(animOf({deltaRecord({})})));
    ASSERT_EQ(local.openAnim("demo"), Status::Ok);
    EXPECT_EQ(platform.openHandles(), 1u);
    EXPECT_EQ(local.totalRecords(), 1);
    local.locateFrame(1);
    EXPECT_EQ(bytesOf(local.locatedBody()), (std::vector<std::uint8_t>{0x01, 0x00, 0x80, 0x00, 0x00}));
  }
  EXPECT_EQ(platform.openHandles(), 0u);
}

// --- locating ---

using LocatorTest = ReaderTest;

// The page holds records 100 to 102, which are frames 101 to 103. Frame 100 is record 99: below
// the total of 103, but in no page, hence LP6 and not LP7.
TEST_F(LocatorTest, RecordsOfAPageWithBase100) {
  const auto first = patternBody(498, 1), third = patternBody(298, 3);
  AnimSpec layout;
  layout.pages = {PageSpec{0, {bodyRecord(first), emptyRecord(), bodyRecord(third)}, 100}};
  layout.recordTotal = 103;
  ASSERT_EQ(open(layout), Status::Ok);

  EXPECT_EQ(bodyOf(103), third);
  EXPECT_TRUE(bodyOf(102).empty());
  EXPECT_EQ(bodyOf(101), first);
  EXPECT_EQ(outcomeOf([&] { reader.locateFrame(100); }), bugStop(code::LP6));
}

// A record without flags has a 2-byte header. With any flag set it is 4 bytes plus the extra
// length L rounded up to even: L = 3 gives 4 + 4 = 8, L = 1 gives 2 + 4 = 6.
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
  ASSERT_EQ(open(animOf(records)), Status::Ok);
  for (std::uint16_t i = 0; i < std::size(cases); ++i) {
    const auto& bytes = cases[i].record.bytes;
    EXPECT_EQ(bodyOf(u16(i + 1)), std::vector<std::uint8_t>(bytes.begin() + cases[i].headerSize, bytes.end()))
        << "record " << i;
  }
}

// A record's header is checked when that record is located, not when its page is loaded. In the
// fourth case L = 3 asks for 8 header bytes and the record has 7; in the last, L = 10 asks for 14
// of 8.
TEST_F(LocatorTest, RecordsThatCannotHoldTheirHeaderStopSilently) {
  const Record cases[] = {
      bytesRecord({'C', 0, 1, 0, 0x80, 0, 0}),      // not the record tag
      bytesRecord({RECORD_TAG}),                    // no room for the flags
      bytesRecord({RECORD_TAG, 1, 0}),              // flags, but no room for L
      bytesRecord({RECORD_TAG, 1, 3, 0, 1, 2, 3}),  // header of 8 in 7 bytes
      bytesRecord({RECORD_TAG, 1, 10, 0, 1, 2, 3, 4}),
  };
  for (const Record& record : cases) {
    ASSERT_EQ(open(animOf({rawRecord(1), record})), Status::Ok);
    // Loads the page and shows that a bad record does not spoil its neighbour.
    reader.locateFrame(1);
    EXPECT_EQ(outcomeOf([&] { reader.locateFrame(2); }), silentStopped()) << record.bytes.size() << " bytes";
  }
}

// The sizes are added up over the whole page when it is loaded. In the first case one record of 12
// bytes exceeds a byte count of 11; in the second, record 0 fits by itself, yet locating it stops
// because of the size of record 1.
TEST_F(LocatorTest, SizesAddingUpToMoreThanTheByteCountStopAtLoad) {
  AnimSpec layout = animOf({bodyRecord(patternBody(10, 1))});
  layout.pages[0].byteCount = 11;
  ASSERT_EQ(open(layout), Status::Ok);
  EXPECT_EQ(outcomeOf([&] { reader.locateFrame(1); }), silentStopped());

  layout = animOf({bodyRecord(patternBody(10, 1)), bodyRecord(patternBody(10, 2))});
  layout.pages[0].sizes = {12, 60000};
  ASSERT_EQ(open(layout), Status::Ok);
  EXPECT_EQ(outcomeOf([&] { reader.locateFrame(1); }), silentStopped());

  // Fewer bytes in the records than the page says is harmless: the rest is never looked at.
  layout = animOf({bodyRecord(patternBody(10, 1)), emptyRecord()});
  // The third record only adds bytes to the page: the sizes and the record count set below cover
  // two records, so it has no number of its own.
  layout.pages[0].records.push_back(bytesRecord({0xEE, 0xEE, 0xEE}));
  layout.pages[0].sizes = {12, 0};
  layout.pages[0].recordCount = 2;
  ASSERT_EQ(open(layout), Status::Ok);
  EXPECT_TRUE(bodyOf(2).empty());
  EXPECT_EQ(bodyOf(1), patternBody(10, 1));
}

TEST_F(LocatorTest, FrameZeroAndOneAreRecordZero) {
  ASSERT_EQ(open(animOf({markedRecord(4), markedRecord(5)})), Status::Ok);
  EXPECT_EQ(bodyOf(0), bodyIn(markedRecord(4)));
  // Moves off record 0, so that the next two lines cannot pass on a body located earlier.
  EXPECT_EQ(markOf(2), 5);
  EXPECT_EQ(markOf(1), 4);
  EXPECT_EQ(markOf(0), 4);
}

TEST_F(LocatorTest, PagesAreFoundBySearchNotByTheirPlaceInTheFile) {
  // Records 0..1 in page 1, 2 in page 0, 3 in page 3; page 2 free. Gaps filled with junk.
  AnimSpec layout;
  // Page 3 is the highest one used, so four pages are searched, the free page 2 among them. The
  // marks run with the records, so frame f carries 9 + f wherever its page lies.
  layout.pages = {PageSpec{1, {markedRecord(10), markedRecord(11)}}, PageSpec{0, {markedRecord(12)}},
                  PageSpec{3, {markedRecord(13)}}};
  layout.gapFill = 0xEE;
  layout.recordTotal = 5;  // one record more than the pages hold
  ASSERT_EQ(open(layout), Status::Ok);
  EXPECT_EQ(reader.lpCount(), 4);
  for (const std::uint16_t frame : std::initializer_list<std::uint16_t>{1, 2, 3, 4, 2, 4, 1})
    EXPECT_EQ(markOf(frame), 9 + frame) << "frame " << frame;
  // Frame 5 is record 4, below the total of 5, so the search runs and finds no page for it.
  EXPECT_EQ(outcomeOf([&] { reader.locateFrame(5); }), bugStop(code::LP6));
}

// Page 0 holds records 0 and 1, and page 1 starts at record 3. Record 2 is below the total but in
// neither page; a search that took the nearest page would return a wrong body here.
TEST_F(LocatorTest, GapInTheRecordNumbersStopsWithLP6) {
  AnimSpec layout;
  layout.pages = {PageSpec{0, {markedRecord(1), markedRecord(2)}}, PageSpec{1, {markedRecord(4), markedRecord(5)}, 3}};
  layout.recordTotal = 5;
  ASSERT_EQ(open(layout), Status::Ok);
  EXPECT_EQ(markOf(4), 4);
  EXPECT_EQ(outcomeOf([&] { reader.locateFrame(3); }), bugStop(code::LP6));
}

// Record 2 is first refused against the total of 1. Once frame 1 has loaded page 0, the same
// record is found in the buffer and the total is not consulted.
TEST_F(LocatorTest, RecordNumberIsComparedWithTheTotalOnlyWhenNotInMemory) {
  AnimSpec layout = animOf({markedRecord(1), markedRecord(2), markedRecord(3)});
  layout.recordTotal = 1;
  ASSERT_EQ(open(layout), Status::Ok);
  EXPECT_EQ(outcomeOf([&] { reader.locateFrame(3); }), bugStop(code::LP7));
  reader.locateFrame(1);
  EXPECT_EQ(markOf(3), 3);
}

TEST_F(LocatorTest, RecordsOfThePageInMemoryComeFromMemory) {
  AnimSpec layout = animOf({markedRecord(1), emptyRecord(), markedRecord(3)});
  layout.pages.push_back(PageSpec{1, {markedRecord(4)}});
  ASSERT_EQ(open(layout), Status::Ok);
  EXPECT_EQ(markOf(1), 1);

  // The same file with other marks: records of page 0 still come from the page read before,
  // until another page has been loaded in its place.
  AnimSpec changed = animOf({markedRecord(21), emptyRecord(), markedRecord(23)});
  changed.pages.push_back(PageSpec{1, {markedRecord(24)}});
  platform.putFile(ANIM_FILE, buildAnim(changed));
  for (const std::uint16_t frame : std::initializer_list<std::uint16_t>{3, 0, 1, 3})
    EXPECT_EQ(markOf(frame), frame == 3 ? 3 : 1) << "frame " << frame;
  EXPECT_TRUE(bodyOf(2).empty());
  // Record 3 is in page 1, which takes the place of page 0 in the buffer. The next two calls
  // therefore read page 0 again and see the new marks.
  EXPECT_EQ(markOf(4), 24);
  EXPECT_EQ(markOf(3), 23);
  EXPECT_EQ(markOf(1), 21);
}

// A failed load must not leave page 0 counted as in memory. If it did, the next locateFrame(1)
// would be answered from the buffer and would not stop; the good read at the end shows that the
// reader can still recover.
TEST_F(LocatorTest, PageThatCannotBeReadInFullStopsWithLP2) {
  AnimSpec layout = animOf({markedRecord(1), markedRecord(2)});
  const std::size_t end = buildAnim(layout).size();
  layout.fileSize = end - 1;
  // The open reads no page, so a file cut short inside page 0 opens.
  ASSERT_EQ(open(layout), Status::Ok);
  EXPECT_EQ(outcomeOf([&] { reader.locateFrame(1); }), bugStop(code::LP2));

  layout.fileSize.reset();
  ASSERT_EQ(open(layout), Status::Ok);
  platform.shortenNext(FakePlatform::Call::Read, 1, 10);
  EXPECT_EQ(outcomeOf([&] { reader.locateFrame(1); }), bugStop(code::LP2));
  platform.failNext(FakePlatform::Call::Read);
  EXPECT_EQ(outcomeOf([&] { reader.locateFrame(1); }), bugStop(code::LP2));
  // A failed seek must not let a read from the wrong place pass for the page.
  platform.failNext(FakePlatform::Call::Seek);
  EXPECT_EQ(outcomeOf([&] { reader.locateFrame(1); }), bugStop(code::LP2));
  EXPECT_EQ(markOf(2), 2);
}

// Base, record count and byte count come from the LpTable kept since the open. Taken from the
// overwritten page header they would all be 65535, and record 1 would not be found.
TEST_F(LocatorTest, PageHeaderInTheImageIsNotComparedWithTheTable) {
  AnimSpec layout = animOf({rawRecord(1), deltaRecord({})});
  for (std::size_t i = 0; i < LP_HEADER_BYTES; ++i) layout.pokes[LP_AREA_OFFSET + i] = 0xFF;
  ASSERT_EQ(open(layout), Status::Ok);
  EXPECT_EQ(bodyOf(2), bodyIn(deltaRecord({})));
}

}  // namespace
}  // namespace vx::test
