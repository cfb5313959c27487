// Pictures exchanged with two independent PCX implementations, through real files: pictures they
// write are read here with their own pixels and palette, and pictures written here decode in them
// to the same colours. The tools are part of the test setup: a missing one fails the test.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/frame.h"
#include "pcx/buffered_stream.h"
#include "pcx/pcx.h"
#include "platform/posix_platform.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The image tools by absolute path: a different `convert` may come first on the search path.
std::string firstExisting(std::initializer_list<const char*> candidates) {
  for (const char* candidate : candidates)
    if (fs::exists(candidate)) return candidate;
  return {};
}

struct Tools {
  std::string convert = firstExisting({"/usr/bin/convert-im6.q16", "/usr/bin/convert-im6", "/usr/bin/convert"});
  std::string ppmtopcx = firstExisting({"/usr/bin/ppmtopcx"});
  std::string pcxtoppm = firstExisting({"/usr/bin/pcxtoppm"});
};

class Folder {
 public:
  Folder() {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("vx-pcx-interop-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directory(path_);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

Bytes readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void run(const std::string& command) {
  int status = std::system((command + " 2>/dev/null").c_str());
  ASSERT_EQ(status, 0) << command;
}

struct Rgb {
  int width = 0, height = 0;
  Bytes pixels;  // red, green, blue per pixel
  const std::uint8_t* at(int x, int y) const { return &pixels[static_cast<std::size_t>(3 * (y * width + x))]; }
};

// A binary PPM with a maximum of 255, as both tools write it.
Rgb readPpm(const std::string& path) {
  Bytes file = readAll(path);
  std::size_t at = 0;
  auto skipSpace = [&] {
    while (at < file.size() && (std::isspace(file[at]) || file[at] == '#')) {
      if (file[at] == '#')
        while (at < file.size() && file[at] != '\n') ++at;
      else
        ++at;
    }
  };
  auto number = [&] {
    skipSpace();
    int value = 0;
    while (at < file.size() && std::isdigit(file[at])) value = value * 10 + (file[at++] - '0');
    return value;
  };
  Rgb image;
  if (file.size() < 2 || file[0] != 'P' || file[1] != '6') return image;
  at = 2;
  image.width = number();
  image.height = number();
  int maximum = number();
  ++at;
  std::size_t size = static_cast<std::size_t>(3 * image.width * image.height);
  if (maximum != 255 || file.size() < at + size) return {};
  image.pixels.assign(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + size));
  return image;
}

// Colour i is (37i, 91i, 53i + 17) mod 256: 256 colours, all different.
std::uint8_t component(int index, int which) {
  static constexpr int factor[3] = {37, 91, 53};
  return static_cast<std::uint8_t>((index * factor[which] + (which == 2 ? 17 : 0)) % 256);
}

// Runs of every length, noise, and colours whose indices are 0xC0 and more.
int sourceIndex(int x, int y, std::mt19937& random) {
  if (y % 5 == 0) return static_cast<int>(random() % 256);
  return (x / (1 + y % 70) + y) % 256;
}

void writeSourcePpm(const std::string& path, int width, int height) {
  std::mt19937 random(static_cast<unsigned>(width * 1000 + height));
  std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes file(head.begin(), head.end());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int index = sourceIndex(x, y, random);
      for (int c = 0; c < 3; ++c) file.push_back(component(index, c));
    }
  writeAll(path, file);
}

struct Loaded {
  Bytes pixels = Bytes(FRAME_BYTES, 0);
  Palette palette{};
};

constexpr std::uint8_t UNTOUCHED = 0x5D;

class PcxInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tools.convert.empty()) << "ImageMagick's convert is not installed";
    ASSERT_FALSE(tools.ppmtopcx.empty()) << "netpbm's ppmtopcx is not installed";
    ASSERT_FALSE(tools.pcxtoppm.empty()) << "netpbm's pcxtoppm is not installed";
  }

  Tools tools;
  Folder folder;
};

// What the tool wrote must be the kind of picture this program reads: 8 bits in one plane, with a
// 256-colour trailer.
void expectPalettedPicture(const Bytes& file, const std::string& what) {
  ASSERT_GT(file.size(), 128u + 769u) << what;
  EXPECT_EQ(file[0], 10) << what;
  EXPECT_EQ(file[1], 5) << what;
  EXPECT_EQ(file[2], 1) << what;
  EXPECT_EQ(file[3], 8) << what;
  EXPECT_EQ(file[65], 1) << what;
  EXPECT_EQ(file[file.size() - 769], 12) << what;
}

