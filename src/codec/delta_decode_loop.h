// The delta decoder's loop (internal to the codec room), built by its portable form
// (delta_decoder.cpp) and its SSE2 form (delta_decoder_sse2.cpp), which differ only in how they
// move the 16-byte chunks of dumps and runs (the operations, delta_ops.h) longer than 16 pixels:
// Chunks::copy(to, from, count) and Chunks::fill(to, value, count), each for a count above 16,
// nothing outside [0, count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/delta_ops.h"
#include "codec/small_copy.h"
#include "core/bytes.h"
#include "core/frame.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx::codec {

// The roomy loop runs while this many stream bytes are left: a short skip and the short operation
// behind it with all its data (at most 1 + 1 + 127 bytes), or a long operation's 4 fixed bytes, lie
// within the stream, so only the pixel position and a long dump's data need a test.
constexpr std::size_t ROOMY_STREAM = 1 + 1 + MAX_SHORT_DUMP;

// The operations as delta_ops.h draws them. Every read is checked against the stream's end: a
// stream that runs out before its end mark (an operation that swallows the end mark as data, or
// simply a truncated one) is a body without a proper end mark, LPA. The position test comes after
// the operation's fixed bytes and before its data, so nothing is written outside the frame.
template <class Chunks>
std::uint16_t decodeDeltaStreamWith(std::span<const std::uint8_t> stream, std::uint8_t* pixels) {
  const std::uint8_t* const in = stream.data();
  const std::size_t size = stream.size();
  std::size_t at = 0;  // the next stream byte
  std::size_t p = 0;

  // The roomy part of the stream: one test of the stream's end a loop, dumps and runs of up to 16
  // pixels by the overlapping word copies, longer ones by 16-byte chunks.
  while (size - at >= ROOMY_STREAM) {
    std::uint8_t op = in[at];
    if (op > OP_LONG) {
      const std::size_t count = op - std::size_t{OP_LONG};
      if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
      p += count;
      op = in[++at];
      if (op >= OP_LONG) continue;  // most skips are followed by a dump or a run: take it now
    }
    if (op != OP_LONG) {
      if (op == OP_SHORT_RUN) {
        const std::size_t count = in[at + 1];
        const std::uint8_t value = in[at + 2];
        at += 3;
        if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
        if (count <= 16)
          fillExact(pixels + p, value, count);
        else
          Chunks::fill(pixels + p, value, count);
        p += count;
      } else {
        const std::size_t count = op;
        if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
        if (count <= 16)
          copyExact(pixels + p, in + at + 1, count);
        else
          Chunks::copy(pixels + p, in + at + 1, count);
        at += 1 + count;
        p += count;
      }
      continue;
    }
    const std::uint16_t w = static_cast<std::uint16_t>(in[at + 1] | (in[at + 2] << 8));
    at += 3;
    if (w == 0) return u16(p);
    std::size_t count;
    if (w < LONG_DUMP_BASE) {
      count = w;
      if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
    } else if (w < LONG_RUN_BASE) {
      count = w - std::size_t{LONG_DUMP_BASE};
      if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
      if (!fits(at, count, size)) programBug(code::LPA);
      copyExact(pixels + p, in + at, count);
      at += count;
    } else {
      count = w - std::size_t{LONG_RUN_BASE};
      const std::uint8_t value = in[at++];
      if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
      fillExact(pixels + p, value, count);
    }
    p += count;
  }

  // The last bytes of the stream: every read tested on its own, by the checked reader.
  for (;;) {
    DeltaOp op;
    const DeltaRead read = readDeltaOp(in, size, at, op);
    if (read == DeltaRead::Truncated) programBug(code::LPA);
    if (read == DeltaRead::End) return u16(p);
    if (!fits(p, op.count, FRAME_BYTES)) programBug(code::LPC);
    switch (op.kind) {
      case DeltaOpKind::Skip: break;
      case DeltaOpKind::Dump:
        if (!fits(at, op.count, size)) programBug(code::LPA);
        copyExact(pixels + p, in + at, op.count);
        at += op.count;
        break;
      case DeltaOpKind::Run: fillExact(pixels + p, op.value, op.count); break;
    }
    p += op.count;
  }
}

std::uint16_t decodeDeltaStreamPortable(std::span<const std::uint8_t> stream, std::uint8_t* pixels);
std::uint16_t decodeDeltaStreamSse2(std::span<const std::uint8_t> stream, std::uint8_t* pixels);

}  // namespace vx::codec
