// Creating an anim, growing it record by record at its end, writing its pages, and closing it.

#include "anim/anim_writer.h"

#include <cstring>

#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx {

void AnimWriter::createAnim(const std::string& baseName, std::span<const std::uint8_t> blankBody) {
  discardAnim();
  file_.emplace(platform_, makeFileName(baseName, text::ANM));
  if (!ok(file_->create())) {
    file_.reset();
    silentStop();
  }

  animHeader_ = newAnimHeader();
  auxHeader_.fill(0);
  palette_.fill(0);
  lpTable_.clear();
  totalRecords_ = 1;
  frameCount_ = 1;
  lpCount_ = 1;
  sizeTableStart_ = 0;
  pageDirty_ = false;
  unwrittenPages_.reset();
  // Until page 0 has been written and read back its one empty record starts at offset 0.
  lpIndex_ = 0;
  page_ = LpDescriptor{0, 1, 0};
  dataOffset_ = 0;
  recordSizes_[0] = 0;
  last_ = LastRecord{};

  storeRecord(blankBody);
  // A failed write of page 0 shows in the read-back, as a page that cannot be read: LP2.
  static_cast<void>(writePage());
  readBackFirstPage();
}

void AnimWriter::readBackFirstPage() {
  const auto imageBytes = u16(pageImageBytes(page_));
  if (platform_.fileSeek(file_->handle(), static_cast<std::int32_t>(pageFileOffset(0)), SeekOrigin::Start) == -1 ||
      !ok(readExact(platform_, file_->handle(), lpBuffer_, imageBytes)))
    programBug(code::LP2);
  const std::span<const std::uint8_t> image{lpBuffer_, imageBytes};
  recordSizes_[0] = pageRecordSize(image, 0);
  dataOffset_ = LONE_RECORD_OFFSET;
  last_.recordOffset = dataOffset_;
  last_.recordSize = recordSizes_[0];
  last_.bodyOffset = u16(last_.recordOffset + last_.headerSize);
}

std::uint16_t AnimWriter::addFrameSlot() {
  const std::uint16_t lastRecord = last_.recordIndex;
  if (page_.recordCount >= MAX_RECORDS_PER_LP ||
      2u * page_.recordCount + 10u > std::uint32_t{LP_BUFFER_BYTES} - page_.byteCount) {
    flushPage();
    page_.baseRecord = u16(lastRecord + 1);
    page_.byteCount = 0;
    recordSizes_[0] = 0;
    lpIndex_ = allocatePageSlot();
    page_.recordCount = 1;
    // Not examined: the page is written again, complete, when it is next flushed.
    static_cast<void>(writePage());
  } else {
    recordSizes_[page_.recordCount] = 0;
    page_.recordCount = u16(page_.recordCount + 1);
  }
  totalRecords_ = u16(totalRecords_ + 1);
  frameCount_ = u16(frameCount_ + 1);
  rebaseRecords();
  // The new record is empty and last: it starts where the page's bytes end.
  last_.recordIndex = u16(lastRecord + 1);
  last_.recordOffset = u16(dataOffset_ + page_.byteCount);
  last_.recordSize = 0;
  last_.headerSize = 0;
  last_.bodyOffset = last_.recordOffset;
  last_.bodySize = 0;
  return u16(last_.recordIndex + 1);
}

