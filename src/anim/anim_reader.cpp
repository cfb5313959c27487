// Opening an anim (the 2816-byte front is read and checked; no page is read yet), the one-page
// cache and the record locator.

#include "anim/anim_reader.h"

#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx {

Status AnimReader::openAnim(const std::string& baseName) {
  close();
  // Reading is all a split does; asking for write access would turn away a read-only anim.
  const FileHandle handle = openByName(platform_, baseName, text::ANM, Access::ReadOnly);
  if (handle == NO_FILE) return Status::Failed;
  animHandle_ = handle;

  if (platform_.fileSeek(handle, 0, SeekOrigin::Start) == -1 ||
      !ok(readExact(platform_, handle, front_.header.data(), ANIM_HEADER_BYTES)) ||
      !ok(readExact(platform_, handle, front_.auxHeader.data(), AUX_HEADER_BYTES)) ||
      platform_.fileSeek(handle, PALETTE_OFFSET, SeekOrigin::Start) == -1 ||
      !ok(readExact(platform_, handle, front_.palette.data(), PALETTE_BYTES)) ||
      !ok(readExact(platform_, handle, front_.lpTable.data(), LP_TABLE_BYTES)))
    refuseOpenFile();

  if (!headerValid(front_.header)) refuseOpenFile();
  // Pages past the table, or a page image larger than LpBuffer, could never be located safely.
  const std::uint16_t pagesInUse = readU16(front_.header, anim_header::PAGES_IN_USE);
  if (pagesInUse > MAX_LPS) refuseOpenFile();
  for (std::uint16_t lpIndex = 0; lpIndex < pagesInUse; ++lpIndex) {
    const LpDescriptor lp = front_.lpTable.entry(lpIndex);
    if (lp.recordCount > MAX_RECORDS_PER_LP || !fits(0, pageImageBytes(lp), LP_BUFFER_BYTES)) refuseOpenFile();
  }

  front_.lpCount = pagesInUse;
  front_.totalRecords = u16(readU32(front_.header, anim_header::RECORD_TOTAL));
  front_.frameCount = u16(readU16(front_.header, anim_header::FRAME_TOTAL) - loopRecordFlag(front_.header));
  setFramesPerSecond(front_.header, readU16(front_.header, anim_header::FRAMES_PER_SECOND));
  page_.lpIndex = NO_LP;
  page_.descriptor = LpDescriptor{};
  page_.dataOffset = 0;
  cursor_ = RecordCursor{};
  return Status::Ok;
}

void AnimReader::refuseOpenFile() {
  close();
  silentStop();
}

void AnimReader::close() {
  closeIfOpen(platform_, animHandle_);
  animHandle_ = NO_FILE;
}

void AnimReader::locateFrame(std::uint16_t frame) {
  const std::uint16_t record = frame == 0 ? 0 : u16(frame - 1);
  const bool inMemory = page_.lpIndex < front_.lpCount && page_.descriptor.baseRecord <= record &&
                        record < u16(page_.descriptor.baseRecord + page_.descriptor.recordCount);
  if (!inMemory) {
    if (record >= front_.totalRecords) programBug(code::LP7);
    loadPage(findPageOfRecord(record));
  }

  RecordCursor located;
  located.recordIndex = page_.descriptor.baseRecord;
  located.recordOffset = page_.dataOffset;
  while (located.recordIndex < record) {
    located.recordOffset = u16(located.recordOffset + page_.recordSizes[located.recordIndex - page_.descriptor.baseRecord]);
    located.recordIndex = u16(located.recordIndex + 1);
  }
  located.recordSize = page_.recordSizes[record - page_.descriptor.baseRecord];

  // The sizes of a loaded page add up to at most its byteCount, so the record lies inside the
  // page; what is left to check is that it holds its own header.
  if (located.recordSize != 0) {
    const std::span<const std::uint8_t> bytes{lpBuffer_ + located.recordOffset, located.recordSize};
    if (bytes[frame_record::TAG] != RECORD_TAG) silentStop();
    if (!fits(0, RECORD_HEADER_BYTES, bytes.size())) silentStop();
    if (bytes[frame_record::FLAGS] == 0) {
      located.headerSize = RECORD_HEADER_BYTES;
    } else {
      if (!fits(0, frame_record::EXTRA_DATA, bytes.size())) silentStop();
      const std::uint16_t extraLength = readU16(bytes, frame_record::EXTRA_LENGTH);
      located.headerSize = u16((u16(extraLength + 1) & 0xFFFE) + frame_record::EXTRA_DATA);
    }
    if (!fits(0, located.headerSize, located.recordSize)) silentStop();
  }
  located.bodyOffset = u16(located.recordOffset + located.headerSize);
  located.bodySize = u16(located.recordSize - located.headerSize);
  cursor_ = located;
}

std::span<const std::uint8_t> AnimReader::locatedBody() const { return {lpBuffer_ + cursor_.bodyOffset, cursor_.bodySize}; }

std::uint16_t AnimReader::findPageOfRecord(std::uint16_t record) const {
  for (std::uint16_t lpIndex = 0; lpIndex < front_.lpCount; ++lpIndex) {
    const LpDescriptor lp = front_.lpTable.entry(lpIndex);
    if (lp.baseRecord <= record && record < u16(lp.baseRecord + lp.recordCount)) return lpIndex;
  }
  programBug(code::LP6);
}

void AnimReader::loadPage(std::uint16_t lpIndex) {
  if (lpIndex >= MAX_LPS) programBug(code::LP1);
  const LpDescriptor lp = front_.lpTable.entry(lpIndex);
  // Every page in use passed this at open; one beyond them holds whatever the file had.
  if (lp.recordCount > MAX_RECORDS_PER_LP || !fits(0, pageImageBytes(lp), LP_BUFFER_BYTES)) silentStop();
  const auto imageBytes = u16(pageImageBytes(lp));
  // A failed seek would leave the read at some other place of the file, which may well deliver
  // a whole page of the wrong bytes; it is as much a page that cannot be read as a short read.
  if (platform_.fileSeek(animHandle_, static_cast<std::int32_t>(pageFileOffset(lpIndex)), SeekOrigin::Start) == -1)
    programBug(code::LP2);
  if (!ok(readExact(platform_, animHandle_, lpBuffer_, imageBytes))) programBug(code::LP2);

  const std::span<const std::uint8_t> image{lpBuffer_, imageBytes};
  std::uint32_t sizeSum = 0;
  for (std::uint16_t k = 0; k < lp.recordCount; ++k) sizeSum += pageRecordSize(image, k);
  if (sizeSum > lp.byteCount) silentStop();

  page_.descriptor = lp;
  page_.dataOffset = u16(LP_HEADER_BYTES + 2 * lp.recordCount);
  for (std::uint16_t k = 0; k < lp.recordCount; ++k) page_.recordSizes[k] = pageRecordSize(image, k);
  page_.lpIndex = lpIndex;
}

}  // namespace vx
