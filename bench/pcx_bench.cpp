// Time per 320 x 200 frame of writePicture and readPicture, for a typical picture (smooth
// gradients with some noise) and the worst case (noise of values 0xC0 and more, no two neighbours
// equal, so every pixel takes a count byte), in memory (FakePlatform) and through real files.
//
// Each figure is the best of five rounds of `frames` pictures, since a shared machine is noisy.
//
//   pcx_bench [frames] [folder]     (defaults: 500 frames, /tmp)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/frame.h"
#include "pcx/buffered_stream.h"
#include "pcx/pcx.h"
#include "platform/fake_platform.h"
#include "platform/posix_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// The gradient climbs one step every five pixels and every four rows, up to 63 + 49 = 112 in the
// last corner, so rows hold short runs and values of 0xC0 and more come only from the noise, drawn
// for about one pixel in ten. The fixed seed gives the same picture in every run, which keeps
// figures comparable.
std::vector<std::uint8_t> typicalPicture() {
  std::vector<std::uint8_t> pixels(vx::FRAME_BYTES);
  std::mt19937 random(1);
  for (int y = 0; y < vx::FRAME_HEIGHT; ++y)
    for (int x = 0; x < vx::FRAME_WIDTH; ++x) {
      int value = (x / 5 + y / 4) % 256;
      if (random() % 10 == 0) value = static_cast<int>(random() % 256);
      pixels[static_cast<std::size_t>(y * vx::FRAME_WIDTH + x)] = static_cast<std::uint8_t>(value);
    }
  return pixels;
}

std::vector<std::uint8_t> worstPicture() {
  std::vector<std::uint8_t> pixels(vx::FRAME_BYTES);
  std::mt19937 random(2);
  // Zero lies outside 0xC0..0xFF, so the first draw is accepted for the first pixel.
  std::uint8_t last = 0;
  for (auto& pixel : pixels) {
    std::uint8_t value;
    // PCX reads a byte with both top bits set as a run count, so such a pixel needs a count byte
    // even when it stands alone. Redrawing on a repeat keeps runs from forming.
    do value = static_cast<std::uint8_t>(0xC0 + random() % 64);
    while (value == last);
    pixel = last = value;
  }
  return pixels;
}

struct Figures {
  double writeMicros;
  double readMicros;
  std::size_t fileBytes;
};

// `pixels` is a copy that the bitmap points into, so it must stay unresized until the last round.
// `name` goes without its extension; `fileSize` adds ".PCX" itself, in the way its platform needs.
Figures measure(vx::Platform& platform, const std::string& name, std::vector<std::uint8_t> pixels, int frames,
                std::size_t (*fileSize)(vx::Platform&, const std::string&)) {
  vx::BufferedStream stream(platform);
  vx::FrameBitmap bitmap;
  vx::initBitmap(bitmap, vx::FRAME_WIDTH, vx::FRAME_HEIGHT);
  bitmap.planes[0] = pixels.data();
  vx::Palette palette{};
  // Products wrap at 256: byte 37 is 259, stored as 3. Each fourth byte stays zero, as PCX keeps
  // three bytes a colour.
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = i % 4 == 3 ? 0 : static_cast<std::uint8_t>(i * 7);

  std::vector<std::uint8_t> back(vx::FRAME_BYTES);
  // Takes over the dimensions only; with the plane left shared, the reader would overwrite its own
  // reference.
  vx::FrameBitmap target = bitmap;
  target.planes[0] = back.data();
  vx::Palette readPalette{};

  auto micros = [frames](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / frames; };
  Figures best{1e300, 1e300, 0};
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < frames; ++i)
      if (!vx::ok(vx::writePicture(platform, stream, name, bitmap, palette))) std::abort();
    auto written = Clock::now();
    for (int i = 0; i < frames; ++i)
      if (!vx::ok(vx::readPicture(platform, stream, name, target, readPalette))) std::abort();
    auto read = Clock::now();
    // Runs after the last clock reading, so it adds nothing to the figures; it sees the round's
    // last picture.
    if (back != pixels || readPalette != palette) std::abort();
    best.writeMicros = std::min(best.writeMicros, micros(written - start));
    // The two minima are independent and may come from different rounds.
    best.readMicros = std::min(best.readMicros, micros(read - written));
  }
  best.fileBytes = fileSize(platform, name);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 500;
  std::string folder = argc > 2 ? argv[2] : "/tmp";
  // Also catches text that atoi turns into 0, before `micros` would divide by it.
  if (frames <= 0) return 2;

  std::printf("%-26s %10s %10s %8s\n", "picture", "write us", "read us", "bytes");
  auto report = [](const char* what, const Figures& f) {
    std::printf("%-26s %10.1f %10.1f %8zu\n", what, f.writeMicros, f.readMicros, f.fileBytes);
  };
  for (int kind = 0; kind < 2; ++kind) {
    auto pixels = kind == 0 ? typicalPicture() : worstPicture();
    const char* label = kind == 0 ? "typical" : "worst";
    {
      vx::FakePlatform platform;
      auto figures = measure(platform, "BENC0001", pixels, frames, [](vx::Platform& p, const std::string& n) {
        return static_cast<vx::FakePlatform&>(p).contents(n + ".PCX").size();
      });
      report((std::string(label) + ", in memory").c_str(), figures);
    }
    {
      vx::PosixPlatform platform;
      // The random number keeps runs sharing a folder from writing to the same file.
      std::string name = folder + "/pcx-bench-" + std::to_string(std::random_device{}());
      auto figures = measure(platform, name, pixels, frames, [](vx::Platform& p, const std::string& n) {
        vx::FileHandle handle = p.fileOpen(n + ".PCX", vx::Access::ReadOnly).handle;
        auto size = static_cast<std::size_t>(p.fileSeek(handle, 0, vx::SeekOrigin::End));
        static_cast<void>(p.fileClose(handle));
        return size;
      });
      static_cast<void>(platform.fileDelete(name + ".PCX"));
      report((std::string(label) + ", files in " + folder).c_str(), figures);
    }
  }
  return 0;
}
