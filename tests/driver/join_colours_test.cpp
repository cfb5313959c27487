// A join's pictures with palettes of their own: every frame shows its picture in the anim's one
// palette (picture 1's) where the picture's colours are all in it; a picture with a colour it
// lacks keeps its numbers and is named in one note on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "anim/anim_reader.h"
#include "codec/delta_decoder.h"
#include "core/messages.h"
#include "driver/colours.h"
#include "driver/entry.h"
#include "pcx/pcx.h"
#include "platform/fake_platform.h"
#include "support/pictures.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Order = std::array<std::uint8_t, 256>;

// A picture as numbers and the palette they are numbers of.
struct Picture {
  Bytes pixels;
  Palette palette;
};

Picture basePicture(int n) { return {test::seriesPixels(n), test::seriesPalette()}; }

// The same picture, the same colours, other numbers: colour c of `from` is at order[c].
Picture renumbered(const Picture& from, const Order& order) {
  Picture to{from.pixels, {}};
  for (std::size_t c = 0; c < 256; ++c) std::memcpy(&to.palette[4u * order[c]], &from.palette[4 * c], 4);
  for (std::uint8_t& pixel : to.pixels) pixel = order[pixel];
  return to;
}

Order reversed() {
  Order order;
  for (std::size_t c = 0; c < 256; ++c) order[c] = static_cast<std::uint8_t>(255 - c);
  return order;
}

Order shuffled(unsigned seed) {
  Order order;
  std::iota(order.begin(), order.end(), std::uint8_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return order;
}

// What a frame shows: red, green, blue for each pixel.
Bytes shown(const Bytes& pixels, const Palette& palette) {
  Bytes rgb;
  rgb.reserve(3 * pixels.size());
  for (std::uint8_t pixel : pixels)
    for (int c : {2, 1, 0}) rgb.push_back(palette[4u * pixel + static_cast<unsigned>(c)]);
  return rgb;
}

std::string name(int n) { return "walk000" + std::to_string(n); }

void put(FakePlatform& platform, int n, const Picture& picture) {
  test::putPicture(platform, name(n), picture.pixels, picture.palette);
}

// The frames of an anim as its records give them, the loop record's frame last (when it has one).
struct Decoded {
  Palette palette{};
  std::vector<Bytes> frames;
};

Decoded decodeAnim(FakePlatform& platform, const std::string& base) {
  Bytes lpBuffer(LP_BUFFER_BYTES);
  AnimReader anim(platform, lpBuffer.data());
  Decoded decoded;
  EXPECT_EQ(anim.openAnim(base), Status::Ok);
  decoded.palette = anim.palette();
  Bytes frame(FRAME_BYTES, BLANK_COLOUR);
  for (std::uint16_t record = 0; record < anim.totalRecords(); ++record) {
    anim.locateFrame(static_cast<std::uint16_t>(record + 1));
    applyRecordBody(anim.locatedBody(), frame.data());
    decoded.frames.push_back(frame);
  }
  return decoded;
}

TEST(JoinColours, TheTableTakesThePictureNumberWhereTheColourIsThereElseTheLowestElseMissing) {
  Palette anim{};
  auto set = [](Palette& palette, std::size_t number, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    palette[4 * number] = b;
    palette[4 * number + 1] = g;
    palette[4 * number + 2] = r;
  };
  for (std::size_t i = 0; i < 256; ++i) set(anim, i, static_cast<std::uint8_t>(i), 1, 2);
  set(anim, 3, 9, 9, 9);
  set(anim, 7, 9, 9, 9);
  set(anim, 200, 9, 9, 9);
  Palette picture = anim;
  set(picture, 7, 9, 9, 9);   // the colour of 7 at 7: stays 7, though 3 has it too
  set(picture, 9, 9, 9, 9);   // at 9 the anim has another colour: the lowest of 3, 7, 200
  set(picture, 10, 3, 1, 2);  // the anim's colour 3 was replaced, but 3 is still red 3
  set(picture, 11, 0, 0, 0);  // no such colour in the anim
  set(picture, 12, 9, 1, 2);  // number 9's colour of the anim
  const ColourTable table = PaletteColours(anim).tableFor(picture);
  EXPECT_EQ(table.number[7], 7);
  EXPECT_EQ(table.number[9], 3);
  EXPECT_EQ(table.number[12], 9);
  EXPECT_TRUE(table.missing[10] && table.missing[11]);
  EXPECT_EQ(table.number[200], 200);
  for (std::size_t i = 0; i < 256; ++i) {
    if (i == 9 || i == 12) continue;
    EXPECT_EQ(table.number[i], i) << i;
    EXPECT_EQ(table.missing[i], i == 10 || i == 11) << i;
  }
}

TEST(JoinColours, PicturesInOtherPalettesOfTheSameColoursShowExactlyThemselves) {
  FakePlatform platform;
  const Picture smallOne = renumbered(basePicture(5), shuffled(5));
  // Picture 6's palette has each colour twice: at 2c and 2c + 1; its pixels use the odd ones.
  const Picture sixth = basePicture(6);
  Picture twice{sixth.pixels, {}};
  for (std::size_t c = 0; c < 128; ++c)
    for (std::size_t k = 0; k < 2; ++k) std::memcpy(&twice.palette[4 * (2 * c + k)], &sixth.palette[4 * c], 4);
  for (std::uint8_t& pixel : twice.pixels) pixel = static_cast<std::uint8_t>(2 * (pixel % 128) + 1);
  // Picture 7 has colours the anim lacks, at numbers its pixels do not use.
  Picture spare = renumbered(basePicture(7), reversed());
  Bytes used(256, 0);
  for (std::uint8_t pixel : spare.pixels) used[pixel] = 1;
  for (std::size_t i = 0; i < 256; ++i)
    if (used[i] == 0) spare.palette[4 * i] = static_cast<std::uint8_t>(spare.palette[4 * i] ^ 0x55);
  const std::vector<Picture> pictures = {
      basePicture(1), renumbered(basePicture(2), reversed()),
      basePicture(3), renumbered(basePicture(4), shuffled(4)),
      smallOne,       twice,
      spare,
  };
  for (std::size_t i = 0; i < pictures.size(); ++i) put(platform, static_cast<int>(i + 1), pictures[i]);
  // Picture 5 covers only the top-left 100 x 50 of the frame; the rest is picture 4's.
  {
    Bytes corner;
    for (std::size_t y = 0; y < 50; ++y)
      corner.insert(corner.end(), smallOne.pixels.begin() + static_cast<long>(y * 320),
                    smallOne.pixels.begin() + static_cast<long>(y * 320 + 100));
    FakePlatform maker;
    BufferedStream stream(maker);
    FrameBitmap bitmap;
    initBitmap(bitmap, 100, 50);
    bitmap.planes[0] = corner.data();
    ASSERT_EQ(writePicture(maker, stream, "p", bitmap, smallOne.palette), Status::Ok);
    platform.putFile(name(5) + ".PCX", maker.contents("p.PCX"));
  }

  ASSERT_EQ(runProgram(platform, {"j", "walk"}), 0) << platform.console;
  EXPECT_EQ(platform.console,
            "Creating \"walk.ANM\" from PCX files.\n.......\nAnim has 7 frames.\nFile(s) successfully converted.\n");
  EXPECT_EQ(platform.errors, "");

  const Decoded anim = decodeAnim(platform, "walk");
  EXPECT_EQ(anim.palette, pictures[0].palette);
  ASSERT_EQ(anim.frames.size(), pictures.size() + 1);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    Bytes expected = shown(pictures[i].pixels, pictures[i].palette);
    if (i == 4) {
      const Bytes corner = expected;
      expected = shown(pictures[3].pixels, pictures[3].palette);
      for (std::size_t y = 0; y < 50; ++y) std::memcpy(&expected[3 * y * 320], &corner[3 * y * 320], 3 * 100);
    }
    EXPECT_TRUE(shown(anim.frames[i], anim.palette) == expected) << "frame " << i + 1;
  }
  // The loop record leads back to frame 1.
  EXPECT_TRUE(anim.frames.back() == anim.frames.front());
}

