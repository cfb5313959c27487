#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "pcx/pcx_row_cache.h"
#include "platform/fake_platform.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::bitset<PcxRowCache::ROWS>;

// A detailed picture: runs, single pixels on both sides of 0xC0, and row 7 at the longest a row
// can code to (every pixel a count byte and a value).
Bytes detailedPixels() {
  Bytes pixels(FRAME_BYTES);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < FRAME_BYTES;) {
    const std::size_t run = random() % 3 == 0 ? 1 + random() % 90 : 1;
    const auto value = static_cast<std::uint8_t>(random());
    for (std::size_t k = 0; k < run && i < FRAME_BYTES; ++k) pixels[i++] = value;
  }
  for (std::size_t x = 0; x < FRAME_WIDTH; ++x) pixels[7 * FRAME_WIDTH + x] = static_cast<std::uint8_t>(0xC0 + x % 2);
  return pixels;
}

struct Series {
  FakePlatform platform;
  BufferedStream stream{platform};
  Bytes pixels = detailedPixels();
  FrameBitmap bitmap;
  Palette palette{};
  Bytes upper = Bytes(FRAME_BYTES), lower = Bytes(FRAME_BYTES);
  PcxRowCache cache{upper.data(), lower.data()};
  std::size_t written = 0;

  Series() {
    initBitmap(bitmap, FRAME_WIDTH, FRAME_HEIGHT);
    bitmap.planes[0] = pixels.data();
    for (std::size_t i = 0; i < PALETTE_BYTES; ++i) palette[i] = static_cast<std::uint8_t>(i);
  }

  // Changes the rows (each one pixel, to a value it does not have), tells the cache as the split
  // does, then writes the picture with the cache and without: the two files must be the same.
  void next(const Rows& changed) {
    for (std::size_t y = 0; y < PcxRowCache::ROWS; ++y)
      if (changed[y]) pixels[y * FRAME_WIDTH + (y * 37 + written) % FRAME_WIDTH] ^= 0x5A;
    if (cache.resting())
      cache.changedUnseen();
    else
      cache.forget(changed);
    write();
  }

  // The first picture: the cache holds nothing yet.
  void write() {
    const std::string n = std::to_string(++written);
    ASSERT_EQ(writePicture(platform, stream, "C" + n, bitmap, palette, &cache), Status::Ok);
    ASSERT_EQ(writePicture(platform, stream, "P" + n, bitmap, palette), Status::Ok);
    ASSERT_EQ(platform.contents("C" + n + ".PCX"), platform.contents("P" + n + ".PCX")) << "picture " << n;
  }

  std::size_t rowsHeld() const {
    std::size_t held = 0;
    for (std::uint16_t y = 0; y < PcxRowCache::ROWS; ++y) {
      std::uint16_t length = 0;
      held += cache.row(y, length) != nullptr;
    }
    return held;
  }
};

Rows rowsOf(std::initializer_list<std::size_t> list) {
  Rows rows;
  for (std::size_t y : list) rows.set(y);
  return rows;
}

TEST(PcxRowCache, PicturesFromHeldRowsAreThePicturesCodedAfresh) {
  Series s;
  s.write();
  s.next(rowsOf({0}));
  // Every row is held but those whose bytes the buffer sent to the file on the way.
  EXPECT_GE(s.rowsHeld(), PcxRowCache::ROWS - 8);
  std::uint16_t length = 0;
  ASSERT_NE(s.cache.row(7, length), nullptr);
  EXPECT_EQ(length, PcxRowCache::SLOT_BYTES);
  const Rows schedule[] = {rowsOf({7}),        rowsOf({99, 100}), rowsOf({}),        rowsOf({199, 0, 50}),
                           rowsOf({100, 101}), rowsOf({98, 99}),  rowsOf({1, 2, 3}), rowsOf({7, 8})};
  for (const Rows& changed : schedule) s.next(changed);
  EXPECT_GE(s.rowsHeld(), PcxRowCache::ROWS - 8);
}

TEST(PcxRowCache, RestsAfterEveryRowChangedAndComesBack) {
  Series s;
  s.write();
  s.next(rowsOf({3}));
  s.next(Rows{}.set());
  EXPECT_TRUE(s.cache.resting());
  EXPECT_EQ(s.rowsHeld(), 0u);
  for (std::uint16_t i = 0; i < PcxRowCache::RESTING; ++i) s.next(rowsOf({5}));
  EXPECT_FALSE(s.cache.resting());
  s.next(rowsOf({5}));
  EXPECT_GE(s.rowsHeld(), PcxRowCache::ROWS - 8);
  s.next(rowsOf({6, 150}));
}

TEST(PcxRowCache, NotUsedWithABufferTooSmallForTwoRows) {
  Series s;
  // Room for the 72-byte header block and a 1024-byte buffer with its 4096-byte reserve, not for
  // a 2048-byte one.
  s.platform.memoryBudget = 96 + 1024 + 4096 + 512;
  s.write();
  s.next(rowsOf({1}));
  EXPECT_EQ(s.rowsHeld(), 0u);
  s.platform.memoryBudget.reset();
  s.next(rowsOf({2}));
  s.next(rowsOf({3}));
  EXPECT_GE(s.rowsHeld(), PcxRowCache::ROWS - 8);
}

TEST(PcxRowCache, NotUsedForABitmapOfAnotherSize) {
  Series s;
  s.write();
  s.next(rowsOf({1}));
  FrameBitmap small;
  initBitmap(small, 100, 50);
  small.planes[0] = s.pixels.data();
  ASSERT_EQ(writePicture(s.platform, s.stream, "SMALL", small, s.palette, &s.cache), Status::Ok);
  ASSERT_EQ(writePicture(s.platform, s.stream, "SMALLP", small, s.palette), Status::Ok);
  EXPECT_EQ(s.platform.contents("SMALL.PCX"), s.platform.contents("SMALLP.PCX"));
  EXPECT_EQ(s.rowsHeld(), 0u);
}

}  // namespace
}  // namespace vx
