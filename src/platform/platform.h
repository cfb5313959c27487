// Everything the program asks of the machine: memory blocks, the keyboard, files and the console.
// The program runs on PosixPlatform; tests, fuzz targets and benchmarks run on an in-memory fake
// that lives with the tests.
//
// Results: operations that can fail return a Status (core/status.h); byte counts and positions
// are numbers with -1 for an error; file handles are NO_FILE on failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "core/status.h"

namespace vx {

using FileHandle = int;
// No file: what every call that gives a handle returns when it fails. A real handle is never
// this, nor one of the standard streams 0..2.
inline constexpr FileHandle NO_FILE = -1;

enum class Access { ReadOnly, ReadWrite };
enum class SeekOrigin { Start = 0, Current = 1, End = 2 };

inline constexpr std::uint32_t PARAGRAPH_BYTES = 16;
inline constexpr std::uint32_t MAX_BLOCK_BYTES = 65535;
inline constexpr std::uint16_t ESC_KEY = 27;

// What a file has that writing it again in place would keep: its permission bits, owner and group.
struct FileAttributes {
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// Which file an open handle or a name is: the device and the file's number on it. Two names with
// the same identity are one file (links of either kind); a rename over one of them then replaces
// that name only, unless both lead to the same name in the same folder.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file the run reads while it writes others: its name as the run opened it and the file the
// handle reads. A new file never takes the place of that name (ReplacementFile).
struct RunInput {
  std::string name;
  std::optional<FileIdentity> identity;
};

// Why a name may not be replaced; None when it may.
enum class Refusal {
  None,
  // A file marked read-only (no write permission at all, whoever asks, or none for this user).
  ReadOnly,
  // A folder, a pipe, a device or a socket: nothing a picture or an anim replaces.
  NotRegular,
  // Links that cannot be followed (a loop, a link that cannot be read).
  BrokenLink,
  // A symbolic link in a sticky folder that anyone may write to (the system's temporary folder),
  // owned neither by this user nor by the folder's owner: someone else may have put it there to
  // make this run write to a file of their choosing, so it is not followed.
  ForeignLink,
  // The same link as a folder on the way to the name: the name itself may be no link at all, and
  // removing it would remove the file in the folder the link leads to.
  ForeignFolderLink,
  // The name leads, through links, to the very name of a file the run reads (RunInput).
  RunInput,
};

// What is at a name that a new file is to replace.
struct ReplacementTarget {
  // The file that writing to the name changes: the name itself, or, when it is a symbolic link,
  // the file the link leads to (through further links), which need not exist yet. Empty when the
  // links cannot be followed.
  std::string path;
  // Something is there that may not be replaced. Replacing a file by renaming over it would
  // ignore a read-only mark, or go where a link planted by someone else points, so the writers
  // ask first.
  Refusal refusal = Refusal::None;
  // The attributes of the regular file there and which file it is; none when there is none.
  std::optional<FileAttributes> attributes;
  std::optional<FileIdentity> identity;
};

// A file fileOpen opened: its handle (NO_FILE when the open failed), and what the look at the open
// file saw. The size is the file's length at the opening, -1 when it is longer than a position
// can say; it is not kept up to date by later writes.
struct OpenedFile {
  FileHandle handle = NO_FILE;
  std::int32_t size = -1;
  std::optional<FileIdentity> identity;
};

// Paragraphs a block of this many bytes takes.
constexpr std::uint32_t paragraphsFor(std::uint32_t bytes) { return (bytes + PARAGRAPH_BYTES - 1) / PARAGRAPH_BYTES; }

class Platform {
 public:
  virtual ~Platform() = default;

  // A block of at least `bytes` bytes (1..65535), granted in whole paragraphs; nullptr when
  // memory is short. Its first content is undefined.
  [[nodiscard]] virtual std::uint8_t* allocateBlock(std::uint32_t bytes) = 0;
  // Gives a block back; nullptr is ignored.
  virtual void freeBlock(std::uint8_t* block) = 0;

  // True when a keystroke waits; it stays waiting.
  [[nodiscard]] virtual bool keyPending() = 0;
  // Takes the next keystroke: its character code (1..255), or scan code times 256 for a key
  // without one. Only called after keyPending said true.
  [[nodiscard]] virtual std::uint16_t readKey() = 0;

