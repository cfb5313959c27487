#include "codec/delta_decoder.h"

#include <cstddef>
#include <cstring>

#include "codec/small_copy.h"
#include "core/bytes.h"
#include "core/frame.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx {

void applyRecordBody(std::span<const std::uint8_t> body, std::uint8_t* pixels) {
  if (body.empty()) return;
  if (body.size() == 1) programBug(code::LP8);
  const std::uint16_t kind = readU16(body, 0);
  const std::span<const std::uint8_t> rest = body.subspan(2);
  switch (kind) {
    case BODY_RAW:
      if (rest.size() != FRAME_BYTES) programBug(code::LP9);
      std::memcpy(pixels, rest.data(), FRAME_BYTES);
      return;
    case BODY_DELTA:
      if (rest.empty()) return;
      if (rest.size() < 3 || rest[rest.size() - 3] != 0x80 || rest[rest.size() - 2] != 0x00 ||
          rest[rest.size() - 1] != 0x00) {
        programBug(code::LPA);
      }
      // decodeDeltaStream stops with LPC itself, before it would touch a pixel past the frame.
      decodeDeltaStream(rest, pixels);
      return;
    default:
      silentStop();
  }
}

// Delta stream operations (p is the pixel position, counts are in pixels):
//
//   00 n v              short run:  n copies of v            (n 0..255)
//   01..7F  + n bytes   short dump: n = the op byte          (1..127)
//   81..FF              short skip: op - 0x80                (1..127)
//   80 00 00            end mark
//   80 w(0001..7FFF)    long skip:  w                        (1..32767)
//   80 w(8000..BFFF)    long dump:  w - 0x8000, then that many bytes (0..16383)
//   80 w(C000..FFFF) v  long run:   w - 0xC000 copies of v   (0..16383)
//
// w is little-endian. Data and value bytes are never op bytes. Every read is checked against the
// stream's end: a stream that runs out before its end mark (an operation that swallows the end
// mark as data, or simply a truncated one) is a body without a proper end mark, LPA. The position
// test comes after the operation's fixed bytes and before its data, so nothing is written outside
// the frame.
std::uint16_t decodeDeltaStream(std::span<const std::uint8_t> stream, std::uint8_t* pixels) {
  const std::uint8_t* in = stream.data();
  std::size_t left = stream.size();
  std::size_t p = 0;
  auto need = [&left](std::size_t bytes) {
    if (left < bytes) programBug(code::LPA);
    left -= bytes;
  };

  enum class Op { Skip, Dump, Run };
  for (;;) {
    need(1);
    const std::uint8_t op = *in++;
    Op kind;
    std::size_t count;
    std::uint8_t value = 0;
    if (op == 0x00) {
      need(2);
      kind = Op::Run;
      count = in[0];
      value = in[1];
      in += 2;
    } else if (op < 0x80) {
      kind = Op::Dump;
      count = op;
    } else if (op > 0x80) {
      kind = Op::Skip;
      count = op - 0x80u;
    } else {
      need(2);
      const std::uint16_t w = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
      in += 2;
      if (w == 0) return u16(p);
      if (w < 0x8000) {
        kind = Op::Skip;
        count = w;
      } else if (w < 0xC000) {
        kind = Op::Dump;
        count = w - 0x8000u;
      } else {
        need(1);
        kind = Op::Run;
        count = w - 0xC000u;
        value = *in++;
      }
    }

    if (count > FRAME_BYTES - p) programBug(code::LPC);
    switch (kind) {
      case Op::Skip:
        break;
      case Op::Dump:
        need(count);
        codec::copyExact(pixels + p, in, count);
        in += count;
        break;
      case Op::Run:
        codec::fillExact(pixels + p, value, count);
        break;
    }
    p += count;
  }
}

}  // namespace vx
