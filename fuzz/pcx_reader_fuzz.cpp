// The PCX reader on any file: it must stay inside the bitmap, give back everything it takes, and
// decode the same with any stream buffer as with none.
//
// The low two bits of the header's xmin byte (offset 4), which plays no part in decoding, choose
// the second reading: a 512-byte buffer, no buffer at all, or none.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/frame.h"
#include "pcx/buffered_stream.h"
#include "pcx/pcx.h"
#include "platform/fake_platform.h"

namespace {

struct Reading {
  vx::Status result = vx::Status::Failed;
  std::vector<std::uint8_t> pixels;
  vx::Palette palette{};
};

Reading readOnce(const std::uint8_t* data, std::size_t size, std::optional<std::uint64_t> budget) {
  vx::FakePlatform platform;
  platform.putFile("FUZZ.PCX", std::vector<std::uint8_t>(data, data + size));
  platform.memoryBudget = budget;
  vx::BufferedStream stream(platform);
  Reading reading;
  // Exactly one frame, so that a write past it is caught.
  reading.pixels.assign(vx::FRAME_BYTES, 0x3C);
  reading.palette.fill(0x3C);
  vx::FrameBitmap bitmap;
  vx::initBitmap(bitmap, vx::FRAME_WIDTH, vx::FRAME_HEIGHT);
  bitmap.planes[0] = reading.pixels.data();
  reading.result = vx::readPicture(platform, stream, "FUZZ", bitmap, reading.palette);
  if (reading.result != vx::Status::Ok && reading.result != vx::Status::Failed && reading.result != vx::Status::NoPalette)
    std::abort();
  if (platform.blocksInUse() != 0 || platform.openHandles() != 0) std::abort();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reading buffered = readOnce(data, size, std::nullopt);
  const unsigned choice = size > 4 ? data[4] & 3u : 3u;
  if (choice == 3) return 0;
  // Room for the header block and a 512-byte buffer, or for the header block only.
  const std::uint64_t budget = choice == 0 ? 512 + 4096 : 512 + 4096 - 16;
  Reading other = readOnce(data, size, budget);
  if (other.result != buffered.result || other.pixels != buffered.pixels || other.palette != buffered.palette)
    std::abort();
  return 0;
}
