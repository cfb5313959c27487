// The reason a failed run gives on standard error, case by case: what standard output says (as
// it always has), the status, and the one line on standard error that names the file and says
// what is wrong. A run that succeeds or that the user stops says nothing there.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/stop.h"
#include "driver/entry.h"
#include "driver/runs.h"
#include "platform/fake_platform.h"
#include "support/anim_builder.h"
#include "support/pictures.h"

namespace vx {
namespace {

using test::animOf;
using test::AnimSpec;
using test::buildAnim;
using test::bytesRecord;
using test::deltaRecord;
using test::emptyRecord;
using test::PageSpec;
using test::rawRecord;
using Bytes = std::vector<std::uint8_t>;

// Where standard output ends with this line, a reason on standard error goes with it; several
// damaged anims give a reason without it.
const std::string FAILED = "Failed to complete operation.\n";
// Printed once the anim's front has passed its checks. The 3 comes from the header, so it appears
// even where no picture can be made.
const std::string SPLIT_3 = "Creating 3 PCX files from \"foobar.ANM\".\n";
const std::string JOIN = "Creating \"foobar.ANM\" from PCX files.\n";
// The command offered for a PCX picture of the wrong depth, version or encoding. It writes to a
// .new file first, since a shell empties the target of > before the pipeline has read it, and mv
// runs only if the last command of the pipeline succeeded.
const std::string PCX8 =
    "pcxtoppm foob0002.PCX | pnmquant 256 | ppmtopcx -8bit > foob0002.PCX.new && mv foob0002.PCX.new foob0002.PCX";
// For files that are not PCX at all: pcxtoppm could not read them, so convert takes its place at
// the front of the pipeline.
const std::string OTHER8 =
    "convert foob0002.PCX ppm:- | pnmquant 256 | ppmtopcx -8bit > foob0002.PCX.new && mv foob0002.PCX.new foob0002.PCX";
// Used where the depth or the planes are wrong. The version and encoding cases name their own
// requirement and leave this out.
const std::string ONLY8 = "; only 8 bits in one plane, 256 colours, are read; convert it: ";

Bytes picture(int n) { return test::pictureBytes(test::seriesPixels(n), test::seriesPalette()); }

// Works for up to 9 pictures: the name has three fixed zeros and one digit, so number 10 would
// become foob00010.PCX.
void putSeries(FakePlatform& platform, int count) {
  for (int n = 1; n <= count; ++n) platform.putFile("foob000" + std::to_string(n) + ".PCX", picture(n));
}

// Picture 2 of three with header bytes changed.
std::function<void(FakePlatform&)> secondPicture(std::map<std::size_t, std::uint8_t> header) {
  // Captured by copy, because the function runs later from a case table, when the argument is
  // gone.
  return [header](FakePlatform& platform) {
    putSeries(platform, 3);
    Bytes bytes = picture(2);
    // The keys are offsets into the PCX header: 1 is the version, 2 the encoding, 3 the bits per
    // pixel in a plane and 65 the number of planes. {{3, 8}, {65, 3}} thus makes 3 planes of 8
    // bits, a 24-bit picture. The pixel data stay as they were, so it is the header alone that
    // gets the file refused.
    for (const auto& [at, value] : header) bytes[at] = value;
    platform.putFile("foob0002.PCX", bytes);
  };
}

// Puts other bytes in place of all of picture 2, for files that are no PCX picture or end too
// early. Pictures 1 and 3 stay good, so the failure can only come from the second.
std::function<void(FakePlatform&)> secondPictureBytes(Bytes bytes) {
  return [bytes](FakePlatform& platform) {
    putSeries(platform, 3);
    platform.putFile("foob0002.PCX", bytes);
  };
}

// A three-frame anim as a join writes it, with the layout changed.
AnimSpec threeFrames() {
  // Four records for three frames: a whole picture, a run of 5 pixels of colour 7, a delta without
  // changes, and an empty record at the end. As all of them are sound, a case fails for the one
  // thing it alters.
  return animOf({rawRecord(1), deltaRecord({0x00, 0x05, 0x07}), deltaRecord({}), emptyRecord()});
}

// Gives a setup function that builds the anim when the case runs. The change comes after the loop
// record is marked and before the bytes are built, so a case can overrule any field, including one
// that markLoopRecord has set.
std::function<void(FakePlatform&)> anim(const std::function<void(AnimSpec&)>& change) {
  return [change](FakePlatform& platform) {
    AnimSpec layout = threeFrames();
    layout.markLoopRecord();
    change(layout);
    platform.putFile("foobar.ANM", buildAnim(layout));
  };
}

// For contents that the builder cannot produce, such as an empty file or a picture under the
// anim's name.
std::function<void(FakePlatform&)> animBytes(Bytes bytes) {
  return [bytes](FakePlatform& platform) { platform.putFile("foobar.ANM", bytes); };
}

// A split of a good three-frame anim.
std::function<void(FakePlatform&)> goodAnim(const std::function<void(FakePlatform&)>& then) {
  return [then](FakePlatform& platform) {
    // The anim must be in place before the case's own step, because that step may measure it, as
    // the full-disk case does with its size.
    anim([](AnimSpec&) {})(platform);
    then(platform);
  };
}

// One failing run. There is no field for the status, since expectCase wants 1 from all of them.
struct Case {
  const char* what;
  std::function<void(FakePlatform&)> setUp;
  std::vector<std::string> arguments;
  std::string output;
  std::string error;  // the reason, behind "vornaxel: "
};

// Each case gets a fresh platform, so no flag or planned failure carries over to the next. The
// output is compared whole, dots included, which pins down how many pictures were done before the
// failure.
void expectCase(const Case& c) {
  FakePlatform platform;
  c.setUp(platform);
  const int status = runProgram(platform, c.arguments);
  EXPECT_EQ(platform.console, c.output) << c.what;
  EXPECT_EQ(status, 1) << c.what;
  EXPECT_EQ(platform.errors, "vornaxel: " + c.error + "\n") << c.what;
  // The comparison above would also accept a line break written into the expected reason; this
  // count does not.
  EXPECT_EQ(std::count(platform.errors.begin(), platform.errors.end(), '\n'), 1) << c.what;
}

TEST(FailureReasons, PicturesThatAreNot8BitsInOnePlane) {
  // One dot for picture 1, then the failure at picture 2.
  const std::string head = JOIN + "." + FAILED;
  // The PNG signature, then zeros up to 600 bytes, so the file is not refused for being shorter
  // than a PCX header.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  png.resize(600, 0);
  Bytes text(300, 'x');
  const Bytes whole = picture(2);
  // The wording follows from bits and planes: 3 planes of 8 bits are 24-bit, 4 planes of 1 bit
  // give 16 colours and 3 planes give 8, and one plane of 4 bits also gives 16. Two bits in 2
  // planes has no name of its own and is told by its numbers. The empty and the cut file get no
  // command, as there is no whole picture to convert.
  const Case cases[] = {
      {"24-bit",
       secondPicture({{3, 8}, {65, 3}}),
       {"j", "foobar"},
       head,
       "foob0002.PCX: is a 24-bit PCX picture (3 planes of 8 bits)" + ONLY8 + PCX8},
      {"32-bit",
       secondPicture({{3, 8}, {65, 4}}),
       {"j", "foobar"},
       head,
       "foob0002.PCX: is a 32-bit PCX picture (4 planes of 8 bits)" + ONLY8 + PCX8},
      {"16 colours in 4 planes",
       secondPicture({{3, 1}, {65, 4}}),
       {"j", "foobar"},
       head,
       "foob0002.PCX: is a 16-colour PCX picture (4 planes of 1 bit)" + ONLY8 + PCX8},
      {"8 colours in 3 planes",
       secondPicture({{3, 1}, {65, 3}}),
       {"j", "foobar"},
       head,
       "foob0002.PCX: is an 8-colour PCX picture (3 planes of 1 bit)" + ONLY8 + PCX8},
      {"1 bit",
       secondPicture({{3, 1}, {65, 1}}),
       {"j", "foobar"},
       head,
       "foob0002.PCX: is a 1-bit PCX picture (2 colours)" + ONLY8 + PCX8},
      {"4 bits packed",
       secondPicture({{3, 4}, {65, 1}}),
       {"j", "foobar"},
       head,
       "foob0002.PCX: is a 16-colour PCX picture (4 bits a pixel)" + ONLY8 + PCX8},
      {"2 bits in 2 planes",
       secondPicture({{3, 2}, {65, 2}}),
       {"j", "foobar"},
       head,
       "foob0002.PCX: is a PCX picture of 2 bits in 2 planes" + ONLY8 + PCX8},
      {"version 3",
       secondPicture({{1, 3}}),
       {"j", "foobar"},
       head,
       "foob0002.PCX: is a PCX picture of version 3; only version 5 is read; convert it: " + PCX8},
      {"not run-length encoded",
       secondPicture({{2, 0}}),
       {"j", "foobar"},
       head,
       "foob0002.PCX: is a PCX picture without run-length encoding (encoding 0); convert it: " + PCX8},
      {"a PNG renamed",
       secondPictureBytes(png),
       {"j", "foobar"},
       head,
       "foob0002.PCX: is a PNG picture, not PCX; convert it: " + OTHER8},
      {"text",
       secondPictureBytes(text),
       {"j", "foobar"},
       head,
       "foob0002.PCX: is not a PCX picture (its first byte is not 10); if it is a picture of another kind, convert "
       "it: " +
           OTHER8},
      {"empty", secondPictureBytes({}), {"j", "foobar"}, head, "foob0002.PCX: is empty (0 bytes), not a picture"},
      {"a header cut short",
       secondPictureBytes(Bytes(whole.begin(), whole.begin() + 40)),
       {"j", "foobar"},
       head,
       "foob0002.PCX: has only 40 bytes, too few for a PCX picture"},
  };
  for (const Case& c : cases) expectCase(c);
  // The first picture fails the same way, after the creating line.
  FakePlatform platform;
  putSeries(platform, 2);
  platform.putFile("foob0001.PCX", png);
  EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
  EXPECT_EQ(platform.console, JOIN + FAILED);
  // rfind from position 0 can match only at the start, so this asks whether the line begins with
  // the text. The command must name picture 1 here, not the picture 2 of the fixed strings.
  EXPECT_EQ(
      platform.errors.rfind("vornaxel: foob0001.PCX: is a PNG picture, not PCX; convert it: convert foob0001.PCX", 0),
      0u)
      << platform.errors;
  // The output file must not be left behind when the join fails at its first picture.
  EXPECT_FALSE(platform.exists("foobar.ANM"));
}

TEST(FailureReasons, FilesTheSystemRefuses) {
  // A missing file, one that is no regular file and one that may not be read give the same "not
  // found" on standard output; just the reason tells them apart. A read error comes after a
  // successful open, so it gives no such line.
  const Case cases[] = {
      {"no anim", [](FakePlatform&) {}, {"foobar"}, "File \"foobar.ANM\" not found.\n", "foobar.ANM: no such file"},
      {"the anim no regular file",
       [](FakePlatform& p) { p.files["foobar.ANM"].notRegular = true; },
       {"foobar"},
       "File \"foobar.ANM\" not found.\n",
       "foobar.ANM: it is not a regular file (a pipe, a device or a socket)"},
      {"the anim unreadable",
       [](FakePlatform& p) {
         anim([](AnimSpec&) {})(p);
         // Set after the anim is stored, so that the file has good contents and nothing but the
         // permission stands in the way.
         p.files["foobar.ANM"].unreadable = true;
       },
       {"foobar"},
       "File \"foobar.ANM\" not found.\n",
       "foobar.ANM: cannot be opened: permission denied"},
      {"a read error in the anim's front",
       [](FakePlatform& p) {
         anim([](AnimSpec&) {})(p);
         p.failNextOf(FakePlatform::Call::Read, "foobar.ANM");
       },
       {"foobar"},
       "",
       "foobar.ANM: cannot be read: input/output error (the disk or medium may be failing)"},
      {"too many open files for the anim",
       [](FakePlatform& p) {
         anim([](AnimSpec&) {})(p);
         // The planned failure is returned by reference, and its error is set before the run.
         // Without this the reason would speak of another cause.
         p.failNext(FakePlatform::Call::Open).error = SystemError::TooManyOpenFiles;
       },
       {"foobar"},
       "File \"foobar.ANM\" not found.\n",
       "foobar.ANM: cannot be opened: too many open files (see ulimit -n)"},
      {"no picture 1",
       [](FakePlatform&) {},
       {"j", "foobar"},
       "File \"foob0001.PCX\" not found.\n",
       "foob0001.PCX: no such file"},
      {"picture 1 unreadable",
       [](FakePlatform& p) {
         putSeries(p, 3);
         p.files["foob0001.PCX"].unreadable = true;
       },
       {"j", "foobar"},
       "File \"foob0001.PCX\" not found.\n",
       "foob0001.PCX: cannot be opened: permission denied"},
      {"picture 3 unreadable",
       [](FakePlatform& p) {
         putSeries(p, 4);
         // Two dots come first. A join that stopped quietly at a picture it cannot open would
         // write an anim of two frames, so this must end as a failure although the fourth picture
         // is there as well.
         p.files["foob0003.PCX"].unreadable = true;
       },
       {"j", "foobar"},
       JOIN + ".." + FAILED,
       "foob0003.PCX: cannot be opened: permission denied"},
      {"a read error in picture 2's rows",
       [](FakePlatform& p) {
         putSeries(p, 3);
         // Larger than the stream's buffer: its rows are read after the header.
         test::putPicture(p, "foob0002", test::panPixels(2), test::seriesPalette());
         // The third read of this file fails, which lies behind the header.
         p.failNextOf(FakePlatform::Call::Read, "foob0002.PCX", 3);
       },
       {"j", "foobar"},
       JOIN + "." + FAILED,
       "foob0002.PCX: cannot be read: input/output error (the disk or medium may be failing)"},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST(FailureReasons, AnimsThatFailTheirChecksAtTheOpening) {
  Bytes pcx = picture(1);
  // These checks come before the "Creating" line, so standard output stays empty. The counts lie
  // just past their limits where they can: 65536 records against 65535, 257 pages against 256.
  // Other values are plainly wrong, such as 300 page entries. The checks on length and first bytes
  // give a picture and a cut file reasons of their own instead of a complaint about a header
  // field.
  const Case cases[] = {
      {"empty", animBytes({}), {"foobar"}, "", "foobar.ANM: is empty (0 bytes), not an anim"},
      {"cut inside the front",
       anim([](AnimSpec& a) { a.fileSize = 1000; }),
       {"foobar"},
       "",
       "foobar.ANM: has only 1000 bytes, fewer than the 2816 of an anim's front: the file is cut short"},
      {"a picture", animBytes(pcx), {"foobar"}, "", "foobar.ANM: is a PCX file, not an anim"},
      {"another magic",
       anim([](AnimSpec& a) {
         a.fileMagic = {'L', 'P', 'F', '!'};
       }),
       {"foobar"},
       "",
       "foobar.ANM: is not an anim: it does not start with \"LPF \""},
      {"another content",
       anim([](AnimSpec& a) {
         // The tag's last byte is 0 and cannot be printed; the reason shows it as "?", which keeps
         // control bytes out of the line.
         a.contentTag = {'T', 'E', 'X', 0};
       }),
       {"foobar"},
       "",
       "foobar.ANM: is not an anim: its content tag is \"TEX?\", not \"ANIM\""},
      {"page table size",
       anim([](AnimSpec& a) { a.pageTableSize = 300; }),
       {"foobar"},
       "",
       "foobar.ANM: is not a valid anim: its page table has 300 entries, not 256"},
      {"record total",
       anim([](AnimSpec& a) { a.recordTotal = 65536; }),
       {"foobar"},
       "",
       "foobar.ANM: is not a valid anim: its header counts 65536 records, more than the 65535 an anim can hold"},
      {"records a page",
       anim([](AnimSpec& a) { a.recordsPerPageLimit = 257; }),
       {"foobar"},
       "",
       "foobar.ANM: is not a valid anim: its header allows 257 records a page, more than 256"},
      {"page table offset",
       anim([](AnimSpec& a) { a.pageTableOffset = 1024; }),
       {"foobar"},
       "",
       "foobar.ANM: is not a valid anim: its page table is at offset 1024, not 1280"},
      {"size",
       anim([](AnimSpec& a) { a.animWidth = 640, a.animHeight = 480; }),
       {"foobar"},
       "",
       "foobar.ANM: is an anim of 640 x 480 pixels; only 320 x 200 is converted"},
      {"format bytes",
       anim([](AnimSpec& a) {
         a.formatBytes = {0, 2, 0, 1};
       }),
       {"foobar"},
       "",
       "foobar.ANM: is not a valid anim: its header bytes 28 to 31 are 0, 2, 0, 1, not those of a 256-colour anim"},
      {"pages in use",
       anim([](AnimSpec& a) { a.pagesInUse = 257; }),
       {"foobar"},
       "",
       "foobar.ANM: is not a valid anim: its header counts 257 pages, more than the 256 an anim can hold"},
      {"a page entry",
       anim([](AnimSpec& a) { a.pages[0].recordCount = 300; }),
       {"foobar"},
       "",
       "foobar.ANM: is not a valid anim: page 0 of its page table is out of range (at most 256 records in 64960 "
       "bytes)"},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST(FailureReasons, AnimsDamagedAtAFrame) {
  // The prefix of the lines that carry a code. Damage without a code, such as a missing 'B', adds
  // nothing to standard output behind the dots, not even a line end.
  const std::string bug = "Program Bug: ";
  // Replaces record 1, counted from 0, which is frame 2 in the messages. Frame 1 is still written,
  // hence the single dot in the cases that use it.
  const auto second = [](test::Record record) {
    return anim([record](AnimSpec& a) { a.pages[0].records[1] = record; });
  };
  // Frames are counted from 1 in the reasons and pages from 0. Damage to page 0 as a whole shows
  // at frame 1, before any dot, as with a page of 100 bytes whose first record alone is larger.
  // deltaRecord adds the kind and the end mark itself, so the case without an end mark has to
  // spell out its bytes: 'B', 0, kind 1, then a run of 5. Two skips of 32767 make 65534, past the
  // picture's 64000 pixels.
  const Case cases[] = {
      {"no record at all (LP7)",
       anim([](AnimSpec& a) { a.pages.clear(), a.recordTotal = 0, a.frameTotal = 3, a.loopRecordFlag = 0; }),
       {"foobar"},
       "Creating 3 PCX files from \"foobar.ANM\".\n" + bug + "LP7.\n",
       "foobar.ANM: holds no frame: its header counts no record at all"},
      {"cut inside a page (LP2)",
       anim([](AnimSpec& a) { a.fileSize = 2816 + 100; }),
       {"foobar"},
       SPLIT_3 + bug + "LP2.\n",
       "foobar.ANM: is damaged at frame 1: the file ends inside page 0 (the anim is cut short)"},
      {"no page holds a record (LP6)",
       anim([](AnimSpec& a) {
         // Page 0 carries the records of frames 1 and 2. The 10 given with page 1 places its
         // records further on, so the third record is in neither page.
         a.pages = {PageSpec{0, {rawRecord(1), deltaRecord({})}}, PageSpec{1, {deltaRecord({}), emptyRecord()}, 10}};
       }),
       {"foobar"},
       SPLIT_3 + ".." + bug + "LP6.\n",
       "foobar.ANM: is damaged at frame 3: no page holds its record"},
      {"a record past the total (LP7)",
       anim([](AnimSpec& a) {
         a.pages = {PageSpec{0, {rawRecord(1)}}, PageSpec{1, {deltaRecord({})}}};
         a.recordTotal = 2;
         // The frame total includes the loop record, so 4 still announces three files. With the
         // loop flag at 0, as in the first case, a total of 3 does the same.
         a.frameTotal = 4;
       }),
       {"foobar"},
       SPLIT_3 + ".." + bug + "LP7.\n",
       "foobar.ANM: is damaged at frame 3: its header counts only 2 records"},
      {"a record without its tag",
       second(bytesRecord({'C', 0, 1, 0, 0x80, 0, 0})),
       {"foobar"},
       SPLIT_3 + ".",
       "foobar.ANM: is damaged at frame 2: its record does not start with 'B'"},
      {"a record shorter than its header",
       second(bytesRecord({'B', 1, 9, 0})),
       {"foobar"},
       SPLIT_3 + ".",
       "foobar.ANM: is damaged at frame 2: its record is shorter than its own header"},
      {"sizes past the page",
       anim([](AnimSpec& a) { a.pages[0].byteCount = 100; }),
       {"foobar"},
       SPLIT_3,
       "foobar.ANM: is damaged at frame 1: the record sizes of page 0 add up to more than the page holds"},
      {"a body of one byte (LP8)",
       second(bytesRecord({'B', 0, 1})),
       {"foobar"},
       SPLIT_3 + "." + bug + "LP8.\n",
       "foobar.ANM: is damaged at frame 2: its record body is a single byte"},
      {"a raw body short (LP9)",
       second(rawRecord(Bytes(100, 3))),
       {"foobar"},
       SPLIT_3 + "." + bug + "LP9.\n",
       "foobar.ANM: is damaged at frame 2: its whole-picture body is not 64000 pixels"},
      {"no end mark (LPA)",
       second(bytesRecord({'B', 0, 1, 0, 0x00, 0x05, 0x07})),
       {"foobar"},
       SPLIT_3 + "." + bug + "LPA.\n",
       "foobar.ANM: is damaged at frame 2: its changes end without their end mark"},
      {"past the frame (LPC)",
       second(deltaRecord({0x80, 0xFF, 0x7F, 0x80, 0xFF, 0x7F})),
       {"foobar"},
       SPLIT_3 + "." + bug + "LPC.\n",
       "foobar.ANM: is damaged at frame 2: its changes run past the end of the picture"},
      {"a body of kind 7",
       second(bytesRecord({'B', 0, 7, 0, 1, 2})),
       {"foobar"},
       SPLIT_3 + ".",
       "foobar.ANM: is damaged at frame 2: its record body is of kind 7, neither 0 (a whole picture) nor 1 (changes)"},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST(FailureReasons, TargetsRefusedOrNotWritten) {
  // A split checks each picture's target when its turn comes, so frames before it are already
  // written and have their dots. A join meets a refused anim before its "Creating" line and prints
  // nothing. The reason gives the system's cause, or a command where the user can clear the
  // obstacle.
  const Case cases[] = {
      {"a read-only picture",
       goodAnim([](FakePlatform& p) { p.files["foob0002.PCX"].readOnly = true; }),
       {"foobar"},
       SPLIT_3 + "." + FAILED,
       "foob0002.PCX: is read-only and is not replaced; make it writable (chmod u+w foob0002.PCX) or remove it"},
      {"a picture name that is a folder",
       goodAnim([](FakePlatform& p) { p.files["foob0001.PCX"].notRegular = true; }),
       {"foobar"},
       SPLIT_3 + FAILED,
       "foob0001.PCX: is not a regular file (a folder, a pipe or a device) and is not replaced"},
      {"a folder that takes no new file",
       goodAnim([](FakePlatform& p) {
         // failEvery rather than failNext, so a second attempt at the same file cannot succeed.
         p.failEvery(FakePlatform::Call::Create, "foob0001.PCX").error = SystemError::AccessDenied;
       }),
       {"foobar"},
       SPLIT_3 + FAILED,
       "foob0001.PCX: cannot be written: no new file can be made in its folder: permission denied"},
      {"no inode left",
       goodAnim([](FakePlatform& p) {
         p.failEvery(FakePlatform::Call::Create, "foob0003.PCX").error = SystemError::NoInodes;
       }),
       {"foobar"},
       SPLIT_3 + ".." + FAILED,
       "foob0003.PCX: cannot be written: no free inode left on the disk (it holds as many files as it can)"},
      {"a full disk in a split",
       goodAnim([](FakePlatform& p) { p.diskCapacity = p.contents("foobar.ANM").size() + 1000; }),
       {"foobar"},
       SPLIT_3 + FAILED,
       "foob0001.PCX: cannot be written: no space left on the disk"},
      {"a read-only anim",
       [](FakePlatform& p) {
         putSeries(p, 3);
         p.putFile("foobar.ANM", {1, 2, 3});
         // The old anim must exist for this refusal; a file that is not there has nothing to
         // protect.
         p.files["foobar.ANM"].readOnly = true;
       },
       {"j", "foobar"},
       "",
       "foobar.ANM: is read-only and is not replaced; make it writable (chmod u+w foobar.ANM) or remove it"},
      {"an anim name that is a folder",
       [](FakePlatform& p) {
         putSeries(p, 3);
         p.files["foobar.ANM"].notRegular = true;
       },
       {"j", "foobar"},
       "",
       "foobar.ANM: is not a regular file (a folder, a pipe or a device) and is not replaced"},
      {"too many open files for the anim",
       [](FakePlatform& p) {
         putSeries(p, 3);
         p.failEvery(FakePlatform::Call::Create, "foobar.ANM").error = SystemError::TooManyOpenFiles;
       },
       {"j", "foobar"},
       "",
       "foobar.ANM: cannot be written: too many open files (see ulimit -n)"},
      {"the disk full at the close",
       [](FakePlatform& p) {
         putSeries(p, 3);
         // All three pictures have their dots by then, so a failure this late must still end the
         // join with status 1 and not pass as a finished anim.
         p.failEvery(FakePlatform::Call::Sync);
       },
       {"j", "foobar"},
       JOIN + "..." + FAILED,
       "foobar.ANM: cannot be written: input/output error (the disk or medium may be failing)"},
  };
  for (const Case& c : cases) expectCase(c);
}

// Pictures that change every pixel, each stored raw in a page of its own.
void putNoise(FakePlatform& platform, int count) {
  // A fixed seed gives the same pictures on each run, so the number of pages they fill does not
  // change.
  std::mt19937 random(5);
  for (int n = 1; n <= count; ++n) {
    Bytes pixels(FRAME_BYTES);
    for (auto& pixel : pixels) pixel = static_cast<std::uint8_t>(random());
    // Uses formatNumber and not a fixed "foob000", because the numbers here go beyond one digit.
    platform.putFile("foob" + formatNumber(static_cast<std::uint16_t>(n), 4) + ".PCX",
                     test::pictureBytes(pixels, test::seriesPalette()));
  }
}

TEST(FailureReasons, InternalCodesSayWhatTheyMean) {
  {
    // 257 pictures of noise need a 257th page.
    FakePlatform platform;
    // An anim has room for 256 pages and each of these pictures takes one. Picture 257 still gets
    // its dot, so 257 dots stand before the code.
    putNoise(platform, 257);
    EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
    EXPECT_EQ(platform.console, JOIN + std::string(256, '.') + ".Program Bug: LPK.\n");
    EXPECT_EQ(
        platform.errors,
        "vornaxel: foobar.ANM: is full at frame 257: an anim holds at most 256 pages of 64 KB; join fewer pictures\n");
  }
  // A full disk: at page 0, which is read back at once (LP2), and where the older records of a
  // page move to a page of their own, 64 KB further on (NewLp).
  for (const auto& [room, output] : {std::pair{std::uint64_t{5}, std::string("Program Bug: LP2.\n")},
                                     std::pair{std::uint64_t{30000}, JOIN + ".....Program Bug: NewLp.\n"}}) {
    FakePlatform platform;
    putSeries(platform, 9);
    // Replaces picture 5 with one that takes more room, which is what brings on the move to
    // another page.
    test::putPicture(platform, "foob0005", test::panPixels(5), test::seriesPalette());
    std::uint64_t used = 0;
    for (const auto& [name, file] : platform.files) used += file.data.size();
    // The fake disk holds the pictures too, so their sizes are added up first and room is exactly
    // what remains for the anim: 5 bytes, or 30000.
    platform.diskCapacity = used + room;
    EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
    EXPECT_EQ(platform.console, output);
    // The codes on standard output differ, but both have the full disk behind them, and that is
    // what the reason tells instead of explaining the code.
    EXPECT_EQ(platform.errors, "vornaxel: foobar.ANM: cannot be written: no space left on the disk\n");
  }
  // Codes of the program's own checks are told as faults of the program, not of the files.
  for (const auto& [code, text] : {std::pair{code::LPH, "internal error LPH (frame and record counts disagree)"},
                                   std::pair{code::LPM, "internal error LPM (a record larger than a page)"},
                                   std::pair{code::LPJ, "internal error LPJ (no room to encode a frame)"},
                                   std::pair{code::LP1, "internal error LP1 (a page number past 255)"}}) {
    try {
      // Throws straight from the check's own function, which spares the test from bringing about
      // states that the program's other rules keep out.
      programBug(code);
    } catch (const ProgramStop& stop) {
      Failure failure = stop.failure();
      // The stop knows its code but not the file being worked on, so the name is filled in here
      // before the line is made.
      failure.file = "foobar.ANM";
      EXPECT_EQ(failureLine(failure), std::string("vornaxel: foobar.ANM: ") + text +
                                          "; a fault of this program, not of your files: please report it\n");
    }
  }
}

TEST(FailureReasons, MemoryShortAtTheStart) {
  FakePlatform platform;
  // Less than the first block of 64000 bytes, so the run ends before it looks for a picture.
  platform.memoryBudget = 1000;
  EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
  EXPECT_EQ(platform.console, "Not enough memory to run this program.\n");
  // The reason names the anim although a join would open foob0001.PCX first.
  EXPECT_EQ(platform.errors, "vornaxel: foobar.ANM: not enough memory to run\n");
}

TEST(FailureReasons, SuccessAndTheUsersStopSayNothing) {
  FakePlatform split;
  anim([](AnimSpec&) {})(split);
  EXPECT_EQ(runProgram(split, {"foobar"}), 0);
  FakePlatform join;
  putSeries(join, 3);
  EXPECT_EQ(runProgram(join, {"j", "foobar"}), 0);
  FakePlatform stopped;
  putSeries(stopped, 3);
  // The key waits before the run starts, yet picture 1 is still taken in: the stop leaves an anim
  // of 1 frame.
  stopped.keys.push_back(ESC_KEY);
  EXPECT_EQ(runProgram(stopped, {"j", "foobar"}), 1);
  EXPECT_EQ(stopped.console, JOIN + ".\nAnim has 1 frames.\nTerminated at user's request.\n");
  FakePlatform usage;
  // Three arguments are refused with the usage text and status 1, but this is no failed conversion
  // and gives no reason either.
  EXPECT_EQ(runProgram(usage, {"j", "foobar", "x"}), 1);
  for (const FakePlatform* platform : {&split, &join, &stopped, &usage}) EXPECT_EQ(platform->errors, "");
}

TEST(FailureReasons, NamesThatAShellWouldReadOtherwiseAreQuotedInTheCommand) {
  Failure failure = failureOf(Why::Picture24Bit);
  // A space and a quote in one name. Inside single quotes a shell knows no escape, so the name is
  // closed, an escaped quote is added and the quoting starts again: 'it'\''s 1.PCX'.
  failure.file = "it's 1.PCX";
  EXPECT_NE(failureLine(failure).find("pcxtoppm 'it'\\''s 1.PCX' | pnmquant 256"), std::string::npos)
      << failureLine(failure);
  // A name that starts with a dash would be read as an option; ./ in front makes it a path.
  failure.file = "-x.PCX";
  EXPECT_NE(failureLine(failure).find("pcxtoppm ./-x.PCX |"), std::string::npos) << failureLine(failure);
  failure.file = "two\nlines";
  const std::string line = failureLine(failure);
  // The one line end allowed is that of the line itself; the one inside the name must not split
  // the reason in two.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

}  // namespace
}  // namespace vx
