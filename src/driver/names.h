// The name on the command line. It may have a folder part, everything up to and including its
// last '/': the anim and its pictures are then in that folder, and the rules of the name (at most
// MAX_NAME_LENGTH characters, the picture prefix of its first PREFIX_LENGTH characters) apply to
// the part after it. A name without '/' is all last part.
//
// Characters are counted and cut as UTF-8 when the last part is valid UTF-8, never inside one;
// a part that is not valid UTF-8 is counted and cut by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vx {

inline constexpr std::size_t MAX_NAME_LENGTH = 8;
inline constexpr std::size_t PREFIX_LENGTH = 4;

// True when the name may name an anim: its last part has at most MAX_NAME_LENGTH characters, and
// a name with a folder part has a last part (so "sub/" and "/" are no names). The empty name is one.
[[nodiscard]] bool acceptedName(std::string_view name);
// The folder part followed by the first PREFIX_LENGTH characters of the last part (all of it when
// it is shorter): every picture's name starts with it.
[[nodiscard]] std::string picturePrefixOf(std::string_view name);

// The characters of text: UTF-8 sequences when all of text is valid UTF-8, else bytes.
[[nodiscard]] std::size_t characterCount(std::string_view text);
// The first `count` characters of text, counted as characterCount counts them.
[[nodiscard]] std::string_view leadingCharacters(std::string_view text, std::size_t count);

}  // namespace vx
