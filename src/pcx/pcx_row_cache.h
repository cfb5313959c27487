// The coded rows of the last picture written, for a series of pictures of one bitmap that changes
// a few rows at a time (the split): a row that has not changed since is written as it was coded
// then, and only the changed rows go through the row encoder again. The bytes of a row depend on
// its pixels alone (no run crosses a row's end), so the file is the same byte for byte.
//
// The cache keeps no memory of its own: it works in two blocks of FRAME_BYTES bytes that the run
// holds anyway and has no other use for, each with room for half the rows at the longest a row of
// FRAME_WIDTH pixels can code to (every pixel a count byte and a value).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "core/frame.h"

namespace vx {

class PcxRowCache {
 public:
  static constexpr std::uint16_t ROWS = FRAME_HEIGHT;
  static constexpr std::uint16_t SLOT_BYTES = 2 * FRAME_WIDTH;
  static_assert(ROWS / 2 * SLOT_BYTES <= FRAME_BYTES);

  // `upper` holds the slots of the first half of the rows, `lower` those of the second; both of
  // at least FRAME_BYTES bytes, and both the cache's until it goes.
  PcxRowCache(std::uint8_t* upper, std::uint8_t* lower) : blocks_{upper, lower} {}

  // The coded bytes of row y as they were when it was last kept, or nullptr when it is not held.
  const std::uint8_t* row(std::uint16_t y, std::uint16_t& length) const {
    length = lengths_[y];
    return length == 0 ? nullptr : slot(y);
  }
  // Keeps the coded bytes of row y (length at most SLOT_BYTES; longer is not kept). Nothing is
  // kept while the cache rests.
  void keep(std::uint16_t y, const std::uint8_t* bytes, std::uint16_t length);
  void forget(std::uint16_t y) { lengths_[y] = 0; }
  void forgetAll() { lengths_.fill(0); }

  // Where every row changes from one picture to the next (a pan, noise, video) keeping rows only
  // costs: after a change of every row the cache rests for the next RESTING pictures, keeping
  // nothing, and the caller need not find out which rows change while it rests.
  static constexpr std::uint16_t RESTING = 7;
  bool resting() const { return resting_ != 0; }
  // The rows of the bitmap that changed since the last picture, found out while the cache is not
  // resting.
  void forget(const std::bitset<ROWS>& changed);
  // The bitmap changed in rows not found out (while resting, or in any way at all): the cache holds
  // nothing, and one more picture of its rest has passed.
  void changedUnseen() {
    forgetAll();
    if (resting_ != 0) --resting_;
  }

 private:
  std::uint8_t* slot(std::uint16_t y) const {
    return blocks_[y / (ROWS / 2)] + static_cast<std::size_t>(y % (ROWS / 2)) * SLOT_BYTES;
  }

  std::array<std::uint8_t*, 2> blocks_;
  std::array<std::uint16_t, ROWS> lengths_{};
  std::uint16_t resting_ = 0;
};

}  // namespace vx
