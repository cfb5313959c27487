// Writing pages into their slots, and completing or giving up a new anim.

#include "anim/anim_container.h"
#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx {

std::uint16_t AnimContainer::writePage() {
  std::uint16_t result = writePageOnce();
  if (result != 0) result = writePageOnce();
  pageDirty_ = false;
  unwrittenSlots_[currentLp_.lpIndex] = result != 0;
  return result;
}

std::uint16_t AnimContainer::writePageOnce() {
  if (currentLp_.lpIndex >= MAX_LPS) programBug(code::LP1);
  const LpDescriptor& lp = currentLp_.descriptor;
  setLpEntry(currentLp_.lpIndex, lp);
  if (platform_.fileSeek(animHandle_, static_cast<std::int32_t>(slotFileOffset(currentLp_.lpIndex)), SeekOrigin::Start) ==
      FILE_FAILED)
    return 1;

  std::array<std::uint8_t, LP_HEADER_BYTES> pageHeader{};
  writeU16(pageHeader, lp_descriptor::BASE_RECORD, lp.baseRecord);
  writeU16(pageHeader, lp_descriptor::RECORD_COUNT, lp.recordCount);
  writeU16(pageHeader, lp_descriptor::BYTE_COUNT, lp.byteCount);
  if (writeExact(platform_, animHandle_, pageHeader.data(), LP_HEADER_BYTES) != 0) return 1;

  if (lp.recordCount != 0) {
    std::array<std::uint8_t, 2 * MAX_RECORDS_PER_LP> sizes{};
    for (std::uint16_t k = 0; k < lp.recordCount; ++k) writeU16(sizes, 2u * k, recordSizes_[sizeTableStart_ + k]);
    if (writeExact(platform_, animHandle_, sizes.data(), u16(2 * lp.recordCount)) != 0) return 1;
  }
  if (lp.byteCount != 0 && writeExact(platform_, animHandle_, lpBuffer_ + currentLp_.dataOffset, lp.byteCount) != 0)
    return 1;
  return 0;
}

void AnimContainer::flushPage() {
  if (pageDirty_) writePage();
}

bool AnimContainer::writeFrontOnce() {
  flushPage();
  writeU16(animHeader_, anim_header::PAGES_IN_USE, lpCount_);
  writeU32(animHeader_, anim_header::RECORD_TOTAL, totalRecords_);
  const auto loopFlag = static_cast<std::int8_t>(animHeader_[anim_header::LOOP_RECORD_FLAG]);
  writeU32(animHeader_, anim_header::FRAME_TOTAL, u16(loopFlag + frameCount_));
  std::fill(lpTable_.begin() + std::size_t{lpCount_} * LP_DESCRIPTOR_BYTES, lpTable_.end(), std::uint8_t{0});
  return platform_.fileSeek(animHandle_, 0, SeekOrigin::Start) != FILE_FAILED &&
         writeExact(platform_, animHandle_, animHeader_.data(), ANIM_HEADER_BYTES) == 0 &&
         writeExact(platform_, animHandle_, auxHeader_.data(), AUX_HEADER_BYTES) == 0 &&
         writeExact(platform_, animHandle_, palette_.data(), PALETTE_BYTES) == 0 &&
         writeExact(platform_, animHandle_, lpTable_.data(), LP_TABLE_BYTES) == 0;
}

int AnimContainer::closeAnim() {
  if (animHandle_ == 0) return 0;
  if (mode_ == Mode::Reading) {
    discardAnim();
    return 0;
  }
  // One retry, page flush included (the flush of the retry finds nothing dirty).
  const bool frontWritten = writeFrontOnce() || writeFrontOnce();
  // A page whose last write failed twice is missing or torn in the file: the anim is not whole.
  const bool written = frontWritten && unwrittenSlots_.none() && platform_.fileSync(animHandle_) == 0;
  platform_.fileClose(animHandle_);
  animHandle_ = 0;
  mode_ = Mode::Closed;

  const auto loopFlag = static_cast<std::int8_t>(animHeader_[anim_header::LOOP_RECORD_FLAG]);
  const bool countsAgree = u16(loopFlag + frameCount_) == totalRecords_;
  // Counts that disagree mean a file whose frame total and record total differ: it does not
  // replace an earlier anim either.
  if (!written || !countsAgree || platform_.fileRename(tempPath_, targetPath_) != 0) {
    platform_.fileDelete(tempPath_);
    tempPath_.clear();
    if (!countsAgree) programBug(code::LPH);
    return 1;
  }
  tempPath_.clear();
  return 0;
}

void AnimContainer::discardAnim() {
  if (animHandle_ != 0) platform_.fileClose(animHandle_);
  animHandle_ = 0;
  if (mode_ == Mode::Writing) {
    platform_.fileDelete(tempPath_);
    tempPath_.clear();
  }
  mode_ = Mode::Closed;
}

}  // namespace vx
