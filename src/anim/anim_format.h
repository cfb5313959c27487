// The anim file: its fixed front (the first FRONT_BYTES bytes: the two headers, the palette and
// the LpTable), its pages and its frame records. A page is an LP in names (LpTable, LpDescriptor,
// LP_..., NO_LP): a group of records stored together, at most 64960 bytes, at its own place in the
// file.
//
//   offset 0        AnimHeader  128 bytes (fields below)
//   offset 128      AuxHeader   128 bytes, kept as read, never examined
//   offset 256      Palette     256 x (blue, green, red, 0)
//   offset 1280     LpTable     256 x LpDescriptor (baseRecord, recordCount, byteCount: u16 each)
//   offset 2816 + i x 65536     page image i (the page as stored), at most 64960 bytes:
//       page header (LP_HEADER_BYTES): u16 baseRecord, u16 recordCount, u16 byteCount, u16 0,
//       size table: recordCount x u16 record sizes, then the records back to back.
//
// baseRecord is the number of the page's first record (records are numbered across the whole
// anim from 0), recordCount how many records the page holds, byteCount the bytes of those records.
//
// A record is empty (size 0), or its record header ('B' and flags, RECORD_HEADER_BYTES), then only
// when flags is not 0 a u16 length L and L bytes of extra data padded to even, then the body (the
// record body: empty, raw or delta, codec/delta_decoder.h). When the header's loop record flag is
// set, the last record is the loop record: the change from the last frame back to the first, so
// that the frames can play round. All integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame.h"

namespace vx {

inline constexpr std::uint16_t ANIM_HEADER_BYTES = 128;
inline constexpr std::uint16_t AUX_HEADER_BYTES = 128;
inline constexpr std::uint16_t AUX_HEADER_OFFSET = 128;
inline constexpr std::uint16_t PALETTE_OFFSET = 256;
inline constexpr std::uint16_t LP_TABLE_OFFSET = 1280;
inline constexpr std::uint16_t LP_DESCRIPTOR_BYTES = 6;
inline constexpr std::uint16_t MAX_LPS = 256;
inline constexpr std::uint16_t LP_TABLE_BYTES = MAX_LPS * LP_DESCRIPTOR_BYTES;
inline constexpr std::uint32_t LP_AREA_OFFSET = 2816;
inline constexpr std::uint32_t LP_STRIDE_BYTES = 65536;
inline constexpr std::uint16_t FRONT_BYTES = 2816;

inline constexpr std::uint16_t MAX_RECORDS_PER_LP = 256;
inline constexpr std::uint16_t NO_LP = 65535;
inline constexpr std::uint16_t LP_HEADER_BYTES = 8;
inline constexpr std::uint8_t RECORD_TAG = 0x42;
inline constexpr std::uint16_t RECORD_HEADER_BYTES = 2;
inline constexpr std::uint16_t DEFAULT_FPS = 70;
inline constexpr std::uint16_t NEW_ANIM_FPS = 10;

// A record alone in its page starts at offset 10 (page header and one size entry) and must end
// by LP_BUFFER_BYTES; take away its 2-byte header and this is the largest body it can have.
inline constexpr std::uint16_t LONE_RECORD_OFFSET = LP_HEADER_BYTES + 2;
inline constexpr std::uint16_t MAX_LONE_BODY = LP_BUFFER_BYTES - LONE_RECORD_OFFSET - RECORD_HEADER_BYTES;
static_assert(MAX_LONE_BODY == 64948);

static_assert(FRONT_BYTES == LP_TABLE_OFFSET + LP_TABLE_BYTES);
static_assert(LP_AREA_OFFSET == FRONT_BYTES);

// Field offsets inside the AnimHeader.
namespace anim_header {
inline constexpr std::size_t FILE_MAGIC = 0;               // "LPF "
inline constexpr std::size_t PAGE_TABLE_SIZE = 4;          // u16, 256
inline constexpr std::size_t PAGES_IN_USE = 6;             // u16
inline constexpr std::size_t RECORD_TOTAL = 8;             // u32
inline constexpr std::size_t RECORDS_PER_PAGE_LIMIT = 12;  // u16
inline constexpr std::size_t PAGE_TABLE_OFFSET = 14;       // u16, 1280
inline constexpr std::size_t CONTENT_TAG = 16;             // "ANIM"
inline constexpr std::size_t ANIM_WIDTH = 20;              // u16, 320
inline constexpr std::size_t ANIM_HEIGHT = 22;             // u16, 200
inline constexpr std::size_t LOOP_RECORD_FLAG = 26;        // signed 8 bits
inline constexpr std::size_t LOOP_RECORD_MARK = 27;        // 8 bits, written, never read
inline constexpr std::size_t FORMAT_BYTE_28 = 28;          // 0
inline constexpr std::size_t FORMAT_BYTE_29 = 29;          // 0 or 1
inline constexpr std::size_t FORMAT_BYTE_30 = 30;          // 0
inline constexpr std::size_t FORMAT_BYTE_31 = 31;          // 1
inline constexpr std::size_t FRAME_TOTAL = 64;             // u32, the loop record counted
inline constexpr std::size_t FRAMES_PER_SECOND = 68;       // u16

inline constexpr std::uint8_t FILE_MAGIC_BYTES[4] = {0x4C, 0x50, 0x46, 0x20};
inline constexpr std::uint8_t CONTENT_TAG_BYTES[4] = {0x41, 0x4E, 0x49, 0x4D};
}  // namespace anim_header

// Field offsets inside one LpDescriptor, in the LpTable and at the start of a page image.
namespace lp_descriptor {
inline constexpr std::size_t BASE_RECORD = 0;
inline constexpr std::size_t RECORD_COUNT = 2;
inline constexpr std::size_t BYTE_COUNT = 4;
inline constexpr std::size_t UNUSED = 6;  // u16 0, in a page image only
}  // namespace lp_descriptor

// Offsets inside one frame record.
namespace frame_record {
inline constexpr std::size_t TAG = 0;
inline constexpr std::size_t FLAGS = 1;
inline constexpr std::size_t EXTRA_LENGTH = 2;  // only when flags is not 0
inline constexpr std::size_t EXTRA_DATA = 4;
}  // namespace frame_record

struct LpDescriptor {
  std::uint16_t baseRecord = 0, recordCount = 0, byteCount = 0;
  friend bool operator==(const LpDescriptor&, const LpDescriptor&) = default;
};

// Size of a whole page image; taken in 32 bits so that no count from a file can wrap it.
constexpr std::uint32_t pageImageBytes(const LpDescriptor& lp) {
  return std::uint32_t{LP_HEADER_BYTES} + 2u * lp.recordCount + lp.byteCount;
}

}  // namespace vx
