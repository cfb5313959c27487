// Creating an anim and growing it record by record at its end.
//
// The page in memory stays compact: its records follow the size table directly
// (dataOffset = 8 + 2 x recordCount) and never pass LP_BUFFER_BYTES. When the page can take
// no more size entries a new page starts in a new slot; when the newest record's body does not
// fit, the older records move to a new slot and the newest keeps the old slot to itself.

#include <cstring>

#include "anim/anim_container.h"
#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx {

void AnimContainer::createAnim(const std::string& baseName, std::span<const std::uint8_t> blankBody) {
  discardAnim();
  targetPath_ = makeFileName(baseName, text::ANM);
  // A read-only anim is not replaced, as it could not be created over.
  if (platform_.fileProtected(targetPath_)) silentStop();
  std::string temp;
  const FileHandle handle = platform_.fileCreateTemp(targetPath_, temp);
  if (handle == FILE_FAILED) silentStop();
  animHandle_ = handle;
  mode_ = Mode::Writing;
  tempPath_ = temp;

  animHeader_.fill(0);
  auxHeader_.fill(0);
  palette_.fill(0);
  lpTable_.fill(0);
  setFramesPerSecond(NEW_ANIM_FPS);
  {
    using namespace anim_header;
    std::memcpy(animHeader_.data() + FILE_MAGIC, FILE_MAGIC_BYTES, sizeof FILE_MAGIC_BYTES);
    std::memcpy(animHeader_.data() + CONTENT_TAG, CONTENT_TAG_BYTES, sizeof CONTENT_TAG_BYTES);
    writeU16(animHeader_, PAGE_TABLE_SIZE, MAX_LPS);
    writeU16(animHeader_, RECORDS_PER_PAGE_LIMIT, MAX_RECORDS_PER_LP);
    writeU16(animHeader_, PAGE_TABLE_OFFSET, LP_TABLE_OFFSET);
    writeU16(animHeader_, ANIM_WIDTH, FRAME_WIDTH);
    writeU16(animHeader_, ANIM_HEIGHT, FRAME_HEIGHT);
    animHeader_[FORMAT_BYTE_29] = 1;
    animHeader_[FORMAT_BYTE_31] = 1;
    writeU32(animHeader_, FRAME_TOTAL, 1);
  }
  totalRecords_ = 1;
  frameCount_ = 1;
  lpCount_ = 1;
  resetPageState();
  // Until page 0 has been written and read back its records start at offset 0 of LpBuffer.
  currentLp_ = CurrentLp{0, 0, LpDescriptor{0, 1, 0}};
  recordSizes_[0] = 0;

  locateFrame(1);
  storeRecord(blankBody);
  writePage();
  // A failed write of page 0 shows here as a short read: LP2.
  reloadPage();
  locateFrame(1);
}

void AnimContainer::addFrameSlot(std::uint16_t& currentFrame) {
  const std::uint16_t lastRecord = cursor_.recordIndex;
  const std::uint16_t frame = currentFrame;
  LpDescriptor& lp = currentLp_.descriptor;
  if (lp.recordCount >= MAX_RECORDS_PER_LP || 2u * lp.recordCount + 10u > std::uint32_t{LP_BUFFER_BYTES} - lp.byteCount) {
    flushPage();
    lp.baseRecord = u16(lastRecord + 1);
    lp.byteCount = 0;
    recordSizes_[0] = 0;
    currentLp_.lpIndex = allocatePageSlot();
    lp.recordCount = 1;
    // Not examined: the page is written again, complete, when it is next flushed.
    writePage();
  } else {
    // The located record is the last of the page, so its successor's entry is recordCount.
    recordSizes_[lp.recordCount] = 0;
    lp.recordCount = u16(lp.recordCount + 1);
  }
  totalRecords_ = u16(totalRecords_ + 1);
  frameCount_ = u16(frameCount_ + 1);
  rebaseRecords();
  currentFrame = u16(frame + 1);
  locateFrame(currentFrame);
}

