// The PCX row encoder on any rows: every fast form the processor has must write the same file
// bytes with the same write calls, and give the same result, as the reference form.
//
// The first three bytes choose the setting, the rest are the pixels:
//   byte 0: the row width (bits 0-5 pick one of the widths below; bit 6 adds the next byte to
//           it); bit 7 takes the pixels as pairs of (value, run length) instead of one by one, so
//           that long runs are easy to reach
//   byte 1: the stream: bits 0-1 a 16 KiB buffer, a 512-byte one, none, or a 512-byte one after a
//           lead of bits 2-7 one-pixel codes (the buffer's end then falls elsewhere)
//   byte 2: a write call that fails (0: none)
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/instruction_sets.h"
#include "pcx/buffered_stream.h"
#include "pcx/pcx.h"
#include "platform/fake_platform.h"

namespace {

constexpr std::size_t WIDTHS[] = {1,  2,  3,  7,  8,  15,  16,  17,  31,  32,  33,  47,  48,  63,  64,  65,
                                  79, 80, 95, 96, 97, 127, 128, 129, 191, 192, 255, 256, 319, 320, 321, 640};

struct Written {
  std::vector<std::uint8_t> file;
  std::uint64_t writeCalls = 0;
  bool allOk = true;
};

Written writeRows(const std::vector<std::uint8_t>& pixels, std::size_t width, std::uint64_t budget, std::size_t lead,
                  std::uint64_t failWrite, bool referenceForm) {
  vx::FakePlatform platform;
  platform.memoryBudget = budget;
  if (failWrite != 0) platform.failNext(vx::FakePlatform::Call::Write, failWrite);
  vx::BufferedStream stream(platform);
  const vx::FileHandle file = platform.fileCreate("F");
  stream.streamOpen(true);
  Written w;
  {
    vx::PcxCodec codec(platform, stream);
    std::vector<std::uint8_t> leading(lead);
    for (std::size_t i = 0; i < lead; ++i) leading[i] = static_cast<std::uint8_t>(i % 2);
    if (lead > 0)
      w.allOk = codec.encodePcxRowReference(leading.data(), static_cast<std::uint16_t>(lead), file) == vx::Status::Ok;
    for (std::size_t at = 0; w.allOk && at + width <= pixels.size(); at += width) {
      const auto count = static_cast<std::uint16_t>(width);
      w.allOk = (referenceForm ? codec.encodePcxRowReference(pixels.data() + at, count, file)
                               : codec.encodePcxRow(pixels.data() + at, count, file)) == vx::Status::Ok;
    }
  }
  w.allOk = stream.streamClose(file) == vx::Status::Ok && w.allOk;
  static_cast<void>(platform.fileClose(file));
  w.file = platform.contents("F");
  w.writeCalls = platform.callCount(vx::FakePlatform::Call::Write);
  if (platform.blocksInUse() != 0) std::abort();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t width = WIDTHS[data[0] & 0x1Fu] + ((data[0] & 0x20u) != 0 ? 1 : 0);
  std::size_t from = 3;
  if ((data[0] & 0x40u) != 0) width += data[from++];
  std::vector<std::uint8_t> pixels;
  if ((data[0] & 0x80u) != 0) {
    for (std::size_t i = from; i + 1 < size && pixels.size() < 65536; i += 2)
      pixels.insert(pixels.end(), 1u + data[i + 1] * 4u, data[i]);
  } else {
    pixels.assign(data + from, data + size);
  }
  if (pixels.empty()) return 0;
  // At least one row: a short input is one row of its own length.
  if (pixels.size() < width) width = pixels.size();
  if (width > 65535) width = 65535;

  const unsigned streamChoice = data[1] & 3u;
  const std::uint64_t budget = streamChoice == 0   ? std::uint64_t{1} << 20
                               : streamChoice == 2 ? 512 + 4096 - 16
                                                   : 512 + 4096;
  const std::size_t lead = streamChoice == 3 ? data[1] >> 2 : 0;
  const std::uint64_t failWrite = data[2];

  const Written plain = writeRows(pixels, width, budget, lead, failWrite, true);
  for (const vx::InstructionSet set : vx::ALL_INSTRUCTION_SETS) {
    if (!vx::instructionSetAvailable(set)) continue;
    const vx::KernelChoice choice(set);
    const Written fast = writeRows(pixels, width, budget, lead, failWrite, false);
    if (fast.allOk != plain.allOk || fast.file != plain.file || fast.writeCalls != plain.writeCalls) std::abort();
  }
  return 0;
}
