// Terminal bytes into keys: every keystroke of a run goes through this, and only a lone Esc may
// stop it.
#include "platform/key_decoder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vx {
namespace {

constexpr std::uint16_t ESC = 27;
constexpr std::uint16_t noCode(char last) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(last) | 0x80) << 8);
}

// Every key in the bytes, as the keyboard code takes them: with more bytes possible while some
// are left, and once more without when a sequence is still open at the end.
std::vector<std::uint16_t> keysOf(const std::string& text, bool moreMayFollow) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  std::vector<std::uint16_t> keys;
  std::size_t at = 0;
  while (at < bytes.size()) {
    DecodedKey decoded = decodeKey(std::span(bytes).subspan(at), moreMayFollow);
    if (decoded.length == 0) {
      keys.push_back(0xFFFF);  // waiting for more
      break;
    }
    at += decoded.length;
    keys.push_back(decoded.key);
  }
  return keys;
}

TEST(KeyDecoder, BytesIntoKeys) {
  struct Case {
    const char* what;
    std::string bytes;
    bool moreMayFollow;
    std::vector<std::uint16_t> keys;  // 0xFFFF: the decoder waits for the rest of a sequence
  } const cases[] = {
      {"letters", "ax", false, {'a', 'x'}},
      {"Enter and Ctrl-A", "\r\x01", false, {'\r', 1}},
      {"a byte above 127", "\xe9", false, {0xE9}},
      {"NUL has no character code", std::string(1, '\0'), false, {0x0300}},
      {"lone Esc, nothing more can come", "\x1b", false, {ESC}},
      {"lone Esc, more may come", "\x1b", true, {0xFFFF}},
      {"Esc Esc is two Escs", "\x1b\x1b", true, {ESC, 0xFFFF}},
      {"Esc Esc, at the end", "\x1b\x1b", false, {ESC, ESC}},
      {"Esc then a letter", "\x1bx", true, {ESC, 'x'}},
      {"Esc then Enter", "\x1b\r", true, {ESC, '\r'}},
      {"a letter then Esc", "x\x1b", false, {'x', ESC}},
      {"arrow up", "\x1b[A", true, {noCode('A')}},
      {"arrows then a letter", "\x1b[A\x1b[Bq", true, {noCode('A'), noCode('B'), 'q'}},
      {"F5 with parameters", "\x1b[15~", true, {noCode('~')}},
      {"Ctrl-arrow", "\x1b[1;5C", true, {noCode('C')}},
      {"F1 as Esc O", "\x1bOP", true, {noCode('P')}},
      {"CSI not complete yet", "\x1b[1;5", true, {0xFFFF}},
      {"CSI cut by the end", "\x1b[1;5", false, {noCode('5')}},
      {"Esc O not complete yet", "\x1bO", true, {0xFFFF}},
      {"Esc O at the end", "\x1bO", false, {noCode('O')}},
      {"Esc [ then Esc: the second Esc counts", "\x1b[\x1b", false, {noCode('['), ESC}},
      {"CSI cut by Esc", "\x1b[12\x1bx", true, {noCode('2'), ESC, 'x'}},
      {"Esc O then Esc", "\x1bO\x1b", false, {noCode('O'), ESC}},
  };
  for (const Case& c : cases) EXPECT_EQ(keysOf(c.bytes, c.moreMayFollow), c.keys) << c.what;
}

TEST(KeyDecoder, EndlessSequenceIsCutAndNeverHidesAnEsc) {
  std::string junk = "\x1b[" + std::string(100, '1') + "\x1b";
  std::vector<std::uint16_t> keys = keysOf(junk, true);
  ASSERT_FALSE(keys.empty());
  EXPECT_NE(keys.front(), 0xFFFF);
  // The digits past the cut are keys of their own; the Esc at the end is an Esc.
  EXPECT_EQ(keys.back(), 0xFFFF);
  EXPECT_EQ(keysOf(junk, false).back(), ESC);
  for (std::uint16_t key : keysOf(junk, false)) EXPECT_TRUE(key == ESC || key == '1' || key >= 0x8000) << key;
}

}  // namespace
}  // namespace vx
