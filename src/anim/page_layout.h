// The page layout that reading and writing an anim share: descriptors in the LpTable and at the
// start of a page image (both drawn in anim_format.h), the record size table behind them, and the
// anim header's fixed fields.
//
// A page (an LP) is numbered by its lpIndex, 0..255, and that number is also its place in the
// file (pageFileOffset). Nothing else names pages: "slot" in allocatePageSlot is that place.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "anim/anim_format.h"
#include "core/bytes.h"
#include "core/failure.h"
#include "core/frame.h"

namespace vx {

// Byte offset in the file of page lpIndex; page 255 starts at 16714496.
constexpr std::uint32_t pageFileOffset(std::uint16_t lpIndex) { return LP_AREA_OFFSET + lpIndex * LP_STRIDE_BYTES; }

// A descriptor (baseRecord, recordCount, byteCount) at byte `at`; the bytes must hold it.
[[nodiscard]] LpDescriptor readDescriptor(std::span<const std::uint8_t> bytes, std::size_t at);
void writeDescriptor(std::span<std::uint8_t> bytes, std::size_t at, const LpDescriptor& lp);

// The front of a page image: the descriptor, a u16 0, then one u16 size per record. `page`
// must hold LP_HEADER_BYTES + 2 x sizes.size() bytes; returns the number written.
std::size_t writePageFront(std::span<std::uint8_t> page, const LpDescriptor& lp, std::span<const std::uint16_t> sizes);
// The record size of entry k of a page image's size table; the image must hold it.
[[nodiscard]] inline std::uint16_t pageRecordSize(std::span<const std::uint8_t> page, std::size_t k) {
  return readU16(page, LP_HEADER_BYTES + 2 * k);
}

// The 256 descriptors of the LpTable, as the file holds them.
class LpTable {
 public:
  // A page number of 256 or more has no entry: an empty descriptor.
  [[nodiscard]] LpDescriptor entry(std::uint16_t lpIndex) const {
    return lpIndex < MAX_LPS ? readDescriptor(bytes_, std::size_t{lpIndex} * LP_DESCRIPTOR_BYTES) : LpDescriptor{};
  }
  void setEntry(std::uint16_t lpIndex, const LpDescriptor& lp) {
    writeDescriptor(bytes_, std::size_t{lpIndex} * LP_DESCRIPTOR_BYTES, lp);
  }
  // Entries from lpCount on become zero.
  void clearFrom(std::uint16_t lpCount);
  void clear() { bytes_.fill(0); }
  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<std::uint8_t, LP_TABLE_BYTES> bytes_{};
};

using AnimHeader = std::array<std::uint8_t, ANIM_HEADER_BYTES>;
using AuxHeader = std::array<std::uint8_t, AUX_HEADER_BYTES>;

// The 2816-byte front of an anim in memory, and the counts derived from it.
struct AnimFront {
  AnimHeader header{};
  AuxHeader auxHeader{};
  Palette palette{};
  LpTable lpTable;
  std::uint16_t lpCount = 0;
  std::uint16_t totalRecords = 0;
  std::uint16_t frameCount = 0;  // the loop record not counted
};

// The page in LpBuffer (the block of LP_BUFFER_BYTES, core/frame.h), called CurrentLp: its number
// (NO_LP before there is one), its descriptor, the offset in LpBuffer of its first record, and the
// sizes of its records.
struct PageInMemory {
  std::uint16_t lpIndex = NO_LP;
  LpDescriptor descriptor;
  std::uint16_t dataOffset = 0;
  std::array<std::uint16_t, MAX_RECORDS_PER_LP> recordSizes{};
};

// Where one record of the page in memory lies in LpBuffer: its number, its offset and size, and
// those of its header and body. The reader's located record, the writer's last one.
struct RecordPlace {
  std::uint16_t recordIndex = 0, recordOffset = 0, recordSize = 0, headerSize = 0, bodyOffset = 0, bodySize = 0;
};

// Which of the fixed fields of a header read from a file is not that of an anim this program
// reads, in the order they are checked; no failure when all are.
[[nodiscard]] Failure headerProblem(const AnimHeader& header);
// True when the fixed fields of a header read from a file are those of an anim this program reads.
[[nodiscard]] inline bool headerValid(const AnimHeader& header) { return !headerProblem(header); }
// The header of a new anim: every fixed field set, one frame, NEW_ANIM_FPS frames a second.
[[nodiscard]] AnimHeader newAnimHeader();
// loopRecordFlag, a signed 8-bit field.
[[nodiscard]] inline std::int8_t loopRecordFlag(const AnimHeader& header) {
  return static_cast<std::int8_t>(header[anim_header::LOOP_RECORD_FLAG]);
}
// Stores the rate, 0 taken as DEFAULT_FPS; returns what was stored.
std::uint16_t setFramesPerSecond(AnimHeader& header, std::uint16_t fps);

}  // namespace vx
