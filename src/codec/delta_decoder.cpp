#include "codec/delta_decoder.h"

#include <cstddef>
#include <cstring>

#include "codec/delta_decode_loop.h"
#include "core/bytes.h"
#include "core/frame.h"
#include "core/instruction_sets.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx {

namespace {

// More than 16 bytes: whole chunks of 16 (moves of fixed size), then one that ends at the last
// byte (overlapping the one before). Nothing outside [0, count) is written or read.
struct PortableChunks {
  static void copy(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    for (std::size_t i = 0; i + 16 < count; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  }
  static void fill(std::uint8_t* to, std::uint8_t value, std::size_t count) {
    for (std::size_t i = 0; i + 16 < count; i += 16) std::memset(to + i, value, 16);
    std::memset(to + count - 16, value, 16);
  }
};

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
    default: silentStop(failureOf(Why::AnimBodyKind, kind));
  }
}

std::uint16_t decodeDeltaStream(std::span<const std::uint8_t> stream, std::uint8_t* pixels) {
#if defined(VX_X86_KERNELS)
  if (chosenInstructionSet() >= InstructionSet::Sse2) return codec::decodeDeltaStreamSse2(stream, pixels);
#endif
  return codec::decodeDeltaStreamPortable(stream, pixels);
}

namespace codec {

std::uint16_t decodeDeltaStreamPortable(std::span<const std::uint8_t> stream, std::uint8_t* pixels) {
  return decodeDeltaStreamWith<PortableChunks>(stream, pixels);
}

}  // namespace codec

}  // namespace vx
