// Creating an anim, growing it record by record at its end, writing its pages, and closing it.

#include "anim/anim_writer.h"

#include <cstring>

#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx {

// Builds an anim in a file that replaces the target only on commit: records are appended to the
// one page held in LpBuffer, and full pages go to their slots in the file. page_ describes that
// page, last_ the newest record in it, which is the one storeRecord changes. createAnim comes
// first; then addFrameSlot opens an empty record and storeRecord fills it, frame by frame. Page
// writes go through writePage, which remembers slots that failed. The front stays in memory until
// closeAnim writes it and commits, provided that every page was written and the counts agree.
void AnimWriter::createAnim(const std::string& baseName, std::span<const std::uint8_t> blankBody) {
  discardAnim();
  fileName_ = makeFileName(baseName, text::ANM);
  failure_ = Failure{};
  file_.emplace(platform_, fileName_);
  const Status created = file_->create();
  refusal_ = file_->refusal();
  if (!ok(created)) {
    // Copied out before the reset, because file_ no longer exists after it.
    Failure refused = file_->failure();
    file_.reset();
    silentStop(std::move(refused));
  }

  front_.header = newAnimHeader();
  front_.auxHeader.fill(0);
  front_.palette.fill(0);
  front_.lpTable.clear();
  front_.totalRecords = 1;
  front_.frameCount = 1;
  front_.lpCount = 1;
  sizeTableStart_ = 0;
  pageDirty_ = false;
  unwrittenPages_.reset();
  // Until page 0 has been written and read back its one empty record starts at offset 0.
  page_.lpIndex = 0;
  // One record with no bytes yet. With dataOffset 0 the page end is 0 too, so storeRecord takes
  // its in-place path and puts the record at the very start of LpBuffer.
  page_.descriptor = LpDescriptor{0, 1, 0};
  page_.dataOffset = 0;
  page_.recordSizes[0] = 0;
  last_ = RecordPlace{};

  storeRecord(blankBody);
  // A failed write of page 0 shows in the read-back, as a page that cannot be read: LP2.
  static_cast<void>(writePage());
  readBackFirstPage();
}

// Reading page 0 back proves that it reached the file and also brings LpBuffer into its normal
// layout: the image starts with page header and size table, so the record moves from offset 0 to
// LONE_RECORD_OFFSET. last_ keeps its index, header size and body size, as only the offsets
// change.
void AnimWriter::readBackFirstPage() {
  const auto imageBytes = u16(pageImageBytes(page_.descriptor));
  // Page 0 that cannot be read back was not written, or the disk failed to give it back.
  if (platform_.fileSeek(file_->handle(), static_cast<std::int32_t>(pageFileOffset(0)), SeekOrigin::Start) == -1 ||
      !ok(readExact(platform_, file_->handle(), lpBuffer_, imageBytes)))
    programBug(code::LP2, failure_ ? failure_ : systemFailure(Why::CannotRead, platform_.lastError(), fileName_));
  const std::span<const std::uint8_t> image{lpBuffer_, imageBytes};
  page_.recordSizes[0] = pageRecordSize(image, 0);
  page_.dataOffset = LONE_RECORD_OFFSET;
  last_.recordOffset = page_.dataOffset;
  last_.recordSize = page_.recordSizes[0];
  last_.bodyOffset = u16(last_.recordOffset + last_.headerSize);
}

// Appends an empty record and returns its frame number, one more than its record index. The record
// has no header until storeRecord gives it one; headerSize 0 is the sign for that.
std::uint16_t AnimWriter::addFrameSlot() {
  const std::uint16_t lastRecord = last_.recordIndex;
  // 2 x recordCount + 10 is the page front once it has one more size entry: with 3 records, 8 + 2
  // x 4 = 16 bytes. That front and the record bytes must still fit LpBuffer together.
  if (page_.descriptor.recordCount >= MAX_RECORDS_PER_LP ||
      2u * page_.descriptor.recordCount + 10u > std::uint32_t{LP_BUFFER_BYTES} - page_.descriptor.byteCount) {
    // The flush must come before the descriptor changes, since writePage takes slot, sizes and
    // offsets from page_ and would otherwise write the old page under the new description.
    flushPage();
    page_.descriptor.baseRecord = u16(lastRecord + 1);
    page_.descriptor.byteCount = 0;
    page_.recordSizes[0] = 0;
    page_.lpIndex = allocatePageSlot(1);
    page_.descriptor.recordCount = 1;
    // Not examined: the page is written again, complete, when it is next flushed.
    static_cast<void>(writePage());
  } else {
    page_.recordSizes[page_.descriptor.recordCount] = 0;
    page_.descriptor.recordCount = u16(page_.descriptor.recordCount + 1);
  }
  front_.totalRecords = u16(front_.totalRecords + 1);
  front_.frameCount = u16(front_.frameCount + 1);
  rebaseRecords();
  // The new record is empty and last: it starts where the page's bytes end.
  last_.recordIndex = u16(lastRecord + 1);
  last_.recordOffset = u16(page_.dataOffset + page_.descriptor.byteCount);
  last_.recordSize = 0;
  last_.headerSize = 0;
  last_.bodyOffset = last_.recordOffset;
  last_.bodySize = 0;
  return u16(last_.recordIndex + 1);
}

