// Every text the program prints, exactly as it is printed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/failure.h"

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
inline std::string animHasFrames(std::uint16_t frames) { return "\nAnim has " + std::to_string(frames) + " frames.\n"; }
inline std::string versionLine(std::string_view version) { return "vornaxel " + std::string(version) + "\n"; }
inline std::string fatalLine(std::string_view text) { return std::string(text) + ".\n"; }
inline std::string programBugLine(std::string_view code) { return "Program Bug: " + std::string(code) + ".\n"; }

// --- standard error: the reason of a failed run, one line ---
//
// "vornaxel: FILE: REASON\n" (failureLine in core/failure.cpp). In a reason, {file} is the file's
// name, {qfile} the name as a shell word, {frame} the frame concerned, {a}, {b} and {detail} the
// figures and words the failure carries, {system} the system's reason (SYSTEM_REASONS) and
// {pcx8} / {other8} the commands that turn a picture into one this program reads.
inline constexpr std::string_view FAILURE_PREFIX = "vornaxel: ";

inline constexpr std::string_view TO_PCX8_FROM_PCX =
    "pcxtoppm {qfile} | pnmquant 256 | ppmtopcx -8bit > {qfile}.new && mv {qfile}.new {qfile}";
inline constexpr std::string_view TO_PCX8_FROM_OTHER =
    "convert {qfile} ppm:- | pnmquant 256 | ppmtopcx -8bit > {qfile}.new && mv {qfile}.new {qfile}";

inline constexpr std::pair<SystemError, std::string_view> SYSTEM_REASONS[] = {
    {SystemError::None, "the system gave no reason"},
    {SystemError::NotFound, "no such file"},
    {SystemError::IsFolder, "it is a folder, not a file"},
    {SystemError::NotRegular, "it is not a regular file (a pipe, a device or a socket)"},
    {SystemError::AccessDenied, "permission denied"},
    {SystemError::LinkLoop, "too many levels of symbolic links"},
    {SystemError::Io, "input/output error (the disk or medium may be failing)"},
    {SystemError::NoSpace, "no space left on the disk"},
    {SystemError::NoInodes, "no free inode left on the disk (it holds as many files as it can)"},
    {SystemError::TooManyOpenFiles, "too many open files (see ulimit -n)"},
    {SystemError::ReadOnlyFileSystem, "the file system is read-only"},
    {SystemError::Other, "{detail}"},
};

