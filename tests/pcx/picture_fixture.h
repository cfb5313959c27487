// An in-memory setting for picture tests: a fake platform, the stream, a 320 x 200 bitmap whose
// pixels live outside the fake's memory budget, and a palette; plus builders for PCX files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/frame.h"
#include "pcx/buffered_stream.h"
#include "pcx/pcx.h"
#include "platform/fake_platform.h"
#include "support/kernel_forms.h"
#include "support/outcome.h"

namespace vx::test {

// A memory budget with room for the 72-byte header block but for no stream buffer.
inline constexpr std::uint64_t UNBUFFERED_BUDGET = 512 + 4096 - 16;

struct PictureSetting {
  FakePlatform platform;
  BufferedStream stream{platform};
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(FRAME_BYTES, 0);
  FrameBitmap bitmap;
  Palette palette{};

  PictureSetting() {
    initBitmap(bitmap, FRAME_WIDTH, FRAME_HEIGHT);
    bitmap.planes[0] = pixels.data();
  }

  std::uint8_t& pixel(int x, int y) { return pixels[static_cast<std::size_t>(y * FRAME_WIDTH + x)]; }

  // Nothing may outlive a picture operation: no block, no open file, no temporary file.
  void expectNothingLeft() const {
    EXPECT_EQ(platform.blocksInUse(), 0u);
    EXPECT_EQ(platform.openHandles(), 0u);
    for (const auto& [path, file] : platform.files)
      EXPECT_EQ(path.find(".~"), std::string::npos) << "temporary file left: " << path;
  }
};

// Entry i: blue i, green i ^ 0x5A, red 255 - i (all different, none equal across components).
inline Palette distinctPalette() {
  Palette palette{};
  for (int i = 0; i < 256; ++i) {
    palette[static_cast<std::size_t>(4 * i)] = static_cast<std::uint8_t>(i);
    palette[static_cast<std::size_t>(4 * i + 1)] = static_cast<std::uint8_t>(i ^ 0x5A);
    palette[static_cast<std::size_t>(4 * i + 2)] = static_cast<std::uint8_t>(255 - i);
  }
  return palette;
}

struct HeaderFields {
  std::uint8_t manufacturer = 10;
  std::uint8_t version = 5;
  std::uint8_t encoding = 1;
  std::uint8_t bitsPerPixel = 8;
  std::int16_t xmin = 0, ymin = 0, xmax = 319, ymax = 199;
  std::uint8_t planes = 1;
  std::int16_t bytesPerLine = 320;
};

inline std::vector<std::uint8_t> pcxHeader(const HeaderFields& fields) {
  std::vector<std::uint8_t> header(PCX_HEADER_BYTES, 0);
  header[0] = fields.manufacturer;
  header[1] = fields.version;
  header[2] = fields.encoding;
  header[3] = fields.bitsPerPixel;
  writeU16(header, 4, u16(fields.xmin));
  writeU16(header, 6, u16(fields.ymin));
  writeU16(header, 8, u16(fields.xmax));
  writeU16(header, 10, u16(fields.ymax));
  header[65] = fields.planes;
  writeU16(header, 66, u16(fields.bytesPerLine));
  return header;
}

// The marker and 768 bytes of red, green, blue.
inline std::vector<std::uint8_t> pcxTrailer(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> trailer(PCX_TRAILER_BYTES, 0);
  trailer[0] = PCX_PALETTE_MARKER;
  std::copy_n(rgb.begin(), std::min<std::size_t>(rgb.size(), PCX_PALETTE_BYTES), trailer.begin() + 1);
  return trailer;
}

// Literal-only trailer colours (all below 0xC0), so that a decoder reading into them takes each
// byte as one pixel.
inline std::vector<std::uint8_t> lowTrailerColours() {
  std::vector<std::uint8_t> rgb(PCX_PALETTE_BYTES);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 7 + 3) % 0xC0);
  return rgb;
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A literal-free reference row encoding: every pixel as a count-1 pair, so tests can build rows
// without relying on the writer.
inline std::vector<std::uint8_t> pairsFor(const std::vector<std::uint8_t>& row) {
  std::vector<std::uint8_t> codes;
  for (std::uint8_t v : row) {
    codes.push_back(0xC1);
    codes.push_back(v);
  }
  return codes;
}

}  // namespace vx::test