// Gives the newest record a new body, in place when the page has room, otherwise alone on the
// page. It may be called again for the same record: an existing header is kept, and only a record
// without one gets tag and flags.
void AnimWriter::storeRecord(std::span<const std::uint8_t> body) {
  RecordPlace& record = last_;
  const bool noHeader = record.headerSize == 0;
  const auto bodyBytes = static_cast<std::uint32_t>(body.size());
  // Every record must fit a page of its own; the caller stores a raw body long before a delta
  // body (codec/delta_decoder.h) gets this large, so this only keeps a wrong size from running
  // past LpBuffer (LP_BUFFER_BYTES).
  const std::uint32_t headerBytes = noHeader ? RECORD_HEADER_BYTES : record.headerSize;
  if (!fits(LONE_RECORD_OFFSET + headerBytes, bodyBytes, LP_BUFFER_BYTES))
    programBug(code::LPM, atLastRecord(Why::InternalLPM));

  const std::uint32_t pageEnd = std::uint32_t{page_.dataOffset} + page_.descriptor.byteCount;
  const std::uint32_t newHeaderBytes = noHeader ? RECORD_HEADER_BYTES : 0;
  if (pageEnd - record.bodySize + bodyBytes + newHeaderBytes <= LP_BUFFER_BYTES) {
    // Negative when the new body is shorter: 120 bytes in place of 300 give -180, and byteCount
    // and recordSize shrink by as much.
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
    page_.descriptor.byteCount = u16(page_.descriptor.byteCount + growth);
    page_.recordSizes[record.recordIndex - page_.descriptor.baseRecord] = record.recordSize;
  } else {
    // With records 5, 6 and 7 on the page and no room for the body of 7, records 5 and 6 are
    // written to another slot and 7 keeps this one. Slots therefore need not be in record order.
    // The move has to come first, as the steps below overwrite the older records' bytes in
    // LpBuffer.
    if (page_.descriptor.baseRecord < record.recordIndex &&
        !ok(moveRecordsToNewPage(page_.descriptor.baseRecord, u16(record.recordIndex - 1))))
      programBug(code::NEW_LP, failure_);
    page_.descriptor.baseRecord = record.recordIndex;
    page_.descriptor.recordCount = 1;
    if (noHeader)
      record.headerSize = RECORD_HEADER_BYTES;
    else
      std::memmove(lpBuffer_ + LONE_RECORD_OFFSET, lpBuffer_ + record.recordOffset, record.headerSize);
    record.bodySize = u16(bodyBytes);
    record.recordOffset = LONE_RECORD_OFFSET;
    page_.dataOffset = LONE_RECORD_OFFSET;
    record.bodyOffset = u16(LONE_RECORD_OFFSET + record.headerSize);
    record.recordSize = u16(record.headerSize + bodyBytes);
    page_.recordSizes[0] = record.recordSize;
    page_.descriptor.byteCount = record.recordSize;
    refreshPageHeader();
  }
  if (noHeader) {
    lpBuffer_[record.recordOffset + frame_record::TAG] = RECORD_TAG;
    lpBuffer_[record.recordOffset + frame_record::FLAGS] = 0;
  }
  if (bodyBytes != 0) std::memcpy(lpBuffer_ + record.bodyOffset, body.data(), bodyBytes);
  // Also needed after a move to a new slot, whose writePage cleared the mark although this page
  // has not been written. The in-place path leaves the page header in LpBuffer stale, which does
  // no harm to the file: writePageOnce builds the front anew from page_.
  pageDirty_ = true;
}

