// A join reads each picture over the frame before it: where a picture leaves pixels as they were
// (it is smaller than the frame, or has no palette trailer and so no rows are taken), the frame
// keeps the pixels of the picture before. The split of the joined anim shows every frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "pcx/buffered_stream.h"
#include "pcx/pcx.h"
#include "platform/fake_platform.h"
#include "support/pictures.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pattern = std::function<std::uint8_t(int x, int y)>;

// A picture of any size, every pixel below 0xC0 and so its own code, with or without a trailer.
Bytes handMadePicture(int width, int height, const Pattern& pattern, bool trailer) {
  Bytes bytes(PCX_HEADER_BYTES, 0);
  bytes[0] = 10;
  bytes[1] = 5;
  bytes[2] = 1;
  bytes[3] = 8;
  auto put16 = [&bytes](std::size_t at, int value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  put16(8, width - 1);
  put16(10, height - 1);
  bytes[65] = 1;
  put16(66, width);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bytes.push_back(pattern(x, y));
  if (trailer) {
    bytes.push_back(PCX_PALETTE_MARKER);
    for (int i = 0; i < PCX_PALETTE_BYTES; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  }
  return bytes;
}

Pattern patternOf(int seed) {
  return [seed](int x, int y) { return static_cast<std::uint8_t>((x * 7 + y * 3 + seed * 41) % 0xC0); };
}

// The frame after a picture of width x height is read over `before` (rows and lines clipped).
Bytes over(const Bytes& before, int width, int height, const Pattern& pattern) {
  Bytes frame = before;
  for (int y = 0; y < std::min(height, static_cast<int>(FRAME_HEIGHT)); ++y)
    for (int x = 0; x < std::min(width, static_cast<int>(FRAME_WIDTH)); ++x)
      frame[static_cast<std::size_t>(y) * FRAME_WIDTH + static_cast<std::size_t>(x)] = pattern(x, y);
  return frame;
}

TEST(JoinOverPrevious, PicturesThatLeavePixelsAsTheyWereShowTheFrameBefore) {
  FakePlatform platform;
  struct Picture {
    int width;
    int height;
    bool trailer;
  } const pictures[] = {
      {320, 200, true},   // whole
      {100, 50, true},    // a corner of the frame
      {320, 200, false},  // whole, but no trailer: no rows are taken, the frame stays
      {10, 10, false},    // the same, shorter than a trailer
      {320, 100, true},   // the upper half
      {400, 250, true},   // larger than the frame: clipped, covers all of it
      {320, 199, true},   // all but the last row
      {319, 200, true},   // all but the last column
      {320, 200, true},   // whole again
  };
  std::vector<Bytes> expected;
  Bytes frame(FRAME_BYTES, 0);
  for (std::size_t i = 0; i < std::size(pictures); ++i) {
    const Picture& p = pictures[i];
    const Pattern pattern = patternOf(static_cast<int>(i));
    platform.putFile("foob000" + std::to_string(i + 1) + ".PCX",
                     handMadePicture(p.width, p.height, pattern, p.trailer));
    if (p.trailer) frame = over(frame, p.width, p.height, pattern);
    expected.push_back(frame);
  }
  ASSERT_EQ(runProgram(platform, {"j", "foobar"}), 0) << platform.console;
  platform.console.clear();
  ASSERT_EQ(runProgram(platform, {"foobar"}), 0) << platform.console;

  BufferedStream stream(platform);
  Bytes pixels(FRAME_BYTES);
  FrameBitmap bitmap;
  initBitmap(bitmap, FRAME_WIDTH, FRAME_HEIGHT);
  bitmap.planes[0] = pixels.data();
  Palette palette{};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(readPicture(platform, stream, "foob000" + std::to_string(i + 1), bitmap, palette), Status::Ok);
    EXPECT_TRUE(pixels == expected[i]) << "frame " << i + 1;
  }
}

}  // namespace
}  // namespace vx
