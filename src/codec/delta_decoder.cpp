#include "codec/delta_decoder.h"

#include <cstddef>
#include <cstring>

#include "codec/small_copy.h"
#include "core/bytes.h"
#include "core/frame.h"
#include "core/messages.h"
#include "core/stop.h"

#if defined(__SSE2__) && !defined(VX_PLAIN_KERNELS)
#include <emmintrin.h>
#endif

namespace vx {

namespace {

#if defined(__SSE2__) && !defined(VX_PLAIN_KERNELS)
// The roomy loop runs while this many stream bytes are left: a short skip and the short operation
// behind it with all its data (at most 1 + 1 + 127 bytes), or a long operation's 4 fixed bytes, lie
// within the stream, so only the pixel position and a long dump's data need a test.
constexpr std::size_t ROOMY_STREAM = 1 + 1 + 127;

inline __m128i load16(const std::uint8_t* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); }
inline void store16(std::uint8_t* to, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v); }

// More than 16 bytes: whole chunks, then one that ends at the last byte (overlapping the one
// before). Nothing outside [0, count) is written or read.
inline void copyChunks(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  for (std::size_t i = 0; i + 16 < count; i += 16) store16(to + i, load16(from + i));
  store16(to + count - 16, load16(from + count - 16));
}
inline void fillChunks(std::uint8_t* to, std::uint8_t value, std::size_t count) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  for (std::size_t i = 0; i + 16 < count; i += 16) store16(to + i, v);
  store16(to + count - 16, v);
}
#endif

}  // namespace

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
      silentStop(failureOf(Why::AnimBodyKind, kind));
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
  const std::uint8_t* const in = stream.data();
  const std::size_t size = stream.size();
  std::size_t at = 0;  // the next stream byte
  std::size_t p = 0;

#if defined(__SSE2__) && !defined(VX_PLAIN_KERNELS)
  // The roomy part of the stream: one test of the stream's end a loop, dumps and runs of up to 16
  // pixels by the overlapping word copies, longer ones by 16-byte chunks.
  while (size - at >= ROOMY_STREAM) {
    std::uint8_t op = in[at];
    if (op > 0x80) {
      const std::size_t count = op - 0x80u;
      if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
      p += count;
      op = in[++at];
      if (op >= 0x80) continue;  // most skips are followed by a dump or a run: take it now
    }
    if (op != 0x80) {
      if (op == 0x00) {
        const std::size_t count = in[at + 1];
        const std::uint8_t value = in[at + 2];
        at += 3;
        if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
        if (count <= 16) codec::fillExact(pixels + p, value, count);
        else fillChunks(pixels + p, value, count);
        p += count;
      } else {
        const std::size_t count = op;
        if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
        if (count <= 16) codec::copyExact(pixels + p, in + at + 1, count);
        else copyChunks(pixels + p, in + at + 1, count);
        at += 1 + count;
        p += count;
      }
      continue;
    }
    const std::uint16_t w = static_cast<std::uint16_t>(in[at + 1] | (in[at + 2] << 8));
    at += 3;
    if (w == 0) return u16(p);
    std::size_t count;
    if (w < 0x8000) {
      count = w;
      if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
    } else if (w < 0xC000) {
      count = w - 0x8000u;
      if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
      if (!fits(at, count, size)) programBug(code::LPA);
      codec::copyExact(pixels + p, in + at, count);
      at += count;
    } else {
      count = w - 0xC000u;
      const std::uint8_t value = in[at++];
      if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
      codec::fillExact(pixels + p, value, count);
    }
    p += count;
  }
#endif

  // The last bytes of the stream (and all of it in a build without the vector paths): every read
  // tested on its own.
  enum class Op { Skip, Dump, Run };
  for (;;) {
    if (!fits(at, 1, size)) programBug(code::LPA);
    const std::uint8_t op = in[at++];
    Op kind;
    std::size_t count;
    std::uint8_t value = 0;
    if (op == 0x00) {
      if (!fits(at, 2, size)) programBug(code::LPA);
      kind = Op::Run;
      count = in[at];
      value = in[at + 1];
      at += 2;
    } else if (op < 0x80) {
      kind = Op::Dump;
      count = op;
    } else if (op > 0x80) {
      kind = Op::Skip;
      count = op - 0x80u;
    } else {
      if (!fits(at, 2, size)) programBug(code::LPA);
      const std::uint16_t w = readU16(stream, at);
      at += 2;
      if (w == 0) return u16(p);
      if (w < 0x8000) {
        kind = Op::Skip;
        count = w;
      } else if (w < 0xC000) {
        kind = Op::Dump;
        count = w - 0x8000u;
      } else {
        if (!fits(at, 1, size)) programBug(code::LPA);
        kind = Op::Run;
        count = w - 0xC000u;
        value = in[at++];
      }
    }

    if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
    switch (kind) {
      case Op::Skip:
        break;
      case Op::Dump:
        if (!fits(at, count, size)) programBug(code::LPA);
        codec::copyExact(pixels + p, in + at, count);
        at += count;
        break;
      case Op::Run:
        codec::fillExact(pixels + p, value, count);
        break;
    }
    p += count;
  }
}

std::uint16_t decodeDeltaStreamPlain(std::span<const std::uint8_t> stream, std::uint8_t* pixels) {
  std::size_t at = 0;
  std::size_t p = 0;
  auto next = [&]() -> std::uint8_t {
    if (!fits(at, 1, stream.size())) programBug(code::LPA);
    return stream[at++];
  };
  auto cover = [&](std::size_t count) {
    if (!fits(p, count, FRAME_BYTES)) programBug(code::LPC);
  };
  for (;;) {
    const std::uint8_t op = next();
    if (op == 0x00) {
      const std::uint8_t n = next();
      const std::uint8_t v = next();
      cover(n);
      for (std::size_t i = 0; i < n; ++i) pixels[p++] = v;
    } else if (op < 0x80) {
      cover(op);
      for (std::size_t i = 0; i < op; ++i) pixels[p++] = next();
    } else if (op > 0x80) {
      cover(op - 0x80u);
      p += op - 0x80u;
    } else {
      const std::uint8_t low = next();
      const std::uint16_t w = static_cast<std::uint16_t>(low | (next() << 8));
      if (w == 0) return u16(p);
      if (w < 0x8000) {
        cover(w);
        p += w;
      } else if (w < 0xC000) {
        cover(w - 0x8000u);
        for (std::size_t i = 0; i < w - 0x8000u; ++i) pixels[p++] = next();
      } else {
        const std::uint8_t v = next();
        cover(w - 0xC000u);
        for (std::size_t i = 0; i < w - 0xC000u; ++i) pixels[p++] = v;
      }
    }
  }
}

}  // namespace vx
