/*
 * Builds animation files in memory from an AnimSpec and writes them to disk, consistent by default
 * and inconsistent wherever the spec asks for it. The record makers frame pixel or operation
 * bytes, placePage packs records into a page image, and buildAnim sets the pages behind a front
 * part of header, palette and page table. Optional counts replace only the number stored, not the
 * data it describes, so a header can disagree with its contents. Later steps in buildAnim
 * overwrite earlier ones, so their order matters.
 */
#include "support/anim_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "anim/page_layout.h"
#include "core/bytes.h"

namespace vx::test {

namespace {

// Low byte first, whatever the host's byte order: 0x0102 becomes 02 01.
void appendU16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::uint16_t recordSize(const Record& record) { return u16(record.bytes.size()); }

// A page ready for the file. The descriptor is kept beside the image because it is stored twice:
// at the head of the page and in the table of the front part.
struct PlacedPage {
  std::uint16_t lpIndex;
  LpDescriptor descriptor;
  std::vector<std::uint8_t> image;
};

// The image is four 16-bit words (base record, record count, byte count, 0), one 16-bit size per
// record, then the record bytes. Records of 4 and 6 bytes give 8 + 4 + 10 = 22 bytes with a
// byteCount of 10, which leaves out the words and the sizes.
PlacedPage placePage(const PageSpec& page, std::uint16_t defaultBase) {
  std::uint32_t recordBytes = 0;
  for (const Record& record : page.records) recordBytes += static_cast<std::uint32_t>(record.bytes.size());
  PlacedPage placed{page.lpIndex,
                    {page.baseRecord.value_or(defaultBase), page.recordCount.value_or(u16(page.records.size())),
                     page.byteCount.value_or(u16(recordBytes))},
                    {}};
  std::vector<std::uint8_t>& image = placed.image;
  appendU16(image, placed.descriptor.baseRecord);
  appendU16(image, placed.descriptor.recordCount);
  appendU16(image, placed.descriptor.byteCount);
  appendU16(image, 0);
  // A given list replaces the whole size table, its length included, so one longer or shorter than
  // the records also shifts where their bytes begin.
  if (!page.sizes.empty()) {
    for (std::uint16_t size : page.sizes) appendU16(image, size);
  } else {
    for (const Record& record : page.records) appendU16(image, recordSize(record));
  }
  for (const Record& record : page.records) image.insert(image.end(), record.bytes.begin(), record.bytes.end());
  return placed;
}

}  // namespace

Record emptyRecord() { return {}; }

Record rawRecord(std::uint8_t colour) {
  std::vector<std::uint8_t> pixels(FRAME_BYTES, colour);
  return rawRecord(pixels);
}

Record rawRecord(std::span<const std::uint8_t> pixels) {
  Record record{{RECORD_TAG, 0, 0, 0}};
  record.bytes.insert(record.bytes.end(), pixels.begin(), pixels.end());
  return record;
}

// The closing 80 00 00 is added here, so callers pass operations without it; an empty list gives a
// 7-byte record.
Record deltaRecord(std::vector<std::uint8_t> operations) {
  Record record{{RECORD_TAG, 0, 1, 0}};
  record.bytes.insert(record.bytes.end(), operations.begin(), operations.end());
  record.bytes.insert(record.bytes.end(), {0x80, 0x00, 0x00});
  return record;
}

// Extra bytes are stored only with non-zero flags, after their 16-bit length. The length leaves
// out the padding: 3 extra bytes become 03 00, the bytes and one 0, so the body starts at an even
// offset.
Record bodyRecord(std::vector<std::uint8_t> body, std::uint8_t flags, std::vector<std::uint8_t> extra) {
  Record record{{RECORD_TAG, flags}};
  if (flags != 0) {
    appendU16(record.bytes, u16(extra.size()));
    record.bytes.insert(record.bytes.end(), extra.begin(), extra.end());
    if (extra.size() % 2 != 0) record.bytes.push_back(0);
  }
  record.bytes.insert(record.bytes.end(), body.begin(), body.end());
  return record;
}

Record bytesRecord(std::vector<std::uint8_t> bytes) { return Record{std::move(bytes)}; }

AnimSpec animOf(std::vector<Record> records) {
  AnimSpec layout;
  layout.pages.emplace_back(0, std::move(records));
  return layout;
}

std::vector<std::uint8_t> buildAnim(const AnimSpec& layout) {
  std::vector<PlacedPage> placed;
  std::uint32_t records = 0;
  std::uint16_t pagesInUse = 0;
  std::size_t end = FRONT_BYTES;
  for (const PageSpec& page : layout.pages) {
    // The default base is the number of records in the pages listed before this one. It follows
    // list order, not lpIndex, and counts the real records even where recordCount is overridden.
    placed.push_back(placePage(page, u16(records)));
    records += static_cast<std::uint32_t>(page.records.size());
    // Highest index plus one, gaps included: pages 0 and 3 give 4.
    pagesInUse = std::max<std::uint16_t>(pagesInUse, u16(page.lpIndex + 1));
    end = std::max<std::size_t>(end, pageFileOffset(page.lpIndex) + placed.back().image.size());
  }

  std::vector<std::uint8_t> front(FRONT_BYTES, 0);
  {
    using namespace anim_header;
    std::copy(layout.fileMagic.begin(), layout.fileMagic.end(), front.begin() + FILE_MAGIC);
    writeU16(front, PAGE_TABLE_SIZE, layout.pageTableSize);
    writeU16(front, PAGES_IN_USE, layout.pagesInUse.value_or(pagesInUse));
    // An overridden total also becomes the default for FRAME_TOTAL below.
    const std::uint32_t recordTotal = layout.recordTotal.value_or(records);
    writeU32(front, RECORD_TOTAL, recordTotal);
    writeU16(front, RECORDS_PER_PAGE_LIMIT, layout.recordsPerPageLimit);
    writeU16(front, PAGE_TABLE_OFFSET, layout.pageTableOffset);
    std::copy(layout.contentTag.begin(), layout.contentTag.end(), front.begin() + CONTENT_TAG);
    writeU16(front, ANIM_WIDTH, layout.animWidth);
    writeU16(front, ANIM_HEIGHT, layout.animHeight);
    front[LOOP_RECORD_FLAG] = layout.loopRecordFlag;
    front[LOOP_RECORD_MARK] = layout.loopRecordMark;
    std::copy(layout.formatBytes.begin(), layout.formatBytes.end(), front.begin() + FORMAT_BYTE_28);
    writeU32(front, FRAME_TOTAL, layout.frameTotal.value_or(recordTotal));
    writeU16(front, FRAMES_PER_SECOND, layout.framesPerSecond);
  }
  std::copy(layout.auxHeader.begin(), layout.auxHeader.end(), front.begin() + AUX_HEADER_OFFSET);
  std::copy(layout.palette.begin(), layout.palette.end(), front.begin() + PALETTE_OFFSET);
  auto setEntry = [&front](std::uint16_t lpIndex, const LpDescriptor& lp) {
    writeDescriptor(front, LP_TABLE_OFFSET + std::size_t{lpIndex} * LP_DESCRIPTOR_BYTES, lp);
  };
  for (const PlacedPage& page : placed) setEntry(page.lpIndex, page.descriptor);
  // Comes after the pages' own entries, so an explicit entry wins over the one derived from a
  // page.
  for (const auto& [lpIndex, lp] : layout.tableEntries) {
    if (lpIndex >= MAX_LPS) throw std::invalid_argument("anim builder: table entry beyond page 255");
    setEntry(lpIndex, lp);
  }

  // Everything is placed in full and then cut to the file size, so a truncated file is simply
  // the good one with its end missing.
  std::vector<std::uint8_t> file(end, layout.gapFill);
  std::copy(front.begin(), front.end(), file.begin());
  for (const PlacedPage& page : placed)
    std::copy(page.image.begin(), page.image.end(), file.begin() + pageFileOffset(page.lpIndex));
  file.resize(layout.fileSize.value_or(end), layout.gapFill);
  // Pokes come last and so override any computed byte; their offsets are checked against the final
  // size, after the cut.
  for (const auto& [offset, value] : layout.pokes) {
    if (offset >= file.size()) throw std::invalid_argument("anim builder: poke beyond the end of the file");
    file[offset] = value;
  }
  return file;
}

void writeAnimFile(const std::filesystem::path& path, const AnimSpec& layout) {
  const std::vector<std::uint8_t> bytes = buildAnim(layout);
  constexpr std::size_t BLOCK = 4096;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t at = 0; at < bytes.size(); at += BLOCK) {
      const std::size_t count = std::min(BLOCK, bytes.size() - at);
      const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
      // Blocks of zeros are not written. The file was truncated on opening, so the gap a later
      // seek leaves reads as zeros.
      if (std::all_of(first, first + static_cast<std::ptrdiff_t>(count), [](std::uint8_t b) { return b == 0; }))
        continue;
      out.seekp(static_cast<std::streamoff>(at));
      out.write(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::streamsize>(count));
    }
    if (!out) throw std::runtime_error("anim builder: cannot write " + path.string());
  }
  // Skipped blocks at the end add no length: 10000 bytes whose last 1808 are zero would stop at
  // 8192 or earlier. The stream's scope has ended by now, so its buffered bytes are out before the
  // size is set.
  std::filesystem::resize_file(path, bytes.size());
}

}  // namespace vx::test
