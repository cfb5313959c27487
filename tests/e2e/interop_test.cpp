// Pictures made by independent PCX software, joined by the binary and split back: the split's
// pictures show the tools' pixels, clipped to 320 x 200, with the tools' colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/process.h"

namespace vx::test {
namespace {

std::string tool(std::initializer_list<const char*> candidates) {
  for (const char* candidate : candidates)
    if (std::filesystem::exists(candidate)) return candidate;
  return {};
}

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// A binary PPM with maximum 255, as the tools write it (comments are not used by them).
Image readPpm(const std::filesystem::path& path) {
  std::vector<std::uint8_t> file = readFile(path);
  Image image;
  std::size_t at = 0;
  auto number = [&]() {
    while (at < file.size() && std::isspace(file[at])) ++at;
    int value = 0;
    while (at < file.size() && std::isdigit(file[at])) value = value * 10 + (file[at++] - '0');
    return value;
  };
  EXPECT_TRUE(file.size() > 2 && file[0] == 'P' && file[1] == '6') << path;
  at = 2;
  image.width = number();
  image.height = number();
  EXPECT_EQ(number(), 255);
  ++at;
  image.rgb.assign(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
  EXPECT_EQ(image.rgb.size(), static_cast<std::size_t>(image.width * image.height * 3));
  return image;
}

void writePpm(const std::filesystem::path& path, int width, int height, int seed) {
  std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // At most 6 x 6 x 6 colours, so that both tools keep every one of them.
      int band = (x / 7 + y / 5 + seed) % 6;
      bytes.push_back(static_cast<std::uint8_t>(band * 51));
      bytes.push_back(static_cast<std::uint8_t>(((x * y + seed) % 6) * 51));
      bytes.push_back(static_cast<std::uint8_t>(((x + 2 * y) / 13 % 6) * 51));
    }
  writeFile(path, bytes);
}

void run(const std::string& command) { ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command; }

TEST(Interop, PicturesFromImageToolsJoinAndSplitToTheirPixels) {
  const std::string convert = tool({"/usr/bin/convert-im6.q16", "/usr/bin/convert-im6", "/usr/bin/convert"});
  const std::string ppmtopcx = tool({"/usr/bin/ppmtopcx"});
  const std::string pcxtoppm = tool({"/usr/bin/pcxtoppm"});
  ASSERT_FALSE(convert.empty()) << "ImageMagick is not installed";
  ASSERT_FALSE(ppmtopcx.empty() || pcxtoppm.empty()) << "netpbm is not installed";
  struct Size {
    int width;
    int height;
  };
  const std::vector<Size> sizes = {{320, 200}, {333, 211}, {321, 201}, {640, 480}};
  for (const std::string maker : {"ImageMagick", "netpbm"}) {
    for (Size size : sizes) {
      SCOPED_TRACE(maker + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
      TempDir dir;
      writePpm(dir / "source.ppm", size.width, size.height, size.width);
      std::string source = (dir / "source.ppm").string();
      std::string picture = (dir / "tool0001.PCX").string();
      if (maker == "ImageMagick")
        ASSERT_NO_FATAL_FAILURE(run(convert + " '" + source + "' -type Palette -colors 256 'pcx:" + picture + "'"));
      else
        ASSERT_NO_FATAL_FAILURE(run(ppmtopcx + " -8bit '" + source + "' > '" + picture + "'"));

      RunResult join = runVornaxel(dir.path(), {"j", "tool"});
      ASSERT_EQ(join.status, 0) << join.output;
      std::filesystem::remove(picture);
      RunResult split = runVornaxel(dir.path(), {"tool"});
      ASSERT_EQ(split.status, 0) << split.output;
      ASSERT_NO_FATAL_FAILURE(run(pcxtoppm + " '" + picture + "' > '" + (dir / "back.ppm").string() + "'"));

      Image original = readPpm(dir / "source.ppm");
      Image back = readPpm(dir / "back.ppm");
      ASSERT_EQ(back.width, 320);
      ASSERT_EQ(back.height, 200);
      std::size_t differing = 0;
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
          for (int c = 0; c < 3; ++c)
            if (back.rgb[static_cast<std::size_t>((y * 320 + x) * 3 + c)] !=
                original.rgb[static_cast<std::size_t>((y * original.width + x) * 3 + c)])
              ++differing;
      EXPECT_EQ(differing, 0u);
    }
  }
}

}  // namespace
}  // namespace vx::test