  // An existing regular file, open, with its length and identity; a handle of NO_FILE when it
  // cannot be opened. A folder, a pipe, a device or a socket is never opened (and opening one
  // never waits): it counts as a file that cannot be opened.
  [[nodiscard]] virtual OpenedFile fileOpen(const std::string& path, Access access) = 0;
  // Why a fileOpen failed: true when nothing that could be read is there (no such name, or a name
  // that is not a regular file), false when a regular file is there but could not be opened (no
  // right to read it, a loop of symbolic links, an I/O error).
  [[nodiscard]] virtual bool fileMissing(const std::string& path) = 0;
  // Creates a new empty file for `target`, in its folder, open for reading and writing, readable
  // and writable by its owner only until it is put in place; NO_FILE when it cannot. Where the
  // file system allows it the file has no name until fileLinkInPlace gives it the target's, and
  // tempPath is left empty; elsewhere it gets a unique hidden name beside the target, stored in
  // tempPath, and fileRename puts it in place. Until then an abrupt end of the program (a
  // termination signal; for an unnamed file, any end) leaves nothing behind. Only ReplacementFile
  // calls this.
  [[nodiscard]] virtual FileHandle fileCreateTemp(const std::string& target, std::string& tempPath) = 0;
  // Gives an unnamed file from fileCreateTemp the name `to` in one step, replacing what is there
  // (the handle stays open). `replacing`: a file was there when the target was inspected. Failed
  // leaves `to` as it was and the file unnamed.
  [[nodiscard]] virtual Status fileLinkInPlace(FileHandle handle, const std::string& to, bool replacing) = 0;
  // Failed when the system reports that data written through the handle may be lost.
  virtual Status fileClose(FileHandle handle) = 0;
  virtual Status fileDelete(const std::string& path) = 0;
  // What is at the name a new file is to replace (one look, however many links lead there).
  [[nodiscard]] virtual ReplacementTarget fileInspectTarget(const std::string& name) = 0;
  // Gives a new file the owner and group a file with these attributes has, as far as the system
  // allows (always for root); what writing it again in place would have kept.
  virtual void fileKeepAttributes(FileHandle handle, const FileAttributes& attributes) = 0;
  // Gives a complete new file, as it is put in place, the permission bits of the file it replaces
  // (attributes), or with none the ones a new file gets (0666 less the umask).
  virtual void fileGiveMode(FileHandle handle, const std::optional<FileAttributes>& attributes) = 0;
  // True when both names lead, through symbolic links, to the same name in the same folder: a
  // rename over one would replace the other. Two hard links to one file are two names.
  [[nodiscard]] virtual bool fileSameName(const std::string& first, const std::string& second) = 0;
  // Replaces `to` by `from` in one step.
  [[nodiscard]] virtual Status fileRename(const std::string& from, const std::string& to) = 0;
  // Puts the file's data on disk.
  [[nodiscard]] virtual Status fileSync(FileHandle handle) = 0;
  // Puts the folder that holds `path` on disk, so that a rename to that name survives a power
  // cut. Ok as well where the system cannot sync a folder at all.
  [[nodiscard]] virtual Status fileSyncFolder(const std::string& path) = 0;
  // The number of bytes moved (fewer at the end of a file or on a full disk), or -1.
  [[nodiscard]] virtual std::int32_t fileRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count) = 0;
  [[nodiscard]] virtual std::int32_t fileWrite(FileHandle handle, const std::uint8_t* source, std::uint16_t count) = 0;
  // The new position from the start of the file, or -1; a position before the start fails.
  [[nodiscard]] virtual std::int32_t fileSeek(FileHandle handle, std::int32_t offset, SeekOrigin origin) = 0;
  // The system's reason for the last file call above that failed (NO_FILE, -1, Failed, or a write
  // that moved fewer bytes than asked): set by each failure, left as it was by a success. Where
  // the system refused, the message says why with it.
  [[nodiscard]] virtual SystemReason lastError() const = 0;

  // Standard output. On a terminal the text is shown before the call returns.
  virtual void consoleWrite(std::string_view text) = 0;
  // Standard error: the program's own lines for the user, apart from the texts of standard
  // output. What was written to standard output before is shown first, so that the two read in
  // order where they meet (a terminal, `2>&1`).
  virtual void errorWrite(std::string_view text) = 0;
};

// base + "." + extension
[[nodiscard]] std::string makeFileName(std::string_view base, std::string_view extension);
// fileOpen of base.extension.
[[nodiscard]] OpenedFile openByName(Platform& platform, std::string_view base, std::string_view extension,
                                    Access access);
// Closes a handle that was only read from (the close has nothing to report); NO_FILE is ignored.
void closeIfOpen(Platform& platform, FileHandle handle);
// Ok when exactly count bytes moved.
[[nodiscard]] Status readExact(Platform& platform, FileHandle handle, std::uint8_t* destination, std::uint16_t count);
[[nodiscard]] Status writeExact(Platform& platform, FileHandle handle, const std::uint8_t* source, std::uint16_t count);

}  // namespace vx
