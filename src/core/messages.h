// Every text the program prints, exactly as it is printed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::text {

inline constexpr std::array<std::string_view, 11> USAGE = {
    "\nUsage:\n",
    "  \"vornaxel name\"       to split anim name.ANM into a group of\n",
    "                          picture files name0001.PCX, name0002.PCX...\n",
    "  \"vornaxel j name\"     or\n",
    "  \"vornaxel join name\"  to join a group of picture files\n",
    "                          name0001.PCX, name0002.PCX, into an anim.\n",
    "\n",
    "NOTE: Only the first four letters of \"name\" are used \n",
    "in the picture file names.\n",
    "  \"vornaxel foobar\"     splits FOOBAR.ANM into FOOB0001.PCX...\n",
    "  \"vornaxel j foobar\"   joins FOOB0001.PCX... into FOOBAR.ANM.\n",
};

inline constexpr std::string_view SUCCESS = "File(s) successfully converted.\n";
inline constexpr std::string_view TERMINATED = "Terminated at user's request";
inline constexpr std::string_view FAILED = "Failed to complete operation";
inline constexpr std::string_view NO_MEMORY = "Not enough memory to run this program";
inline constexpr std::string_view PROGRESS_MARK = ".";
inline constexpr std::string_view LINE_BREAK = "\n";

inline constexpr std::string_view ANM = "ANM";
inline constexpr std::string_view PCX = "PCX";

inline std::string fileNotFound(std::string_view base, std::string_view ext) {
  return "File \"" + std::string(base) + "." + std::string(ext) + "\" not found.\n";
}
inline std::string creatingPictures(std::uint16_t frames, std::string_view base) {
  return "Creating " + std::to_string(frames) + " PCX files from \"" + std::string(base) + ".ANM\".\n";
}
inline std::string creatingAnim(std::string_view base) {
  return "Creating \"" + std::string(base) + ".ANM\" from PCX files.\n";
}
inline std::string animHasFrames(std::uint16_t frames) {
  return "\nAnim has " + std::to_string(frames) + " frames.\n";
}
inline std::string versionLine(std::string_view version) { return "vornaxel " + std::string(version) + "\n"; }
inline std::string fatalLine(std::string_view text) { return std::string(text) + ".\n"; }
inline std::string programBugLine(std::string_view code) { return "Program Bug: " + std::string(code) + ".\n"; }

// A file name as one word of a shell command: as it is when that is safe, else in single quotes;
// a name that starts with '-' from ./ on, so that no command takes it for an option.
inline std::string shellWord(std::string_view name) {
  constexpr std::string_view SAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-+/,:@%";
  const std::string path = name.starts_with('-') ? "./" + std::string(name) : std::string(name);
  if (!path.empty() && path.find_first_not_of(SAFE) == std::string::npos) return path;
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Standard error, after a join whose pictures did not all keep their colours: `first` is the first
// picture that uses a colour missing from the palette of `source` (the anim's), `count` how many do.
inline std::string foreignColoursNote(std::string_view first, std::uint32_t count, std::string_view source) {
  const std::string which = count == 1 ? "uses colours that are not in the palette of " + std::string(source) +
                                             ", so its frame shows other colours; give it that palette"
                                       : std::to_string(count) + " pictures, this the first, use colours that are not in "
                                             "the palette of " + std::string(source) +
                                             ", so their frames show other colours; give each of them that palette";
  return "vornaxel: " + std::string(first) + ": " + which + " and join again: convert " + shellWord(first) +
         " +dither -remap " + shellWord(source) + " " + shellWord(first) + " (or netpbm's pnmremap: see man vornaxel)\n";
}

}  // namespace vx::text

// Internal codes printed by programBug.
namespace vx::code {
inline constexpr std::string_view LP1 = "LP1";      // page number (lpIndex) not below 256
inline constexpr std::string_view LP2 = "LP2";      // a page could not be read in full
inline constexpr std::string_view LP6 = "LP6";      // no page in use holds the record
inline constexpr std::string_view LP7 = "LP7";      // record number not below the record total
inline constexpr std::string_view LP8 = "LP8";      // a body of exactly one byte
inline constexpr std::string_view LP9 = "LP9";      // a raw body that is not 64002 bytes
inline constexpr std::string_view LPA = "LPA";      // a delta body without its end mark
inline constexpr std::string_view LPC = "LPC";      // a delta stream that runs past the frame
inline constexpr std::string_view LPJ = "LPJ";      // the encoder was given no output room
inline constexpr std::string_view LPM = "LPM";      // no room for a raw body
inline constexpr std::string_view LPK = "LPK";      // all 256 pages in use
inline constexpr std::string_view NEW_LP = "NewLp"; // the older records of a page could not be written
inline constexpr std::string_view LPH = "LPH";      // counts disagree after closing
}  // namespace vx::code
