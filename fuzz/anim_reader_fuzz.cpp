// Arbitrary bytes as an anim file, read the way a split reads it: open, then every frame located
// and its body applied. The reader must either do that or stop with one of the reader's or the
// decoder's own outcomes, never touch memory outside the page buffer or the frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "anim/anim_reader.h"
#include "codec/delta_decoder.h"
#include "core/bytes.h"
#include "core/frame.h"
#include "core/stop.h"
#include "platform/fake_platform.h"

namespace {

// A walk of this many frames reaches every page an input of fuzzing size can hold many times over.
constexpr std::uint16_t MAX_FRAMES_WALKED = 2000;

bool knownStop(const vx::ProgramStop& stop) {
  const std::string& text = stop.text();
  // LP1 is not among them: open admits no slot number above 255.
  return stop.status() == 1 &&
         (text.empty() || text == "Program Bug: LP2.\n" || text == "Program Bug: LP6.\n" ||
          text == "Program Bug: LP7.\n" || text == "Program Bug: LP8.\n" || text == "Program Bug: LP9.\n" ||
          text == "Program Bug: LPA.\n" || text == "Program Bug: LPC.\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vx::FakePlatform platform;
  platform.putFile("fuzz.ANM", std::vector<std::uint8_t>(data, data + size));
  // Exact-size blocks, so that a step past either is caught.
  std::vector<std::uint8_t> lpBuffer(vx::LP_BUFFER_BYTES, 0xA5);
  std::vector<std::uint8_t> pixels(vx::FRAME_BYTES, vx::BLANK_COLOUR);
  vx::AnimReader anim(platform, lpBuffer.data());
  try {
    if (!vx::ok(anim.openAnim("fuzz"))) __builtin_trap();
    const std::uint16_t frames = std::min(anim.frameCount(), MAX_FRAMES_WALKED);
    // Frame 1 is located and applied even when the anim counts no frames, as a split does.
    for (std::uint16_t frame = 1; frame == 1 || frame <= frames; ++frame) {
      anim.locateFrame(frame);
      const auto body = anim.locatedBody();
      // Past the page image is still inside LpBuffer; the image's own bytes must hold the body.
      const auto at = static_cast<std::size_t>(body.data() - lpBuffer.data());
      if (body.data() < lpBuffer.data() || !vx::fits(at, body.size(), lpBuffer.size())) __builtin_trap();
      vx::applyRecordBody(body, pixels.data());
    }
  } catch (const vx::ProgramStop& stop) {
    if (!knownStop(stop)) __builtin_trap();
  }
  return 0;
}
