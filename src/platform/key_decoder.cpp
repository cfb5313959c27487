#include "platform/key_decoder.h"

#include <algorithm>

namespace vx {

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint16_t NUL_KEY = 0x0300;

std::uint16_t sequenceKey(std::uint8_t last) { return static_cast<std::uint16_t>(((last & 0x7F) | 0x80) << 8); }

bool parameterByte(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
bool finalByte(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

}  // namespace

DecodedKey decodeKey(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
  const std::uint8_t first = bytes[0];
  if (first != ESC) return {1, first == 0 ? NUL_KEY : std::uint16_t{first}};
  if (bytes.size() == 1) return moreMayFollow ? DecodedKey{} : DecodedKey{1, ESC};

  const std::uint8_t second = bytes[1];
  if (second == '[') {
    const std::size_t limit = std::min(bytes.size(), MAX_KEY_SEQUENCE);
    std::size_t at = 2;
    while (at < limit && parameterByte(bytes[at])) ++at;
    if (at < limit && finalByte(bytes[at])) return {at + 1, sequenceKey(bytes[at])};
    // Cut short by a byte that cannot be in it (another Esc, a control byte): it ends before it.
    if (at < limit || at == MAX_KEY_SEQUENCE || !moreMayFollow) return {at, sequenceKey(bytes[at - 1])};
    return {};
  }
  if (second == 'O') {
    if (bytes.size() == 2) return moreMayFollow ? DecodedKey{} : DecodedKey{2, sequenceKey('O')};
    if (finalByte(bytes[2])) return {3, sequenceKey(bytes[2])};
    return {2, sequenceKey('O')};
  }
  // Esc and then a key of its own: the Esc is an Esc.
  return {1, ESC};
}

}  // namespace vx
