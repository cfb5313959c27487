// Record bodies and the delta decoder.
//
// A record body is empty (the frame equals the one before), raw (u16 kind 0 and 64000 pixels) or
// delta (u16 kind 1 and a delta stream whose last three bytes are the end mark 80 00 00). A delta
// stream is a row of operations, skips, dumps and runs, drawn in delta_ops.h.
#pragma once

#include <cstdint>
#include <span>

namespace vx {

inline constexpr std::uint16_t BODY_RAW = 0;
inline constexpr std::uint16_t BODY_DELTA = 1;

// Applies a record body to a pixel block of FRAME_BYTES bytes that holds the frame before.
// A malformed body stops the program (programBug with LP8, LP9, LPA or LPC; silentStop for a
// kind other than 0 and 1); nothing is ever read outside the body or written outside the block.
void applyRecordBody(std::span<const std::uint8_t> body, std::uint8_t* pixels);

// Applies the operations of a delta stream (the body behind its kind word) to the pixel block and
// returns the position at which it met the end mark.
std::uint16_t decodeDeltaStream(std::span<const std::uint8_t> stream, std::uint8_t* pixels);

// The same, one stream byte and one pixel at a time: the reference form that decodeDeltaStream
// (which moves dumps and runs a word or a 16-byte chunk at a time) is tested against. A difference
// between the two: a dump that runs out of stream bytes stops the reference after the pixels
// before the missing byte were written, the fast one before any of them.
std::uint16_t decodeDeltaStreamReference(std::span<const std::uint8_t> stream, std::uint8_t* pixels);

}  // namespace vx
