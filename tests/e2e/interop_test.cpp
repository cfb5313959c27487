// Pictures made by independent PCX software, joined by the binary and split back: the split's
// pictures show the tools' pixels, clipped to 320 x 200, with the tools' colours. Anims joined by
// the binary, decoded by an independent anim decoder: every frame shows the picture it was joined
// from. Without the tools the tests are skipped (support/interop.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../tools/sample_kinds.h"
#include "platform/fake_platform.h"
#include "support/interop.h"
#include "support/pictures.h"
#include "support/process.h"

namespace vx::test {
namespace {

RgbImage sourceImage(int width, int height, int seed) {
  RgbImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // At most 6 x 6 x 6 colours, so that both tools keep every one of them.
      std::uint8_t* rgb = image.at(x, y);
      rgb[0] = static_cast<std::uint8_t>((x / 7 + y / 5 + seed) % 6 * 51);
      rgb[1] = static_cast<std::uint8_t>((x * y + seed) % 6 * 51);
      rgb[2] = static_cast<std::uint8_t>((x + 2 * y) / 13 % 6 * 51);
    }
  return image;
}

TEST(Interop, PicturesFromImageToolsJoinAndSplitToTheirPixels) {
  VX_SKIP_WITHOUT_IMAGE_TOOLS();
  struct Size {
    int width;
    int height;
  };
  const std::vector<Size> sizes = {{320, 200}, {333, 211}, {321, 201}, {640, 480}};
  for (ImageTool maker : {ImageTool::ImageMagick, ImageTool::Netpbm}) {
    for (Size size : sizes) {
      SCOPED_TRACE(std::string(toolName(maker)) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
      TempDir dir;
      const RgbImage original = sourceImage(size.width, size.height, size.width);
      writePpm(dir / "source.ppm", original);
      const auto picture = dir / "tool0001.PCX";
      ASSERT_NO_FATAL_FAILURE(pcxFromPpm(maker, dir / "source.ppm", picture));

      RunResult join = runVornaxel(dir.path(), {"j", "tool"});
      ASSERT_EQ(join.status, 0) << join.output;
      std::filesystem::remove(picture);
      RunResult split = runVornaxel(dir.path(), {"tool"});
      ASSERT_EQ(split.status, 0) << split.output;
      ASSERT_NO_FATAL_FAILURE(ppmFromPcx(ImageTool::Netpbm, picture, dir / "back.ppm"));

      const RgbImage back = readPpm(dir / "back.ppm");
      ASSERT_EQ(back.width, 320);
      ASSERT_EQ(back.height, 200);
      std::size_t differing = 0;
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
          for (int c = 0; c < 3; ++c)
            if (back.at(x, y)[c] != original.at(x, y)[c]) ++differing;
      EXPECT_EQ(differing, 0u);
    }
  }
}

std::string fourDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%04d", n);
  return text;
}

TEST(Interop, AnimsOfEveryKindDecodeInAnIndependentDecoderToThePicturesJoined) {
  // Round trips through the program's own reader cannot see a fault that its writer and reader
  // share; another decoder can. The kinds give delta records of every size (up to the largest,
  // of a page to themselves), with runs, skips and dumps of every length, in pages that hold
  // one frame or many. The outside decoder reads delta records only: raw ones, which a join
  // writes only where a delta does not fit, are left to the round trips.
  VX_SKIP_WITHOUT_ANIM_DECODER();
  constexpr int FRAMES = 12;
  const Palette palette = sample::makePalette();
  for (const char* kind : sample::BENCH_KINDS) {
    SCOPED_TRACE(kind);
    TempDir dir;
    FakePlatform made;
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> pixels(FRAME_BYTES);
    for (int n = 1; n <= FRAMES; ++n) {
      sample::drawFor(kind)(pixels, n);
      frames.push_back(pixels);
      putPicture(made, "kind" + fourDigits(n), pixels, palette);
    }
    for (const auto& [name, file] : made.files) writeFile(dir / name, file.data);
    const RunResult join = runVornaxel(dir.path(), {"j", "kind"});
    ASSERT_EQ(join.status, 0) << join.output;
    ASSERT_NO_FATAL_FAILURE(ppmFramesFromAnim(dir / "kind.ANM", dir.path(), "shown"));
    for (int n = 1; n <= FRAMES; ++n) {
      const RgbImage shown = readPpm(dir / ("shown" + fourDigits(n) + ".ppm"));
      ASSERT_EQ(shown.width, 320) << "frame " << n;
      ASSERT_EQ(shown.height, 200) << "frame " << n;
      std::size_t differing = 0;
      for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
        const std::size_t entry = 4u * frames[static_cast<std::size_t>(n - 1)][i];
        const std::uint8_t* rgb = &shown.rgb[3 * i];
        differing += rgb[0] != palette[entry + 2] || rgb[1] != palette[entry + 1] || rgb[2] != palette[entry];
      }
      EXPECT_EQ(differing, 0u) << "frame " << n;
    }
  }
}

}  // namespace
}  // namespace vx::test