void AnimWriter::storeRecord(std::span<const std::uint8_t> body) {
  LastRecord& record = last_;
  const bool noHeader = record.headerSize == 0;
  const auto bodyBytes = static_cast<std::uint32_t>(body.size());
  // Every record must fit a page of its own; the caller stores a raw body long before a delta
  // body gets this large, so this only keeps a wrong size from running past LpBuffer.
  const std::uint32_t headerBytes = noHeader ? RECORD_HEADER_BYTES : record.headerSize;
  if (!fits(LONE_RECORD_OFFSET + headerBytes, bodyBytes, LP_BUFFER_BYTES)) programBug(code::LPM);

  const std::uint32_t pageEnd = std::uint32_t{dataOffset_} + page_.byteCount;
  const std::uint32_t newHeaderBytes = noHeader ? RECORD_HEADER_BYTES : 0;
  if (pageEnd - record.bodySize + bodyBytes + newHeaderBytes <= LP_BUFFER_BYTES) {
    const std::int32_t growth = static_cast<std::int32_t>(bodyBytes + newHeaderBytes) - record.bodySize;
    if (noHeader) {
      record.headerSize = RECORD_HEADER_BYTES;
      record.bodyOffset = u16(record.recordOffset + RECORD_HEADER_BYTES);
    }
    const std::uint32_t behind = std::uint32_t{record.recordOffset} + record.recordSize;
    if (pageEnd > behind)
      std::memmove(lpBuffer_ + static_cast<std::int32_t>(behind) + growth, lpBuffer_ + behind, pageEnd - behind);
    record.bodySize = u16(bodyBytes);
    record.recordSize = u16(record.recordSize + growth);
    page_.byteCount = u16(page_.byteCount + growth);
    recordSizes_[record.recordIndex - page_.baseRecord] = record.recordSize;
  } else {
    if (page_.baseRecord < record.recordIndex &&
        !ok(moveRecordsToNewPage(page_.baseRecord, u16(record.recordIndex - 1))))
      programBug(code::NEW_LP);
    page_.baseRecord = record.recordIndex;
    page_.recordCount = 1;
    if (noHeader)
      record.headerSize = RECORD_HEADER_BYTES;
    else
      std::memmove(lpBuffer_ + LONE_RECORD_OFFSET, lpBuffer_ + record.recordOffset, record.headerSize);
    record.bodySize = u16(bodyBytes);
    record.recordOffset = LONE_RECORD_OFFSET;
    dataOffset_ = LONE_RECORD_OFFSET;
    record.bodyOffset = u16(LONE_RECORD_OFFSET + record.headerSize);
    record.recordSize = u16(record.headerSize + bodyBytes);
    recordSizes_[0] = record.recordSize;
    page_.byteCount = record.recordSize;
    refreshPageHeader();
  }
  if (noHeader) {
    lpBuffer_[record.recordOffset + frame_record::TAG] = RECORD_TAG;
    lpBuffer_[record.recordOffset + frame_record::FLAGS] = 0;
  }
  if (bodyBytes != 0) std::memcpy(lpBuffer_ + record.bodyOffset, body.data(), bodyBytes);
  pageDirty_ = true;
}

std::uint16_t AnimWriter::markLoopRecord() {
  frameCount_ = u16(frameCount_ - 1);
  animHeader_[anim_header::LOOP_RECORD_MARK] = 1;
  animHeader_[anim_header::LOOP_RECORD_FLAG] = 1;
  return last_.recordIndex;
}

Status AnimWriter::moveRecordsToNewPage(std::uint16_t first, std::uint16_t last) {
  const std::uint16_t keptIndex = lpIndex_;
  const LpDescriptor keptPage = page_;
  const std::uint16_t keptOffset = dataOffset_;
  lpIndex_ = allocatePageSlot();
  sizeTableStart_ = u16(first - keptPage.baseRecord);
  page_.baseRecord = first;
  page_.recordCount = u16(last - first + 1);
  std::uint16_t skipped = 0;
  for (std::uint16_t k = 0; k < sizeTableStart_; ++k) skipped = u16(skipped + recordSizes_[k]);
  dataOffset_ = u16(dataOffset_ + skipped);
  std::uint16_t moved = 0;
  for (std::uint16_t k = 0; k < page_.recordCount; ++k) moved = u16(moved + recordSizes_[sizeTableStart_ + k]);
  page_.byteCount = moved;
  const Status result = writePage();
  sizeTableStart_ = 0;
  lpIndex_ = keptIndex;
  page_ = keptPage;
  dataOffset_ = keptOffset;
  return result;
}

std::uint16_t AnimWriter::allocatePageSlot() {
  for (std::uint16_t lpIndex = 0; lpIndex < lpCount_; ++lpIndex)
    if (lpTable_.entry(lpIndex).recordCount == 0) return lpIndex;
  if (lpCount_ >= MAX_LPS) programBug(code::LPK);
  const std::uint16_t lpIndex = lpCount_;
  lpCount_ = u16(lpCount_ + 1);
  return lpIndex;
}

