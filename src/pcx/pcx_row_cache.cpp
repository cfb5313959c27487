/*
 * Stores and drops coded rows; a length of 0 alone marks a row as not held, so forgetting never
 * touches the slot bytes.
 */
#include "pcx/pcx_row_cache.h"

#include <cstring>

namespace vx {

void PcxRowCache::keep(std::uint16_t y, const std::uint8_t* bytes, std::uint16_t length) {
  // A longer row would spill into the next slot.
  if (resting_ != 0 || length == 0 || length > SLOT_BYTES) {
    lengths_[y] = 0;
    return;
  }
  std::memcpy(slot(y), bytes, length);
  lengths_[y] = length;
}

void PcxRowCache::forget(const std::bitset<ROWS>& changed) {
  if (changed.all()) {
    forgetAll();
    resting_ = RESTING;
    return;
  }
  for (std::uint16_t y = 0; y < ROWS; ++y)
    if (changed[y]) lengths_[y] = 0;
}

}  // namespace vx
