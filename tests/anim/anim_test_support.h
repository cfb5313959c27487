// What the container tests share: a fake platform with a page buffer and a container, and a way
// to see how a call ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "anim/anim_container.h"
#include "core/messages.h"
#include "core/stop.h"
#include "platform/fake_platform.h"
#include "support/anim_builder.h"

namespace vx::test {

// How a call ended: it returned, or it stopped the program with this text and status.
struct Outcome {
  bool stopped = false;
  std::string text;
  int status = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend void PrintTo(const Outcome& outcome, std::ostream* out) {
    if (!outcome.stopped)
      *out << "returned";
    else
      *out << "stop(status " << outcome.status << ", \"" << outcome.text << "\")";
  }
};

inline Outcome returned() { return {}; }
inline Outcome silentStopped() { return {true, "", 1}; }
inline Outcome bugStop(std::string_view code) { return {true, text::programBugLine(code), 1}; }

template <typename Call>
Outcome outcomeOf(Call&& call) {
  try {
    call();
  } catch (const ProgramStop& stop) {
    return {true, stop.text(), stop.status()};
  }
  return returned();
}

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

inline std::vector<std::uint8_t> bytesOf(std::span<const std::uint8_t> span) { return {span.begin(), span.end()}; }

class AnimTest : public ::testing::Test {
 protected:
  static constexpr const char* ANIM_FILE = "demo.ANM";

  void putAnim(const AnimSpec& layout) { platform.putFile(ANIM_FILE, buildAnim(layout)); }
  std::uint16_t open(const AnimSpec& layout) {
    putAnim(layout);
    return anim.openAnim("demo");
  }
  const std::vector<std::uint8_t>& animFile() const { return platform.contents(ANIM_FILE); }
  // The names of all files in the fake, sorted.
  std::vector<std::string> fileNames() const {
    std::vector<std::string> names;
    for (const auto& [name, file] : platform.files) names.push_back(name);
    return names;
  }

  FakePlatform platform;
  std::vector<std::uint8_t> lpBuffer = std::vector<std::uint8_t>(LP_BUFFER_BYTES, 0xA5);
  AnimContainer anim{platform, lpBuffer.data()};
};

}  // namespace vx::test
