// Opening an anim (the 2816-byte front is read and checked; no page is read yet), the one-page
// cache and the record locator.

#include "anim/anim_reader.h"

#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx {

Status AnimReader::openAnim(const std::string& baseName) {
  close();
  fileName_ = makeFileName(baseName, text::ANM);
  failure_ = Failure{};
  // Reading is all a split does; asking for write access would turn away a read-only anim.
  const OpenedFile opened = openByName(platform_, baseName, text::ANM, Access::ReadOnly);
  const FileHandle handle = opened.handle;
  if (handle == NO_FILE) {
    const SystemReason reason = platform_.lastError();
    const bool missing = reason.error == SystemError::NotFound || reason.error == SystemError::IsFolder ||
                         reason.error == SystemError::NotRegular;
    failure_ = systemFailure(missing ? Why::Missing : Why::CannotOpen, reason, fileName_);
    return Status::Failed;
  }
  animHandle_ = handle;
  animIdentity_ = opened.identity;

  // The front, read part by part; a file that ends before it is told apart from one that cannot
  // be read.
  std::int32_t got = 0;
  bool readError = false;
  const auto readPart = [&](std::uint8_t* destination, std::uint16_t count) {
    const std::int32_t moved = platform_.fileRead(handle, destination, count);
    readError = moved < 0;
    got += moved < 0 ? 0 : moved;
    return moved == count;
  };
  const auto seekTo = [&](std::int32_t offset) {
    readError = platform_.fileSeek(handle, offset, SeekOrigin::Start) == -1;
    return !readError;
  };
  if (!seekTo(0) || !readPart(front_.header.data(), ANIM_HEADER_BYTES) ||
      !readPart(front_.auxHeader.data(), AUX_HEADER_BYTES) || !seekTo(PALETTE_OFFSET) ||
      !readPart(front_.palette.data(), PALETTE_BYTES) || !readPart(front_.lpTable.data(), LP_TABLE_BYTES)) {
    if (readError) refuseOpenFile(systemFailure(Why::CannotRead, platform_.lastError()));
    if (got == 0) refuseOpenFile(failureOf(Why::AnimEmpty));
    // What a file too short for its front is: another kind of file, or a cut anim.
    const Failure problem = got >= 4 ? headerProblem(front_.header) : Failure{};
    if (problem.why == Why::AnimNotAnim || problem.why == Why::AnimOtherFormat) refuseOpenFile(problem);
    refuseOpenFile(failureOf(Why::AnimTooShort, got));
  }

  if (Failure problem = headerProblem(front_.header)) refuseOpenFile(std::move(problem));
  // Pages past the table, or a page image (anim_format.h) larger than LpBuffer (LP_BUFFER_BYTES),
  // could never be located safely.
  const std::uint16_t pagesInUse = readU16(front_.header, anim_header::PAGES_IN_USE);
  if (pagesInUse > MAX_LPS) refuseOpenFile(failureOf(Why::AnimPagesInUse, pagesInUse));
  for (std::uint16_t lpIndex = 0; lpIndex < pagesInUse; ++lpIndex) {
    const LpDescriptor lp = front_.lpTable.entry(lpIndex);
    if (lp.recordCount > MAX_RECORDS_PER_LP || !fits(0, pageImageBytes(lp), LP_BUFFER_BYTES))
      refuseOpenFile(failureOf(Why::AnimPageEntry, lpIndex));
  }

  front_.lpCount = pagesInUse;
  front_.totalRecords = u16(readU32(front_.header, anim_header::RECORD_TOTAL));
  front_.frameCount = u16(readU16(front_.header, anim_header::FRAME_TOTAL) - loopRecordFlag(front_.header));
  setFramesPerSecond(front_.header, readU16(front_.header, anim_header::FRAMES_PER_SECOND));
  page_.lpIndex = NO_LP;
  page_.descriptor = LpDescriptor{};
  page_.dataOffset = 0;
  cursor_ = RecordPlace{};
  return Status::Ok;
}

void AnimReader::refuseOpenFile(Failure failure) {
  close();
  failure.file = fileName_;
  silentStop(std::move(failure));
}

Failure AnimReader::atFrame(Why why, std::int64_t a) const {
  Failure failure = failureOf(why, a);
  failure.file = fileName_;
  failure.frame = locatingRecord_ + 1u;
  return failure;
}

void AnimReader::close() {
  closeIfOpen(platform_, animHandle_);
  animHandle_ = NO_FILE;
  animIdentity_.reset();
}

