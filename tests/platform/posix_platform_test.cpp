/*
 * Runs PosixPlatform against real files in a temporary folder, new for each test, and compares its
 * answers with what the file system holds. The tests cover opens and transfers, the making of a
 * new file and its move into place, links, memory blocks and the keyboard check. A new file goes
 * through a fixed sequence: create, write, inspect the target, give the mode, link in place,
 * close. Some tests touch or depend on process-wide state (descriptor 0, the umask, the user id,
 * the controlling terminal); they put back what they change, or skip where the state does not
 * suit.
 */
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/outcome.h"
#include "support/process.h"

namespace vx {
namespace {

class PosixPlatformTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }
  test::TempDir dir;
  PosixPlatform platform;
};

TEST_F(PosixPlatformTest, FilesNeverTakeHandleZeroEvenWithStandardInputClosed) {
  // POSIX gives out the lowest free descriptor, so with 0 closed a plain open would return 0. No
  // assertion stands between the close and the dup2, because one that returned early would leave
  // the whole process without its standard input.
  int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  close(0);
  test::writeFile(dir / "a.PCX", {1});
  FileHandle opened = platform.fileOpen(path("a.PCX"), Access::ReadOnly).handle;
  std::string temp;
  FileHandle temporary = platform.fileCreateTemp(path("b.PCX"), temp);
  dup2(savedInput, 0);
  close(savedInput);
  EXPECT_GT(opened, 2);
  EXPECT_GT(temporary, 2);
  EXPECT_EQ(platform.fileClose(opened), Status::Ok);
  EXPECT_EQ(platform.fileClose(temporary), Status::Ok);
  // The name is empty when the new file has none in the folder; closing it was then enough and
  // there is nothing to delete.
  if (!temp.empty()) {
    EXPECT_EQ(platform.fileDelete(temp), Status::Ok);
  }
}

TEST_F(PosixPlatformTest, ReadWriteSeekAndShortTransfers) {
  test::writeFile(dir / "data.BIN", {});
  FileHandle handle = openByName(platform, path("data"), "BIN", Access::ReadWrite).handle;
  ASSERT_GT(handle, 2);
  std::uint8_t bytes[100];
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(writeExact(platform, handle, bytes, 100), Status::Ok);
  EXPECT_EQ(platform.fileSeek(handle, -1, SeekOrigin::Start), -1);
  // One byte before the start of the 100-byte file: the seek is refused, not clamped to 0.
  EXPECT_EQ(platform.fileSeek(handle, -101, SeekOrigin::End), -1);
  EXPECT_EQ(platform.fileSeek(handle, -10, SeekOrigin::End), 90);
  std::uint8_t back[128];
  EXPECT_EQ(platform.fileRead(handle, back, 128), 10);
  EXPECT_EQ(back[0], 90);
  EXPECT_EQ(platform.fileRead(handle, back, 128), 0);
  EXPECT_EQ(platform.fileSeek(handle, 0, SeekOrigin::Start), 0);
  // Only 100 bytes exist, so a read that must fill all 128 fails, where fileRead above just
  // returned a smaller count.
  EXPECT_EQ(readExact(platform, handle, back, 128), Status::Failed);
  // Seeking past the end and writing leaves a gap.
  EXPECT_EQ(platform.fileSeek(handle, 70000, SeekOrigin::Start), 70000);
  // One byte at offset 70000, beyond what 16 bits can hold, makes the length 70001.
  EXPECT_EQ(writeExact(platform, handle, bytes, 1), Status::Ok);
  EXPECT_EQ(platform.fileClose(handle), Status::Ok);
  EXPECT_EQ(std::filesystem::file_size(path("data.BIN")), 70001u);
}

TEST_F(PosixPlatformTest, AnOpenGivesTheLengthAndIdentityItSaw) {
  std::vector<std::uint8_t> bytes(5000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  test::writeFile(dir / "a.BIN", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 300));
  test::writeFile(dir / "b.BIN", bytes);
  const OpenedFile a = platform.fileOpen(path("a.BIN"), Access::ReadWrite);
  ASSERT_GT(a.handle, 2);
  EXPECT_EQ(a.size, 300);
  std::uint8_t back[10];
  EXPECT_EQ(platform.fileRead(a.handle, back, 10), 10);
  // Byte i holds i % 251, so the tenth byte read is 9 only if reading began at offset 0.
  EXPECT_EQ(back[9], 9) << "the open moved the position";
  // Each open tells its own file, whichever was opened last.
  const OpenedFile b = platform.fileOpen(path("b.BIN"), Access::ReadOnly);
  ASSERT_GT(b.handle, 2);
  EXPECT_EQ(b.size, 5000);
  EXPECT_NE(a.identity, b.identity);
  // Written to, a file opened again has its new length; the first open's figure is as it saw it.
  const OpenedFile c = platform.fileOpen(path("a.BIN"), Access::ReadWrite);
  ASSERT_GT(c.handle, 2);
  EXPECT_EQ(c.identity, a.identity);
  EXPECT_EQ(platform.fileSeek(c.handle, 0, SeekOrigin::End), 300);
  EXPECT_EQ(writeExact(platform, c.handle, bytes.data(), 200), Status::Ok);
  EXPECT_EQ(platform.fileOpen(path("missing.BIN"), Access::ReadOnly).size, -1);
  const OpenedFile d = platform.fileOpen(path("a.BIN"), Access::ReadOnly);
  // The first 300 bytes plus the 200 appended through c.
  EXPECT_EQ(d.size, 500);
  EXPECT_EQ(a.size, 300);
  for (FileHandle h : {a.handle, b.handle, c.handle, d.handle}) EXPECT_EQ(platform.fileClose(h), Status::Ok);
}