// Turns the last record from a frame into the loop record: 11 records become 10 frames and the
// flag, and the record total stays 11. Call it once per anim, since a second call would lower
// frameCount again and closeAnim would find 10 against 11. The index returned is also the number
// of the last real frame, here 10.
std::uint16_t AnimWriter::markLoopRecord() {
  front_.frameCount = u16(front_.frameCount - 1);
  front_.header[anim_header::LOOP_RECORD_MARK] = 1;
  front_.header[anim_header::LOOP_RECORD_FLAG] = 1;
  return last_.recordIndex;
}

// Writes records first to last to another slot by making page_ describe just them for one
// writePage, then restores it. The record bytes stay where they are in LpBuffer; dataOffset and
// sizeTableStart_ select the part to write.
Status AnimWriter::moveRecordsToNewPage(std::uint16_t first, std::uint16_t last) {
  const std::uint16_t keptIndex = page_.lpIndex;
  const LpDescriptor keptPage = page_.descriptor;
  const std::uint16_t keptOffset = page_.dataOffset;
  page_.lpIndex = allocatePageSlot(0);
  sizeTableStart_ = u16(first - keptPage.baseRecord);
  page_.descriptor.baseRecord = first;
  page_.descriptor.recordCount = u16(last - first + 1);
  std::uint16_t skipped = 0;
  for (std::uint16_t k = 0; k < sizeTableStart_; ++k) skipped = u16(skipped + page_.recordSizes[k]);
  page_.dataOffset = u16(page_.dataOffset + skipped);
  std::uint16_t moved = 0;
  for (std::uint16_t k = 0; k < page_.descriptor.recordCount; ++k)
    moved = u16(moved + page_.recordSizes[sizeTableStart_ + k]);
  page_.descriptor.byteCount = moved;
  const Status result = writePage();
  sizeTableStart_ = 0;
  page_.lpIndex = keptIndex;
  page_.descriptor = keptPage;
  page_.dataOffset = keptOffset;
  return result;
}

// Reuses a slot whose table entry counts no records before it adds one. The slot is not taken
// until its entry is set, so the caller must write or refresh the page before asking for another.
std::uint16_t AnimWriter::allocatePageSlot(std::uint16_t framesAhead) {
  for (std::uint16_t lpIndex = 0; lpIndex < front_.lpCount; ++lpIndex)
    if (front_.lpTable.entry(lpIndex).recordCount == 0) return lpIndex;
  if (front_.lpCount >= MAX_LPS) programBug(code::LPK, atLastRecord(Why::AnimFull, framesAhead));
  const std::uint16_t lpIndex = front_.lpCount;
  front_.lpCount = u16(front_.lpCount + 1);
  return lpIndex;
}

// Moves the records to directly behind a size table of the current length: going from 3 to 4
// records moves them from offset 14 to 16. The move precedes refreshPageHeader, whose longer table
// would overwrite the first record bytes.
void AnimWriter::rebaseRecords() {
  const auto target = u16(LP_HEADER_BYTES + 2 * page_.descriptor.recordCount);
  std::memmove(lpBuffer_ + target, lpBuffer_ + page_.dataOffset, page_.descriptor.byteCount);
  // Wraps when the records move down: from 30 to 10 the shift is 65516, and adding it to an offset
  // of 30 in 16 bits gives 10.
  const auto shift = u16(target - page_.dataOffset);
  last_.recordOffset = u16(last_.recordOffset + shift);
  last_.bodyOffset = u16(last_.bodyOffset + shift);
  page_.dataOffset = target;
  refreshPageHeader();
  pageDirty_ = true;
}

// Brings the front in LpBuffer and the slot's table entry in line with page_. Sizes are taken from
// entry 0 on, so this is not for use while sizeTableStart_ selects a part of the page.
void AnimWriter::refreshPageHeader() {
  if (page_.lpIndex >= MAX_LPS) programBug(code::LP1, atLastRecord(Why::InternalLP1));
  writePageFront({lpBuffer_, LP_BUFFER_BYTES}, page_.descriptor,
                 {page_.recordSizes.data(), page_.descriptor.recordCount});
  front_.lpTable.setEntry(page_.lpIndex, page_.descriptor);
}

Status AnimWriter::writePage() {
  Status result = writePageOnce();
  if (!ok(result)) result = writePageOnce();
  // Cleared even after two failures, so a flush does not try again unless the page changes. The
  // failure is kept in unwrittenPages_, where only a later good write of the same slot clears it.
  pageDirty_ = false;
  unwrittenPages_[page_.lpIndex] = !ok(result);
  return result;
}