TEST_F(PcxInterop, PicturesOfOtherWritersReadWithTheirPixelsAndPalette) {
  const std::pair<int, int> sizes[] = {{320, 200}, {101, 37}, {1, 1}, {333, 211}, {640, 480}, {17, 250}, {319, 3}};
  for (auto [width, height] : sizes) {
    const std::string source = folder / "SOURCE.ppm";
    writeSourcePpm(source, width, height);
    struct Writer {
      const char* name;
      std::string encode;  // writes PIC.PCX
      std::string decode;  // decodes PIC.PCX to DECODED.ppm, with the same tool
    };
    const std::string picture = folder / "PIC.PCX";
    const std::string decoded = folder / "DECODED.ppm";
    const Writer writers[] = {
        {"ImageMagick", tools.convert + " '" + source + "' -type Palette -colors 256 'pcx:" + picture + "'",
         tools.convert + " 'pcx:" + picture + "' 'ppm:" + decoded + "'"},
        {"netpbm", tools.ppmtopcx + " -8bit '" + source + "' > '" + picture + "'",
         tools.pcxtoppm + " '" + picture + "' > '" + decoded + "'"},
    };
    for (const Writer& writer : writers) {
      const std::string what = std::string(writer.name) + " " + std::to_string(width) + "x" + std::to_string(height);
      SCOPED_TRACE(what);
      fs::remove(picture);
      fs::remove(decoded);
      ASSERT_NO_FATAL_FAILURE(run(writer.encode));
      ASSERT_NO_FATAL_FAILURE(run(writer.decode));
      const Bytes file = readAll(picture);
      ASSERT_NO_FATAL_FAILURE(expectPalettedPicture(file, what));
      const Rgb expected = readPpm(decoded);
      ASSERT_EQ(expected.width, width);
      ASSERT_EQ(expected.height, height);

      Loaded loaded;
      std::fill(loaded.pixels.begin(), loaded.pixels.end(), UNTOUCHED);
      FrameBitmap bitmap;
      initBitmap(bitmap, FRAME_WIDTH, FRAME_HEIGHT);
      bitmap.planes[0] = loaded.pixels.data();
      PosixPlatform platform;
      BufferedStream stream(platform);
      ASSERT_EQ(readPicture(platform, stream, folder / "PIC", bitmap, loaded.palette), 0);

      const std::size_t trailer = file.size() - 768;
      for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(loaded.palette[4 * i + 2], file[trailer + 3 * i]) << "red " << i;
        ASSERT_EQ(loaded.palette[4 * i + 1], file[trailer + 3 * i + 1]) << "green " << i;
        ASSERT_EQ(loaded.palette[4 * i], file[trailer + 3 * i + 2]) << "blue " << i;
        ASSERT_EQ(loaded.palette[4 * i + 3], 0);
      }
      const int bytesPerLine = file[66] | file[67] << 8;
      for (int y = 0; y < FRAME_HEIGHT; ++y)
        for (int x = 0; x < FRAME_WIDTH; ++x) {
          const std::uint8_t index = loaded.pixels[static_cast<std::size_t>(y * FRAME_WIDTH + x)];
          if (x < width && y < height) {
            const std::uint8_t* rgb = expected.at(x, y);
            const std::uint8_t* entry = &loaded.palette[4 * std::size_t{index}];
            ASSERT_TRUE(entry[2] == rgb[0] && entry[1] == rgb[1] && entry[0] == rgb[2]) << x << "," << y;
          } else if (x >= bytesPerLine || y >= height) {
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
    palette[static_cast<std::size_t>(4 * i)] = component(i, 2);
    palette[static_cast<std::size_t>(4 * i + 1)] = component(i, 1);
    palette[static_cast<std::size_t>(4 * i + 2)] = component(i, 0);
  }
  FrameBitmap bitmap;
  initBitmap(bitmap, FRAME_WIDTH, FRAME_HEIGHT);
  bitmap.planes[0] = pixels.data();
  {
    PosixPlatform platform;
    BufferedStream stream(platform);
    ASSERT_EQ(writePicture(platform, stream, folder / "OURS", bitmap, palette), 0);
  }

  const std::string picture = folder / "OURS.PCX";
  const std::string decoded = folder / "DECODED.ppm";
  const std::pair<const char*, std::string> readers[] = {
      {"ImageMagick", tools.convert + " 'pcx:" + picture + "' 'ppm:" + decoded + "'"},
      {"netpbm", tools.pcxtoppm + " '" + picture + "' > '" + decoded + "'"},
  };
  for (const auto& [name, decode] : readers) {
    SCOPED_TRACE(name);
    fs::remove(decoded);
    ASSERT_NO_FATAL_FAILURE(run(decode));
    const Rgb image = readPpm(decoded);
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
