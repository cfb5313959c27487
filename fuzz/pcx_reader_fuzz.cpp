// The PCX reader on any file: it must stay inside the bitmap, give back everything it takes, and
// decode the same with any stream buffer as with none. Its rows, once the header is accepted, must
// come out of every fast form of the row decoder as out of the plain one: the same bitmap and the
// same file reads.
//
// The low two bits of the header's xmin byte (offset 4), which plays no part in decoding, choose
// the second reading: a 512-byte buffer, no buffer at all, or none.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/frame.h"
#include "core/instruction_sets.h"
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
  if (reading.result != vx::Status::Ok && reading.result != vx::Status::Failed &&
      reading.result != vx::Status::NoPalette)
    std::abort();
  if (platform.blocksInUse() != 0 || platform.openHandles() != 0) std::abort();
  return reading;
}

struct Rows {
  bool decoded = false;
  std::vector<std::uint8_t> pixels;
  std::uint64_t readCalls = 0;
};

// The header, then the rows alone through the chosen form or the plain one.
Rows readRows(const std::uint8_t* data, std::size_t size, std::optional<std::uint64_t> budget, bool referenceForm) {
  vx::FakePlatform platform;
  platform.putFile("FUZZ.PCX", std::vector<std::uint8_t>(data, data + size));
  platform.memoryBudget = budget;
  vx::BufferedStream stream(platform);
  Rows rows;
  rows.pixels.assign(vx::FRAME_BYTES, 0x3C);
  vx::FrameBitmap bitmap;
  vx::initBitmap(bitmap, vx::FRAME_WIDTH, vx::FRAME_HEIGHT);
  bitmap.planes[0] = rows.pixels.data();
  const vx::OpenedFile file = platform.fileOpen("FUZZ.PCX", vx::Access::ReadOnly);
  const vx::FileHandle handle = file.handle;
  if (handle < 0) std::abort();
  stream.streamOpen(false);
  {
    vx::PcxCodec codec(platform, stream);
    vx::PictureInfo info;
    vx::Palette palette{};
    if (codec.readPcxHeader(file, palette, info) != vx::Status::Failed) {
      rows.decoded = true;
      if (referenceForm) {
        codec.readPcxRowsReference(handle, bitmap, info);
      } else {
        codec.readPcxRows(handle, bitmap, info);
      }
    }
  }
  static_cast<void>(stream.streamClose(handle));
  static_cast<void>(platform.fileClose(handle));
  rows.readCalls = platform.callCount(vx::FakePlatform::Call::Read);
  if (platform.blocksInUse() != 0 || platform.openHandles() != 0) std::abort();
  return rows;
}

// Every form the processor has against the reference; the default form back afterwards.
void compareRowForms(const std::uint8_t* data, std::size_t size, std::optional<std::uint64_t> budget) {
  const Rows plain = readRows(data, size, budget, true);
  if (!plain.decoded) return;
  for (const vx::InstructionSet set : vx::ALL_INSTRUCTION_SETS) {
    if (!vx::instructionSetAvailable(set)) continue;
    const vx::KernelChoice choice(set);
    const Rows fast = readRows(data, size, budget, false);
    if (!fast.decoded || fast.pixels != plain.pixels || fast.readCalls != plain.readCalls) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reading buffered = readOnce(data, size, std::nullopt);
  compareRowForms(data, size, std::nullopt);
  const unsigned choice = size > 4 ? data[4] & 3u : 3u;
  if (choice == 3) return 0;
  // Room for the header block and a 512-byte buffer, or for the header block only.
  const std::uint64_t budget = choice == 0 ? 512 + 4096 : 512 + 4096 - 16;
  compareRowForms(data, size, budget);
  Reading other = readOnce(data, size, budget);
  if (other.result != buffered.result || other.pixels != buffered.pixels || other.palette != buffered.palette)
    std::abort();
  return 0;
}