inline constexpr std::pair<Why, std::string_view> FAILURE_REASONS[] = {
    {Why::Missing, "{system}"},
    {Why::CannotOpen, "cannot be opened: {system}"},
    {Why::CannotRead, "cannot be read: {system}"},
    {Why::CannotWrite, "cannot be written: {system}"},
    {Why::CannotCreateIn, "cannot be written: no new file can be made in its folder: {system}"},
    {Why::TargetReadOnly, "is read-only and is not replaced; make it writable (chmod u+w {qfile}) or remove it"},
    {Why::TargetNotFile, "is not a regular file (a folder, a pipe or a device) and is not replaced"},
    {Why::TargetLinks, "is a symbolic link that cannot be followed (a loop of links) and is not replaced"},
    {Why::TargetForeignLink,
     "is a symbolic link in a folder that anyone may write to, owned by someone else, and is not followed; remove it "
     "if it is not yours"},
    {Why::TargetThroughForeignLink,
     "is reached through a folder that is a symbolic link in a folder that anyone may write to, owned by someone else, "
     "and is not followed; remove that link, not this name, if it is not yours"},
    {Why::TargetIsInput, "leads through links to a file this run reads and is not replaced"},
    {Why::NoMemory, "not enough memory to run"},

    {Why::PictureEmpty, "is empty (0 bytes), not a picture"},
    {Why::PictureTooShort, "has only {a} bytes, too few for a PCX picture"},
    {Why::PictureOtherFormat, "is a {detail} picture, not PCX; convert it: {other8}"},
    {Why::PictureNotPcx,
     "is not a PCX picture (its first byte is not 10); if it is a picture of another kind, convert it: {other8}"},
    {Why::PictureVersion, "is a PCX picture of version {a}; only version 5 is read; convert it: {pcx8}"},
    {Why::PictureNotEncoded, "is a PCX picture without run-length encoding (encoding {a}); convert it: {pcx8}"},
    {Why::Picture24Bit,
     "is a 24-bit PCX picture (3 planes of 8 bits); only 8 bits in one plane, 256 colours, are read; convert it: "
     "{pcx8}"},
    {Why::Picture32Bit,
     "is a 32-bit PCX picture (4 planes of 8 bits); only 8 bits in one plane, 256 colours, are read; convert it: "
     "{pcx8}"},
    {Why::Picture16Colour,
     "is a 16-colour PCX picture (4 planes of 1 bit); only 8 bits in one plane, 256 colours, are read; convert it: "
     "{pcx8}"},
    {Why::Picture8Colour,
     "is an 8-colour PCX picture (3 planes of 1 bit); only 8 bits in one plane, 256 colours, are read; convert it: "
     "{pcx8}"},
    {Why::Picture1Bit,
     "is a 1-bit PCX picture (2 colours); only 8 bits in one plane, 256 colours, are read; convert it: {pcx8}"},
    {Why::PicturePacked,
     "is a {b}-colour PCX picture ({a} bits a pixel); only 8 bits in one plane, 256 colours, are read; convert it: "
     "{pcx8}"},
    {Why::PictureOtherDepth,
     "is a PCX picture of {a} bits in {b} planes; only 8 bits in one plane, 256 colours, are read; convert it: {pcx8}"},

    {Why::AnimEmpty, "is empty (0 bytes), not an anim"},
    {Why::AnimTooShort, "has only {a} bytes, fewer than the 2816 of an anim's front: the file is cut short"},
    {Why::AnimOtherFormat, "is a {detail} file, not an anim"},
    {Why::AnimNotAnim, "is not an anim: it does not start with \"LPF \""},
    {Why::AnimContentTag, "is not an anim: its content tag is \"{detail}\", not \"ANIM\""},
    {Why::AnimPageTableSize, "is not a valid anim: its page table has {a} entries, not 256"},
    {Why::AnimRecordTotal, "is not a valid anim: its header counts {a} records, more than the 65535 an anim can hold"},
    {Why::AnimRecordsPerPage, "is not a valid anim: its header allows {a} records a page, more than 256"},
    {Why::AnimPageTableOffset, "is not a valid anim: its page table is at offset {a}, not 1280"},
    {Why::AnimSize, "is an anim of {a} x {b} pixels; only 320 x 200 is converted"},
    {Why::AnimFormatBytes,
     "is not a valid anim: its header bytes 28 to 31 are {detail}, not those of a 256-colour anim"},
    {Why::AnimPagesInUse, "is not a valid anim: its header counts {a} pages, more than the 256 an anim can hold"},
    {Why::AnimPageEntry,
     "is not a valid anim: page {a} of its page table is out of range (at most 256 records in 64960 bytes)"},

    {Why::AnimNoRecords, "holds no frame: its header counts no record at all"},
    {Why::AnimPageShort, "is damaged at frame {frame}: the file ends inside page {a} (the anim is cut short)"},
    {Why::AnimPageSizes,
     "is damaged at frame {frame}: the record sizes of page {a} add up to more than the page holds"},
    {Why::AnimNoPage, "is damaged at frame {frame}: no page holds its record"},
    {Why::AnimRecordPast, "is damaged at frame {frame}: its header counts only {a} records"},
    {Why::AnimRecordTag, "is damaged at frame {frame}: its record does not start with 'B'"},
    {Why::AnimRecordHeader, "is damaged at frame {frame}: its record is shorter than its own header"},
    {Why::AnimBodyOneByte, "is damaged at frame {frame}: its record body is a single byte"},
    {Why::AnimBodyRawSize, "is damaged at frame {frame}: its whole-picture body is not 64000 pixels"},
    {Why::AnimBodyNoEnd, "is damaged at frame {frame}: its changes end without their end mark"},
    {Why::AnimBodyPastFrame, "is damaged at frame {frame}: its changes run past the end of the picture"},
    {Why::AnimBodyKind,
     "is damaged at frame {frame}: its record body is of kind {a}, neither 0 (a whole picture) nor 1 (changes)"},

    {Why::AnimFull, "is full at frame {frame}: an anim holds at most 256 pages of 64 KB; join fewer pictures"},

    {Why::InternalLP1,
     "internal error LP1 (a page number past 255); a fault of this program, not of your files: please report it"},
    {Why::InternalLPH,
     "internal error LPH (frame and record counts disagree); a fault of this program, not of your files: please report "
     "it"},
    {Why::InternalLPJ,
     "internal error LPJ (no room to encode a frame); a fault of this program, not of your files: please report it"},
    {Why::InternalLPM,
     "internal error LPM (a record larger than a page); a fault of this program, not of your files: please report it"},
    {Why::Unknown, "failed for a reason that was not recorded; please report it"},
};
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
                                       : std::to_string(count) +
                                             " pictures, this the first, use colours that are not in "
                                             "the palette of " +
                                             std::string(source) +
                                             ", so their frames show other colours; give each of them that palette";
  std::string note = std::string(FAILURE_PREFIX) + std::string(first) + ": " + which + " and join again: convert " +
                     shellWord(first) + " +dither -remap " + shellWord(source) + " " + shellWord(first) +
                     " (or netpbm's pnmremap: see man vornaxel)";
  // One line, as the failure lines, whatever the names hold.
  for (char& c : note)
    if (c == '\n' || c == '\r') c = ' ';
  return note + "\n";
}

}  // namespace vx::text

// Internal codes printed by programBug.
namespace vx::code {
inline constexpr std::string_view LP1 = "LP1";  // page number (lpIndex) not below 256
inline constexpr std::string_view LP2 = "LP2";  // a page could not be read in full
inline constexpr std::string_view LP6 = "LP6";  // no page in use holds the record
inline constexpr std::string_view LP7 = "LP7";  // record number not below the record total
inline constexpr std::string_view LP8 = "LP8";  // a body of exactly one byte
// Record bodies (raw, delta, and the delta's end mark) are drawn in codec/delta_decoder.h, pages
// and records in anim/anim_format.h.
inline constexpr std::string_view LP9 = "LP9";       // a raw body that is not 64002 bytes
inline constexpr std::string_view LPA = "LPA";       // a delta body without its end mark
inline constexpr std::string_view LPC = "LPC";       // a delta stream that runs past the frame
inline constexpr std::string_view LPJ = "LPJ";       // the encoder was given no output room
inline constexpr std::string_view LPM = "LPM";       // no room for a raw body
inline constexpr std::string_view LPK = "LPK";       // all 256 pages in use
inline constexpr std::string_view NEW_LP = "NewLp";  // the older records of a page could not be written
inline constexpr std::string_view LPH = "LPH";       // counts disagree after closing
}  // namespace vx::code
