// The operations of a delta stream (the body of a delta record behind its kind word,
// delta_decoder.h): their table, their limits, and the one checked reader of an operation that the
// decoder and the rows walk (delta_rows.cpp) take them with. The scan's writer of them is in
// delta_scan.cpp, the reference scan's own in delta_encoder_reference.cpp. Internal to the codec
// room.
//
// p is the pixel position the stream has reached, counts are in pixels:
//
//   00 n v              short run:  n copies of v            (n 0..255)
//   01..7F  + n bytes   short dump: n = the op byte          (1..127)
//   81..FF              short skip: op - 0x80                (1..127)
//   80 00 00            end mark
//   80 w(0001..7FFF)    long skip:  w                        (1..32767)
//   80 w(8000..BFFF)    long dump:  w - 0x8000, then that many bytes (0..16383)
//   80 w(C000..FFFF) v  long run:   w - 0xC000 copies of v   (0..16383)
//
// w is little-endian. Data and value bytes are never op bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace vx::codec {

inline constexpr std::uint8_t OP_SHORT_RUN = 0x00;
inline constexpr std::uint8_t OP_LONG = 0x80;  // a long operation's first byte, and a skip's base
inline constexpr std::uint16_t LONG_DUMP_BASE = 0x8000;
inline constexpr std::uint16_t LONG_RUN_BASE = 0xC000;
inline constexpr std::uint32_t MAX_SHORT_DUMP = 127;
inline constexpr std::uint32_t MAX_SHORT_RUN = 255;
inline constexpr std::uint32_t MAX_SHORT_SKIP = 127;
// The longest long dump or run, and so the longest literal (the bytes the scan writes as one dump,
// delta_scan.cpp) or run of the scan.
inline constexpr std::uint32_t MAX_SPAN = 16383;
inline constexpr std::uint32_t MAX_LONG_SKIP = 32767;  // longest single skip operation

enum class DeltaOpKind { Skip, Dump, Run };

struct DeltaOp {
  DeltaOpKind kind = DeltaOpKind::Skip;
  std::size_t count = 0;
  std::uint8_t value = 0;  // a run's
};

enum class DeltaRead { Op, End, Truncated };

// Reads the fixed bytes of the operation at `at` (its op byte, a long one's word, a run's value),
// each checked against the stream's `size`, and moves `at` past them (to a dump's data, which the
// caller checks against its count). End at the end mark; Truncated where the stream ends within
// the fixed bytes.
inline DeltaRead readDeltaOp(const std::uint8_t* in, std::size_t size, std::size_t& at, DeltaOp& op) {
  if (!fits(at, 1, size)) return DeltaRead::Truncated;
  const std::uint8_t code = in[at++];
  op.value = 0;
  if (code == OP_SHORT_RUN) {
    if (!fits(at, 2, size)) return DeltaRead::Truncated;
    op.kind = DeltaOpKind::Run;
    op.count = in[at];
    op.value = in[at + 1];
    at += 2;
  } else if (code < OP_LONG) {
    op.kind = DeltaOpKind::Dump;
    op.count = code;
  } else if (code > OP_LONG) {
    op.kind = DeltaOpKind::Skip;
    op.count = code - std::size_t{OP_LONG};
  } else {
    if (!fits(at, 2, size)) return DeltaRead::Truncated;
    const auto w = static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
    at += 2;
    if (w == 0) return DeltaRead::End;
    if (w < LONG_DUMP_BASE) {
      op.kind = DeltaOpKind::Skip;
      op.count = w;
    } else if (w < LONG_RUN_BASE) {
      op.kind = DeltaOpKind::Dump;
      op.count = w - std::size_t{LONG_DUMP_BASE};
    } else {
      if (!fits(at, 1, size)) return DeltaRead::Truncated;
      op.kind = DeltaOpKind::Run;
      op.count = w - std::size_t{LONG_RUN_BASE};
      op.value = in[at++];
    }
  }
  return DeltaRead::Op;
}

}  // namespace vx::codec
