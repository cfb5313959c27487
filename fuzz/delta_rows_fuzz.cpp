// Arbitrary bytes as a record body: the rows the split takes as changed must hold every pixel
// that applying the body changes, and finding them must never read outside the body. A body
// the decoder stops on is left out: no picture is written after such a stop.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "codec/delta_decoder.h"
#include "codec/delta_rows.h"
#include "core/frame.h"
#include "core/stop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The body in a block of its own size, so that a read past it is caught.
  const std::vector<std::uint8_t> body(data, data + size);
  vx::FrameRows rows;
  vx::markTouchedRows(body, rows);

  std::vector<std::uint8_t> before(vx::FRAME_BYTES);
  for (std::size_t i = 0; i < vx::FRAME_BYTES; ++i) before[i] = static_cast<std::uint8_t>(i * 13 + i / 320);
  std::vector<std::uint8_t> after = before;
  try {
    vx::applyRecordBody(body, after.data());
  } catch (const vx::ProgramStop&) {
    return 0;
  }
  for (std::size_t r = 0; r < vx::FRAME_HEIGHT; ++r) {
    if (rows[r]) continue;
    if (std::memcmp(before.data() + r * vx::FRAME_WIDTH, after.data() + r * vx::FRAME_WIDTH, vx::FRAME_WIDTH) != 0)
      __builtin_trap();
  }
  return 0;
}
