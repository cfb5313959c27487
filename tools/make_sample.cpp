// Writes a short generated animation as numbered pictures: a ball bouncing over a sky with a
// turning wheel of colour bars. Used by the demo and as benchmark input.
//
//   make_sample <prefix> <pictures> [pan]
//
// With "pan" the whole scene scrolls by one pixel per picture (every pixel changes), otherwise
// only the ball and the wheel move (small changes).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/frame.h"
#include "driver/runs.h"
#include "pcx/pcx.h"
#include "platform/posix_platform.h"

namespace {

vx::Palette makePalette() {
  vx::Palette palette{};
  for (int i = 0; i < 256; ++i) {
    int red = 0;
    int green = 0;
    int blue = 0;
    if (i < 128) {  // sky: deep blue to pale
      red = i;
      green = 64 + i;
      blue = 128 + i;
    } else if (i < 192) {  // ground greens
      red = 20 + (i - 128);
      green = 100 + 2 * (i - 128);
      blue = 20;
    } else {  // bright bars and the ball
      red = (i * 53) % 256;
      green = (i * 97) % 256;
      blue = (i * 151) % 256;
    }
    palette[static_cast<std::size_t>(4 * i)] = static_cast<std::uint8_t>(blue);
    palette[static_cast<std::size_t>(4 * i + 1)] = static_cast<std::uint8_t>(green);
    palette[static_cast<std::size_t>(4 * i + 2)] = static_cast<std::uint8_t>(red);
  }
  return palette;
}

void drawScene(std::vector<std::uint8_t>& pixels, int picture, bool pan) {
  const int shift = pan ? picture : 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      int sx = (x + shift) % 320;
      std::uint8_t colour = y < 150 ? static_cast<std::uint8_t>(y * 127 / 150)
                                    : static_cast<std::uint8_t>(128 + ((sx / 10 + y / 5) % 64));
      if (pan && y < 150 && ((sx * 7 + y * 3) % 97) == 0) colour = 255;  // stars that pan along
      pixels[static_cast<std::size_t>(y * 320 + x)] = colour;
    }
  }
  // The wheel of bars, top right.
  for (int bar = 0; bar < 8; ++bar) {
    double angle = (picture * 0.2) + bar * 0.785398;
    for (int r = 6; r < 24; ++r) {
      int x = 280 + static_cast<int>(r * std::cos(angle));
      int y = 30 + static_cast<int>(r * std::sin(angle));
      pixels[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>(192 + bar * 8);
    }
  }
  // The ball.
  double t = picture * 0.15;
  int cx = 40 + static_cast<int>((picture * 4) % 240);
  int cy = 140 - static_cast<int>(std::fabs(std::sin(t)) * 110);
  for (int y = -12; y <= 12; ++y)
    for (int x = -12; x <= 12; ++x)
      if (x * x + y * y <= 144) {
        int px = cx + x;
        int py = cy + y;
        if (px >= 0 && px < 320 && py >= 0 && py < 200)
          pixels[static_cast<std::size_t>(py * 320 + px)] = static_cast<std::uint8_t>(x * x + y * y < 30 ? 254 : 250);
      }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_sample <prefix> <pictures> [pan]\n");
    return 2;
  }
  std::string prefix = argv[1];
  int pictures = std::atoi(argv[2]);
  bool pan = argc > 3 && std::string(argv[3]) == "pan";
  if (pictures < 1 || pictures > 9999) {
    std::fprintf(stderr, "make_sample: pictures must be 1 to 9999\n");
    return 2;
  }
  vx::PosixPlatform platform;
  vx::BufferedStream stream(platform);
  std::vector<std::uint8_t> pixels(vx::FRAME_BYTES);
  vx::FrameBitmap bitmap;
  vx::initBitmap(bitmap, vx::FRAME_WIDTH, vx::FRAME_HEIGHT);
  bitmap.planes[0] = pixels.data();
  vx::Palette palette = makePalette();
  for (int i = 1; i <= pictures; ++i) {
    drawScene(pixels, i, pan);
    std::string name = prefix + vx::formatNumber(static_cast<std::uint16_t>(i), 4);
    if (vx::writePicture(platform, stream, name, bitmap, palette) != 0) {
      std::fprintf(stderr, "make_sample: cannot write %s.PCX\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
