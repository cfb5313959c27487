// An in-memory platform for tests and fuzzing: files in a map, a memory budget, scripted
// keystrokes, captured console output, and failures on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vx {

class FakePlatform : public Platform {
 public:
  struct File {
    std::vector<std::uint8_t> data;
    bool readOnly = false;    // can be opened for reading only
    bool unreadable = false;  // cannot be opened at all
    bool notRegular = false;  // a folder, a pipe or a device: never opened, never replaced
    std::uint64_t inode = 0;  // its identity, given at its first look (0: none yet)
    bool beyondPositions = false;  // longer than a position can say: opened with a size of -1
  };

  FakePlatform() = default;
  ~FakePlatform() override;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // --- Platform ---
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
  // The fake has no links (every name is its own file) and no attributes to keep.
  ReplacementTarget fileInspectTarget(const std::string& name) override;
  void fileKeepAttributes(FileHandle, const FileAttributes&) override {}
  void fileGiveMode(FileHandle, const std::optional<FileAttributes>&) override {}
  bool fileSameName(const std::string& first, const std::string& second) override { return first == second; }
  Status fileRename(const std::string& from, const std::string& to) override;
  Status fileSync(FileHandle handle) override;
  Status fileSyncFolder(const std::string& path) override;
  std::int32_t fileRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count) override;
  std::int32_t fileWrite(FileHandle handle, const std::uint8_t* source, std::uint16_t count) override;
  std::int32_t fileSeek(FileHandle handle, std::int32_t offset, SeekOrigin origin) override;
  SystemReason lastError() const override { return lastError_; }
  void consoleWrite(std::string_view text) override;
  void errorWrite(std::string_view text) override;

  // --- memory ---
  // Bytes that may be allocated at once (counted in whole paragraphs); unlimited when empty.
  std::optional<std::uint64_t> memoryBudget;
  // Allocation calls (1-based, counted over the whole life) that are refused.
  std::set<std::uint64_t> failAllocationCalls;
  std::uint64_t allocationCalls = 0;
  std::uint64_t bytesInUse() const { return bytesInUse_; }
  std::size_t blocksInUse() const { return blocks_.size(); }
  // Paragraph counts of every allocation request, granted or not.
  std::vector<std::uint32_t> paragraphRequests;
  // New blocks are filled with this value, to show code that relies on fresh memory.
  std::uint8_t freshBlockFill = 0xA5;

  // --- keyboard ---
  std::deque<std::uint16_t> keys;
  // The key becomes pending at the given keyPending call (1-based).
  void pressKeyAtPoll(std::uint64_t pollNumber, std::uint16_t key) { scheduledKeys_.emplace(pollNumber, key); }
  std::uint64_t keyPolls = 0;

  // --- files ---
  std::map<std::string, File> files;
  void putFile(const std::string& path, std::vector<std::uint8_t> data) { files[path].data = std::move(data); }
  bool exists(const std::string& path) const { return files.count(path) != 0; }
  const std::vector<std::uint8_t>& contents(const std::string& path) const { return files.at(path).data; }
  std::size_t openHandles() const { return open_.size(); }
  // For tests that need a file to write into: creates the file, or cuts an existing one to
  // length 0, open for reading and writing (the program itself only ever writes temporary files).
  FileHandle fileCreate(const std::string& path);

  // Calls counted from 1 over the whole life; the listed ones fail with -1.
  std::set<std::uint64_t> failWriteCalls;
  std::set<std::uint64_t> failReadCalls;
  std::set<std::uint64_t> failSeekCalls;
  // Read calls that deliver at most this many bytes.
  std::map<std::uint64_t, std::uint16_t> shortReadCalls;
  // Reads of one file, counted from 1 over all its openings, that fail with -1 (an I/O error).
  std::map<std::string, std::set<std::uint64_t>> failReadsOfFile;
  std::map<std::string, std::uint64_t> readsOfFile;
  std::uint64_t writeCalls = 0;
  std::uint64_t readCalls = 0;
  std::uint64_t seekCalls = 0;
  // Total bytes that all files together may hold; writes past it are short (a full disk).
  std::optional<std::uint64_t> diskCapacity;
  std::set<std::string> failCreatePaths;  // fileCreateTemp of these targets (and fileCreate) fails
  // fileCreateTemp gives unnamed files, as on a file system that has them: kept under a name in
  // parentheses (the "(unnamed N)" of UNNAMED_PREFIX) until fileLinkInPlace names them, and gone
  // when closed unnamed.
  bool unnamedTemps = false;
  static constexpr const char* UNNAMED_PREFIX = "(unnamed ";
  bool failRename = false;
  // Called at the start of every fileOpen, so that a test can change a file while a run goes on.
  std::function<void(const std::string& path)> onOpen;
  bool failSync = false;
  // Closes (counted from 1 over the whole life) that report an error. The handle is closed all
  // the same, as on a real system, where only the error tells that written data may be lost.
  std::set<std::uint64_t> failCloseCalls;
  std::uint64_t closeCalls = 0;
  // The paths that folder syncs were asked for, in order; with failSyncFolder they all fail.
  std::vector<std::string> folderSyncs;
  bool failSyncFolder = false;
  // The system's reason that every injected failure above gives (failWriteCalls, failCall, ...).
  // Failures that come from the files themselves give their own: a missing file NotFound, one
  // that is not regular NotRegular, an unreadable or read-only one AccessDenied, a full disk
  // NoSpace.
  SystemError injectedError = SystemError::Io;

  // --- every call in turn ---
  enum class Call { Allocation, Open, Create, Read, Write, Seek, Sync, Close, Rename, Delete, Link };
  struct CallRecord {
    Call kind;
    std::string path;  // the file concerned (a create, a rename or a link: the name it is for); empty for memory
  };
  // Every call of the kinds above, in order (a folder sync is a Sync).
  std::vector<CallRecord> callLog;
  // The call of that number (1-based, in callLog) fails: an allocation is refused, a file call
  // reports an error, or, with failCallShort, a read or a write moves only half its bytes.
  std::optional<std::uint64_t> failCall;
  bool failCallShort = false;

  // --- console ---
  std::string console;
  // Standard error.
  std::string errors;

 private:
  struct OpenFile {
    std::string path;
    std::uint32_t position = 0;
    Access access = Access::ReadWrite;
    bool unnamed = false;
  };
  OpenFile* handleState(FileHandle handle);
  // Logs the call; true when it is the one to fail.
  bool failsNow(Call kind, const std::string& path);
  std::string pathOf(FileHandle handle);
  std::uint64_t diskUsed() const;
  // Notes the reason of the call that fails now; returns the value the call gives.
  template <typename Result>
  Result fails(SystemError error, Result result) {
    lastError_ = SystemReason{error, {}};
    return result;
  }
  SystemReason lastError_;

  std::map<std::uint8_t*, std::pair<std::unique_ptr<std::uint8_t[]>, std::uint64_t>> blocks_;
  std::uint64_t bytesInUse_ = 0;
  std::multimap<std::uint64_t, std::uint16_t> scheduledKeys_;
  std::map<FileHandle, OpenFile> open_;
  FileHandle nextHandle_ = 5;
  std::uint64_t tempCounter_ = 0;
  std::uint64_t inodeCounter_ = 0;
};

}  // namespace vx
