// The two outside PCX implementations the interop tests exchange pictures with, ImageMagick and
// netpbm, and the outside anim decoder (ffmpeg), run as commands on real files, and the binary
// PPM files they are compared through.
//
// The tools are looked for on the search path. A test that needs them starts with
// VX_SKIP_WITHOUT_IMAGE_TOOLS(): without them it is skipped with the reason (CTest counts it as
// skipped), unless VX_INTEROP_REQUIRED=1 is set in the environment, which makes it fail instead;
// CI sets it, so that a missing install step cannot pass as a skip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vx::test {

enum class ImageTool { ImageMagick, Netpbm };

const char* toolName(ImageTool tool);

// Empty when both tools are there; otherwise which commands are missing and what to install.
std::string missingImageTools();

// Whether a missing tool fails the test instead of skipping it (VX_INTEROP_REQUIRED=1).
bool imageToolsRequired();

// Skips the test with the reason when `missing` (what a missing* function gave) is not empty, or
// fails it instead with VX_INTEROP_REQUIRED=1.
#define VX_SKIP_WHEN_MISSING(missing)                            \
  do {                                                           \
    const std::string vxMissing = (missing);                     \
    if (!vxMissing.empty()) {                                    \
      if (::vx::test::imageToolsRequired()) FAIL() << vxMissing; \
      GTEST_SKIP() << vxMissing;                                 \
    }                                                            \
  } while (false)

#define VX_SKIP_WITHOUT_IMAGE_TOOLS() VX_SKIP_WHEN_MISSING(::vx::test::missingImageTools())

// Empty when ffmpeg, which decodes anims, is there; otherwise what to install.
std::string missingAnimDecoder();

#define VX_SKIP_WITHOUT_ANIM_DECODER() VX_SKIP_WHEN_MISSING(::vx::test::missingAnimDecoder())

// ffmpeg decodes every frame of the anim into numbered binary PPM files in `folder`
// (<stem>0001.ppm, ...). Fails the test (fatally) when it does not succeed.
void ppmFramesFromAnim(const std::filesystem::path& anim, const std::filesystem::path& folder, const std::string& stem);

// An image of 8-bit red, green, blue pixels, row by row.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  RgbImage() = default;
  RgbImage(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(3 * w * h)) {}
  std::uint8_t* at(int x, int y) { return &rgb[static_cast<std::size_t>(3 * (y * width + x))]; }
  const std::uint8_t* at(int x, int y) const { return &rgb[static_cast<std::size_t>(3 * (y * width + x))]; }
};

// A binary PPM with a maximum of 255, as both tools write it. A file of any other kind, or one
// shorter than its size says, gives an image of width and height 0.
RgbImage readPpm(const std::filesystem::path& path);
void writePpm(const std::filesystem::path& path, const RgbImage& image);

// The tool turns a PPM into an 8-bit PCX picture with a 256-colour palette. Fails the test (fatally)
// when the tool does not succeed.
void pcxFromPpm(ImageTool tool, const std::filesystem::path& ppm, const std::filesystem::path& pcx);
// The tool decodes a PCX picture into a PPM.
void ppmFromPcx(ImageTool tool, const std::filesystem::path& pcx, const std::filesystem::path& ppm);
// The tool reads the picture and writes it again, 8 bits in one plane, with a palette of its own
// making (ImageMagick: -colors 256; netpbm: pcxtoppm, then ppmtopcx -8bit). `out` may be `in`.
void resavePcx(ImageTool tool, const std::filesystem::path& in, const std::filesystem::path& out);
// The tool gives the picture the colours of `reference`, each pixel the nearest of them, without
// dithering (ImageMagick: convert in +dither -remap reference out; netpbm: pnmremap with the
// colours of reference's pixels as its map, then ppmtopcx -8bit). `out` may be `in`.
void remapPcx(ImageTool tool, const std::filesystem::path& in, const std::filesystem::path& reference,
              const std::filesystem::path& out);

}  // namespace vx::test
