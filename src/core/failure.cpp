/*
 * Turns a Failure into the single line the user reads, and names common picture formats by their
 * first bytes. failureLine picks a pattern by the failure's reason, and fill puts the failure's
 * values into it. A pattern may pull in further patterns, for the system's reason or for the
 * shared pcx8 and other8 texts, so fill calls itself for those.
 */
#include "core/failure.h"

#include <cstring>

#include "core/messages.h"

namespace vx {

std::string recogniseFormat(const std::uint8_t* bytes, std::size_t size) {
  struct Magic {
    const char* name;
    const char* start;
    // Given explicitly because the TIFF marks contain a zero byte, where a string length would
    // stop short.
    std::size_t length;
  };
  static constexpr Magic MAGICS[] = {
      {"PNG", "\x89PNG\r\n\x1a\n", 8},
      {"JPEG", "\xff\xd8\xff", 3},
      {"GIF", "GIF8", 4},
      {"BMP", "BM", 2},
      {"TIFF", "II*\0", 4},
      {"TIFF", "MM\0*", 4},
      {"QOI", "qoif", 4},
      {"PCX", "\x0a\x05\x01\x08", 4},
  };
  // The size test comes first, so memcmp never reads past a short file.
  for (const Magic& magic : MAGICS)
    if (size >= magic.length && std::memcmp(bytes, magic.start, magic.length) == 0) return magic.name;
  // Not in the table because bytes 4 to 7 hold a length that differs from file to file.
  if (size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0) return "WebP";
  // netpbm's own: P1 to P7 and a white-space byte.
  if (size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
      (bytes[2] == '\n' || bytes[2] == ' ' || bytes[2] == '\r' || bytes[2] == '\t'))
    return "netpbm (PBM, PGM, PPM or PAM)";
  return {};
}

namespace {

std::string_view systemText(SystemError error) {
  for (const auto& [key, text] : text::SYSTEM_REASONS)
    if (key == error) return text;
  return text::SYSTEM_REASONS[0].second;
}

std::string_view reasonText(Why why) {
  for (const auto& [key, text] : text::FAILURE_REASONS)
    if (key == why) return text;
  // Ends only because the table has a row for Why::Unknown; keep that row.
  return reasonText(Why::Unknown);
}

// Replaces each {field} of the text; a text that comes in for a field is not looked at again.
std::string fill(std::string_view pattern, const Failure& failure) {
  std::string out;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const std::size_t open = pattern.find('{', at);
    // An absent '{' also makes close npos, so one test below covers both plain remaining text and
    // an unclosed brace.
    const std::size_t close = open == std::string_view::npos ? open : pattern.find('}', open);
    if (close == std::string_view::npos) {
      out.append(pattern.substr(at));
      break;
    }
    out.append(pattern.substr(at, open - at));
    // For "at {b}." open is 3 and close is 5, so the field is "b" and the scan resumes at 6.
    const std::string_view field = pattern.substr(open + 1, close - open - 1);
    if (field == "file")
      out += failure.file;
    else if (field == "qfile")
      out += text::shellWord(failure.file);
    else if (field == "frame")
      out += std::to_string(failure.frame);
    else if (field == "a")
      out += std::to_string(failure.a);
    else if (field == "b")
      out += std::to_string(failure.b);
    else if (field == "detail")
      out += failure.detail;
    else if (field == "system") {
      // A fresh Failure, so that {detail} in the system's text gives the system's words and not
      // the outer failure's detail.
      Failure words;
      words.detail = failure.system.text.empty() ? "unknown" : failure.system.text;
      out += fill(systemText(failure.system.error), words);
    } else if (field == "pcx8")
      out += fill(text::TO_PCX8_FROM_PCX, failure);
    else if (field == "other8")
      out += fill(text::TO_PCX8_FROM_OTHER, failure);
    else
      out.append(pattern.substr(open, close - open + 1));
    at = close + 1;
  }
  return out;
}

}  // namespace

std::string failureLine(const Failure& failure) {
  std::string line(text::FAILURE_PREFIX);
  line += failure.file;
  line += ": ";
  line += fill(reasonText(failure.why), failure);
  // One line, whatever a name or the system's words hold.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  // Added after the loop, which would have turned it into a space.
  line += '\n';
  return line;
}

}  // namespace vx
