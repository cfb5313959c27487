// The reference form of the row encoder: the format's rule one pixel at a time, every count and
// value byte its own one-byte streamWrite. It is the oracle that encodePcxRow is tested against
// (same file bytes, same file calls) and stays for that alone.
#include <cstddef>
#include <cstdint>

#include "pcx/pcx.h"

namespace vx {

Status PcxCodec::encodePcxRowReference(const std::uint8_t* row, std::uint16_t count, FileHandle handle) {
  std::size_t x = 0;
  while (x < count) {
    const std::uint8_t value = row[x++];
    std::uint8_t run = 1;
    while (x < count && run < PCX_MAX_RUN && row[x] == value) {
      ++x;
      ++run;
    }
    if (run > 1 || value >= 0xC0) {
      const std::uint8_t countByte = static_cast<std::uint8_t>(0xC0 + run);
      if (stream_.streamWrite(handle, &countByte, 1) != 1) return Status::Failed;
    }
    if (stream_.streamWrite(handle, &value, 1) != 1) return Status::Failed;
  }
  return Status::Ok;
}

}  // namespace vx
