// The platform of the real program on a POSIX system.
//
// The keyboard is the controlling terminal, read apart from standard input; while the program
// polls it, the terminal is in non-canonical, no-echo mode, and it is restored on every way out.
// Ctrl-C counts as an Esc keystroke; a second Ctrl-C ends the program at once with status 1,
// after restoring the terminal and removing unfinished temporary files. Ctrl-Z gives the terminal
// its earlier mode back before the program stops, and fg sets the polling mode again.
//
// Only regular files are opened. The bytes of the terminal become keys in key_decoder.h.
//
// One class in four files by concern: posix_platform.cpp (start, end, memory, console),
// posix_terminal.cpp (the keyboard), posix_files.cpp (files) and posix_signals.cpp (the signal
// handlers and the registry of temporary files); what they share is in posix_internal.h.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vx {

class PosixPlatform : public Platform {
 public:
  PosixPlatform();
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  std::uint8_t* allocateBlock(std::uint32_t bytes) override;
  void freeBlock(std::uint8_t* block) override;
  bool keyPending() override;
  std::uint16_t readKey() override;
  OpenedFile fileOpen(const std::string& path, Access access) override;
  bool fileMissing(const std::string& path) override;
  FileHandle fileCreateTemp(const std::string& target, std::string& tempPath) override;
  Status fileLinkInPlace(FileHandle handle, const std::string& to, bool replacing) override;
  Status fileClose(FileHandle handle) override;
  Status fileDelete(const std::string& path) override;
  ReplacementTarget fileInspectTarget(const std::string& name) override;
  void fileKeepAttributes(FileHandle handle, const FileAttributes& attributes) override;
  void fileGiveMode(FileHandle handle, const std::optional<FileAttributes>& attributes) override;
  bool fileSameName(const std::string& first, const std::string& second) override;
  Status fileRename(const std::string& from, const std::string& to) override;
  Status fileSync(FileHandle handle) override;
  Status fileSyncFolder(const std::string& path) override;
  std::int32_t fileRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count) override;
  std::int32_t fileWrite(FileHandle handle, const std::uint8_t* source, std::uint16_t count) override;
  std::int32_t fileSeek(FileHandle handle, std::int32_t offset, SeekOrigin origin) override;
  SystemReason lastError() const override { return lastError_; }
  void consoleWrite(std::string_view text) override;
  void errorWrite(std::string_view text) override;

 private:
  bool openKeyboard();
  void readTerminalBytes(int waitMilliseconds);
  void decodeKeys();
  // True when a folder on the way to `path`, as it is written, is a link planted by another user
  // in a shared sticky folder.
  bool foreignLinkInFolder(const std::string& path);

  std::set<std::uint8_t*> blocks_;
  // The last folder whose file system would not create an unnamed file.
  std::string noUnnamedFolder_;
  // The folders looked at for planted links, and what was found.
  std::map<std::string, bool> checkedFolders_;
  bool keyboardTried_ = false;
  // Keys were waiting when the program started, or a pager may share the terminal: the run
  // never reads the keyboard nor changes the terminal's mode.
  bool keyboardLeftAlone_ = false;
  std::vector<std::uint8_t> pendingBytes_;
  std::deque<std::uint16_t> keys_;
  SystemReason lastError_;
  // Notes errno (or `error`) as the reason of the call that just failed.
  void noteError(int error, const std::string& path = {});
};

}  // namespace vx
