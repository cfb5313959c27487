// Writes a generated animation as numbered 320 x 200 pictures. Used by the demo and as benchmark
// input.
//
//   make_sample <prefix> <pictures> [kind]
//
//   (none)   a ball bouncing over a sky with a turning wheel of colour bars: small changes
//   pan      the same scene scrolling by one pixel a picture; the sky's bands make it light work
//   sprite   a 16 x 16 sprite moving over a detailed background
//   fullpan  the detailed background scrolling by one pixel a picture: every pixel changes
//            (at most about 250 pictures fit one anim)
//   noise    a new picture of noise each time (the same limit)
//   objects  several objects moving over flat ground, with a band of cycling colour indices
//   video    drifting gradients, shapes moving across them and scrolling letter-like marks
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/frame.h"
#include "driver/runs.h"
#include "pcx/pcx.h"
#include "platform/posix_platform.h"
#include "sample_kinds.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_sample <prefix> <pictures> [pan|sprite|fullpan|noise|objects|video]\n");
    return 2;
  }
  std::string prefix = argv[1];
  int pictures = std::atoi(argv[2]);
  const std::string kind = argc > 3 ? argv[3] : "";
  const vx::sample::Draw draw = vx::sample::drawFor(kind);
  if (draw == nullptr || pictures < 1 || pictures > 9999) {
    std::fprintf(stderr, "make_sample: pictures must be 1 to 9999, and the kind one of those listed\n");
    return 2;
  }
  vx::PosixPlatform platform;
  vx::BufferedStream stream(platform);
  std::vector<std::uint8_t> pixels(vx::FRAME_BYTES);
  vx::FrameBitmap bitmap;
  vx::initBitmap(bitmap, vx::FRAME_WIDTH, vx::FRAME_HEIGHT);
  bitmap.planes[0] = pixels.data();
  vx::Palette palette = vx::sample::makePalette();
  for (int i = 1; i <= pictures; ++i) {
    draw(pixels, i);
    std::string name = prefix + vx::formatNumber(static_cast<std::uint16_t>(i), 4);
    if (!vx::ok(vx::writePicture(platform, stream, name, bitmap, palette))) {
      std::fprintf(stderr, "make_sample: cannot write %s.PCX\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
