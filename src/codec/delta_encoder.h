// The delta encoder: turns the current frame and the frame before it into a record body.
#pragma once

#include <cstdint>

#include "core/frame.h"
#include "core/status.h"

namespace vx {

struct EncodeTarget {
  std::uint8_t* block = nullptr;
  std::uint16_t start = 0;
  std::uint16_t limit = 0;
};

// The rows of one scan. Rows of rowLength (at least 1) bytes follow each other from offset 0 up to
// lastRowStart, a multiple of rowLength; the scan then takes one last row of lastRowLength bytes,
// so both pixel blocks must hold lastRowStart + lastRowLength bytes. onLastRow says the first row
// is already the last one (lastRowStart 0, rowLength equal to lastRowLength).
struct ScanShape {
  std::uint16_t rowLength = FRAME_WIDTH;
  std::uint16_t lastRowStart = FRAME_BYTES - FRAME_WIDTH;
  std::uint16_t lastRowLength = FRAME_WIDTH;
  bool onLastRow = false;
};

inline constexpr std::uint16_t RAW_BODY_BYTES = 2 + FRAME_BYTES;

// One scan, in its fast form (delta_scan.cpp; its masks are made by the form of the chosen
// instruction set, core/instruction_sets.h). Ok: the body is written from target.start and its size is in sizeResult.
// Failed: the output would pass limit - 7 (the bytes written are then abandoned and sizeResult untouched). Nothing is
// ever written at or past target.limit; the bytes between the body's end and the limit may be overwritten.
[[nodiscard]] Status encodeDeltaStream(const std::uint8_t* reference, const std::uint8_t* input,
                                       const EncodeTarget& target, std::uint16_t& sizeResult, const ScanShape& shape,
                                       bool allowSkips);

// The same scan in its reference form, one byte at a time (delta_encoder_reference.cpp): the
// oracle that encodeDeltaStream (which jumps from one byte where a state acts to the next) is
// tested against.
[[nodiscard]] Status encodeDeltaStreamReference(const std::uint8_t* reference, const std::uint8_t* input,
                                                const EncodeTarget& target, std::uint16_t& sizeResult,
                                                const ScanShape& shape, bool allowSkips);

// Encodes `current` against `previous` over the rows of the bitmap, with encodeDeltaStream's
// results. LPJ when the limit is 0.
[[nodiscard]] Status encodeFrameDelta(const FrameBitmap& current, const FrameBitmap& previous,
                                      const EncodeTarget& target, bool allowSkips, std::uint16_t& encodedBodySize);

// Writes the raw body (kind 0 and the 64000 pixels) from target.start; LPM when it does not fit.
// Returns its size, 64002.
std::uint16_t encodeRawBody(const FrameBitmap& current, const EncodeTarget& target);

// Leaves the body for frame `currentFrame` at the start of encodeBuffer (LP_BUFFER_BYTES bytes)
// and returns its size: a delta body (delta_decoder.h) when it fits, else the raw body. Frame 1
// gets no skips (delta_ops.h).
std::uint16_t encodeFrame(const FrameBitmap& current, const FrameBitmap& previous, std::uint16_t currentFrame,
                          std::uint8_t* encodeBuffer);

}  // namespace vx
