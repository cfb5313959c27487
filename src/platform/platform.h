// Everything the program asks of the machine: memory blocks, the keyboard, files and the console.
// The program runs on PosixPlatform; tests run on FakePlatform (in-memory files, a memory budget,
// scripted keystrokes and failures on demand).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

using FileHandle = int;
inline constexpr FileHandle FILE_FAILED = -1;

enum class Access { ReadOnly, ReadWrite };
enum class SeekOrigin { Start = 0, Current = 1, End = 2 };

inline constexpr std::uint32_t PARAGRAPH_BYTES = 16;
inline constexpr std::uint32_t MAX_BLOCK_BYTES = 65535;
inline constexpr std::uint16_t ESC_KEY = 27;

// Paragraphs a block of this many bytes takes.
constexpr std::uint32_t paragraphsFor(std::uint32_t bytes) { return (bytes + PARAGRAPH_BYTES - 1) / PARAGRAPH_BYTES; }

class Platform {
 public:
  virtual ~Platform() = default;

  // A block of at least `bytes` bytes (1..65535), granted in whole paragraphs; nullptr when
  // memory is short. Its first content is undefined.
  virtual std::uint8_t* allocateBlock(std::uint32_t bytes) = 0;
  // Gives a block back; nullptr is ignored.
  virtual void freeBlock(std::uint8_t* block) = 0;

  // True when a keystroke waits; it stays waiting.
  virtual bool keyPending() = 0;
  // Takes the next keystroke: its character code (1..255), or scan code times 256 for a key
  // without one. Only called after keyPending said true.
  virtual std::uint16_t readKey() = 0;

  // Files. Every call returns -1 on failure; a handle is never 0.
  virtual FileHandle fileOpen(const std::string& path, Access access) = 0;
  // Creates the file, or cuts an existing one to length 0, open for reading and writing.
  virtual FileHandle fileCreate(const std::string& path) = 0;
  // Creates a new, uniquely named empty file in the folder of `target`, open for reading and
  // writing, and stores its name in tempPath. It is meant to be renamed over `target` when
  // complete; until it is renamed or deleted, an abrupt end of the program removes it.
  virtual FileHandle fileCreateTemp(const std::string& target, std::string& tempPath) = 0;
  virtual void fileClose(FileHandle handle) = 0;
  virtual int fileDelete(const std::string& path) = 0;
  // True when the file exists but may not be written (marked read-only). Replacing a file by
  // renaming over it would ignore that mark, so the writers ask first.
  virtual bool fileProtected(const std::string& path) = 0;
  // Replaces `to` by `from` in one step.
  virtual int fileRename(const std::string& from, const std::string& to) = 0;
  // Puts the file's data on disk.
  virtual int fileSync(FileHandle handle) = 0;
  // The number of bytes moved (fewer at the end of a file or on a full disk), or -1.
  virtual std::int32_t fileRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count) = 0;
  virtual std::int32_t fileWrite(FileHandle handle, const std::uint8_t* source, std::uint16_t count) = 0;
  // The new position from the start of the file, or -1; a position before the start fails.
  virtual std::int32_t fileSeek(FileHandle handle, std::int32_t offset, SeekOrigin origin) = 0;

  // Standard output. On a terminal the text is shown before the call returns.
  virtual void consoleWrite(std::string_view text) = 0;
};

// base + "." + extension
std::string makeFileName(std::string_view base, std::string_view extension);
// The by-name operations return 0 instead of -1 for failure, so that 0 means "no file there".
FileHandle openByName(Platform& platform, std::string_view base, std::string_view extension, Access access);
FileHandle createByName(Platform& platform, std::string_view base, std::string_view extension);
void deleteByName(Platform& platform, std::string_view base, std::string_view extension);
void closeIfOpen(Platform& platform, FileHandle handle);
// 0 when exactly count bytes moved, else -1.
int readExact(Platform& platform, FileHandle handle, std::uint8_t* destination, std::uint16_t count);
int writeExact(Platform& platform, FileHandle handle, const std::uint8_t* source, std::uint16_t count);

// A memory block that goes back to the platform when it leaves scope.
class BlockHolder {
 public:
  BlockHolder(Platform& platform, std::uint8_t* block) : platform_(platform), block_(block) {}
  ~BlockHolder() { platform_.freeBlock(block_); }
  BlockHolder(const BlockHolder&) = delete;
  BlockHolder& operator=(const BlockHolder&) = delete;
  std::uint8_t* get() const { return block_; }

 private:
  Platform& platform_;
  std::uint8_t* block_;
};

}  // namespace vx
