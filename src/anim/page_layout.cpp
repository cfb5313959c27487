/*
 * Translates between the raw bytes of an anim and the values the program works with: page
 * descriptors, record size tables and the fixed header fields. One pair of descriptor routines
 * serves both the LpTable and page images, which differ only in the byte position passed in.
 * headerProblem and newAnimHeader keep two sides of one rule: a header built by the second has to
 * pass the first, so a changed fixed field must be changed in both.
 */
#include "anim/page_layout.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/bytes.h"

namespace vx {

LpDescriptor readDescriptor(std::span<const std::uint8_t> bytes, std::size_t at) {
  return {readU16(bytes, at + lp_descriptor::BASE_RECORD), readU16(bytes, at + lp_descriptor::RECORD_COUNT),
          readU16(bytes, at + lp_descriptor::BYTE_COUNT)};
}

void writeDescriptor(std::span<std::uint8_t> bytes, std::size_t at, const LpDescriptor& lp) {
  writeU16(bytes, at + lp_descriptor::BASE_RECORD, lp.baseRecord);
  writeU16(bytes, at + lp_descriptor::RECORD_COUNT, lp.recordCount);
  writeU16(bytes, at + lp_descriptor::BYTE_COUNT, lp.byteCount);
}

std::size_t writePageFront(std::span<std::uint8_t> page, const LpDescriptor& lp, std::span<const std::uint16_t> sizes) {
  writeDescriptor(page, 0, lp);
  writeU16(page, lp_descriptor::UNUSED, 0);
  // The count comes from sizes, not from lp.recordCount, so the caller must keep the two equal.
  // With three sizes the front takes 8 + 2 x 3 = 14 bytes, and the first record belongs at offset
  // 14.
  for (std::size_t k = 0; k < sizes.size(); ++k) writeU16(page, LP_HEADER_BYTES + 2 * k, sizes[k]);
  return LP_HEADER_BYTES + 2 * sizes.size();
}

void LpTable::clearFrom(std::uint16_t lpCount) {
  // The clamp turns an lpCount above 256 into an empty range instead of a start past the array's
  // end.
  std::fill(bytes_.begin() + std::min<std::size_t>(lpCount, MAX_LPS) * LP_DESCRIPTOR_BYTES, bytes_.end(),
            std::uint8_t{0});
}

Failure headerProblem(const AnimHeader& header) {
  using namespace anim_header;
  if (!std::equal(std::begin(FILE_MAGIC_BYTES), std::end(FILE_MAGIC_BYTES), header.begin() + FILE_MAGIC)) {
    Failure failure;
    failure.detail = recogniseFormat(header.data(), header.size());
    failure.why = failure.detail.empty() ? Why::AnimNotAnim : Why::AnimOtherFormat;
    return failure;
  }
  if (!std::equal(std::begin(CONTENT_TAG_BYTES), std::end(CONTENT_TAG_BYTES), header.begin() + CONTENT_TAG)) {
    Failure failure = failureOf(Why::AnimContentTag);
    // The tag as text, with what is not a printable character shown as '?'.
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint8_t c = header[CONTENT_TAG + i];
      failure.detail += c >= 0x20 && c < 0x7F && c != '"' ? static_cast<char>(c) : '?';
    }
    return failure;
  }
  if (readU16(header, PAGE_TABLE_SIZE) != MAX_LPS)
    return failureOf(Why::AnimPageTableSize, readU16(header, PAGE_TABLE_SIZE));
  // The field has 32 bits but AnimFront counts records in 16, where 65536 would wrap to 0.
  if (readU32(header, RECORD_TOTAL) > 0xFFFF) return failureOf(Why::AnimRecordTotal, readU32(header, RECORD_TOTAL));
  if (readU16(header, RECORDS_PER_PAGE_LIMIT) > MAX_RECORDS_PER_LP)
    return failureOf(Why::AnimRecordsPerPage, readU16(header, RECORDS_PER_PAGE_LIMIT));
  if (readU16(header, PAGE_TABLE_OFFSET) != LP_TABLE_OFFSET)
    return failureOf(Why::AnimPageTableOffset, readU16(header, PAGE_TABLE_OFFSET));
  if (readU16(header, ANIM_WIDTH) != FRAME_WIDTH || readU16(header, ANIM_HEIGHT) != FRAME_HEIGHT)
    return failureOf(Why::AnimSize, readU16(header, ANIM_WIDTH), readU16(header, ANIM_HEIGHT));
  // FORMAT_BYTE_29 may be 0 or 1; the other three must match exactly.
  if (!(header[FORMAT_BYTE_29] <= 1 && header[FORMAT_BYTE_31] == 1 && header[FORMAT_BYTE_30] == 0 &&
        header[FORMAT_BYTE_28] == 0)) {
    Failure failure = failureOf(Why::AnimFormatBytes);
    for (std::size_t at = FORMAT_BYTE_28; at <= FORMAT_BYTE_31; ++at)
      failure.detail += (at == FORMAT_BYTE_28 ? "" : ", ") + std::to_string(header[at]);
    return failure;
  }
  // A default Failure counts as no failure, which headerValid relies on.
  return {};
}

AnimHeader newAnimHeader() {
  using namespace anim_header;
  // Fields not set below stay zero, among them RECORD_TOTAL, FORMAT_BYTE_28 and FORMAT_BYTE_30,
  // and headerProblem accepts them so.
  AnimHeader header{};
  setFramesPerSecond(header, NEW_ANIM_FPS);
  std::memcpy(header.data() + FILE_MAGIC, FILE_MAGIC_BYTES, sizeof FILE_MAGIC_BYTES);
  std::memcpy(header.data() + CONTENT_TAG, CONTENT_TAG_BYTES, sizeof CONTENT_TAG_BYTES);
  writeU16(header, PAGE_TABLE_SIZE, MAX_LPS);
  writeU16(header, RECORDS_PER_PAGE_LIMIT, MAX_RECORDS_PER_LP);
  writeU16(header, PAGE_TABLE_OFFSET, LP_TABLE_OFFSET);
  writeU16(header, ANIM_WIDTH, FRAME_WIDTH);
  writeU16(header, ANIM_HEIGHT, FRAME_HEIGHT);
  header[FORMAT_BYTE_29] = 1;
  header[FORMAT_BYTE_31] = 1;
  writeU32(header, FRAME_TOTAL, 1);
  return header;
}

std::uint16_t setFramesPerSecond(AnimHeader& header, std::uint16_t fps) {
  const std::uint16_t stored = fps == 0 ? DEFAULT_FPS : fps;
  writeU16(header, anim_header::FRAMES_PER_SECOND, stored);
  return stored;
}

}  // namespace vx
