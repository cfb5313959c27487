// Terminal bytes into keystrokes, as the keyboard services give them: a key with a character code
// is that code (1..255); a key without one is a scan code times 256.
//
// What a terminal sends:
//
//   bytes                         key
//   any byte but Esc and 0        that byte (a letter, Enter, Ctrl-A is 1, ...)
//   0 (Ctrl-@, Ctrl-Space)        0x0300, no character code
//   Esc '[' params final          a key without a character code (arrows, function keys, ...):
//                                 params are bytes 0x20..0x3F, final is 0x40..0x7E
//   Esc 'O' x                     a key without a character code (F1..F4, keypad keys)
//   Esc followed by anything else Esc (27); the byte after it is a key of its own, so Esc Esc is
//                                 two Escs and Esc 'x' is Esc, then 'x'
//   Esc with nothing after it     Esc, once no more bytes can come (a sequence arrives in one piece)
//
// The scan code of a sequence is its final byte with the top bit set, so no two sequences that
// end differently are one key, and none of them is Esc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vx {

struct DecodedKey {
  std::size_t length = 0;  // bytes taken from the front; 0: wait for more of a sequence
  std::uint16_t key = 0;
};

// Longest sequence taken as one key; a longer one ends there, so that a stream of junk after
// Esc '[' cannot hold keys back.
inline constexpr std::size_t MAX_KEY_SEQUENCE = 32;

// The first keystroke in `bytes` (which must not be empty). With moreMayFollow, a sequence that
// is not complete yet (Esc alone, Esc '[' without its final byte, Esc 'O' alone) gives length 0;
// without it, what has arrived is taken as it is.
[[nodiscard]] DecodedKey decodeKey(std::span<const std::uint8_t> bytes, bool moreMayFollow);

}  // namespace vx
