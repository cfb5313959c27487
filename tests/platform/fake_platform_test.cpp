/*
 * Checks the in-memory platform that the picture fixture runs on: handle values, memory
 * accounting, disk space, injected faults and the call log. Each test builds its own FakePlatform,
 * so budgets, armed faults and logged calls do not carry over. Limits are plain fields set before
 * the calls they govern, while faults are armed ahead and take effect when a matching call
 * arrives, which makes the order of calls part of a test's meaning.
 */
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(FakePlatform, HandlesAreNeverAStandardStream) {
  FakePlatform platform;
  platform.putFile("a.PCX", {1, 2, 3});
  EXPECT_GT(openByName(platform, "a", "PCX", Access::ReadOnly).handle, 2);
  EXPECT_EQ(openByName(platform, "b", "PCX", Access::ReadOnly).handle, NO_FILE);
}

TEST(FakePlatform, MemoryBudgetCountsParagraphs) {
  FakePlatform platform;
  platform.memoryBudget = 64;
  std::uint8_t* a = platform.allocateBlock(17);  // 32 bytes
  ASSERT_NE(a, nullptr);
  // The request is rounded up first: 33 bytes need 3 paragraphs, and 32 + 48 exceeds 64. The
  // request for 32 after it brings the total to exactly 64, which is still allowed.
  EXPECT_EQ(platform.allocateBlock(33), nullptr);  // 48 more do not fit
  std::uint8_t* b = platform.allocateBlock(32);
  EXPECT_NE(b, nullptr);
  platform.freeBlock(a);
  EXPECT_EQ(platform.bytesInUse(), 32u);
  // Refused requests are recorded too: the 3 is the one that got no memory.
  EXPECT_EQ(platform.paragraphRequests, (std::vector<std::uint32_t>{2, 3, 2}));
}

TEST(FakePlatform, FullDiskGivesShortWrites) {
  FakePlatform platform;
  platform.diskCapacity = 10;
  FileHandle handle = platform.fileCreate("x");
  const std::uint8_t bytes[8] = {};
  EXPECT_EQ(platform.fileWrite(handle, bytes, 8), 8);
  // Only 2 of the 10 bytes are left, so the write moves what fits and reports that count; with
  // none left the answer is 0 rather than an error.
  EXPECT_EQ(platform.fileWrite(handle, bytes, 8), 2);
  EXPECT_EQ(platform.fileWrite(handle, bytes, 8), 0);
  EXPECT_EQ(platform.contents("x").size(), 10u);
}

TEST(FakePlatform, FaultsNameTheCallTheFileAndWhichOne) {
  using Call = FakePlatform::Call;
  FakePlatform platform;
  platform.putFile("a", std::vector<std::uint8_t>(100, 1));
  platform.putFile("b", std::vector<std::uint8_t>(100, 2));
  const FileHandle a = platform.fileOpen("a", Access::ReadOnly).handle;
  const FileHandle b = platform.fileOpen("b", Access::ReadOnly).handle;
  std::uint8_t bytes[40];
  // The second read of b, whatever reads of a come between; the third read of all, short.
  platform.failNextOf(Call::Read, "b", 2).error = SystemError::NoSpace;
  platform.shortenNext(Call::Read, 3, 7);
  EXPECT_EQ(platform.fileRead(b, bytes, 10), 10);
  EXPECT_EQ(platform.fileRead(a, bytes, 10), 10);
  EXPECT_EQ(platform.fileRead(a, bytes, 10), 7);
  // Fourth read of all but second of b, so the fault tied to b's own count applies. It fires once:
  // the next read of b succeeds.
  EXPECT_EQ(platform.fileRead(b, bytes, 10), -1);
  EXPECT_EQ(platform.lastError().error, SystemError::NoSpace);
  EXPECT_EQ(platform.fileRead(b, bytes, 40), 40);
  // A short transfer without a count moves half the bytes asked.
  platform.shortenNext(Call::Read);
  EXPECT_EQ(platform.fileRead(a, bytes, 40), 20);
  // Every create of one name; the others go on.
  platform.failEvery(Call::Create, "c");
  std::string temp;
  EXPECT_EQ(platform.fileCreateTemp("c", temp), NO_FILE);
  EXPECT_EQ(platform.fileCreateTemp("c", temp), NO_FILE);
  const FileHandle d = platform.fileCreateTemp("d", temp);
  EXPECT_NE(d, NO_FILE);
  // The looks that report no error give their failed answers.
  platform.failNext(Call::Missing);
  EXPECT_FALSE(platform.fileMissing("nothing"));
  EXPECT_TRUE(platform.fileMissing("nothing"));
  platform.failNext(Call::Inspect);
  EXPECT_EQ(platform.fileInspectTarget("a").refusal, Refusal::BrokenLink);
  EXPECT_EQ(platform.fileInspectTarget("a").refusal, Refusal::None);
  platform.failNext(Call::SameName);
  EXPECT_FALSE(platform.fileSameName("a", "a"));
  EXPECT_TRUE(platform.fileSameName("a", "a"));
  // Each call is in the log, with its file.
  EXPECT_EQ(platform.callCount(Call::Read), 6u);
  EXPECT_EQ(platform.callCount(Call::Read, "b"), 3u);
  // Failed calls count as well: two refused creates of "c" and the successful one of "d".
  EXPECT_EQ(platform.callCount(Call::Create), 3u);
  EXPECT_EQ(platform.callCount(Call::Missing), 2u);
  EXPECT_EQ(platform.callCount(Call::Inspect, "a"), 2u);
  EXPECT_EQ(platform.callLog().back().kind, Call::SameName);
  EXPECT_EQ(platform.callLog().back().path, "a");
  for (FileHandle h : {a, b, d}) EXPECT_EQ(platform.fileClose(h), Status::Ok);
}

}  // namespace
}  // namespace vx
