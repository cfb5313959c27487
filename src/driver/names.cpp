#include "driver/names.h"

namespace vx {
namespace {

// The length of the UTF-8 sequence at text[at], or 0 when none starts there: no overlong forms,
// no surrogates, nothing past U+10FFFF.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The range of the second byte; every later one is 0x80..0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

bool validUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string_view lastPart(std::string_view name) {
  const std::string_view::size_type slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  if (!validUtf8(text)) return text.size();
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += sequenceLength(text, at)) ++count;
  return count;
}

std::string_view leadingCharacters(std::string_view text, std::size_t count) {
  if (!validUtf8(text)) return text.substr(0, count);
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) at += sequenceLength(text, at);
  return text.substr(0, at);
}

bool acceptedName(std::string_view name) {
  const std::string_view last = lastPart(name);
  // A name that ends with '/' has no name part; an empty name stays one, as it always was.
  if (last.empty() && !name.empty()) return false;
  return characterCount(last) <= MAX_NAME_LENGTH;
}

std::string picturePrefixOf(std::string_view name) {
  const std::string_view last = lastPart(name);
  std::string prefix(name.substr(0, name.size() - last.size()));
  prefix += leadingCharacters(last, PREFIX_LENGTH);
  return prefix;
}

}  // namespace vx
