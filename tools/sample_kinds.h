// The kinds of generated 320 x 200 sequence: make_sample writes them as pictures, and the loop
// benchmarks (bench/loops.cpp) take their frames straight from here. Each draw function paints
// picture number `picture` (1, 2, ...) of its kind into 64000 pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/frame.h"

namespace vx::sample {

// Sky blues, ground greens and bright colours for the bars, balls and marks.
inline vx::Palette makePalette() {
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

// The demo's scene (or, with pan, the light pan).
inline void drawScene(std::vector<std::uint8_t>& pixels, int picture, bool pan) {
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

// A repeatable hash of a pixel's place: the detail that keeps runs short.
inline std::uint32_t mix(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
  std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// Tiles, bricks and grain: a background in which hardly two neighbours are equal.
inline std::uint8_t detail(int x, int y) {
  const auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
  const std::uint32_t brick = ((uy / 8) % 2 == 0 ? ux : ux + 8) / 16;
  const bool mortar = uy % 8 == 0 || (((uy / 8) % 2 == 0 ? ux : ux + 8) % 16) == 0;
  if (mortar) return static_cast<std::uint8_t>(100 + mix(ux, uy, 1) % 4);
  return static_cast<std::uint8_t>(16 + (brick * 7 + uy / 8 * 3) % 40 + mix(ux, uy, 2) % 6);
}

inline void fill(std::vector<std::uint8_t>& pixels, int x0, int y0, int w, int h, std::uint8_t (*colour)(int, int, int),
                 int arg) {
  for (int y = std::max(y0, 0); y < std::min(y0 + h, 200); ++y)
    for (int x = std::max(x0, 0); x < std::min(x0 + w, 320); ++x)
      pixels[static_cast<std::size_t>(y * 320 + x)] = colour(x - x0, y - y0, arg);
}

// A 16 x 16 sprite moving over the detailed background.
inline void drawSprite(std::vector<std::uint8_t>& pixels, int picture) {
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) pixels[static_cast<std::size_t>(y * 320 + x)] = detail(x, y);
  const int left = (picture * 3) % 304, top = 20 + (picture * 2) % 164;
  fill(
      pixels, left, top, 16, 16,
      [](int x, int y, int) {
        const int dx = 2 * x - 15, dy = 2 * y - 15;
        return static_cast<std::uint8_t>(dx * dx + dy * dy < 200 ? 200 + (x ^ y) % 8 : 60 + (x + y) % 3);
      },
      0);
}

// The detailed background scrolled by one pixel a picture: every pixel changes.
inline void drawFullPan(std::vector<std::uint8_t>& pixels, int picture) {
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) pixels[static_cast<std::size_t>(y * 320 + x)] = detail(x + picture, y);
}

inline void drawNoise(std::vector<std::uint8_t>& pixels, int picture) {
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      pixels[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>(
          mix(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(picture) + 7));
}

// Flat ground and sky, a band whose indices cycle every picture, and several objects moving
// each its own way.
inline void drawObjects(std::vector<std::uint8_t>& pixels, int picture) {
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      std::uint8_t colour = y < 120 ? static_cast<std::uint8_t>(y / 8) : static_cast<std::uint8_t>(140 + (x / 32) % 4);
      // A waterfall of cycling indices.
      if (x >= 140 && x < 180 && y < 120) colour = static_cast<std::uint8_t>(224 + ((y + x / 4 - picture) & 15));
      pixels[static_cast<std::size_t>(y * 320 + x)] = colour;
    }
  for (int k = 0; k < 6; ++k) {
    const int size = 10 + 4 * k;
    const int x0 = (picture * (k + 1) + 53 * k) % (320 + size) - size;
    const int y0 = 10 + (k * 31 + (picture * (k % 3 + 1)) / 2) % (190 - size);
    fill(
        pixels, x0, y0, size, size,
        [](int x, int y, int kind) {
          return static_cast<std::uint8_t>((x + y) % 7 == 0 ? 250 : 160 + kind * 10 + (x / 4 + y / 4) % 3);
        },
        k);
  }
}

// Like a film: gradients that drift and brighten, shapes moving across them and rows of
// small letter-like marks scrolling past at the bottom.
inline void drawVideo(std::vector<std::uint8_t>& pixels, int picture) {
  const double t = picture * 0.05;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const double v = 60 + 40 * std::sin(x * 0.02 + t) + 30 * std::cos(y * 0.03 - 0.7 * t) + 0.1 * (x + y);
      pixels[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 191.0));
    }
  for (int k = 0; k < 3; ++k) {
    const int cx = static_cast<int>(160 + 120 * std::sin(t * (k + 1) + k)),
              cy = static_cast<int>(80 + 50 * std::cos(t * (k + 2)));
    const int r = 14 + 6 * k;
    for (int y = -r; y <= r; ++y)
      for (int x = -r; x <= r; ++x) {
        const int px = cx + x, py = cy + y;
        if (x * x + y * y <= r * r && px >= 0 && px < 320 && py >= 0 && py < 160)
          pixels[static_cast<std::size_t>(py * 320 + px)] =
              static_cast<std::uint8_t>(192 + k * 16 + (x * x + y * y) * 15 / (r * r + 1));
      }
  }
  for (int y = 160; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const int sx = x + picture * 2;
      const std::uint32_t glyph = mix(static_cast<std::uint32_t>(sx / 6), static_cast<std::uint32_t>(y / 10), 3);
      const bool ink = (glyph >> ((sx % 6) + 6 * ((y % 10) / 2))) & 1u;
      pixels[static_cast<std::size_t>(y * 320 + x)] = ink && sx % 6 != 5 && y % 10 < 8 ? 255 : 20;
    }
}

using Draw = void (*)(std::vector<std::uint8_t>&, int);

// The draw function of a kind ("" is the demo's bouncing ball), or nullptr for an unknown one.
inline Draw drawFor(const std::string& kind) {
  if (kind.empty()) return [](std::vector<std::uint8_t>& p, int i) { drawScene(p, i, false); };
  if (kind == "pan") return [](std::vector<std::uint8_t>& p, int i) { drawScene(p, i, true); };
  if (kind == "sprite") return drawSprite;
  if (kind == "fullpan") return drawFullPan;
  if (kind == "noise") return drawNoise;
  if (kind == "objects") return drawObjects;
  if (kind == "video") return drawVideo;
  return nullptr;
}

// The six kinds the benchmarks measure.
inline constexpr const char* BENCH_KINDS[] = {"sprite", "fullpan", "noise", "pan", "objects", "video"};

}  // namespace vx::sample
