// One palette for all frames of a join. An anim has one palette; each picture brings its own.
//
// The anim's palette is the first one a picture of the series brings: picture 1's, or, when
// picture 1 has no palette trailer (it then takes no rows and is the blank frame), that of the
// first picture that has one. A later picture with another palette is brought to the anim's:
// where every colour (red, green, blue) that its pixels use is in the anim's palette, each pixel
// is moved to the number of its colour there (its own number where the anim has the same colour
// at it, otherwise the lowest number of that colour), so that the frame shows exactly the
// picture. A picture that uses a colour the anim's palette lacks keeps its numbers (its frame
// shows other colours) and is counted for the note at the end of the run.
//
// Equal palettes are the common case and cost one comparison of 1024 bytes; moving a picture's
// pixels is one table lookup a pixel (and a copy of them, where its palette has colours the
// anim's lacks).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/frame.h"
#include "core/status.h"
#include "pcx/pcx.h"

namespace vx {

// How a picture's colour numbers become the anim's: for each number of the picture's palette, the
// number of the same colour in the anim's palette, or `missing`.
struct ColourTable {
  std::array<std::uint8_t, 256> number{};
  std::array<bool, 256> missing{};
};

// The anim's palette as a lookup of colours: the lowest number of each colour it holds.
class PaletteColours {
 public:
  explicit PaletteColours(const Palette& palette);
  // The table for a picture of this palette: for each entry, its own number where the anim's
  // palette has its colour at the same number, else the lowest number of its colour.
  [[nodiscard]] ColourTable tableFor(const Palette& picture) const;
  [[nodiscard]] const Palette& palette() const { return palette_; }

 private:
  const Palette& palette_;
  // (colour, lowest number) in the order of the colours.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> lowest_;
};

enum class ColourFit {
  Same,     // the pixels show the picture as they are
  Moved,    // the pixels were moved to the anim's numbers and now show the picture
  Foreign,  // the pixels use a colour the anim's palette lacks and were left as they were
};

// Brings the pixels of `area` from the picture's palette to the anim's. `scratch`: room for the
// pixels of the area (FRAME_BYTES will do), whose content is not kept.
[[nodiscard]] ColourFit fitColours(const PaletteColours& anim, const Palette& picture, FrameBitmap& bitmap,
                                   PictureArea area, std::uint8_t* scratch);

// The colours of one join: where each picture's palette is read to, and what became of it.
class JoinColours {
 public:
  // animPalette: the palette the anim is written with, all zero until a picture brings one.
  // scratch: FRAME_BYTES bytes that hold nothing from one picture to the next (the encode buffer).
  JoinColours(Palette& animPalette, std::uint8_t* scratch) : anim_(animPalette), scratch_(scratch) {}
  JoinColours(const JoinColours&) = delete;
  JoinColours& operator=(const JoinColours&) = delete;

  // Where the next picture's palette trailer is to go: the anim's palette until it has one.
  [[nodiscard]] Palette& readTarget() { return lookup_ ? picture_ : anim_; }
  // After the picture `name` (without its extension) was read into the bitmap: `read` what the reader returned, `area`
  // the part its rows set. A picture without a trailer took no rows and has nothing to fit.
  // `again`: a picture taken before (picture 1 for the loop record, anim/anim_format.h), not
  // counted twice.
  void take(Status read, FrameBitmap& bitmap, PictureArea area, const std::string& name, bool again = false);

  // The pictures that use a colour the anim's palette lacks, and the first of them.
  [[nodiscard]] std::uint32_t foreignCount() const { return foreignCount_; }
  [[nodiscard]] const std::string& firstForeign() const { return firstForeign_; }
  // The picture the anim's palette came from; empty while it has none.
  [[nodiscard]] const std::string& paletteSource() const { return source_; }

 private:
  Palette& anim_;
  std::uint8_t* scratch_;
  Palette picture_{};
  // Built when a picture brings the anim's palette.
  std::optional<PaletteColours> lookup_;
  std::string source_;
  std::uint32_t foreignCount_ = 0;
  std::string firstForeign_;
};

}  // namespace vx
