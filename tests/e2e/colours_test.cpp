// Pictures of one series in other palettes, as other programs write them: every frame of the
// joined anim shows its picture (decoded by an outside decoder), in the one palette of picture 1;
// a picture with a colour that palette lacks is joined as its numbers say and named in one note,
// and the tools' remap of it to picture 1's colours, as the note says, makes it fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "driver/runs.h"
#include "support/interop.h"
#include "support/pictures.h"
#include "support/process.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string pictureName(int n) { return "walk" + formatNumber(static_cast<std::uint16_t>(n), 4) + ".PCX"; }

// The picture as a tool shows it: its top-left 320 x 200 pixels in red, green, blue.
Bytes shownPicture(const fs::path& picture) {
  const fs::path ppm = picture.string() + ".ppm";
  ppmFromPcx(ImageTool::Netpbm, picture, ppm);
  const RgbImage image = readPpm(ppm);
  fs::remove(ppm);
  Bytes rgb;
  for (int y = 0; y < std::min(image.height, 200); ++y)
    rgb.insert(rgb.end(), image.at(0, y), image.at(0, y) + 3 * std::min(image.width, 320));
  return rgb;
}

// The frames of the anim as the outside decoder shows them, from frame 1 on.
std::vector<Bytes> shownFrames(const TempDir& dir, const std::string& anim) {
  const fs::path frames = dir / "frames";
  fs::create_directory(frames);
  ppmFramesFromAnim(dir / anim, frames, "f");
  std::vector<Bytes> shown;
  auto frame = [&frames](int n) {
    return frames / (std::string(1, 'f').append(formatNumber(static_cast<std::uint16_t>(n), 4)) + ".ppm");
  };
  for (int n = 1; fs::exists(frame(n)); ++n) shown.push_back(readPpm(frame(n)).rgb);
  fs::remove_all(frames);
  return shown;
}

Bytes trailerOf(const fs::path& picture) {
  const Bytes bytes = readFile(picture);
  return Bytes(bytes.end() - 768, bytes.end());
}

// Picture n of the series with its colours at other numbers: colour c at order[c].
Bytes renumberedPicture(int n, const std::array<std::uint8_t, 256>& order) {
  const Palette from = seriesPalette();
  Palette palette{};
  for (std::size_t c = 0; c < 256; ++c) std::memcpy(&palette[4u * order[c]], &from[4 * c], 4);
  Bytes pixels = seriesPixels(n);
  for (std::uint8_t& pixel : pixels) pixel = order[pixel];
  return pictureBytes(pixels, palette);
}

std::array<std::uint8_t, 256> invertedOrder() {
  std::array<std::uint8_t, 256> order{};
  for (std::size_t c = 0; c < 256; ++c) order[c] = static_cast<std::uint8_t>(255 - c);
  return order;
}

// The colours most used first, as some programs sort a palette.
std::array<std::uint8_t, 256> orderByUse(int n) {
  std::array<std::size_t, 256> uses{};
  for (std::uint8_t pixel : seriesPixels(n)) ++uses[pixel];
  std::array<std::uint8_t, 256> byUse{};
  std::iota(byUse.begin(), byUse.end(), std::uint8_t{0});
  std::stable_sort(byUse.begin(), byUse.end(), [&](std::uint8_t a, std::uint8_t b) { return uses[a] > uses[b]; });
  std::array<std::uint8_t, 256> order{};
  for (std::size_t rank = 0; rank < 256; ++rank) order[byUse[rank]] = static_cast<std::uint8_t>(rank);
  return order;
}

std::string joinOutput(int pictures) {
  return "Creating \"walk.ANM\" from PCX files.\n" + std::string(static_cast<std::size_t>(pictures), '.') +
         "\nAnim has " + std::to_string(pictures) + " frames.\nFile(s) successfully converted.\n";
}

TEST(Colours, PicturesResavedInOtherPalettesShowThemselvesInEveryFrame) {
  VX_SKIP_WITHOUT_IMAGE_TOOLS();
  VX_SKIP_WITHOUT_ANIM_DECODER();
  constexpr int PICTURES = 8;
  for (ImageTool tool : {ImageTool::ImageMagick, ImageTool::Netpbm}) {
    SCOPED_TRACE(toolName(tool));
    TempDir dir;
    writeSeries(dir.path(), "walk", PICTURES);
    for (int n : {2, 3, 6}) ASSERT_NO_FATAL_FAILURE(resavePcx(tool, dir / pictureName(n), dir / pictureName(n)));
    writeFile(dir / pictureName(4), renumberedPicture(4, invertedOrder()));
    writeFile(dir / pictureName(5), renumberedPicture(5, orderByUse(5)));
    const Bytes firstPalette = trailerOf(dir / pictureName(1));
    for (int n = 2; n <= 6; ++n) ASSERT_NE(trailerOf(dir / pictureName(n)), firstPalette) << "picture " << n;
    std::vector<Bytes> pictures;
    for (int n = 1; n <= PICTURES; ++n) pictures.push_back(shownPicture(dir / pictureName(n)));

    const RunResult join = runVornaxel(dir.path(), {"j", "walk"});
    EXPECT_EQ(join.status, 0);
    EXPECT_EQ(join.output, joinOutput(PICTURES));
    EXPECT_EQ(join.errors, "");
    const std::vector<Bytes> frames = shownFrames(dir, "walk.ANM");
    ASSERT_GE(frames.size(), static_cast<std::size_t>(PICTURES));
    for (std::size_t i = 0; i < PICTURES; ++i) EXPECT_TRUE(frames[i] == pictures[i]) << "frame " << i + 1;

    // Split again, every picture has picture 1's palette and shows what it showed.
    for (int n = 1; n <= PICTURES; ++n) fs::remove(dir / pictureName(n));
    ASSERT_EQ(runVornaxel(dir.path(), {"walk"}).status, 0);
    for (int n = 1; n <= PICTURES; ++n) {
      EXPECT_EQ(trailerOf(dir / pictureName(n)), firstPalette) << "picture " << n;
      EXPECT_TRUE(shownPicture(dir / pictureName(n)) == pictures[static_cast<std::size_t>(n - 1)]) << "picture " << n;
    }
  }
}

