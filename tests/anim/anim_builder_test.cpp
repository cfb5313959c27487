/*
 * Checks that buildAnim and writeAnimFile turn an AnimSpec into the exact bytes its fields ask
 * for, both for a derived layout and for one whose fields are overridden.
 */
#include <sys/stat.h>

#include "anim_test_support.h"
#include "support/process.h"

namespace vx::test {
namespace {

TEST(AnimBuilder, FileOnDiskHoldsTheBuiltBytesWithHolesForTheUnusedPages) {
  AnimSpec layout = animOf({markedRecord(1)});
  layout.pages.push_back(PageSpec{20, {markedRecord(2)}});
  const std::vector<std::uint8_t> bytes = buildAnim(layout);
  // Page 20 ends the file: 8 header bytes, one 2-byte size and a 9-byte record, which is a 2-byte
  // header and a 7-byte body.
  ASSERT_EQ(bytes.size(), pageFileOffset(20) + 8 + 2 + 9);

  TempDir dir;
  writeAnimFile(dir / "demo.ANM", layout);
  EXPECT_EQ(readFile(dir / "demo.ANM"), bytes);
  struct stat info {};
  ASSERT_EQ(stat((dir / "demo.ANM").c_str(), &info), 0);
  // Far fewer blocks than the 1.3 MB the file spans (where the file system keeps holes at all).
  EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, bytes.size());
}

TEST(AnimBuilder, OverridesReachTheBytes) {
  AnimSpec layout = animOf({markedRecord(1), bodyRecord({5, 6}, 1, {7, 8, 9})});
  layout.pages[0].byteCount = 3;
  layout.tableEntries[7] = {1, 2, 3};
  layout.fileSize = FRONT_BYTES + 4;
  layout.pokes[30] = 0x99;
  const std::vector<std::uint8_t> bytes = buildAnim(layout);
  // The cut leaves 4 bytes of page 0, just enough for the record count read below.
  ASSERT_EQ(bytes.size(), FRONT_BYTES + 4u);
  EXPECT_EQ(readU16(bytes, LP_TABLE_OFFSET + 4), 3);
  EXPECT_EQ(readU16(bytes, LP_TABLE_OFFSET + 7 * 6), 1);
  EXPECT_EQ(bytes[30], 0x99);
  EXPECT_EQ(readU16(bytes, FRONT_BYTES + 2), 2);  // page header: record count
  EXPECT_EQ(bodyRecord({5, 6}, 1, {7, 8, 9}).bytes, (std::vector<std::uint8_t>{RECORD_TAG, 1, 3, 0, 7, 8, 9, 0, 5, 6}));
}

}  // namespace
}  // namespace vx::test