TEST(JoinColours, PicturesWithAColourThePaletteLacksKeepTheirNumbersAndAreNamedOnce) {
  // Pictures 3 and 5 give one colour that their pixels use another value; picture 4 only has its
  // colours in another order.
  auto foreign = [](int n) {
    Picture picture = basePicture(n);
    picture.palette[4u * picture.pixels[0] + 1] ^= 0x01;
    return picture;
  };
  const std::vector<Picture> pictures = {
      basePicture(1), basePicture(2), foreign(3), renumbered(basePicture(4), reversed()), foreign(5), basePicture(6)};
  FakePlatform platform;
  for (std::size_t i = 0; i < pictures.size(); ++i) put(platform, static_cast<int>(i + 1), pictures[i]);
  ASSERT_EQ(runProgram(platform, {"j", "walk"}), 0);
  const std::string console =
      "Creating \"walk.ANM\" from PCX files.\n......\nAnim has 6 frames.\nFile(s) successfully converted.\n";
  EXPECT_EQ(platform.console, console);
  EXPECT_EQ(platform.errors,
            "vornaxel: walk0003.PCX: 2 pictures, this the first, use colours that are not in the palette of "
            "walk0001.PCX, so their frames show other colours; give each of them that palette and join again: "
            "convert walk0003.PCX +dither -remap walk0001.PCX walk0003.PCX (or netpbm's pnmremap: see man vornaxel)\n");

  // The anim is the one of the same numbers in one palette: the pictures in the anim's colours,
  // the foreign ones with their numbers as they were.
  FakePlatform onePalette;
  for (std::size_t i = 0; i < pictures.size(); ++i)
    test::putPicture(onePalette, name(static_cast<int>(i + 1)), i == 3 ? basePicture(4).pixels : pictures[i].pixels,
                     pictures[0].palette);
  ASSERT_EQ(runProgram(onePalette, {"j", "walk"}), 0);
  EXPECT_EQ(onePalette.errors, "");
  EXPECT_TRUE(platform.contents("walk.ANM") == onePalette.contents("walk.ANM"));

  // One such picture, and a folder and a name that the shell would split.
  FakePlatform one;
  const std::vector<Picture> two = {basePicture(1), foreign(2)};
  for (std::size_t i = 0; i < two.size(); ++i)
    test::putPicture(one, "my anims/'wal" + std::to_string(i + 1).insert(0, 3, '0'), two[i].pixels, two[i].palette);
  ASSERT_EQ(runProgram(one, {"j", "my anims/'walk"}), 0) << one.console;
  EXPECT_EQ(
      one.errors,
      "vornaxel: my anims/'wal0002.PCX: uses colours that are not in the palette of my anims/'wal0001.PCX, so its "
      "frame shows other colours; give it that palette and join again: convert 'my anims/'\\''wal0002.PCX' "
      "+dither -remap 'my anims/'\\''wal0001.PCX' 'my anims/'\\''wal0002.PCX' (or netpbm's pnmremap: see man "
      "vornaxel)\n");
}