void AnimWriter::rebaseRecords() {
  const auto target = u16(LP_HEADER_BYTES + 2 * page_.recordCount);
  std::memmove(lpBuffer_ + target, lpBuffer_ + dataOffset_, page_.byteCount);
  const auto shift = u16(target - dataOffset_);
  last_.recordOffset = u16(last_.recordOffset + shift);
  last_.bodyOffset = u16(last_.bodyOffset + shift);
  dataOffset_ = target;
  refreshPageHeader();
  pageDirty_ = true;
}

void AnimWriter::refreshPageHeader() {
  if (lpIndex_ >= MAX_LPS) programBug(code::LP1);
  writePageFront({lpBuffer_, LP_BUFFER_BYTES}, page_, {recordSizes_.data(), page_.recordCount});
  lpTable_.setEntry(lpIndex_, page_);
}

Status AnimWriter::writePage() {
  Status result = writePageOnce();
  if (!ok(result)) result = writePageOnce();
  pageDirty_ = false;
  unwrittenPages_[lpIndex_] = !ok(result);
  return result;
}

Status AnimWriter::writePageOnce() {
  if (lpIndex_ >= MAX_LPS) programBug(code::LP1);
  lpTable_.setEntry(lpIndex_, page_);
  const FileHandle handle = file_->handle();
  if (platform_.fileSeek(handle, static_cast<std::int32_t>(pageFileOffset(lpIndex_)), SeekOrigin::Start) == -1)
    return Status::Failed;
  // The page header, the size table, then the record bytes straight from LpBuffer.
  std::array<std::uint8_t, LP_HEADER_BYTES + 2 * MAX_RECORDS_PER_LP> front;
  const std::size_t frontBytes = writePageFront(front, page_, {recordSizes_.data() + sizeTableStart_, page_.recordCount});
  if (!ok(writeExact(platform_, handle, front.data(), LP_HEADER_BYTES))) return Status::Failed;
  if (page_.recordCount != 0 &&
      !ok(writeExact(platform_, handle, front.data() + LP_HEADER_BYTES, u16(frontBytes - LP_HEADER_BYTES))))
    return Status::Failed;
  if (page_.byteCount != 0 && !ok(writeExact(platform_, handle, lpBuffer_ + dataOffset_, page_.byteCount)))
    return Status::Failed;
  return Status::Ok;
}

void AnimWriter::flushPage() {
  if (pageDirty_) static_cast<void>(writePage());
}

Status AnimWriter::writeFrontOnce() {
  flushPage();
  writeU16(animHeader_, anim_header::PAGES_IN_USE, lpCount_);
  writeU32(animHeader_, anim_header::RECORD_TOTAL, totalRecords_);
  writeU32(animHeader_, anim_header::FRAME_TOTAL, u16(loopRecordFlag(animHeader_) + frameCount_));
  lpTable_.clearFrom(lpCount_);
  const FileHandle handle = file_->handle();
  if (platform_.fileSeek(handle, 0, SeekOrigin::Start) == -1) return Status::Failed;
  for (const auto& [bytes, size] : {std::pair{animHeader_.data(), ANIM_HEADER_BYTES}, std::pair{auxHeader_.data(), AUX_HEADER_BYTES},
                                    std::pair{palette_.data(), PALETTE_BYTES}, std::pair{lpTable_.data(), LP_TABLE_BYTES}})
    if (!ok(writeExact(platform_, handle, bytes, size))) return Status::Failed;
  return Status::Ok;
}

Status AnimWriter::closeAnim() {
  if (!file_) return Status::Ok;
  // One retry, page flush included (the flush of the retry finds nothing dirty).
  const bool frontWritten = ok(writeFrontOnce()) || ok(writeFrontOnce());
  const bool countsAgree = u16(loopRecordFlag(animHeader_) + frameCount_) == totalRecords_;
  // A page whose last write failed twice is missing or torn in the file: the anim is not whole.
  // Counts that disagree mean a file whose frame total and record total differ: it does not
  // replace an earlier anim either.
  Status result = Status::Failed;
  if (frontWritten && unwrittenPages_.none() && countsAgree)
    result = file_->commit(ReplacementFile::Durability::Synced);
  file_.reset();
  if (!countsAgree) programBug(code::LPH);
  return result;
}

void AnimWriter::discardAnim() { file_.reset(); }

}  // namespace vx
