// Arbitrary bytes as a record body: the decoder must either apply it or stop with one of its own
// codes, never touch memory outside the body or the frame; and as a stream it must do what its
// reference form does.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/delta_decoder.h"
#include "core/frame.h"
#include "core/stop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Its own exact-size block, so that a write past the frame is caught.
  std::vector<std::uint8_t> pixels(vx::FRAME_BYTES, 0x33);
  try {
    vx::applyRecordBody(std::span(data, size), pixels.data());
  } catch (const vx::ProgramStop& stop) {
    const std::string& text = stop.text();
    const bool known = text.empty() || text == "Program Bug: LP8.\n" || text == "Program Bug: LP9.\n" ||
                       text == "Program Bug: LPA.\n" || text == "Program Bug: LPC.\n";
    if (!known || stop.status() != 1) __builtin_trap();
  }

  // The same bytes as a bare stream, through the decoder and its reference form: the same stop, or
  // the same pixels and end position. A stop at the frame's end comes before the operation that
  // passes it writes anything, in both forms, so the pixels are the same then too.
  std::vector<std::uint8_t> fast(vx::FRAME_BYTES, 0x33), plain(vx::FRAME_BYTES, 0x33);
  auto run = [&](auto decode, std::vector<std::uint8_t>& into, std::string& stopText) -> long {
    try {
      return decode(std::span(data, size), into.data());
    } catch (const vx::ProgramStop& stop) {
      stopText = stop.text();
      return -1;
    }
  };
  std::string fastStop, plainStop;
  const long fastEnd = run(vx::decodeDeltaStream, fast, fastStop);
  const long plainEnd = run(vx::decodeDeltaStreamReference, plain, plainStop);
  if (fastStop != plainStop || fastEnd != plainEnd) __builtin_trap();
  if ((fastEnd >= 0 || fastStop == "Program Bug: LPC.\n") && fast != plain) __builtin_trap();
  return 0;
}
