/*
 * Serves platform requests from maps and counters held in the object, so that a test can steer and
 * examine what a program did. A file call is logged through failsNow before the files are looked
 * at, so a scripted fault comes ahead of a natural one such as a missing file. A handle leads
 * through open_ to a path, and the path leads to the bytes in files: two handles on one path share
 * the data but keep their own positions. The fails helper puts the reason in lastError_, and a
 * later success does not clear it.
 */
#include "platform/fake_platform.h"

#include <algorithm>
#include <cstring>

namespace vx {

FakePlatform::~FakePlatform() = default;

const char* FakePlatform::callName(Call kind) {
  switch (kind) {
    case Call::Allocation: return "allocation";
    case Call::Open: return "open";
    case Call::Missing: return "missing";
    case Call::Create: return "create";
    case Call::Inspect: return "inspect";
    case Call::KeepAttributes: return "keep attributes";
    case Call::GiveMode: return "give mode";
    case Call::SameName: return "same name";
    case Call::Link: return "link";
    case Call::Rename: return "rename";
    case Call::Close: return "close";
    case Call::Delete: return "delete";
    case Call::Sync: return "sync";
    case Call::SyncFolder: return "folder sync";
    case Call::Read: return "read";
    case Call::Write: return "write";
    case Call::Seek: return "seek";
  }
  return "?";
}

// Walks the whole log, because callCounts_ keeps totals by kind only.
std::uint64_t FakePlatform::callCount(Call kind, const std::string& file) const {
  return static_cast<std::uint64_t>(std::count_if(callLog_.begin(), callLog_.end(), [&](const CallRecord& call) {
    return call.kind == kind && call.path == file;
  }));
}

// Turns "the next one" into an absolute number: after three reads, a `later` of 1 gives occurrence
// 4. The reference points into the faults vector, so change the fault before adding another one,
// which may move the elements.
FakePlatform::Fault& FakePlatform::failNext(Call kind, std::uint64_t later) {
  Fault fault;
  fault.call = kind;
  fault.occurrence = callCount(kind) + later;
  return faults.emplace_back(std::move(fault));
}

// The name must be the one the call is logged under: for a rename or a link that is the new name,
// for a temporary file its target.
FakePlatform::Fault& FakePlatform::failNextOf(Call kind, const std::string& file, std::uint64_t later) {
  Fault fault;
  fault.call = kind;
  fault.file = file;
  fault.occurrence = callCount(kind, file) + later;
  return faults.emplace_back(std::move(fault));
}

// Only fileRead and fileWrite look at shortTransfer; with another kind the call fails outright.
FakePlatform::Fault& FakePlatform::shortenNext(Call kind, std::uint64_t later, std::optional<std::uint16_t> bytes) {
  Fault& fault = failNext(kind, later);
  fault.shortTransfer = true;
  fault.shortBytes = bytes;
  return fault;
}

// Leaves occurrence at 0, which failsNow matches on every call.
FakePlatform::Fault& FakePlatform::failEvery(Call kind, const std::string& file) {
  Fault fault;
  fault.call = kind;
  fault.file = file;
  return faults.emplace_back(std::move(fault));
}

// The call is logged and counted before the faults are compared, so the counts already include it:
// a fault with occurrence 4 hits when this is the fourth call. The first match in the order of
// adding wins. Faults are never removed here, but a numbered one hits once, since the counts only
// grow. The pointer is good while faults stays unchanged.
const FakePlatform::Fault* FakePlatform::failsNow(Call kind, const std::string& path) {
  callLog_.push_back(CallRecord{kind, path});
  const std::uint64_t ofKind = ++callCounts_[static_cast<std::size_t>(kind)];
  for (const Fault& fault : faults) {
    if (fault.call != kind || (!fault.file.empty() && fault.file != path)) continue;
    if (fault.occurrence == 0) return &fault;
    // A fault without a file is numbered among all calls of its kind, one with a file among the
    // calls for that file only, matching how failNext and failNextOf computed the number.
    if (fault.occurrence == (fault.file.empty() ? ofKind : callCount(kind, path))) return &fault;
  }
  return nullptr;
}

// Gives an empty path for a handle that is not open, so such a call is still logged.
std::string FakePlatform::pathOf(FileHandle handle) {
  const OpenFile* state = handleState(handle);
  return state == nullptr ? std::string() : state->path;
}

std::uint8_t* FakePlatform::allocateBlock(std::uint32_t bytes) {
  std::uint32_t paragraphs = paragraphsFor(bytes);
  // Noted ahead of every refusal below, so tests also see the sizes that were asked for in vain.
  paragraphRequests.push_back(paragraphs);
  if (failsNow(Call::Allocation, {}) != nullptr) return nullptr;
  if (bytes == 0 || bytes > MAX_BLOCK_BYTES) return nullptr;
  // The budget is charged for whole paragraphs, not for the bytes asked. A request that reaches
  // the budget exactly is still granted.
  std::uint64_t granted = std::uint64_t{paragraphs} * PARAGRAPH_BYTES;
  if (memoryBudget && bytesInUse_ + granted > *memoryBudget) return nullptr;
  auto storage = std::make_unique<std::uint8_t[]>(granted);
  std::memset(storage.get(), freshBlockFill, granted);
  // Taken before the storage is moved into the map, where this same address is the key that
  // freeBlock looks up.
  std::uint8_t* block = storage.get();
  blocks_.emplace(block, std::make_pair(std::move(storage), granted));
  bytesInUse_ += granted;
  return block;
}

// An address that is not in blocks_ is ignored. Erasing the entry also releases the memory, as the
// map owns it.
void FakePlatform::freeBlock(std::uint8_t* block) {
  if (block == nullptr) return;
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return;
  bytesInUse_ -= it->second.second;
  blocks_.erase(it);
}

// Counting this poll first makes the scheduled numbers 1-based. Keys due now, or at a poll already
// past, go behind those waiting in keys; several for the same poll keep the order in which they
// were scheduled.
bool FakePlatform::keyPending() {
  ++keyPolls;
  while (!scheduledKeys_.empty() && scheduledKeys_.begin()->first <= keyPolls) {
    keys.push_back(scheduledKeys_.begin()->second);
    scheduledKeys_.erase(scheduledKeys_.begin());
  }
  return !keys.empty();
}

// Does not wait: an empty queue gives 0. Scheduled keys are moved into the queue by keyPending
// alone, so a key cannot be read before the poll that brings it.
std::uint16_t FakePlatform::readKey() {
  if (keys.empty()) return 0;
  std::uint16_t key = keys.front();
  keys.pop_front();
  return key;
}

// The pointer stays good until this handle is closed, since other insertions and removals do not
// move the elements of a map.
FakePlatform::OpenFile* FakePlatform::handleState(FileHandle handle) {
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

// Unnamed temporary files count too, because they are kept in files as well.
std::uint64_t FakePlatform::diskUsed() const {
  std::uint64_t used = 0;
  for (const auto& [name, file] : files) used += file.data.size();
  return used;
}

OpenedFile FakePlatform::fileOpen(const std::string& path, Access access) {
  // Runs before the lookup, so a change the hook makes to the file already holds for this very
  // open.
  if (onOpen) onOpen(path);
  if (const Fault* fault = failsNow(Call::Open, path)) return fails(fault->error, OpenedFile{});
  auto it = files.find(path);
  if (it == files.end()) return fails(SystemError::NotFound, OpenedFile{});
  File& file = it->second;
  if (file.notRegular) return fails(SystemError::NotRegular, OpenedFile{});
  if (file.unreadable) return fails(SystemError::AccessDenied, OpenedFile{});
  if (access == Access::ReadWrite && file.readOnly) return fails(SystemError::AccessDenied, OpenedFile{});
  FileHandle handle = nextHandle_++;
  open_[handle] = OpenFile{path, 0, access};
  // The number is given once and is part of the File, so it moves along with a rename and still
  // tells the same file.
  if (file.inode == 0) file.inode = ++inodeCounter_;
  const std::int32_t size = file.beyondPositions ? -1 : static_cast<std::int32_t>(file.data.size());
  return OpenedFile{handle, size, FileIdentity{1, file.inode}};
}

// Something that is not a regular file counts as missing, while an unreadable file does not.
bool FakePlatform::fileMissing(const std::string& path) {
  if (failsNow(Call::Missing, path) != nullptr) return false;
  auto it = files.find(path);
  return it == files.end() || it->second.notRegular;
}

FileHandle FakePlatform::fileCreate(const std::string& path) {
  if (const Fault* fault = failsNow(Call::Create, path)) return fails(fault->error, NO_FILE);
  auto it = files.find(path);
  if (it != files.end() && (it->second.readOnly || it->second.unreadable))
    return fails(SystemError::AccessDenied, NO_FILE);
  // Only the bytes go: an existing entry keeps its inode and so its identity.
  files[path].data.clear();
  FileHandle handle = nextHandle_++;
  open_[handle] = OpenFile{path, 0, Access::ReadWrite};
  return handle;
}

FileHandle FakePlatform::fileCreateTemp(const std::string& target, std::string& tempPath) {
  if (const Fault* fault = failsNow(Call::Create, target)) return fails(fault->error, NO_FILE);
  if (unnamedTemps) {
    // The empty path tells the caller that the file has no name yet. It is reached only through
    // its handle.
    tempPath.clear();
    const std::string hidden = UNNAMED_PREFIX + std::to_string(++tempCounter_) + ")";
    files[hidden] = File{};
    FileHandle handle = nextHandle_++;
    open_[handle] = OpenFile{hidden, 0, Access::ReadWrite, true};
    return handle;
  }
  // Skips names already taken: if "A.PCX.~1" exists, the next try is "A.PCX.~2".
  do {
    tempPath = target + ".~" + std::to_string(++tempCounter_);
  } while (files.count(tempPath));
  files[tempPath] = File{};
  FileHandle handle = nextHandle_++;
  open_[handle] = OpenFile{tempPath, 0, Access::ReadWrite};
  return handle;
}

Status FakePlatform::fileLinkInPlace(FileHandle handle, const std::string& to, bool) {
  OpenFile* state = handleState(handle);
  if (const Fault* fault = failsNow(Call::Link, to)) return fails(fault->error, Status::Failed);
  // Only a file from fileCreateTemp that is still unnamed can be linked, so a second link through
  // the same handle fails.
  if (state == nullptr || !state->unnamed) return fails(SystemError::Io, Status::Failed);
  File moved = std::move(files[state->path]);
  files.erase(state->path);
  files[to] = std::move(moved);
  state->path = to;
  // Without this, fileClose would delete the file that has just been given its name.
  state->unnamed = false;
  return Status::Ok;
}

Status FakePlatform::fileClose(FileHandle handle) {
  // The path has to be fetched while the handle is still in open_. The fault is kept until the
  // end, so that the handle is released even when the close is to fail.
  const Fault* fault = failsNow(Call::Close, pathOf(handle));
  if (const OpenFile* state = handleState(handle); state != nullptr && state->unnamed) files.erase(state->path);
  if (!open_.erase(handle)) return fails(SystemError::Other, Status::Failed);
  return fault != nullptr ? fails(fault->error, Status::Failed) : Status::Ok;
}

Status FakePlatform::fileDelete(const std::string& path) {
  if (const Fault* fault = failsNow(Call::Delete, path)) return fails(fault->error, Status::Failed);
  return files.erase(path) ? Status::Ok : fails(SystemError::NotFound, Status::Failed);
}

ReplacementTarget FakePlatform::fileInspectTarget(const std::string& name) {
  ReplacementTarget target;
  if (failsNow(Call::Inspect, name) != nullptr) {
    target.refusal = Refusal::BrokenLink;
    return target;
  }
  auto it = files.find(name);
  target.path = name;
  // A missing file is no refusal: the result carries just the path, with the other fields as they
  // were set up.
  if (it == files.end()) return target;
  if (it->second.notRegular) {
    target.refusal = Refusal::NotRegular;
    return target;
  }
  if (it->second.readOnly || it->second.unreadable) target.refusal = Refusal::ReadOnly;
  // fileOpen numbers files in the same way, so whichever looks first sets the identity that both
  // report.
  if (it->second.inode == 0) it->second.inode = ++inodeCounter_;
  target.attributes = FileAttributes{0644, 0, 0};
  target.identity = FileIdentity{1, it->second.inode};
  return target;
}

void FakePlatform::fileKeepAttributes(FileHandle handle, const FileAttributes&) {
  // There is no result to give, so an injected fault changes nothing; the entry in the log is what
  // remains of the call.
  static_cast<void>(failsNow(Call::KeepAttributes, pathOf(handle)));
}

void FakePlatform::fileGiveMode(FileHandle handle, const std::optional<FileAttributes>&) {
  static_cast<void>(failsNow(Call::GiveMode, pathOf(handle)));
}

bool FakePlatform::fileSameName(const std::string& first, const std::string& second) {
  if (failsNow(Call::SameName, first) != nullptr) return false;
  // The comparison is exact, so names differing only in case are different files.
  return first == second;
}

Status FakePlatform::fileRename(const std::string& from, const std::string& to) {
  if (const Fault* fault = failsNow(Call::Rename, to)) return fails(fault->error, Status::Failed);
  auto it = files.find(from);
  if (it == files.end()) return fails(SystemError::NotFound, Status::Failed);
  // The file is taken out and its old entry erased before the new one is stored, so renaming a
  // file to its own name keeps it. A file already under the new name is replaced.
  File moved = std::move(it->second);
  files.erase(it);
  files[to] = std::move(moved);
  // Open handles follow the file. Otherwise their next access through files[state->path] would
  // create an empty file under the old name.
  for (auto& [handle, state] : open_)
    if (state.path == from) state.path = to;
  return Status::Ok;
}

Status FakePlatform::fileSync(FileHandle handle) {
  if (const Fault* fault = failsNow(Call::Sync, pathOf(handle))) return fails(fault->error, Status::Failed);
  // The bytes are already in files, so there is nothing to flush; only a handle that is not open
  // fails.
  return handleState(handle) == nullptr ? fails(SystemError::Io, Status::Failed) : Status::Ok;
}

Status FakePlatform::fileSyncFolder(const std::string& path) {
  if (const Fault* fault = failsNow(Call::SyncFolder, path)) return fails(fault->error, Status::Failed);
  return Status::Ok;
}

std::int32_t FakePlatform::fileRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count) {
  OpenFile* state = handleState(handle);
  const Fault* fault = failsNow(Call::Read, state == nullptr ? std::string() : state->path);
  if (fault != nullptr && !fault->shortTransfer) return fails(fault->error, -1);
  if (state == nullptr) return fails(SystemError::Io, -1);
  const auto& data = files[state->path].data;
  // A seek may go past the end of the data, where the unsigned subtraction would wrap. There, as
  // at the end itself, the read gives 0 bytes and no error.
  std::uint32_t available =
      state->position < data.size() ? static_cast<std::uint32_t>(data.size() - state->position) : 0;
  std::uint32_t moved = std::min<std::uint32_t>(count, available);
  // A short read is no error: it only brings fewer bytes.
  if (fault != nullptr)
    moved = std::min<std::uint32_t>(moved, fault->shortBytes.value_or(static_cast<std::uint16_t>(count / 2u)));
  if (moved > 0) std::memcpy(destination, data.data() + state->position, moved);
  state->position += moved;
  return static_cast<std::int32_t>(moved);
}

std::int32_t FakePlatform::fileWrite(FileHandle handle, const std::uint8_t* source, std::uint16_t count) {
  OpenFile* state = handleState(handle);
  const Fault* fault = failsNow(Call::Write, state == nullptr ? std::string() : state->path);
  if (fault != nullptr && !fault->shortTransfer) return fails(fault->error, -1);
  // A handle opened for reading only is refused here, before a byte changes.
  if (state == nullptr || state->access != Access::ReadWrite) return fails(SystemError::Io, -1);
  // A short write puts down the first bytes only (half of them unless told), as a disk that fills
  // up on the way does.
  if (fault != nullptr) {
    count = std::min(count, fault->shortBytes.value_or(static_cast<std::uint16_t>(count / 2u)));
    lastError_ = SystemReason{fault->error, {}};
  }
  auto& data = files[state->path].data;
  // Computed in 64 bits, so a high position plus the count cannot wrap.
  std::uint64_t end = std::uint64_t{state->position} + count;
  std::uint32_t moved = count;
  if (diskCapacity) {
    std::uint64_t used = diskUsed();
    // Only bytes beyond the present end use up space; overwriting works even on a full disk.
    std::uint64_t growth = end > data.size() ? end - data.size() : 0;
    if (used + growth > *diskCapacity) {
      // With 3 bytes in the only file, a capacity of 4 and 3 more bytes written at position 3,
      // room is 1 and allowedEnd is 4, so 1 byte is moved. This comes after a scripted shortening
      // and can cut the count further.
      std::uint64_t room = *diskCapacity > used ? *diskCapacity - used : 0;
      std::uint64_t allowedEnd = data.size() + room;
      moved = allowedEnd > state->position
                  ? static_cast<std::uint32_t>(std::min<std::uint64_t>(count, allowedEnd - state->position))
                  : 0;
      end = std::uint64_t{state->position} + moved;
      lastError_ = SystemReason{SystemError::NoSpace, {}};
    }
  }
  // A write behind the end fills the gap with zeros: 5 bytes at position 20 of a 10-byte file give
  // 25 bytes, with 10 to 19 zero.
  if (end > data.size()) data.resize(end, 0);
  if (moved > 0) std::memcpy(data.data() + state->position, source, moved);
  state->position += moved;
  return static_cast<std::int32_t>(moved);
}

std::int32_t FakePlatform::fileSeek(FileHandle handle, std::int32_t offset, SeekOrigin origin) {
  OpenFile* state = handleState(handle);
  if (const Fault* fault = failsNow(Call::Seek, state == nullptr ? std::string() : state->path))
    return fails(fault->error, -1);
  if (state == nullptr) return fails(SystemError::Io, -1);
  std::int64_t base = 0;
  if (origin == SeekOrigin::Current) base = state->position;
  if (origin == SeekOrigin::End) base = static_cast<std::int64_t>(files[state->path].data.size());
  std::int64_t target = base + offset;
  // From position 10, an offset of -4 leads to 6 and one of -11 is refused, leaving the position
  // as it was. Going past the end of the data is allowed.
  if (target < 0 || target > INT32_MAX) return fails(SystemError::Other, -1);
  state->position = static_cast<std::uint32_t>(target);
  return static_cast<std::int32_t>(target);
}

void FakePlatform::consoleWrite(std::string_view text) { console.append(text); }
void FakePlatform::errorWrite(std::string_view text) { errors.append(text); }

}  // namespace vx