void AnimContainer::storeRecord(std::span<const std::uint8_t> body) {
  LpDescriptor& lp = currentLp_.descriptor;
  RecordCursor& located = cursor_;
  const bool noHeader = located.headerSize == 0;
  const auto bodyBytes = static_cast<std::uint32_t>(body.size());
  // Every record must fit a page of its own; the caller stores a raw body long before a delta
  // body gets this large, so this only keeps a wrong size from running past LpBuffer.
  const std::uint32_t headerBytes = noHeader ? RECORD_HEADER_BYTES : located.headerSize;
  if (LONE_RECORD_OFFSET + headerBytes + bodyBytes > LP_BUFFER_BYTES) programBug(code::LPM);

  const std::uint32_t pageEnd = std::uint32_t{currentLp_.dataOffset} + lp.byteCount;
  const std::uint32_t newHeaderBytes = noHeader ? RECORD_HEADER_BYTES : 0;
  if (pageEnd - located.bodySize + bodyBytes + newHeaderBytes <= LP_BUFFER_BYTES) {
    const std::int32_t growth = static_cast<std::int32_t>(bodyBytes + newHeaderBytes) - located.bodySize;
    if (noHeader) {
      located.headerSize = RECORD_HEADER_BYTES;
      located.bodyOffset = u16(located.recordOffset + RECORD_HEADER_BYTES);
    }
    const std::uint32_t behind = std::uint32_t{located.recordOffset} + located.recordSize;
    if (pageEnd > behind)
      std::memmove(lpBuffer_ + static_cast<std::int32_t>(behind) + growth, lpBuffer_ + behind, pageEnd - behind);
    located.bodySize = u16(bodyBytes);
    located.recordSize = u16(located.recordSize + growth);
    lp.byteCount = u16(lp.byteCount + growth);
    recordSizes_[located.recordIndex - lp.baseRecord] = located.recordSize;
  } else {
    if (lp.baseRecord < located.recordIndex &&
        moveRecordsToNewPage(lp.baseRecord, u16(located.recordIndex - 1)) != 0)
      programBug(code::NEW_LP);
    lp.baseRecord = located.recordIndex;
    lp.recordCount = 1;
    if (noHeader)
      located.headerSize = RECORD_HEADER_BYTES;
    else
      std::memmove(lpBuffer_ + LONE_RECORD_OFFSET, lpBuffer_ + located.recordOffset, located.headerSize);
    located.bodySize = u16(bodyBytes);
    located.recordOffset = LONE_RECORD_OFFSET;
    currentLp_.dataOffset = LONE_RECORD_OFFSET;
    located.bodyOffset = u16(LONE_RECORD_OFFSET + located.headerSize);
    located.recordSize = u16(located.headerSize + bodyBytes);
    recordSizes_[0] = located.recordSize;
    lp.byteCount = located.recordSize;
    refreshPageHeader();
  }
  if (noHeader) {
    lpBuffer_[located.recordOffset + frame_record::TAG] = RECORD_TAG;
    lpBuffer_[located.recordOffset + frame_record::FLAGS] = 0;
  }
  if (bodyBytes != 0) std::memcpy(lpBuffer_ + located.bodyOffset, body.data(), bodyBytes);
  pageDirty_ = true;
}

void AnimContainer::markLoopRecord(std::uint16_t& currentFrame) {
  frameCount_ = u16(frameCount_ - 1);
  animHeader_[anim_header::LOOP_RECORD_MARK] = 1;
  animHeader_[anim_header::LOOP_RECORD_FLAG] = 1;
  currentFrame = u16(currentFrame - 1);
}

std::uint16_t AnimContainer::moveRecordsToNewPage(std::uint16_t first, std::uint16_t last) {
  const CurrentLp kept = currentLp_;
  currentLp_.lpIndex = allocatePageSlot();
  sizeTableStart_ = u16(first - kept.descriptor.baseRecord);
  LpDescriptor& lp = currentLp_.descriptor;
  lp.baseRecord = first;
  lp.recordCount = u16(last - first + 1);
  std::uint16_t skipped = 0;
  for (std::uint16_t k = 0; k < sizeTableStart_; ++k) skipped = u16(skipped + recordSizes_[k]);
  currentLp_.dataOffset = u16(currentLp_.dataOffset + skipped);
  std::uint16_t moved = 0;
  for (std::uint16_t k = 0; k < lp.recordCount; ++k) moved = u16(moved + recordSizes_[sizeTableStart_ + k]);
  lp.byteCount = moved;
  const std::uint16_t result = writePage();
  sizeTableStart_ = 0;
  currentLp_ = kept;
  return result;
}

std::uint16_t AnimContainer::allocatePageSlot() {
  for (std::uint16_t slot = 0; slot < lpCount_; ++slot)
    if (lpEntry(slot).recordCount == 0) return slot;
  if (lpCount_ >= MAX_LPS) programBug(code::LPK);
  const std::uint16_t slot = lpCount_;
  lpCount_ = u16(lpCount_ + 1);
  return slot;
}

void AnimContainer::rebaseRecords() {
  const LpDescriptor& lp = currentLp_.descriptor;
  const auto target = u16(LP_HEADER_BYTES + 2 * lp.recordCount);
  std::memmove(lpBuffer_ + target, lpBuffer_ + currentLp_.dataOffset, lp.byteCount);
  const auto shift = u16(target - currentLp_.dataOffset);
  cursor_.recordOffset = u16(cursor_.recordOffset + shift);
  cursor_.bodyOffset = u16(cursor_.bodyOffset + shift);
  currentLp_.dataOffset = target;
  refreshPageHeader();
  pageDirty_ = true;
}

void AnimContainer::refreshPageHeader() {
  if (currentLp_.lpIndex >= MAX_LPS) programBug(code::LP1);
  const LpDescriptor& lp = currentLp_.descriptor;
  const std::span<std::uint8_t> page{lpBuffer_, LP_BUFFER_BYTES};
  writeU16(page, lp_descriptor::BASE_RECORD, lp.baseRecord);
  writeU16(page, lp_descriptor::RECORD_COUNT, lp.recordCount);
  writeU16(page, lp_descriptor::BYTE_COUNT, lp.byteCount);
  writeU16(page, 6, 0);
  for (std::uint16_t k = 0; k < lp.recordCount; ++k) writeU16(page, LP_HEADER_BYTES + 2u * k, recordSizes_[k]);
  setLpEntry(currentLp_.lpIndex, lp);
}

}  // namespace vx
