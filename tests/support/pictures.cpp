/*
 * Computes test pictures from a picture number and encodes them with the program's own PCX writer.
 * The encoding goes through an in-memory platform, and the resulting bytes are then put into
 * another fake platform or written to a real folder.
 */
#include "support/pictures.h"

#include <stdexcept>

#include "driver/runs.h"
#include "pcx/pcx.h"
#include "platform/fake_platform.h"
#include "support/process.h"

namespace vx::test {

std::vector<std::uint8_t> seriesPixels(int n) {
  std::vector<std::uint8_t> pixels(FRAME_BYTES);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i % 320) / 10 + (i / 320) / 7);
  // The remainders keep the 30 x 30 square inside the frame: left is at most 289 and top at most
  // 169. The background stays within 0..59, so the square's 200..249 stands out.
  int left = (n * 3) % 290;
  int top = (n * 2) % 170;
  for (int y = top; y < top + 30; ++y)
    for (int x = left; x < left + 30; ++x)
      pixels[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>(200 + n % 50);
  return pixels;
}

// One step of n adds 7 modulo 251, which is never 0, so no pixel keeps its value.
std::vector<std::uint8_t> panPixels(int n) {
  std::vector<std::uint8_t> pixels(FRAME_BYTES);
  for (std::size_t y = 0; y < 200; ++y)
    for (std::size_t x = 0; x < 320; ++x)
      pixels[y * 320 + x] = static_cast<std::uint8_t>(((x + static_cast<std::size_t>(n)) * 7 + y * 13) % 251);
  return pixels;
}

// Entries are four bytes apart and the fourth stays 0; entry 100 is 100, 155, 244.
Palette seriesPalette() {
  Palette palette{};
  for (std::size_t i = 0; i < 256; ++i) {
    palette[4 * i] = static_cast<std::uint8_t>(i);
    palette[4 * i + 1] = static_cast<std::uint8_t>(255 - i);
    palette[4 * i + 2] = static_cast<std::uint8_t>((i * 5) % 256);
  }
  return palette;
}

std::vector<std::uint8_t> pictureBytes(const std::vector<std::uint8_t>& pixels, const Palette& palette) {
  FakePlatform platform;
  BufferedStream stream(platform);
  // The bitmap points into this copy, which must live until the picture is written.
  std::vector<std::uint8_t> copy = pixels;
  FrameBitmap bitmap;
  initBitmap(bitmap, FRAME_WIDTH, FRAME_HEIGHT);
  bitmap.planes[0] = copy.data();
  if (!ok(writePicture(platform, stream, "p", bitmap, palette))) throw std::runtime_error("picture not written");
  return platform.contents("p.PCX");
}

void putPicture(FakePlatform& platform, const std::string& name, const std::vector<std::uint8_t>& pixels,
                const Palette& palette) {
  platform.putFile(name + ".PCX", pictureBytes(pixels, palette));
}

void writeSeries(const std::filesystem::path& folder, const std::string& prefix, int count, bool pan) {
  Palette palette = seriesPalette();
  for (int n = 1; n <= count; ++n) {
    std::string name = prefix + formatNumber(static_cast<std::uint16_t>(n), 4) + ".PCX";
    writeFile(folder / name, pictureBytes(pan ? panPixels(n) : seriesPixels(n), palette));
  }
}

}  // namespace vx::test