TEST_F(PosixPlatformTest, OpeningAMissingFileGivesNoFile) {
  EXPECT_EQ(openByName(platform, path("missing"), "ANM", Access::ReadOnly).handle, NO_FILE);
  EXPECT_EQ(platform.fileOpen(path("missing.ANM"), Access::ReadWrite).handle, NO_FILE);
  // Closing NO_FILE has to be harmless, so that the result of a failed open can be passed on
  // unchecked.
  closeIfOpen(platform, NO_FILE);
}

TEST_F(PosixPlatformTest, ReadOnlyFilesOpenForReading) {
  test::writeFile(dir / "ro.ANM", {1, 2, 3});
  chmod(path("ro.ANM").c_str(), 0444);
  // Mode 0444 denies writing to an ordinary user, so this open must ask for no more than read
  // access.
  FileHandle handle = openByName(platform, path("ro"), "ANM", Access::ReadOnly).handle;
  EXPECT_GT(handle, 0);
  closeIfOpen(platform, handle);
}

TEST_F(PosixPlatformTest, ANewFileIsUnnamedAndPrivateUntilPutInPlaceWithItsMode) {
  // The test folder's file system has unnamed files (tmpfs, ext4, xfs and btrfs all do).
  test::writeFile(dir / "pic.PCX", {7, 7});
  chmod(path("pic.PCX").c_str(), 0640);
  for (const bool replacing : {true, false}) {
    const std::string name = replacing ? "pic.PCX" : "new.PCX";
    // Starts non-empty, so that the check below proves the call cleared it.
    std::string temp = "x";
    FileHandle handle = platform.fileCreateTemp(path(name), temp);
    ASSERT_GT(handle, 2);
    EXPECT_EQ(temp, "") << "a named temporary file";
    struct stat info {};
    // The handle is the file descriptor itself, which lets fstat look at a file that has no name.
    ASSERT_EQ(fstat(handle, &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "readable by others while written";
    const std::uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(writeExact(platform, handle, bytes, 3), Status::Ok);
    if (replacing) {
      // The old bytes stay readable under the name until the new file is linked in.
      EXPECT_EQ(test::readFile(dir / "pic.PCX"), (std::vector<std::uint8_t>{7, 7}));
    }
    // The attributes are empty when nothing exists under the name. That decides both the mode
    // given and, through the last argument of fileLinkInPlace, whether an existing file is to be
    // replaced.
    const ReplacementTarget target = platform.fileInspectTarget(path(name));
    platform.fileGiveMode(handle, target.attributes);
    EXPECT_EQ(platform.fileLinkInPlace(handle, path(name), target.attributes.has_value()), Status::Ok);
    EXPECT_EQ(platform.fileClose(handle), Status::Ok);
    EXPECT_EQ(test::readFile(dir / name), (std::vector<std::uint8_t>{1, 2, 3}));
    stat(path(name).c_str(), &info);
    // The umask can only be read by setting it, so it goes to 0 for a moment and straight back.
    // With a mask of 022 a new file must show 0644.
    mode_t mask = umask(0);
    umask(mask);
    // The replaced file's mode, or the usual one of a new file.
    EXPECT_EQ(info.st_mode & 0777, replacing ? 0640u : 0666u & ~mask) << name;
  }
  // Just the two final names: neither round left a temporary one behind.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"new.PCX", "pic.PCX"}));
}

TEST_F(PosixPlatformTest, LinksPlantedByAnotherUserInAStickyFolderAreRefusedOnTheWayToo) {
  if (geteuid() != 0) GTEST_SKIP() << "links owned by another user need root to make";
  // Stands for any user but root; it needs no account, since an owner is only a number to the file
  // system.
  constexpr uid_t STRANGER = 12345;
  std::filesystem::create_directory(dir / "shared");
  chmod(path("shared").c_str(), 01777);
  std::filesystem::create_directory(dir / "victim");
  test::writeFile(dir / "victim" / "x.ANM", {1});
  struct Case {
    const char* what;
    std::string link;  // in shared/
    // Resolved from the folder that holds the link, so "../victim" is the sibling of shared.
    std::string to;
    uid_t owner;
    std::string name;  // inspected
    Refusal refusal;
  } const cases[] = {
      {"the name a stranger's link", "a.ANM", "../victim/x.ANM", STRANGER, "shared/a.ANM", Refusal::ForeignLink},
      {"the name root's own link", "b.ANM", "../victim/x.ANM", 0, "shared/b.ANM", Refusal::None},
      {"a folder on the way a stranger's link", "c", "../victim", STRANGER, "shared/c/x.ANM",
       Refusal::ForeignFolderLink},
      {"a folder on the way root's own link", "d", "../victim", 0, "shared/d/x.ANM", Refusal::None},
      {"a link to a stranger's folder link", "e.ANM", "c/x.ANM", 0, "shared/e.ANM", Refusal::ForeignFolderLink},
  };
  // The links stay in place from case to case, and the order matters: e.ANM belongs to root but
  // leads through c, which the third case gave to a stranger, and so it is refused for that
  // folder.
  for (const Case& c : cases) {
    std::filesystem::create_symlink(c.to, dir / "shared" / c.link);
    // lchown changes the owner of the link itself; chown would follow it into victim.
    ASSERT_EQ(lchown(path("shared/" + c.link).c_str(), c.owner, c.owner), 0);
    EXPECT_EQ(platform.fileInspectTarget(path(c.name)).refusal, c.refusal) << c.what;
  }
}

TEST_F(PosixPlatformTest, IdentitiesAndNamesThroughLinks) {
  test::writeFile(dir / "a.ANM", {1});
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink("a.ANM", dir / "soft");
  std::filesystem::create_symlink("../soft", dir / "sub" / "softer");
  std::filesystem::create_hard_link(dir / "a.ANM", dir / "hard");
  const OpenedFile a = platform.fileOpen(path("a.ANM"), Access::ReadOnly);
  const OpenedFile hard = platform.fileOpen(path("hard"), Access::ReadOnly);
  ASSERT_TRUE(a.identity.has_value());
  EXPECT_EQ(a.identity, hard.identity);
  EXPECT_EQ(platform.fileInspectTarget(path("sub/softer")).identity, a.identity);
  // Each link's text replaces the last part of the path so far: sub/softer becomes sub/../soft,
  // then sub/../a.ANM. The ".." is kept, not folded away.
  EXPECT_EQ(platform.fileInspectTarget(path("sub/softer")).path, path("sub/../a.ANM"));
  EXPECT_TRUE(platform.fileSameName(path("sub/softer"), path("a.ANM")));
  EXPECT_TRUE(platform.fileSameName(path("sub/../a.ANM"), path("soft")));
  // A hard link is the same file under another directory entry, so the identities match while the
  // names differ. Identity alone therefore cannot answer this question.
  EXPECT_FALSE(platform.fileSameName(path("hard"), path("a.ANM")));
  EXPECT_FALSE(platform.fileSameName(path("sub/a.ANM"), path("a.ANM")));
  for (FileHandle h : {a.handle, hard.handle}) EXPECT_EQ(platform.fileClose(h), Status::Ok);
}

TEST_F(PosixPlatformTest, MemoryBlocksAreWholeParagraphsUpTo65535Bytes) {
  std::uint8_t* block = platform.allocateBlock(17);
  ASSERT_NE(block, nullptr);
  block[31] = 1;  // 17 bytes take two paragraphs
  platform.freeBlock(block);
  platform.freeBlock(nullptr);
  // Refused at both ends: an empty request, and one byte more than the largest block.
  EXPECT_EQ(platform.allocateBlock(0), nullptr);
  EXPECT_EQ(platform.allocateBlock(65536), nullptr);
  // 64960 / 16 is exactly 4060, so no spare paragraph is added, while 17 rounds up to 2.
  EXPECT_EQ(paragraphsFor(64960), 4060u);
  EXPECT_EQ(paragraphsFor(64000), 4000u);
  EXPECT_EQ(paragraphsFor(17), 2u);
}

TEST_F(PosixPlatformTest, NoKeystrokeWithoutATerminal) {
  // The test runs without a controlling terminal under CTest; then nothing is ever pending.
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  // With a terminal attached, a real keystroke could arrive and the result would depend on the
  // moment.
  if (tty >= 0) {
    close(tty);
    GTEST_SKIP() << "a terminal is attached";
  }
  EXPECT_FALSE(platform.keyPending());
  EXPECT_FALSE(platform.keyPending());
}

}  // namespace
}  // namespace vx
