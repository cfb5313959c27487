// How a written file is put in place: a close that reports an error is a failed write, and the
// anim's folder is synced after its rename (pictures are renamed without one).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/messages.h"
#include "driver/entry.h"
#include "platform/fake_platform.h"
#include "platform/posix_platform.h"
#include "support/anim_builder.h"
#include "support/pictures.h"
#include "support/process.h"

namespace vx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
const Bytes EARLIER = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

void putSplitInput(FakePlatform& platform) {
  platform.putFile("foobar.ANM",
                   buildAnim(animOf({rawRecord(1), deltaRecord({0x03, 0x0A, 0x0B, 0x0C}), emptyRecord()})));
  for (const char* name : {"foob0001.PCX", "foob0002.PCX", "foob0003.PCX"}) platform.putFile(name, EARLIER);
}

void putJoinInput(FakePlatform& platform) {
  for (int n = 1; n <= 3; ++n) putPicture(platform, "foob000" + std::to_string(n), seriesPixels(n), seriesPalette());
  platform.putFile("foobar.ANM", EARLIER);
}

// The number, among all closes, of the close of the temporary file written for `target`.
std::uint64_t closeOfTempFor(void (*put)(FakePlatform&), const std::vector<std::string>& arguments,
                             const std::string& target) {
  FakePlatform platform;
  put(platform);
  EXPECT_EQ(runProgram(platform, arguments), 0);
  std::uint64_t closes = 0;
  for (const auto& call : platform.callLog()) {
    if (call.kind != FakePlatform::Call::Close) continue;
    ++closes;
    if (call.path.rfind(target + ".~", 0) == 0) return closes;
  }
  ADD_FAILURE() << "no close of a temporary file for " << target;
  return 0;
}

TEST(FailedClose, IsAFailedWriteThatKeepsTheEarlierFile) {
  struct Case {
    const char* what;
    void (*put)(FakePlatform&);
    std::vector<std::string> arguments;
    std::string target;
    std::string console;
  } const cases[] = {
      {"picture 2 of a split",
       putSplitInput,
       {"foobar"},
       "foob0002.PCX",
       "Creating 3 PCX files from \"foobar.ANM\".\n.Failed to complete operation.\n"},
      {"the anim of a join",
       putJoinInput,
       {"j", "foobar"},
       "foobar.ANM",
       "Creating \"foobar.ANM\" from PCX files.\n...Failed to complete operation.\n"},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    c.put(platform);
    platform.failNext(FakePlatform::Call::Close, closeOfTempFor(c.put, c.arguments, c.target));
    EXPECT_EQ(runProgram(platform, c.arguments), 1) << c.what;
    EXPECT_EQ(platform.console, c.console) << c.what;
    EXPECT_EQ(platform.contents(c.target), EARLIER) << c.what;
    for (const auto& [name, file] : platform.files)
      EXPECT_EQ(name.find(".~"), std::string::npos) << c.what << ": " << name << " is left over";
    EXPECT_EQ(platform.openHandles(), 0u) << c.what;
  }
}

TEST(FolderSync, FollowsTheAnimsRenameButNoPictures) {
  FakePlatform join;
  putJoinInput(join);
  ASSERT_EQ(runProgram(join, {"j", "foobar"}), 0) << join.console;
  EXPECT_EQ(join.callCount(FakePlatform::Call::SyncFolder), 1u);
  // The last two calls: the rename into place, then the folder's sync.
  ASSERT_GE(join.callLog().size(), 2u);
  const auto& rename = join.callLog()[join.callLog().size() - 2];
  const auto& sync = join.callLog().back();
  EXPECT_EQ(rename.kind, FakePlatform::Call::Rename);
  EXPECT_EQ(rename.path, "foobar.ANM");
  EXPECT_EQ(sync.kind, FakePlatform::Call::SyncFolder);
  EXPECT_EQ(sync.path, "foobar.ANM");

  FakePlatform split;
  putSplitInput(split);
  ASSERT_EQ(runProgram(split, {"foobar"}), 0) << split.console;
  EXPECT_EQ(split.callCount(FakePlatform::Call::SyncFolder), 0u);
}

TEST(FolderSync, AFailureFailsTheJoinWithTheNewAnimInPlace) {
  FakePlatform clean;
  putJoinInput(clean);
  ASSERT_EQ(runProgram(clean, {"j", "foobar"}), 0);
  FakePlatform platform;
  putJoinInput(platform);
  platform.failEvery(FakePlatform::Call::SyncFolder);
  EXPECT_EQ(runProgram(platform, {"j", "foobar"}), 1);
  // The rename has happened: the new anim is there, but it may not survive a power cut, so the
  // run does not report success.
  EXPECT_EQ(platform.console, "Creating \"foobar.ANM\" from PCX files.\n...Failed to complete operation.\n");
  EXPECT_EQ(platform.contents("foobar.ANM"), clean.contents("foobar.ANM"));
}

TEST(FolderSync, OnARealFolder) {
  TempDir dir;
  PosixPlatform platform;
  EXPECT_EQ(platform.fileSyncFolder((dir / "foobar.ANM").string()), Status::Ok);
  EXPECT_EQ(platform.fileSyncFolder((dir / "missing" / "foobar.ANM").string()), Status::Failed);
}

}  // namespace
}  // namespace vx::test
