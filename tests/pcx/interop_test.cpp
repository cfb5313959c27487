// Pictures exchanged with two independent PCX implementations, through real files: pictures they
// write are read here with their own pixels and palette, and pictures written here decode in them
// to the same colours. Without the tools the tests are skipped (support/interop.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/frame.h"
#include "pcx/buffered_stream.h"
#include "pcx/pcx.h"
#include "platform/posix_platform.h"
#include "support/interop.h"
#include "support/process.h"

namespace vx {
namespace {

using test::ImageTool;
using test::RgbImage;
using Bytes = std::vector<std::uint8_t>;

constexpr ImageTool TOOLS[] = {ImageTool::ImageMagick, ImageTool::Netpbm};

// Colour i is (37i, 91i, 53i + 17) mod 256: 256 colours, all different.
std::uint8_t component(int index, int which) {
  // The factors are odd, so each channel alone takes 256 different values over the 256 indices.
  // Index 1 gives (37, 91, 70).
  static constexpr int factor[3] = {37, 91, 53};
  return static_cast<std::uint8_t>((index * factor[which] + (which == 2 ? 17 : 0)) % 256);
}

// Runs of every length, noise, and colours whose indices are 0xC0 and more.
int sourceIndex(int x, int y, std::mt19937& random) {
  if (y % 5 == 0) return static_cast<int>(random() % 256);
  // Runs in a row are 1 + y % 70 pixels long. Row 64 has runs of 65, more than the 63 one PCX
  // count can hold, so a writer has to split them.
  return (x / (1 + y % 70) + y) % 256;
}

RgbImage sourceImage(int width, int height) {
  // The seed comes from the size (320x200 gives 320200), so a failing picture is the same on every
  // run.
  std::mt19937 random(static_cast<unsigned>(width * 1000 + height));
  RgbImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Drawn once per pixel, outside the channel loop: in the noise rows each call takes a new
      // random number, and three calls would mix the channels of three colours.
      const int index = sourceIndex(x, y, random);
      for (int c = 0; c < 3; ++c) image.at(x, y)[c] = component(index, c);
    }
  return image;
}

struct Loaded {
  Bytes pixels = Bytes(FRAME_BYTES, 0);
  Palette palette{};
};

// Also a valid index (93), so finding it shows only that a pixel holds its old value; a pixel
// cleared to 0 is caught.
constexpr std::uint8_t UNTOUCHED = 0x5D;

class PcxInterop : public ::testing::Test {
 protected:
  void SetUp() override { VX_SKIP_WITHOUT_IMAGE_TOOLS(); }