void AnimReader::locateFrame(std::uint16_t frame) {
  const std::uint16_t record = frame == 0 ? 0 : u16(frame - 1);
  locatingRecord_ = record;
  const bool inMemory = page_.lpIndex < front_.lpCount && page_.descriptor.baseRecord <= record &&
                        record < u16(page_.descriptor.baseRecord + page_.descriptor.recordCount);
  if (!inMemory) {
    if (record >= front_.totalRecords)
      programBug(code::LP7, front_.totalRecords == 0 ? atFrame(Why::AnimNoRecords)
                                                     : atFrame(Why::AnimRecordPast, front_.totalRecords));
    loadPage(findPageOfRecord(record));
  }

  RecordPlace located;
  located.recordIndex = page_.descriptor.baseRecord;
  located.recordOffset = page_.dataOffset;
  while (located.recordIndex < record) {
    located.recordOffset =
        u16(located.recordOffset + page_.recordSizes[located.recordIndex - page_.descriptor.baseRecord]);
    located.recordIndex = u16(located.recordIndex + 1);
  }
  located.recordSize = page_.recordSizes[record - page_.descriptor.baseRecord];

  // The sizes of a loaded page add up to at most its byteCount, so the record lies inside the
  // page; what is left to check is that it holds its own header.
  if (located.recordSize != 0) {
    const std::span<const std::uint8_t> bytes{lpBuffer_ + located.recordOffset, located.recordSize};
    if (bytes[frame_record::TAG] != RECORD_TAG) silentStop(atFrame(Why::AnimRecordTag));
    if (!fits(0, RECORD_HEADER_BYTES, bytes.size())) silentStop(atFrame(Why::AnimRecordHeader));
    if (bytes[frame_record::FLAGS] == 0) {
      located.headerSize = RECORD_HEADER_BYTES;
    } else {
      if (!fits(0, frame_record::EXTRA_DATA, bytes.size())) silentStop(atFrame(Why::AnimRecordHeader));
      const std::uint16_t extraLength = readU16(bytes, frame_record::EXTRA_LENGTH);
      located.headerSize = u16((u16(extraLength + 1) & 0xFFFE) + frame_record::EXTRA_DATA);
    }
    if (!fits(0, located.headerSize, located.recordSize)) silentStop(atFrame(Why::AnimRecordHeader));
  }
  located.bodyOffset = u16(located.recordOffset + located.headerSize);
  located.bodySize = u16(located.recordSize - located.headerSize);
  cursor_ = located;
}

std::span<const std::uint8_t> AnimReader::locatedBody() const {
  return {lpBuffer_ + cursor_.bodyOffset, cursor_.bodySize};
}

std::uint16_t AnimReader::findPageOfRecord(std::uint16_t record) const {
  for (std::uint16_t lpIndex = 0; lpIndex < front_.lpCount; ++lpIndex) {
    const LpDescriptor lp = front_.lpTable.entry(lpIndex);
    if (lp.baseRecord <= record && record < u16(lp.baseRecord + lp.recordCount)) return lpIndex;
  }
  programBug(code::LP6, atFrame(Why::AnimNoPage));
}

void AnimReader::loadPage(std::uint16_t lpIndex) {
  if (lpIndex >= MAX_LPS) programBug(code::LP1, atFrame(Why::InternalLP1));
  const LpDescriptor lp = front_.lpTable.entry(lpIndex);
  // Every page in use passed this at open; one beyond them holds whatever the file had.
  if (lp.recordCount > MAX_RECORDS_PER_LP || !fits(0, pageImageBytes(lp), LP_BUFFER_BYTES))
    silentStop(atFrame(Why::AnimPageEntry, lpIndex));
  const auto imageBytes = u16(pageImageBytes(lp));
  // A failed seek would leave the read at some other place of the file, which may well deliver
  // a whole page of the wrong bytes; it is as much a page that cannot be read as a short read.
  const auto cannotRead = [this] {
    Failure failure = atFrame(Why::CannotRead);
    failure.system = platform_.lastError();
    return failure;
  };
  if (platform_.fileSeek(animHandle_, static_cast<std::int32_t>(pageFileOffset(lpIndex)), SeekOrigin::Start) == -1)
    programBug(code::LP2, cannotRead());
  const std::int32_t moved = platform_.fileRead(animHandle_, lpBuffer_, imageBytes);
  if (moved < 0) programBug(code::LP2, cannotRead());
  if (moved != imageBytes) programBug(code::LP2, atFrame(Why::AnimPageShort, lpIndex));

  const std::span<const std::uint8_t> image{lpBuffer_, imageBytes};
  std::uint32_t sizeSum = 0;
  for (std::uint16_t k = 0; k < lp.recordCount; ++k) sizeSum += pageRecordSize(image, k);
  if (sizeSum > lp.byteCount) silentStop(atFrame(Why::AnimPageSizes, lpIndex));

  page_.descriptor = lp;
  page_.dataOffset = u16(LP_HEADER_BYTES + 2 * lp.recordCount);
  for (std::uint16_t k = 0; k < lp.recordCount; ++k) page_.recordSizes[k] = pageRecordSize(image, k);
  page_.lpIndex = lpIndex;
}

}  // namespace vx
