// Anim file bytes for tests, built from a layout in which every field can be set, to good
// values and to values that no good file has.
//
// By default the layout gives a consistent anim as a join would write it: header "LPF " /
// "ANIM", 256 table entries, 320 x 200, format bytes 0 1 0 1, 10 frames per second, pagesInUse
// = highest lpIndex + 1, recordTotal = frameTotal = the records of all pages, page bases
// following each other in the order the pages are listed. Anything may be overridden.
//
//   using namespace vx::test;
//   AnimSpec layout = animOf({rawRecord(7), deltaRecord({0x03, 0x0A, 0x0B, 0x0C}), emptyRecord()});
//   layout.markLoopRecord();                  // the last record is the loop record: 2 frames
//   platform.putFile("demo.ANM", buildAnim(layout));
//   writeAnimFile(dir / "demo.ANM", layout);  // or on disk, zero stretches left as holes
//
//   // Records 0..1 in page 1 and record 2 in page 0, the way moving records to a new page
//   // leaves them:
//   AnimSpec moved;
//   moved.pages = {PageSpec{1, {rawRecord(1), deltaRecord({})}}, PageSpec{0, {emptyRecord()}}};
//
//   // A broken file: wrong magic, and a table entry that claims more bytes than the page has.
//   layout.fileMagic = {'L', 'P', 'F', '!'};
//   layout.pages[0].byteCount = 60000;
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "anim/anim_format.h"
#include "core/frame.h"

namespace vx::test {

// One frame record, header included; no bytes at all is an empty record.
struct Record {
  std::vector<std::uint8_t> bytes;
};

Record emptyRecord();
// 'B', 0, kind 0 and 64000 pixels of one colour.
Record rawRecord(std::uint8_t colour);
// 'B', 0, kind 0 and the pixels as given (any number of them, so a wrong size can be had).
Record rawRecord(std::span<const std::uint8_t> pixels);
// 'B', 0, kind 1, the delta operations as given, then the end mark 80 00 00.
Record deltaRecord(std::vector<std::uint8_t> operations);
// 'B', flags, then when flags is not 0: u16 L = extra.size(), the extra bytes and one pad byte
// when L is odd; then the body as given.
Record bodyRecord(std::vector<std::uint8_t> body, std::uint8_t flags = 0, std::vector<std::uint8_t> extra = {});
// The record bytes exactly as given (a wrong tag, a header cut short, ...).
Record bytesRecord(std::vector<std::uint8_t> bytes);

struct PageSpec {
  PageSpec() = default;
  PageSpec(std::uint16_t lpIndexIn, std::vector<Record> recordsIn, std::optional<std::uint16_t> base = {})
      : lpIndex(lpIndexIn), records(std::move(recordsIn)), baseRecord(base) {}

  // The page's number, 0..255, and so its place in the file (pageFileOffset).
  std::uint16_t lpIndex = 0;
  std::vector<Record> records;
  // Default: the number of records in the pages listed before this one.
  std::optional<std::uint16_t> baseRecord;
  // What the LpTable entry and the page header claim; default: the records as they are.
  std::optional<std::uint16_t> recordCount;
  std::optional<std::uint16_t> byteCount;
  // The size table as written into the image; left empty: the sizes of the records.
  std::vector<std::uint16_t> sizes;
};

struct AnimSpec {
  std::array<std::uint8_t, 4> fileMagic = {'L', 'P', 'F', ' '};
  std::uint16_t pageTableSize = MAX_LPS;
  std::optional<std::uint16_t> pagesInUse;   // default: highest lpIndex + 1, 0 without pages
  std::optional<std::uint32_t> recordTotal;  // default: the records of all pages
  std::uint16_t recordsPerPageLimit = MAX_RECORDS_PER_LP;
  std::uint16_t pageTableOffset = LP_TABLE_OFFSET;
  std::array<std::uint8_t, 4> contentTag = {'A', 'N', 'I', 'M'};
  std::uint16_t animWidth = FRAME_WIDTH;
  std::uint16_t animHeight = FRAME_HEIGHT;
  std::uint8_t loopRecordFlag = 0;
  std::uint8_t loopRecordMark = 0;
  std::array<std::uint8_t, 4> formatBytes = {0, 1, 0, 1};  // header bytes 28 .. 31
  std::optional<std::uint32_t> frameTotal;                 // default: recordTotal
  std::uint16_t framesPerSecond = NEW_ANIM_FPS;
  std::array<std::uint8_t, AUX_HEADER_BYTES> auxHeader{};
  Palette palette{};

  std::vector<PageSpec> pages;
  // LpTable entries written as given, over the pages' own entries; any page, in use or not.
  std::map<std::uint16_t, LpDescriptor> tableEntries;
  // Fills the stretches between and behind page images that no image covers.
  std::uint8_t gapFill = 0;
  // Cuts the file to this many bytes (or extends it with gapFill).
  std::optional<std::size_t> fileSize;
  // Single bytes set last, at any file offset below the file's size.
  std::map<std::size_t, std::uint8_t> pokes;

  // The last record is the loop record, as a complete join leaves it.
  void markLoopRecord() { loopRecordFlag = 1, loopRecordMark = 1; }
};

// A consistent anim with all records in page 0.
AnimSpec animOf(std::vector<Record> records);

std::vector<std::uint8_t> buildAnim(const AnimSpec& layout);

// The built bytes written to a file, with zero blocks of 4 KiB left as holes (a sparse file).
void writeAnimFile(const std::filesystem::path& path, const AnimSpec& layout);

}  // namespace vx::test