  test::TempDir folder;
};

// What the tool wrote must be the kind of picture this program reads: 8 bits in one plane, with a
// 256-colour trailer.
void expectPalettedPicture(const Bytes& file, const std::string& what) {
  // Header and trailer plus at least one byte of rows, 898 bytes or more. The size comes first and
  // is fatal because the fixed offsets below rely on it.
  ASSERT_GT(file.size(), 128u + 769u) << what;
  EXPECT_EQ(file[0], 10) << what;
  EXPECT_EQ(file[1], 5) << what;
  EXPECT_EQ(file[2], 1) << what;
  EXPECT_EQ(file[3], 8) << what;
  EXPECT_EQ(file[65], 1) << what;
  EXPECT_EQ(file[file.size() - 769], 12) << what;
}

TEST_F(PcxInterop, PicturesOfOtherWritersReadWithTheirPixelsAndPalette) {
  // Smaller than the 320x200 frame, equal to it, larger both ways, and 17x250, which is cut only
  // at the bottom. Odd widths bring in row padding.
  const std::pair<int, int> sizes[] = {{320, 200}, {101, 37}, {1, 1}, {333, 211}, {640, 480}, {17, 250}, {319, 3}};
  for (auto [width, height] : sizes) {
    const auto source = folder / "SOURCE.ppm";
    test::writePpm(source, sourceImage(width, height));
    const auto picture = folder / "PIC.PCX";
    const auto decoded = folder / "DECODED.ppm";
    for (ImageTool tool : TOOLS) {
      const std::string what =
          std::string(test::toolName(tool)) + " " + std::to_string(width) + "x" + std::to_string(height);
      SCOPED_TRACE(what);
      // Both tools use the same file names, so a tool that wrote nothing would otherwise be judged
      // by the files of the one before.
      std::filesystem::remove(picture);
      std::filesystem::remove(decoded);
      // A fatal assertion leaves only the helper it is in; the wrapper ends the test here too.
      ASSERT_NO_FATAL_FAILURE(test::pcxFromPpm(tool, source, picture));
      // The tool's own reading of its picture is what the pixels are compared with.
      ASSERT_NO_FATAL_FAILURE(test::ppmFromPcx(tool, picture, decoded));
      const Bytes file = test::readFile(picture);
      ASSERT_NO_FATAL_FAILURE(expectPalettedPicture(file, what));
      const RgbImage expected = test::readPpm(decoded);
      ASSERT_EQ(expected.width, width);
      ASSERT_EQ(expected.height, height);

      Loaded loaded;
      std::fill(loaded.pixels.begin(), loaded.pixels.end(), UNTOUCHED);
      FrameBitmap bitmap;
      initBitmap(bitmap, FRAME_WIDTH, FRAME_HEIGHT);
      // The bitmap only points into loaded.pixels, which must outlive the read.
      bitmap.planes[0] = loaded.pixels.data();
      PosixPlatform platform;
      BufferedStream stream(platform);
      ASSERT_EQ(readPicture(platform, stream, (folder / "PIC").string(), bitmap, loaded.palette), Status::Ok);

      // The first colour, just past the marker byte. The file stores red, green, blue and the
      // palette blue, green, red, 0, so entry 1 takes its bytes 4, 5 and 6 from trailer + 5, + 4
      // and + 3.
      const std::size_t trailer = file.size() - 768;
      for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(loaded.palette[4 * i + 2], file[trailer + 3 * i]) << "red " << i;
        ASSERT_EQ(loaded.palette[4 * i + 1], file[trailer + 3 * i + 1]) << "green " << i;
        ASSERT_EQ(loaded.palette[4 * i], file[trailer + 3 * i + 2]) << "blue " << i;
        ASSERT_EQ(loaded.palette[4 * i + 3], 0);
      }
      // Low byte first: 320 is stored as 64, 1.
      const int bytesPerLine = file[66] | file[67] << 8;
      for (int y = 0; y < FRAME_HEIGHT; ++y)
        for (int x = 0; x < FRAME_WIDTH; ++x) {
          const std::uint8_t index = loaded.pixels[static_cast<std::size_t>(y * FRAME_WIDTH + x)];
          if (x < width && y < height) {
            // Colours are compared, not indices, since a tool may number its palette in its own
            // order.
            const std::uint8_t* rgb = expected.at(x, y);
            const std::uint8_t* entry = &loaded.palette[4 * std::size_t{index}];
            ASSERT_TRUE(entry[2] == rgb[0] && entry[1] == rgb[1] && entry[0] == rgb[2]) << x << "," << y;
          } else if (x >= bytesPerLine || y >= height) {
            // Columns from width up to bytesPerLine are row padding, whose value is the writer's
            // choice, so they go unchecked. With width 101 and 102 bytes per line that is column
            // 101.
            ASSERT_EQ(index, UNTOUCHED) << x << "," << y;
          }
        }
    }
  }
}

TEST_F(PcxInterop, PicturesWrittenHereDecodeInOtherReaders) {
  Bytes pixels(FRAME_BYTES);
  std::mt19937 random(3);
  for (int y = 0; y < FRAME_HEIGHT; ++y)
    for (int x = 0; x < FRAME_WIDTH; ++x)
      pixels[static_cast<std::size_t>(y * FRAME_WIDTH + x)] = static_cast<std::uint8_t>(sourceIndex(x, y, random));
  Palette palette{};
  for (int i = 0; i < 256; ++i) {
    // Blue goes first, so entry 1 is 70, 91, 37, and its fourth byte keeps the 0 it was
    // initialised with.
    palette[static_cast<std::size_t>(4 * i)] = component(i, 2);
    palette[static_cast<std::size_t>(4 * i + 1)] = component(i, 1);
    palette[static_cast<std::size_t>(4 * i + 2)] = component(i, 0);
  }
  FrameBitmap bitmap;
  initBitmap(bitmap, FRAME_WIDTH, FRAME_HEIGHT);
  bitmap.planes[0] = pixels.data();
  {
    // The block ends the platform and stream before a tool opens the file.
    PosixPlatform platform;
    BufferedStream stream(platform);
    ASSERT_EQ(writePicture(platform, stream, (folder / "OURS").string(), bitmap, palette), Status::Ok);
  }

  const auto picture = folder / "OURS.PCX";
  const auto decoded = folder / "DECODED.ppm";
  for (ImageTool tool : TOOLS) {
    SCOPED_TRACE(test::toolName(tool));
    // Keeps the second tool from being checked against the first one's output.
    std::filesystem::remove(decoded);
    ASSERT_NO_FATAL_FAILURE(test::ppmFromPcx(tool, picture, decoded));
    const RgbImage image = test::readPpm(decoded);
    // The size must match before the loops below index the image over the whole frame.
    ASSERT_EQ(image.width, FRAME_WIDTH);
    ASSERT_EQ(image.height, FRAME_HEIGHT);
    for (int y = 0; y < FRAME_HEIGHT; ++y)
      for (int x = 0; x < FRAME_WIDTH; ++x) {
        const std::size_t index = pixels[static_cast<std::size_t>(y * FRAME_WIDTH + x)];
        const std::uint8_t* rgb = image.at(x, y);
        ASSERT_TRUE(rgb[0] == palette[4 * index + 2] && rgb[1] == palette[4 * index + 1] &&
                    rgb[2] == palette[4 * index])
            << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace vx
