/*
 * Runs PosixPlatform against real files, covering handles, transfers, sizes, temporary files,
 * memory blocks and the keyboard. The fixture gives each test a folder and a platform of its own.
 * Files are prepared and inspected with the test helpers, outside the platform, while the calls
 * under test go through the platform directly or through helpers such as openByName and writeExact
 * that take it as an argument.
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
  // Declared before the platform and so destroyed after it: the folder outlives the object that
  // works in it.
  test::TempDir dir;
  PosixPlatform platform;
};

TEST_F(PosixPlatformTest, FilesNeverTakeHandleZeroEvenWithStandardInputClosed) {
  // The copy keeps standard input reachable while descriptor 0 is closed. POSIX hands out the
  // lowest free number, so a plain open would now return 0.
  int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  close(0);
  test::writeFile(dir / "a.PCX", {1});
  FileHandle opened = platform.fileOpen(path("a.PCX"), Access::ReadOnly);
  std::string temp;
  FileHandle temporary = platform.fileCreateTemp(path("b.PCX"), temp);
  // Standard input is put back before the handles are checked, so the rest of the process has it
  // again whatever the checks find.
  dup2(savedInput, 0);
  close(savedInput);
  EXPECT_GT(opened, 2);
  EXPECT_GT(temporary, 2);
  EXPECT_EQ(platform.fileClose(opened), Status::Ok);
  EXPECT_EQ(platform.fileClose(temporary), Status::Ok);
  EXPECT_EQ(platform.fileDelete(temp), Status::Ok);
}

TEST_F(PosixPlatformTest, ReadWriteSeekAndShortTransfers) {
  test::writeFile(dir / "data.BIN", {});
  FileHandle handle = openByName(platform, path("data"), "BIN", Access::ReadWrite);
  ASSERT_GT(handle, 2);
  std::uint8_t bytes[100];
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(writeExact(platform, handle, bytes, 100), Status::Ok);
  EXPECT_EQ(platform.fileSeek(handle, -1, SeekOrigin::Start), -1);
  // A position before the start is refused: 100 - 101 would be -1. With -10 the position is 90,
  // and the byte read there is 90 because each byte holds its own offset.
  EXPECT_EQ(platform.fileSeek(handle, -101, SeekOrigin::End), -1);
  EXPECT_EQ(platform.fileSeek(handle, -10, SeekOrigin::End), 90);
  std::uint8_t back[128];
  EXPECT_EQ(platform.fileRead(handle, back, 128), 10);
  EXPECT_EQ(back[0], 90);
  EXPECT_EQ(platform.fileRead(handle, back, 128), 0);
  EXPECT_EQ(platform.fileSeek(handle, 0, SeekOrigin::Start), 0);
  // Only 100 of the 128 bytes exist; fileRead would report a short count, but readExact has to
  // call that a failure.
  EXPECT_EQ(readExact(platform, handle, back, 128), Status::Failed);
  // Seeking past the end and writing leaves a gap.
  EXPECT_EQ(platform.fileSeek(handle, 70000, SeekOrigin::Start), 70000);
  EXPECT_EQ(writeExact(platform, handle, bytes, 1), Status::Ok);
  EXPECT_EQ(platform.fileClose(handle), Status::Ok);
  EXPECT_EQ(std::filesystem::file_size(path("data.BIN")), 70001u);
}

TEST_F(PosixPlatformTest, FileSizeKnowsEveryOpenFileAndLeavesItsPosition) {
  std::vector<std::uint8_t> bytes(5000);
  // Below offset 251 each byte equals its offset, so after ten bytes are read the next one must be
  // 10 if fileSize left the position alone.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  test::writeFile(dir / "a.BIN", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 300));
  test::writeFile(dir / "b.BIN", bytes);
  const FileHandle a = platform.fileOpen(path("a.BIN"), Access::ReadWrite);
  ASSERT_GT(a, 2);
  EXPECT_EQ(platform.fileSize(a), 300);
  std::uint8_t back[10];
  EXPECT_EQ(platform.fileRead(a, back, 10), 10);
  EXPECT_EQ(platform.fileSize(a), 300);
  EXPECT_EQ(platform.fileRead(a, back, 1), 1);
  EXPECT_EQ(back[0], 10) << "the size moved the position";
  const FileHandle b = platform.fileOpen(path("b.BIN"), Access::ReadOnly);
  ASSERT_GT(b, 2);
  EXPECT_EQ(platform.fileSize(b), 5000);
  EXPECT_EQ(platform.fileSize(a), 300);
  // Written to, a file has its new length; one opened last as well.
  const FileHandle c = platform.fileOpen(path("a.BIN"), Access::ReadWrite);
  ASSERT_GT(c, 2);
  EXPECT_EQ(platform.fileSeek(c, 0, SeekOrigin::End), 300);
  EXPECT_EQ(writeExact(platform, c, bytes.data(), 200), Status::Ok);
  EXPECT_EQ(platform.fileSize(c), 500);
  // The 200 bytes were added through c, yet the older handle a must report 500 as well; a length
  // remembered when a was opened would still be 300.
  EXPECT_EQ(platform.fileSize(a), 500);
  EXPECT_EQ(platform.fileSize(NO_FILE), -1);
  for (FileHandle h : {a, b, c}) EXPECT_EQ(platform.fileClose(h), Status::Ok);
}

TEST_F(PosixPlatformTest, OpeningAMissingFileGivesNoFile) {
  EXPECT_EQ(openByName(platform, path("missing"), "ANM", Access::ReadOnly), NO_FILE);
  EXPECT_EQ(platform.fileOpen(path("missing.ANM"), Access::ReadWrite), NO_FILE);
  // Closing NO_FILE must do no harm, so callers can pass on the result of a failed open unchecked.
  closeIfOpen(platform, NO_FILE);
}

TEST_F(PosixPlatformTest, ReadOnlyFilesOpenForReading) {
  test::writeFile(dir / "ro.ANM", {1, 2, 3});
  // Mode 0444 denes writing, so for an ordinary user an open that asked for more than reading
  // would fail.
  chmod(path("ro.ANM").c_str(), 0444);
  FileHandle handle = openByName(platform, path("ro"), "ANM", Access::ReadOnly);
  EXPECT_GT(handle, 0);
  closeIfOpen(platform, handle);
}

TEST_F(PosixPlatformTest, TemporaryFileReplacesTheTargetOnlyWhenRenamed) {
  test::writeFile(dir / "pic.PCX", {7, 7});
  std::string temp;
  FileHandle handle = platform.fileCreateTemp(path("pic.PCX"), temp);
  ASSERT_GT(handle, 0);
  // A POSIX rename cannot cross file systems, so the temporary file has to lie in the folder of
  // its target.
  EXPECT_EQ(std::filesystem::path(temp).parent_path(), dir.path());
  EXPECT_NE(temp, path("pic.PCX"));
  const std::uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(writeExact(platform, handle, bytes, 3), Status::Ok);
  EXPECT_EQ(platform.fileSync(handle), Status::Ok);
  EXPECT_EQ(platform.fileClose(handle), Status::Ok);
  // Even written, synced and closed, the new content must not show under the target's name before
  // the rename.
  EXPECT_EQ(test::readFile(dir / "pic.PCX"), (std::vector<std::uint8_t>{7, 7}));
  EXPECT_EQ(platform.fileRename(temp, path("pic.PCX")), Status::Ok);
  EXPECT_EQ(test::readFile(dir / "pic.PCX"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"pic.PCX"}));
  // Made with the usual permissions, not those of a private scratch file.
  struct stat info {};
  stat(path("pic.PCX").c_str(), &info);
  // The mask can only be read by setting it, so it is set to 0 and put straight back. With a mask
  // of 022 the expected mode is 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

TEST_F(PosixPlatformTest, MemoryBlocksAreWholeParagraphsUpTo65535Bytes) {
  std::uint8_t* block = platform.allocateBlock(17);
  ASSERT_NE(block, nullptr);
  block[31] = 1;  // 17 bytes take two paragraphs
  platform.freeBlock(block);
  platform.freeBlock(nullptr);
  EXPECT_EQ(platform.allocateBlock(0), nullptr);
  EXPECT_EQ(platform.allocateBlock(65536), nullptr);
  // Whole multiples of 16 gain no extra paragraph, 4060 * 16 being exactly 64960, while 17 is
  // rounded up to 2.
  EXPECT_EQ(paragraphsFor(64960), 4060u);
  EXPECT_EQ(paragraphsFor(64000), 4000u);
  EXPECT_EQ(paragraphsFor(17), 2u);
}

TEST_F(PosixPlatformTest, NoKeystrokeWithoutATerminal) {
  // The test runs without a controlling terminal under CTest; then nothing is ever pending.
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  // /dev/tty opens only for a process with a controlling terminal. Keys typed there could make
  // keyPending true, so the test is skipped.
  if (tty >= 0) {
    close(tty);
    GTEST_SKIP() << "a terminal is attached";
  }
  EXPECT_FALSE(platform.keyPending());
  EXPECT_FALSE(platform.keyPending());
}

}  // namespace
}  // namespace vx
