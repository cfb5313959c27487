// The one-page cache and the record locator.

#include <cstring>

#include "anim/anim_container.h"
#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx {

void AnimContainer::locateFrame(std::uint16_t frame) {
  const std::uint16_t record = frame == 0 ? 0 : u16(frame - 1);
  const LpDescriptor& lp = currentLp_.descriptor;
  const bool inMemory = currentLp_.lpIndex < lpCount_ && lp.baseRecord <= record &&
                        record < u16(lp.baseRecord + lp.recordCount);
  if (!inMemory) {
    if (record >= totalRecords_) programBug(code::LP7);
    loadPage(findPageOfRecord(record));
  }

  RecordCursor located;
  located.recordIndex = lp.baseRecord;
  located.recordOffset = currentLp_.dataOffset;
  while (located.recordIndex < record) {
    located.recordOffset = u16(located.recordOffset + recordSizes_[located.recordIndex - lp.baseRecord]);
    located.recordIndex = u16(located.recordIndex + 1);
  }
  located.recordSize = recordSizes_[record - lp.baseRecord];

  // The sizes of a loaded page add up to at most its byteCount, so the record lies inside the
  // page; what is left to check is that it holds its own header.
  if (located.recordSize != 0) {
    const std::span<const std::uint8_t> bytes{lpBuffer_ + located.recordOffset, located.recordSize};
    if (bytes[frame_record::TAG] != RECORD_TAG) silentStop();
    if (bytes.size() < RECORD_HEADER_BYTES) silentStop();
    if (bytes[frame_record::FLAGS] == 0) {
      located.headerSize = RECORD_HEADER_BYTES;
    } else {
      if (bytes.size() < frame_record::EXTRA_DATA) silentStop();
      const std::uint16_t extraLength = readU16(bytes, frame_record::EXTRA_LENGTH);
      located.headerSize = u16((u16(extraLength + 1) & 0xFFFE) + frame_record::EXTRA_DATA);
    }
    if (located.headerSize > located.recordSize) silentStop();
  }
  located.bodyOffset = u16(located.recordOffset + located.headerSize);
  located.bodySize = u16(located.recordSize - located.headerSize);
  cursor_ = located;
}

std::span<const std::uint8_t> AnimContainer::locatedBody() const { return {lpBuffer_ + cursor_.bodyOffset, cursor_.bodySize}; }

std::uint16_t AnimContainer::findPageOfRecord(std::uint16_t record) const {
  for (std::uint16_t slot = 0; slot < lpCount_; ++slot) {
    const LpDescriptor lp = lpEntry(slot);
    if (lp.baseRecord <= record && record < u16(lp.baseRecord + lp.recordCount)) return slot;
  }
  programBug(code::LP6);
}

void AnimContainer::loadPage(std::uint16_t slot) {
  flushPage();
  if (slot >= MAX_LPS) programBug(code::LP1);
  const LpDescriptor lp = lpEntry(slot);
  // Every slot in use passed this at open; a slot beyond them holds whatever the file had.
  if (lp.recordCount > MAX_RECORDS_PER_LP || pageImageBytes(lp) > LP_BUFFER_BYTES) silentStop();
  const auto imageBytes = u16(pageImageBytes(lp));
  // A failed seek would leave the read at some other place of the file, which may well deliver
  // a whole page of the wrong bytes; it is as much a page that cannot be read as a short read.
  if (platform_.fileSeek(animHandle_, static_cast<std::int32_t>(slotFileOffset(slot)), SeekOrigin::Start) == FILE_FAILED)
    programBug(code::LP2);
  if (readExact(platform_, animHandle_, lpBuffer_, imageBytes) != 0) programBug(code::LP2);

  const std::span<const std::uint8_t> image{lpBuffer_, imageBytes};
  std::uint32_t sizeSum = 0;
  for (std::uint16_t k = 0; k < lp.recordCount; ++k) sizeSum += readU16(image, LP_HEADER_BYTES + 2u * k);
  if (sizeSum > lp.byteCount) silentStop();

  currentLp_.descriptor = lp;
  currentLp_.dataOffset = u16(LP_HEADER_BYTES + 2 * lp.recordCount);
  for (std::uint16_t k = 0; k < lp.recordCount; ++k) recordSizes_[k] = readU16(image, LP_HEADER_BYTES + 2u * k);
  currentLp_.lpIndex = slot;
}

void AnimContainer::reloadPage() {
  if (currentLp_.lpIndex < lpCount_) loadPage(currentLp_.lpIndex);
}

}  // namespace vx
