#include "platform/fake_platform.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(FakePlatform, HandlesAreNeverZero) {
  FakePlatform platform;
  platform.putFile("a.PCX", {1, 2, 3});
  EXPECT_GT(openByName(platform, "a", "PCX", Access::ReadOnly), 0);
  EXPECT_EQ(openByName(platform, "b", "PCX", Access::ReadOnly), 0);
}

}  // namespace
}  // namespace vx
