// What the reader and writer tests share: bodies and records to store and find, a fake platform
// with a page buffer, and ways to look into the anim files the fake holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "anim/anim_reader.h"
#include "anim/anim_writer.h"
#include "anim/page_layout.h"
#include "core/messages.h"
#include "platform/fake_platform.h"
#include "support/anim_builder.h"
#include "support/outcome.h"

namespace vx::test {

inline constexpr const char* ANIM_FILE = "demo.ANM";

// A body of n bytes that differs from place to place, so that a misplaced byte shows.
inline std::vector<std::uint8_t> patternBody(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> body(n);
  for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return body;
}

// The body that the encoder gives an all-255 first frame: four long runs and the end mark.
inline std::vector<std::uint8_t> blankBody() {
  return {0x01, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0x80,
          0xFF, 0xFF, 0xFF, 0x80, 0x03, 0xFA, 0xFF, 0x80, 0x00, 0x00};
}

// A small delta record whose body, 01 00 01 m 80 00 00, carries the mark m at body offset 3.
inline Record markedRecord(std::uint8_t mark) { return deltaRecord({0x01, mark}); }
inline constexpr std::size_t MARK_AT = 3;

// The record's bytes behind a header of headerSize bytes.
inline std::vector<std::uint8_t> bodyIn(const Record& record, std::size_t headerSize = RECORD_HEADER_BYTES) {
  return {record.bytes.begin() + static_cast<std::ptrdiff_t>(headerSize), record.bytes.end()};
}

inline std::vector<std::uint8_t> bytesOf(std::span<const std::uint8_t> span) { return {span.begin(), span.end()}; }

// The names of all files in the fake, sorted.
inline std::vector<std::string> fileNames(const FakePlatform& platform) {
  std::vector<std::string> names;
  for (const auto& [name, file] : platform.files) names.push_back(name);
  return names;
}

// --- looking into an anim file's bytes ---

inline LpDescriptor tableEntryIn(const std::vector<std::uint8_t>& file, std::uint16_t lpIndex) {
  return readDescriptor(file, LP_TABLE_OFFSET + std::size_t{lpIndex} * LP_DESCRIPTOR_BYTES);
}
inline LpDescriptor pageHeaderIn(const std::vector<std::uint8_t>& file, std::uint16_t lpIndex) {
  return readDescriptor(file, pageFileOffset(lpIndex));
}
// The page image at the place of page lpIndex, as long as its own page header says.
inline std::vector<std::uint8_t> pageImageIn(const std::vector<std::uint8_t>& file, std::uint16_t lpIndex) {
  const std::size_t at = pageFileOffset(lpIndex);
  if (file.size() < at + LP_HEADER_BYTES) return {};
  const std::size_t end = std::min<std::size_t>(file.size(), at + pageImageBytes(pageHeaderIn(file, lpIndex)));
  return {file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The file holds the front and every page image that the builder makes of the layout. Bytes
// behind a page image are not compared: a page written again shorter leaves its old tail there,
// which nothing reads.
inline ::testing::AssertionResult holdsAnim(const std::vector<std::uint8_t>& file, const AnimSpec& layout) {
  const std::vector<std::uint8_t> built = buildAnim(layout);
  if (file.size() < FRONT_BYTES) return ::testing::AssertionFailure() << "the file has " << file.size() << " bytes";
  const auto mismatch = std::mismatch(built.begin(), built.begin() + FRONT_BYTES, file.begin());
  if (mismatch.first != built.begin() + FRONT_BYTES)
    return ::testing::AssertionFailure() << "the front differs at byte " << (mismatch.first - built.begin());
  for (const PageSpec& page : layout.pages) {
    const std::vector<std::uint8_t> expected = pageImageIn(built, page.lpIndex);
    const std::vector<std::uint8_t> actual = pageImageIn(file, page.lpIndex);
    if (actual != expected) {
      const auto at = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
      return ::testing::AssertionFailure() << "page " << page.lpIndex << " differs at byte "
                                           << (at.first - expected.begin()) << " of " << expected.size();
    }
  }
  return ::testing::AssertionSuccess();
}

// An AnimReader over the platform's files.
class ReaderTest : public ::testing::Test {
 protected:
  void putAnim(const AnimSpec& layout) { platform.putFile(ANIM_FILE, buildAnim(layout)); }
  Status open(const AnimSpec& layout) {
    putAnim(layout);
    return reader.openAnim("demo");
  }
  // The body of the record of the frame, located.
  std::vector<std::uint8_t> bodyOf(std::uint16_t frame) {
    reader.locateFrame(frame);
    return bytesOf(reader.locatedBody());
  }
  std::uint8_t markOf(std::uint16_t frame) {
    reader.locateFrame(frame);
    return reader.locatedBody()[MARK_AT];
  }

  FakePlatform platform;
  std::vector<std::uint8_t> lpBuffer = std::vector<std::uint8_t>(LP_BUFFER_BYTES, 0xA5);
  AnimReader reader{platform, lpBuffer.data()};
};

// An AnimWriter over the platform's files, and the anim read back when it is in place.
class WriterTest : public ::testing::Test {
 protected:
  void create() { writer.createAnim("demo", blankBody()); }
  // A new record behind the last one with this body; returns the new record's frame.
  std::uint16_t append(std::span<const std::uint8_t> body) {
    const std::uint16_t frame = writer.addFrameSlot();
    writer.storeRecord(body);
    return frame;
  }
  // The one file besides name.ANM: the writer's temporary file.
  const std::vector<std::uint8_t>& tempFile() const {
    const std::string* found = nullptr;
    for (const auto& [name, file] : platform.files)
      if (name != ANIM_FILE) {
        EXPECT_EQ(found, nullptr) << "a second temporary file " << name;
        found = &name;
      }
    if (found == nullptr) throw std::logic_error("no temporary file");
    return platform.contents(*found);
  }
  const std::vector<std::uint8_t>& animFile() const { return platform.contents(ANIM_FILE); }

  // What an AnimReader finds in name.ANM: the frame count and the body of every record.
  struct ReadBack {
    std::uint16_t frameCount = 0;
    std::vector<std::vector<std::uint8_t>> bodies;
  };
  ReadBack readBack() {
    std::vector<std::uint8_t> buffer(LP_BUFFER_BYTES);
    AnimReader reader(platform, buffer.data());
    ReadBack result;
    if (reader.openAnim("demo") != Status::Ok) {
      ADD_FAILURE() << "the anim written does not open";
      return result;
    }
    result.frameCount = reader.frameCount();
    for (std::uint32_t record = 0; record < reader.totalRecords(); ++record) {
      reader.locateFrame(u16(record + 1));
      result.bodies.push_back(bytesOf(reader.locatedBody()));
    }
    return result;
  }

  FakePlatform platform;
  std::vector<std::uint8_t> lpBuffer = std::vector<std::uint8_t>(LP_BUFFER_BYTES, 0xA5);
  AnimWriter writer{platform, lpBuffer.data()};
};

}  // namespace vx::test
