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
  EXPECT_EQ(platform.allocateBlock(33), nullptr);  // 48 more do not fit
  std::uint8_t* b = platform.allocateBlock(32);
  EXPECT_NE(b, nullptr);
  platform.freeBlock(a);
  EXPECT_EQ(platform.bytesInUse(), 32u);
  EXPECT_EQ(platform.paragraphRequests, (std::vector<std::uint32_t>{2, 3, 2}));
}

TEST(FakePlatform, FullDiskGivesShortWrites) {
  FakePlatform platform;
  platform.diskCapacity = 10;
  FileHandle handle = platform.fileCreate("x");
  const std::uint8_t bytes[8] = {};
  EXPECT_EQ(platform.fileWrite(handle, bytes, 8), 8);
  EXPECT_EQ(platform.fileWrite(handle, bytes, 8), 2);
  EXPECT_EQ(platform.fileWrite(handle, bytes, 8), 0);
  EXPECT_EQ(platform.contents("x").size(), 10u);
}

}  // namespace
}  // namespace vx
