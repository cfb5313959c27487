#include "driver/colours.h"

#include <algorithm>
#include <cstring>

namespace vx {
namespace {

std::uint32_t colourAt(const Palette& palette, std::size_t number) {
  const std::uint8_t* const entry = &palette[4 * number];
  return static_cast<std::uint32_t>(entry[0]) | static_cast<std::uint32_t>(entry[1]) << 8 |
         static_cast<std::uint32_t>(entry[2]) << 16;
}

}  // namespace

PaletteColours::PaletteColours(const Palette& palette) : palette_(palette) {
  lowest_.reserve(256);
  for (std::size_t number = 0; number < 256; ++number)
    lowest_.emplace_back(colourAt(palette, number), static_cast<std::uint8_t>(number));
  // Stable: of the numbers of one colour, the lowest stays first, and is the one kept.
  std::stable_sort(lowest_.begin(), lowest_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  lowest_.erase(
      std::unique(lowest_.begin(), lowest_.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
      lowest_.end());
}

ColourTable PaletteColours::tableFor(const Palette& picture) const {
  ColourTable table;
  for (std::size_t number = 0; number < 256; ++number) {
    const std::uint32_t colour = colourAt(picture, number);
    table.number[number] = static_cast<std::uint8_t>(number);
    if (colour == colourAt(palette_, number)) continue;
    const auto found = std::lower_bound(lowest_.begin(), lowest_.end(), colour,
                                        [](const auto& entry, std::uint32_t wanted) { return entry.first < wanted; });
    if (found != lowest_.end() && found->first == colour)
      table.number[number] = found->second;
    else
      table.missing[number] = true;
  }
  return table;
}

ColourFit fitColours(const PaletteColours& anim, const Palette& picture, FrameBitmap& bitmap, PictureArea area,
                     std::uint8_t* scratch) {
  if (area.rows == 0 || area.columns == 0) return ColourFit::Same;
  if (std::memcmp(anim.palette().data(), picture.data(), PALETTE_BYTES) == 0) return ColourFit::Same;
  const ColourTable table = anim.tableFor(picture);

  // One pass moves the pixels and notes what it met: MOVES a number that changed, MISSING a
  // colour the anim lacks. Where a missing colour may be met, the pixels are kept first, so that
  // they can be put back as they were. (A look at which numbers the pixels use before moving
  // them would cost a second pass of stores, three times as long as the copy.)
  constexpr std::uint16_t MOVES = 0x100;
  constexpr std::uint16_t MISSING = 0x200;
  std::array<std::uint16_t, 256> moved{};
  bool mayMiss = false;
  for (std::size_t number = 0; number < 256; ++number) {
    moved[number] = static_cast<std::uint16_t>(table.number[number] | (table.number[number] != number ? MOVES : 0) |
                                               (table.missing[number] ? MISSING : 0));
    mayMiss = mayMiss || table.missing[number];
  }
  if (mayMiss)
    for (std::uint16_t y = 0; y < area.rows; ++y)
      std::memcpy(scratch + std::size_t{y} * area.columns, rowAddress(bitmap, y, 0), area.columns);
  unsigned met = 0;
  for (std::uint16_t y = 0; y < area.rows; ++y) {
    std::uint8_t* const row = rowAddress(bitmap, y, 0);
    for (std::uint16_t x = 0; x < area.columns; ++x) {
      const std::uint16_t to = moved[row[x]];
      row[x] = static_cast<std::uint8_t>(to);
      met |= to;
    }
  }
  if ((met & MISSING) != 0) {
    for (std::uint16_t y = 0; y < area.rows; ++y)
      std::memcpy(rowAddress(bitmap, y, 0), scratch + std::size_t{y} * area.columns, area.columns);
    return ColourFit::Foreign;
  }
  return (met & MOVES) != 0 ? ColourFit::Moved : ColourFit::Same;
}

void JoinColours::take(Status read, FrameBitmap& bitmap, PictureArea area, const std::string& name, bool again) {
  if (read != Status::Ok) return;
  if (!lookup_) {
    lookup_.emplace(anim_);
    source_ = name;
    return;
  }
  if (fitColours(*lookup_, picture_, bitmap, area, scratch_) == ColourFit::Foreign && !again && foreignCount_++ == 0)
    firstForeign_ = name;
}

}  // namespace vx