Status AnimWriter::writePageOnce() {
  if (page_.lpIndex >= MAX_LPS) programBug(code::LP1, atLastRecord(Why::InternalLP1));
  // Set before any output, so the slot counts as taken even when the write fails.
  front_.lpTable.setEntry(page_.lpIndex, page_.descriptor);
  const FileHandle handle = file_->handle();
  if (platform_.fileSeek(handle, static_cast<std::int32_t>(pageFileOffset(page_.lpIndex)), SeekOrigin::Start) == -1)
    return writeFailed();
  // The page header, the size table (anim_format.h), then the record bytes straight from LpBuffer.
  std::array<std::uint8_t, LP_HEADER_BYTES + 2 * MAX_RECORDS_PER_LP> front;
  // Built apart from LpBuffer, which may hold no matching front: page 0 starts without one, and a
  // move writes only some of the page's records.
  const std::size_t frontBytes = writePageFront(
      front, page_.descriptor, {page_.recordSizes.data() + sizeTableStart_, page_.descriptor.recordCount});
  if (!ok(writeExact(platform_, handle, front.data(), LP_HEADER_BYTES))) return writeFailed();
  if (page_.descriptor.recordCount != 0 &&
      !ok(writeExact(platform_, handle, front.data() + LP_HEADER_BYTES, u16(frontBytes - LP_HEADER_BYTES))))
    return writeFailed();
  if (page_.descriptor.byteCount != 0 &&
      !ok(writeExact(platform_, handle, lpBuffer_ + page_.dataOffset, page_.descriptor.byteCount)))
    return writeFailed();
  return Status::Ok;
}

Status AnimWriter::writeFailed() {
  noteFirst(failure_, systemFailure(Why::CannotWrite, platform_.lastError(), fileName_));
  return Status::Failed;
}

Failure AnimWriter::atLastRecord(Why why, std::uint16_t extraFrames) const {
  Failure failure = failureOf(why);
  failure.file = fileName_;
  // Frames count from 1. With record 4 as the newest, a failure while storing it names frame 5,
  // and one while adding its successor names frame 6.
  failure.frame = last_.recordIndex + 1u + extraFrames;
  return failure;
}

void AnimWriter::flushPage() {
  if (pageDirty_) static_cast<void>(writePage());
}

Status AnimWriter::writeFrontOnce() {
  // Comes first because writing a page sets its table entry, and the table is part of the front
  // written below.
  flushPage();
  writeU16(front_.header, anim_header::PAGES_IN_USE, front_.lpCount);
  writeU32(front_.header, anim_header::RECORD_TOTAL, front_.totalRecords);
  writeU32(front_.header, anim_header::FRAME_TOTAL, u16(loopRecordFlag(front_.header) + front_.frameCount));
  front_.lpTable.clearFrom(front_.lpCount);
  const FileHandle handle = file_->handle();
  if (platform_.fileSeek(handle, 0, SeekOrigin::Start) == -1) return writeFailed();
  // Written back to back from offset 0, so the order and sizes must match the places where the
  // reader looks for each part.
  for (const auto& [bytes, size] :
       {std::pair{front_.header.data(), ANIM_HEADER_BYTES}, std::pair{front_.auxHeader.data(), AUX_HEADER_BYTES},
        std::pair{front_.palette.data(), PALETTE_BYTES}, std::pair{front_.lpTable.data(), LP_TABLE_BYTES}})
    if (!ok(writeExact(platform_, handle, bytes, size))) return writeFailed();
  return Status::Ok;
}

Status AnimWriter::closeAnim() {
  if (!file_) return Status::Ok;
  // One retry, page flush included (the flush of the retry finds nothing dirty).
  const bool frontWritten = ok(writeFrontOnce()) || ok(writeFrontOnce());
  const bool countsAgree = u16(loopRecordFlag(front_.header) + front_.frameCount) == front_.totalRecords;
  // A page whose last write failed twice is missing or torn in the file: the anim is not whole.
  // Counts that disagree mean a file whose frame total and record total differ: it does not
  // replace an earlier anim either.
  Status result = Status::Failed;
  if (frontWritten && unwrittenPages_.none() && countsAgree) {
    result = file_->commit(ReplacementFile::Durability::SyncDataAndFolder);
    if (!ok(result)) noteFirst(failure_, file_->failure());
  }
  file_.reset();
  if (!countsAgree) programBug(code::LPH, atLastRecord(Why::InternalLPH));
  // Every way to Failed above went through a write that failed or the commit.
  if (!ok(result)) noteFirst(failure_, systemFailure(Why::CannotWrite, platform_.lastError(), fileName_));
  return result;
}

// Without a commit the pages written so far do not replace an earlier anim.
void AnimWriter::discardAnim() { file_.reset(); }

}  // namespace vx
