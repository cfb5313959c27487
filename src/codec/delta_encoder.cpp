/*
 * Prepares a frame for the delta scan and falls back to raw pixels when the delta does not fit.
 * encodeFrame drives both attempts on one buffer, while encodeFrameDelta only works out the rows
 * and leaves the encoding to encodeDeltaStream.
 */
#include "codec/delta_encoder.h"

#include <cstring>

#include "codec/delta_decoder.h"
#include "core/bytes.h"
#include "core/messages.h"
#include "core/stop.h"

namespace vx {

Status encodeFrameDelta(const FrameBitmap& current, const FrameBitmap& previous, const EncodeTarget& target,
                        bool allowSkips, std::uint16_t& encodedBodySize) {
  if (target.limit == 0) programBug(code::LPJ);
  const std::uint16_t total = u16(current.stride * current.height);
  std::uint16_t lastRowLength = u16(total % current.width);
  // A remainder of 0 means a full last row: 64000 bytes at width 320 give length 320 and
  // lastRowStart 63680.
  if (lastRowLength == 0) lastRowLength = current.width;
  ScanShape shape;
  shape.lastRowLength = lastRowLength;
  shape.lastRowStart = u16(total - lastRowLength);
  shape.onLastRow = shape.lastRowStart == 0;
  shape.rowLength = shape.onLastRow ? lastRowLength : current.width;
  return encodeDeltaStream(previous.pixels(), current.pixels(), target, encodedBodySize, shape, allowSkips);
}

std::uint16_t encodeRawBody(const FrameBitmap& current, const EncodeTarget& target) {
  // The subtraction is done in int, so a start beyond the limit goes negative and stops here too.
  if (target.limit - target.start < RAW_BODY_BYTES) programBug(code::LPM);
  std::uint8_t* const out = target.block + target.start;
  out[0] = static_cast<std::uint8_t>(BODY_RAW & 0xFF);
  out[1] = static_cast<std::uint8_t>(BODY_RAW >> 8);
  std::memcpy(out + 2, current.pixels(), FRAME_BYTES);
  return RAW_BODY_BYTES;
}

std::uint16_t encodeFrame(const FrameBitmap& current, const FrameBitmap& previous, std::uint16_t currentFrame,
                          std::uint8_t* encodeBuffer) {
  const EncodeTarget target{encodeBuffer, 0, LP_BUFFER_BYTES};
  std::uint16_t encodedBodySize = 0;
  // A failed delta may leave bytes behind; the raw body overwrites them from the same start.
  if (ok(encodeFrameDelta(current, previous, target, currentFrame != 1, encodedBodySize))) return encodedBodySize;
  return encodeRawBody(current, target);
}

}  // namespace vx
