// An in-memory platform for tests and fuzzing: files in a map, a memory budget, scripted
// keystrokes, captured console output, and failures on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vx {

class FakePlatform : public Platform {
 public:
  struct File {
    std::vector<std::uint8_t> data;
    bool readOnly = false;         // can be opened for reading only
    bool unreadable = false;       // cannot be opened at all
    bool notRegular = false;       // a folder, a pipe or a device: never opened, never replaced
    std::uint64_t inode = 0;       // its identity, given at its first look (0: none yet)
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

  // --- memory ---
  // Bytes that may be allocated at once (counted in whole paragraphs); unlimited when empty.
  std::optional<std::uint64_t> memoryBudget;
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
  // It is a Create call.
  FileHandle fileCreate(const std::string& path);
  // Total bytes that all files together may hold; writes past it are short (a full disk).
  std::optional<std::uint64_t> diskCapacity;
  // fileCreateTemp gives unnamed files, as on a file system that has them: kept under a name in
  // parentheses (the "(unnamed N)" of UNNAMED_PREFIX) until fileLinkInPlace names them, and gone
  // when closed unnamed.
  bool unnamedTemps = false;
  static constexpr const char* UNNAMED_PREFIX = "(unnamed ";
  // Called at the start of every fileOpen, so that a test can change a file while a run goes on.
  std::function<void(const std::string& path)> onOpen;

  // --- the log of calls ---
  // Every call that can fail is logged, in order, by its kind and the file it concerns (the file
  // a handle is open on; for a create, a link or a rename the name it is for; for a folder sync
  // the path whose folder it is). The keyboard and the console are not: they cannot fail, and
  // keys and console above show what they did.
  enum class Call {
    Allocation,
    Open,
    Missing,
    Create,
    Inspect,
    KeepAttributes,
    GiveMode,
    SameName,
    Link,
    Rename,
    Close,
    Delete,
    Sync,
    SyncFolder,
    Read,
    Write,
    Seek,  // Seek last: CALL_KINDS counts them
  };
  static constexpr std::size_t CALL_KINDS = static_cast<std::size_t>(Call::Seek) + 1;
  static const char* callName(Call kind);
  struct CallRecord {
    Call kind;
    std::string path;  // empty for memory
  };
  [[nodiscard]] const std::vector<CallRecord>& callLog() const { return callLog_; }
  // Calls of the kind so far (of the file, when one is named).
  [[nodiscard]] std::uint64_t callCount(Call kind) const { return callCounts_[static_cast<std::size_t>(kind)]; }
  [[nodiscard]] std::uint64_t callCount(Call kind, const std::string& file) const;

  // --- failures on demand ---
  // A call that fails: which kind, optionally of which file, which one of them, and how. What a
  // failure gives: an allocation is refused (nullptr); an open, a create or a link, a close, a
  // delete, a rename, a sync, a read, a write or a seek fails with `error` as the system's reason
  // (a failed close closes the handle all the same, as on a real system); fileMissing says
  // something is there that cannot be opened (false); fileInspectTarget that the links cannot be
  // followed (Refusal::BrokenLink); fileSameName that the names differ; fileKeepAttributes and
  // fileGiveMode leave the file as it was created (the fake has no attributes: nothing shows).
  // Failures that come from the files themselves give their own reasons: a missing file NotFound,
  // one that is not regular NotRegular, an unreadable or read-only one AccessDenied, a full disk
  // NoSpace.
  struct Fault {
    Call call = Call::Allocation;
    // Only calls that concern this file count and fail; any file when empty.
    std::string file;
    // Which of those calls fails, counted from 1 over the platform's whole life; 0 every one.
    std::uint64_t occurrence = 0;
    // A read or a write that moves fewer bytes instead of failing: at most shortBytes, half of
    // the bytes asked when none are given. A short write notes `error` as its reason.
    bool shortTransfer = false;
    std::optional<std::uint16_t> shortBytes;
    SystemError error = SystemError::Io;
  };
  std::vector<Fault> faults;
  // Adds a fault for the `later`th call of the kind (of the file) from now on: 1 is the next one.
  // Each gives the fault, whose error may still be changed.
  Fault& failNext(Call kind, std::uint64_t later = 1);
  Fault& failNextOf(Call kind, const std::string& file, std::uint64_t later = 1);
  Fault& shortenNext(Call kind, std::uint64_t later = 1, std::optional<std::uint16_t> bytes = std::nullopt);
  // Every call of the kind (of the file) from now on fails.
  Fault& failEvery(Call kind, const std::string& file = {});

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
  // Logs the call; the fault that fails it, or nullptr.
  const Fault* failsNow(Call kind, const std::string& path);
  std::string pathOf(FileHandle handle);
  std::uint64_t diskUsed() const;
  // Notes the reason of the call that fails now; returns the value the call gives.
  template <typename Result>
  Result fails(SystemError error, Result result) {
    lastError_ = SystemReason{error, {}};
    return result;
  }
  SystemReason lastError_;
  std::vector<CallRecord> callLog_;
  std::uint64_t callCounts_[CALL_KINDS] = {};

  std::map<std::uint8_t*, std::pair<std::unique_ptr<std::uint8_t[]>, std::uint64_t>> blocks_;
  std::uint64_t bytesInUse_ = 0;
  std::multimap<std::uint64_t, std::uint16_t> scheduledKeys_;
  std::map<FileHandle, OpenFile> open_;
  FileHandle nextHandle_ = 5;
  std::uint64_t tempCounter_ = 0;
  std::uint64_t inodeCounter_ = 0;
};

}  // namespace vx