TEST(Colours, APictureWithAColourPicture1LacksIsJoinedAsBeforeUntilTheToolGivesItThatPalette) {
  VX_SKIP_WITHOUT_IMAGE_TOOLS();
  VX_SKIP_WITHOUT_ANIM_DECODER();
  constexpr int PICTURES = 5;
  for (ImageTool tool : {ImageTool::ImageMagick, ImageTool::Netpbm}) {
    SCOPED_TRACE(toolName(tool));
    TempDir dir;
    writeSeries(dir.path(), "walk", PICTURES);
    // Picture 3 as the tool writes an edit of it: a square in a colour the series lacks.
    const Palette palette = seriesPalette();
    RgbImage edited(320, 200);
    const Bytes pixels = seriesPixels(3);
    for (std::size_t i = 0; i < FRAME_BYTES; ++i)
      for (std::size_t c = 0; c < 3; ++c) edited.rgb[3 * i + c] = palette[4u * pixels[i] + 2 - c];
    for (int y = 150; y < 170; ++y)
      for (int x = 250; x < 290; ++x) std::memcpy(edited.at(x, y), "\x01\x02\x03", 3);
    writePpm(dir / "edited.ppm", edited);
    ASSERT_NO_FATAL_FAILURE(pcxFromPpm(tool, dir / "edited.ppm", dir / pictureName(3)));
    fs::remove(dir / "edited.ppm");

    const RunResult join = runVornaxel(dir.path(), {"j", "walk"});
    EXPECT_EQ(join.status, 0);
    EXPECT_EQ(join.output, joinOutput(PICTURES));
    EXPECT_EQ(
        join.errors.rfind("vornaxel: walk0003.PCX: uses colours that are not in the palette of walk0001.PCX, ", 0), 0u)
        << join.errors;
    EXPECT_EQ(std::count(join.errors.begin(), join.errors.end(), '\n'), 1);
    // The bytes are those of the same numbers in picture 1's palette, as every join made them
    // before pictures were brought to one palette.
    const Bytes anim = readFile(dir / "walk.ANM");
    {
      TempDir same;
      for (int n = 1; n <= PICTURES; ++n) fs::copy_file(dir / pictureName(n), same / pictureName(n));
      Bytes third = readFile(same / pictureName(3));
      const Bytes first = trailerOf(same / pictureName(1));
      std::copy(first.begin(), first.end(), third.end() - 768);
      writeFile(same / pictureName(3), third);
      const RunResult again = runVornaxel(same.path(), {"j", "walk"});
      EXPECT_EQ(again.errors, "");
      EXPECT_TRUE(readFile(same / "walk.ANM") == anim);
    }

    // What the note says: the tool gives the picture picture 1's colours, and it fits.
    ASSERT_NO_FATAL_FAILURE(remapPcx(tool, dir / pictureName(3), dir / pictureName(1), dir / pictureName(3)));
    const RunResult fitted = runVornaxel(dir.path(), {"j", "walk"});
    EXPECT_EQ(fitted.status, 0);
    EXPECT_EQ(fitted.output, joinOutput(PICTURES));
    EXPECT_EQ(fitted.errors, "");
    const std::vector<Bytes> frames = shownFrames(dir, "walk.ANM");
    ASSERT_GE(frames.size(), static_cast<std::size_t>(PICTURES));
    for (int n = 1; n <= PICTURES; ++n)
      EXPECT_TRUE(frames[static_cast<std::size_t>(n - 1)] == shownPicture(dir / pictureName(n))) << "frame " << n;
  }
}

TEST(Colours, AJoinStoppedByEscKeepsPicture1sPalette) {
  // Pictures 1 to 3 hold the same colours at other numbers; 4 to 9999 are links to 2 and 3, so
  // that the run is long enough to be stopped in the middle, and the last picture read before
  // the stop is never picture 1.
  TempDir dir;
  writeSeries(dir.path(), "walk", 1);
  writeFile(dir / pictureName(2), renumberedPicture(2, invertedOrder()));
  writeFile(dir / pictureName(3), renumberedPicture(3, orderByUse(3)));
  for (int n = 4; n <= 9999; ++n) fs::create_symlink(pictureName(2 + n % 2), dir / pictureName(n));
  bool typed = false;
  const RunResult run =
      runVornaxelInTerminal(dir.path(), {"j", "walk"}, [&](const std::string& output, TerminalSession& terminal) {
        if (!typed && output.find("\r\n..") != std::string::npos) {
          terminal.type("\x1b");
          typed = true;
        }
      });
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("Terminated at user's request.\r\n"), std::string::npos) << run.output;
  const Bytes anim = readFile(dir / "walk.ANM");
  ASSERT_GE(anim.size(), 256u + 1024u);
  const Palette first = seriesPalette();
  EXPECT_TRUE(std::equal(first.begin(), first.end(), anim.begin() + 256));
}

}  // namespace
}  // namespace vx::test