TEST(JoinColours, AStoppedJoinKeepsPicture1sPaletteAndStillGivesTheNote) {
  FakePlatform platform;
  std::vector<Picture> pictures;
  for (int n = 1; n <= 8; ++n)
    pictures.push_back(n == 1 ? basePicture(1) : renumbered(basePicture(n), shuffled(static_cast<unsigned>(n))));
  pictures[2].palette[4u * pictures[2].pixels[0]] ^= 0x80;  // picture 3: a colour picture 1 lacks
  for (std::size_t i = 0; i < pictures.size(); ++i) put(platform, static_cast<int>(i + 1), pictures[i]);
  platform.pressKeyAtPoll(5, ESC_KEY);
  EXPECT_EQ(runProgram(platform, {"j", "walk"}), 1);
  EXPECT_EQ(platform.console,
            "Creating \"walk.ANM\" from PCX files.\n.....\nAnim has 5 frames.\nTerminated at user's request.\n");
  EXPECT_EQ(platform.errors.rfind("vornaxel: walk0003.PCX: uses colours", 0), 0u) << platform.errors;
  EXPECT_EQ(std::count(platform.errors.begin(), platform.errors.end(), '\n'), 1);

  const Decoded anim = decodeAnim(platform, "walk");
  EXPECT_EQ(anim.palette, pictures[0].palette);
  ASSERT_EQ(anim.frames.size(), 5u);
  for (std::size_t i : {0u, 1u, 3u, 4u})
    EXPECT_TRUE(shown(anim.frames[i], anim.palette) == shown(pictures[i].pixels, pictures[i].palette))
        << "frame " << i + 1;
}

TEST(JoinColours, WithoutAPaletteInPicture1TheFirstPaletteOfTheSeriesIsTheAnims) {
  // Picture 1 without a trailer is the blank frame; picture 2 brings the palette, picture 3 is in
  // another order of it. The loop record leads back to the blank frame 1.
  FakePlatform platform;
  Bytes noTrailer = test::pictureBytes(basePicture(1).pixels, basePicture(1).palette);
  noTrailer.resize(noTrailer.size() - 769);
  platform.putFile(name(1) + ".PCX", noTrailer);
  const Picture second = renumbered(basePicture(2), shuffled(2));
  const Picture third = renumbered(basePicture(3), reversed());
  put(platform, 2, second);
  put(platform, 3, third);
  ASSERT_EQ(runProgram(platform, {"j", "walk"}), 0);
  EXPECT_EQ(platform.errors, "");
  const Decoded anim = decodeAnim(platform, "walk");
  EXPECT_EQ(anim.palette, second.palette);
  ASSERT_EQ(anim.frames.size(), 4u);
  EXPECT_TRUE(anim.frames[0] == Bytes(FRAME_BYTES, BLANK_COLOUR));
  EXPECT_TRUE(shown(anim.frames[1], anim.palette) == shown(second.pixels, second.palette));
  EXPECT_TRUE(shown(anim.frames[2], anim.palette) == shown(third.pixels, third.palette));
  EXPECT_TRUE(anim.frames[3] == anim.frames[0]);
}

TEST(JoinColours, ThePictureThatBringsThePaletteIsNamedInTheNote) {
  // The first palette comes from picture 2 (picture 1 has none): picture 3's colours are measured
  // against it.
  FakePlatform platform;
  Bytes noTrailer = test::pictureBytes(basePicture(1).pixels, basePicture(1).palette);
  noTrailer.resize(noTrailer.size() - 769);
  platform.putFile(name(1) + ".PCX", noTrailer);
  put(platform, 2, basePicture(2));
  Picture third = basePicture(3);
  third.palette[4u * third.pixels[0] + 2] ^= 0x10;
  put(platform, 3, third);
  ASSERT_EQ(runProgram(platform, {"j", "walk"}), 0);
  EXPECT_EQ(
      platform.errors.rfind("vornaxel: walk0003.PCX: uses colours that are not in the palette of walk0002.PCX,", 0), 0u)
      << platform.errors;
}

}  // namespace
}  // namespace vx
