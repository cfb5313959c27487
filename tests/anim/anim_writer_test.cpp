#include <functional>
#include <set>

#include "anim_test_support.h"

namespace vx::test {
namespace {

// What the join does between createAnim and closeAnim.
using JoinScript = std::function<void(AnimContainer&, std::uint16_t& currentFrame)>;

const std::vector<std::uint8_t> EARLIER_ANIM = {'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};

void appendFrame(AnimContainer& anim, std::uint16_t& frame, const std::vector<std::uint8_t>& body) {
  anim.addFrameSlot(frame);
  anim.storeRecord(body);
}

void threePictures(AnimContainer& anim, std::uint16_t& frame) {
  anim.storeRecord(patternBody(1000, 1));
  appendFrame(anim, frame, patternBody(300, 2));
  appendFrame(anim, frame, patternBody(200, 3));
  appendFrame(anim, frame, patternBody(900, 4));
  anim.markLoopRecord(frame);
}

// 100 records fill slot 0; the 101st record's body splits the page.
void pageSplit(AnimContainer& anim, std::uint16_t& frame) {
  anim.storeRecord(patternBody(638, 0));
  for (std::uint8_t i = 1; i <= 100; ++i) appendFrame(anim, frame, patternBody(i == 100 ? 1000 : 638, i));
  appendFrame(anim, frame, patternBody(50, 1));
  anim.markLoopRecord(frame);
}

struct JoinResult {
  Outcome outcome;
  int closeResult = -1;
  std::vector<std::uint8_t> animFile;
  std::vector<std::string> files;
  std::uint64_t writeCalls = 0;
};

// A whole join on a fresh platform that already holds an earlier demo.ANM.
JoinResult runJoin(const JoinScript& script, std::set<std::uint64_t> failWrites = {},
                   const std::function<void(FakePlatform&)>& arrange = {}) {
  FakePlatform platform;
  platform.putFile("demo.ANM", EARLIER_ANIM);
  platform.failWriteCalls = std::move(failWrites);
  if (arrange) arrange(platform);
  std::vector<std::uint8_t> buffer(LP_BUFFER_BYTES);
  JoinResult result;
  {
    AnimContainer anim(platform, buffer.data());
    result.outcome = outcomeOf([&] {
      std::uint16_t frame = 1;
      anim.createAnim("demo", blankBody());
      script(anim, frame);
      result.closeResult = anim.closeAnim();
    });
  }
  if (platform.exists("demo.ANM")) result.animFile = platform.contents("demo.ANM");
  for (const auto& [name, file] : platform.files) result.files.push_back(name);
  result.writeCalls = platform.writeCalls;
  return result;
}

const std::vector<std::string> ONLY_THE_ANIM = {"demo.ANM"};

void expectEarlierAnimUntouched(const JoinResult& result) {
  EXPECT_EQ(result.files, ONLY_THE_ANIM);
  EXPECT_EQ(result.animFile, EARLIER_ANIM);
}

TEST(WriterRetry, OneFailedWriteAnywhereGivesTheSameFileAsNone) {
  for (const auto& [name, script] : {std::pair{"three pictures", JoinScript(threePictures)},
                                      std::pair{"page split", JoinScript(pageSplit)}}) {
    const JoinResult clean = runJoin(script);
    ASSERT_EQ(clean.outcome, returned()) << name;
    ASSERT_EQ(clean.closeResult, 0) << name;
    ASSERT_EQ(clean.files, ONLY_THE_ANIM);
    for (std::uint64_t call = 1; call <= clean.writeCalls; ++call) {
      const JoinResult retried = runJoin(script, {call});
      EXPECT_EQ(retried.outcome, returned()) << name << ", write " << call;
      EXPECT_EQ(retried.closeResult, 0) << name << ", write " << call;
      EXPECT_EQ(retried.files, ONLY_THE_ANIM) << name << ", write " << call;
      EXPECT_TRUE(retried.animFile == clean.animFile) << name << ", write " << call;
    }
  }
}

TEST(WriterRetry, TwoFailuresInARowFailTheJoinAndKeepTheEarlierAnim) {
  // Write calls of the three-picture join: page 0 at create (1-3), the page flush at close
  // (4-6), the front (7-10). The page split adds the move of records 0..99 (4-6) before those.
  struct Stage {
    std::uint64_t lastCall;
    Outcome outcome;
    int closeResult;
  };
  const std::vector<Stage> threeStages = {{3, bugStop(code::LP2), -1}, {10, returned(), 1}};
  const std::vector<Stage> splitStages = {{3, bugStop(code::LP2), -1}, {6, bugStop(code::NEW_LP), -1}, {13, returned(), 1}};
  for (const auto& [script, stages] : {std::pair{JoinScript(threePictures), threeStages},
                                       std::pair{JoinScript(pageSplit), splitStages}}) {
    ASSERT_EQ(runJoin(script).writeCalls, stages.back().lastCall);
    for (std::uint64_t call = 1; call <= stages.back().lastCall; ++call) {
      const Stage& stage = *std::find_if(stages.begin(), stages.end(), [&](const Stage& s) { return call <= s.lastCall; });
      const JoinResult failed = runJoin(script, {call, call + 1});
      EXPECT_EQ(failed.outcome, stage.outcome) << "writes " << call << ", " << call + 1;
      EXPECT_EQ(failed.closeResult, stage.closeResult) << "writes " << call << ", " << call + 1;
      expectEarlierAnimUntouched(failed);
    }
  }
}

TEST(WriterClose, CompleteJoinReplacesTheEarlierAnimAndLeavesNoTemporaryFile) {
  const JoinResult result = runJoin(threePictures);
  EXPECT_EQ(result.closeResult, 0);
  EXPECT_EQ(result.files, ONLY_THE_ANIM);
  EXPECT_EQ(result.animFile.size(), 5240u);
}

TEST(WriterClose, JoinStoppedByEscClosesWithoutLoopRecord) {
  const JoinResult result = runJoin([](AnimContainer& anim, std::uint16_t& frame) {
    anim.storeRecord(patternBody(100, 1));
    appendFrame(anim, frame, patternBody(100, 2));
    appendFrame(anim, frame, patternBody(100, 3));
  });
  ASSERT_EQ(result.closeResult, 0);
  const auto& file = result.animFile;
  EXPECT_EQ(file[anim_header::LOOP_RECORD_FLAG], 0);
  EXPECT_EQ(file[anim_header::LOOP_RECORD_MARK], 0);
  EXPECT_EQ(readU32(file, anim_header::RECORD_TOTAL), 3u);
  EXPECT_EQ(readU32(file, anim_header::FRAME_TOTAL), 3u);
}

struct FailedEnd {
  const char* name;
  std::function<void(FakePlatform&)> arrange;
  JoinScript script;
  Outcome outcome;
  int closeResult;
};

TEST(WriterClose, JoinThatFailsLeavesTheEarlierAnimByteForByte) {
  const FailedEnd cases[] = {
      {"sync fails", [](FakePlatform& p) { p.failSync = true; }, threePictures, returned(), 1},
      {"rename fails", [](FakePlatform& p) { p.failRename = true; }, threePictures, returned(), 1},
      {"disk full", [](FakePlatform& p) { p.diskCapacity = 4000; }, threePictures, returned(), 1},
      {"loop record marked twice",
       {},
       [](AnimContainer& anim, std::uint16_t& frame) {
         threePictures(anim, frame);
         anim.markLoopRecord(frame);
       },
       bugStop(code::LPH),
       -1},
      {"discarded",
       {},
       [](AnimContainer& anim, std::uint16_t& frame) {
         threePictures(anim, frame);
         anim.discardAnim();
         EXPECT_EQ(anim.closeAnim(), 0);
       },
       returned(),
       0},
      {"stopped part-way",
       {},
       [](AnimContainer& anim, std::uint16_t& frame) {
         threePictures(anim, frame);
         stopWithText("stopped\n");
       },
       Outcome{true, "stopped\n", 1},
       -1},
  };
  for (const FailedEnd& c : cases) {
    SCOPED_TRACE(c.name);
    const JoinResult result = runJoin(c.script, {}, c.arrange);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.closeResult, c.closeResult);
    expectEarlierAnimUntouched(result);
  }
}

class CloseTest : public AnimTest {
 protected:
  void create() {
    anim.createAnim("demo", blankBody());
    frame = 1;
  }
  std::uint16_t frame = 0;
};

TEST_F(CloseTest, WithoutAnOpenAnimNothingIsDone) {
  EXPECT_EQ(anim.closeAnim(), 0);
  anim.discardAnim();
  EXPECT_EQ(platform.writeCalls + platform.seekCalls, 0u);
  create();
  ASSERT_EQ(anim.closeAnim(), 0);
  const auto writes = platform.writeCalls;
  EXPECT_EQ(anim.closeAnim(), 0);
  EXPECT_EQ(platform.writeCalls, writes);
}

TEST_F(CloseTest, TableEntriesFromLpCountOnAreWrittenAsZero) {
  create();
  anim.storeRecord(patternBody(100, 1));
  const auto table = anim.lpTableBytes();
  std::fill(table.begin() + LP_DESCRIPTOR_BYTES, table.end(), std::uint8_t{0x5A});
  ASSERT_EQ(anim.closeAnim(), 0);
  const auto& file = animFile();
  EXPECT_EQ(readU16(file, anim_header::PAGES_IN_USE), 1);
  EXPECT_EQ(readU16(file, LP_TABLE_OFFSET + 4), 102);
  EXPECT_TRUE(std::all_of(file.begin() + LP_TABLE_OFFSET + LP_DESCRIPTOR_BYTES, file.begin() + FRONT_BYTES,
                          [](std::uint8_t b) { return b == 0; }));
}

TEST_F(CloseTest, PageWhoseWriteFailedTwiceFailsTheCloseUnlessWrittenAgain) {
  // 256 records fill slot 0; the next frame slot flushes slot 0 (3 writes) and writes the new
  // page in slot 1 at once (2 writes: header and the one size entry).
  for (const auto& [firstFailure, closeResult] : {std::pair{1u, 1}, std::pair{4u, 0}}) {
    create();
    anim.storeRecord(patternBody(5, 0));
    for (int i = 1; i < 256; ++i) {
      anim.addFrameSlot(frame);
      anim.storeRecord(patternBody(5, 1));
    }
    const auto base = platform.writeCalls;
    platform.failWriteCalls = {base + firstFailure, base + firstFailure + 1};
    anim.addFrameSlot(frame);
    anim.storeRecord(patternBody(5, 2));
    // Slot 0 is never written again; slot 1 is, complete, by the flush at close.
    EXPECT_EQ(anim.closeAnim(), closeResult) << "first failure " << firstFailure;
    EXPECT_EQ(platform.exists(ANIM_FILE), closeResult == 0);
    EXPECT_EQ(fileNames().size(), closeResult == 0 ? 1u : 0u);
    platform.files.clear();
  }
}

TEST_F(CloseTest, FrontThatFailsTwiceFailsTheClose) {
  create();
  anim.flushPage();
  platform.failWriteCalls = {platform.writeCalls + 1, platform.writeCalls + 2};
  EXPECT_EQ(anim.closeAnim(), 1);
  EXPECT_TRUE(platform.files.empty());
  EXPECT_EQ(platform.openHandles(), 0u);
}

TEST_F(CloseTest, CountsThatDisagreeStopWithLPHAfterTheFileIsClosed) {
  create();
  anim.markLoopRecord(frame);
  anim.markLoopRecord(frame);
  EXPECT_EQ(outcomeOf([&] { anim.closeAnim(); }), bugStop(code::LPH));
  EXPECT_EQ(platform.openHandles(), 0u);
  EXPECT_FALSE(anim.isOpen());
  EXPECT_TRUE(platform.files.empty());
}

TEST_F(CloseTest, UnfinishedAnimIsRemovedWhenTheContainerGoes) {
  {
    AnimContainer local(platform, lpBuffer.data());
    local.createAnim("demo", blankBody());
    EXPECT_EQ(fileNames().size(), 1u);
  }
  EXPECT_TRUE(platform.files.empty());
  EXPECT_EQ(platform.openHandles(), 0u);
}

}  // namespace
}  // namespace vx::test
