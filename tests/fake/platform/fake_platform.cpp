#include "platform/fake_platform.h"

#include <algorithm>
#include <cstring>

namespace vx {

FakePlatform::~FakePlatform() = default;

bool FakePlatform::failsNow(Call kind, const std::string& path) {
  callLog.push_back(CallRecord{kind, path});
  return failCall && *failCall == callLog.size();
}

std::string FakePlatform::pathOf(FileHandle handle) {
  const OpenFile* state = handleState(handle);
  return state == nullptr ? std::string() : state->path;
}

std::uint8_t* FakePlatform::allocateBlock(std::uint32_t bytes) {
  ++allocationCalls;
  std::uint32_t paragraphs = paragraphsFor(bytes);
  paragraphRequests.push_back(paragraphs);
  if (failsNow(Call::Allocation, {})) return nullptr;
  if (bytes == 0 || bytes > MAX_BLOCK_BYTES) return nullptr;
  if (failAllocationCalls.count(allocationCalls)) return nullptr;
  std::uint64_t granted = std::uint64_t{paragraphs} * PARAGRAPH_BYTES;
  if (memoryBudget && bytesInUse_ + granted > *memoryBudget) return nullptr;
  auto storage = std::make_unique<std::uint8_t[]>(granted);
  std::memset(storage.get(), freshBlockFill, granted);
  std::uint8_t* block = storage.get();
  blocks_.emplace(block, std::make_pair(std::move(storage), granted));
  bytesInUse_ += granted;
  return block;
}

void FakePlatform::freeBlock(std::uint8_t* block) {
  if (block == nullptr) return;
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return;
  bytesInUse_ -= it->second.second;
  blocks_.erase(it);
}

bool FakePlatform::keyPending() {
  ++keyPolls;
  while (!scheduledKeys_.empty() && scheduledKeys_.begin()->first <= keyPolls) {
    keys.push_back(scheduledKeys_.begin()->second);
    scheduledKeys_.erase(scheduledKeys_.begin());
  }
  return !keys.empty();
}

std::uint16_t FakePlatform::readKey() {
  if (keys.empty()) return 0;
  std::uint16_t key = keys.front();
  keys.pop_front();
  return key;
}

FakePlatform::OpenFile* FakePlatform::handleState(FileHandle handle) {
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

std::uint64_t FakePlatform::diskUsed() const {
  std::uint64_t used = 0;
  for (const auto& [name, file] : files) used += file.data.size();
  return used;
}

OpenedFile FakePlatform::fileOpen(const std::string& path, Access access) {
  if (onOpen) onOpen(path);
  if (failsNow(Call::Open, path)) return fails(injectedError, OpenedFile{});
  auto it = files.find(path);
  if (it == files.end()) return fails(SystemError::NotFound, OpenedFile{});
  File& file = it->second;
  if (file.notRegular) return fails(SystemError::NotRegular, OpenedFile{});
  if (file.unreadable) return fails(SystemError::AccessDenied, OpenedFile{});
  if (access == Access::ReadWrite && file.readOnly) return fails(SystemError::AccessDenied, OpenedFile{});
  FileHandle handle = nextHandle_++;
  open_[handle] = OpenFile{path, 0, access};
  if (file.inode == 0) file.inode = ++inodeCounter_;
  const std::int32_t size = file.beyondPositions ? -1 : static_cast<std::int32_t>(file.data.size());
  return OpenedFile{handle, size, FileIdentity{1, file.inode}};
}

bool FakePlatform::fileMissing(const std::string& path) {
  auto it = files.find(path);
  return it == files.end() || it->second.notRegular;
}

FileHandle FakePlatform::fileCreate(const std::string& path) {
  if (failsNow(Call::Create, path) || failCreatePaths.count(path)) return fails(injectedError, NO_FILE);
  auto it = files.find(path);
  if (it != files.end() && (it->second.readOnly || it->second.unreadable)) return fails(SystemError::AccessDenied, NO_FILE);
  files[path].data.clear();
  FileHandle handle = nextHandle_++;
  open_[handle] = OpenFile{path, 0, Access::ReadWrite};
  return handle;
}

FileHandle FakePlatform::fileCreateTemp(const std::string& target, std::string& tempPath) {
  if (failsNow(Call::Create, target) || failCreatePaths.count(target)) return fails(injectedError, NO_FILE);
  if (unnamedTemps) {
    tempPath.clear();
    const std::string hidden = UNNAMED_PREFIX + std::to_string(++tempCounter_) + ")";
    files[hidden] = File{};
    FileHandle handle = nextHandle_++;
    open_[handle] = OpenFile{hidden, 0, Access::ReadWrite, true};
    return handle;
  }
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
  if (failsNow(Call::Link, to) || failRename || state == nullptr || !state->unnamed) return fails(injectedError, Status::Failed);
  File moved = std::move(files[state->path]);
  files.erase(state->path);
  files[to] = std::move(moved);
  state->path = to;
  state->unnamed = false;
  return Status::Ok;
}

Status FakePlatform::fileClose(FileHandle handle) {
  ++closeCalls;
  const bool fails = failsNow(Call::Close, pathOf(handle)) || failCloseCalls.count(closeCalls);
  if (const OpenFile* state = handleState(handle); state != nullptr && state->unnamed) files.erase(state->path);
  if (!open_.erase(handle)) return this->fails(SystemError::Other, Status::Failed);
  return fails ? this->fails(injectedError, Status::Failed) : Status::Ok;
}

Status FakePlatform::fileDelete(const std::string& path) {
  if (failsNow(Call::Delete, path)) return fails(injectedError, Status::Failed);
  return files.erase(path) ? Status::Ok : fails(SystemError::NotFound, Status::Failed);
}

ReplacementTarget FakePlatform::fileInspectTarget(const std::string& name) {
  auto it = files.find(name);
  ReplacementTarget target;
  target.path = name;
  if (it == files.end()) return target;
  if (it->second.notRegular) {
    target.refusal = Refusal::NotRegular;
    return target;
  }
  if (it->second.readOnly || it->second.unreadable) target.refusal = Refusal::ReadOnly;
  if (it->second.inode == 0) it->second.inode = ++inodeCounter_;
  target.attributes = FileAttributes{0644, 0, 0};
  target.identity = FileIdentity{1, it->second.inode};
  return target;
}

Status FakePlatform::fileRename(const std::string& from, const std::string& to) {
  if (failsNow(Call::Rename, to) || failRename) return fails(injectedError, Status::Failed);
  auto it = files.find(from);
  if (it == files.end()) return fails(SystemError::NotFound, Status::Failed);
  File moved = std::move(it->second);
  files.erase(it);
  files[to] = std::move(moved);
  for (auto& [handle, state] : open_)
    if (state.path == from) state.path = to;
  return Status::Ok;
}

Status FakePlatform::fileSync(FileHandle handle) {
  if (failsNow(Call::Sync, pathOf(handle)) || failSync || handleState(handle) == nullptr)
    return fails(injectedError, Status::Failed);
  return Status::Ok;
}

Status FakePlatform::fileSyncFolder(const std::string& path) {
  folderSyncs.push_back(path);
  return failsNow(Call::Sync, path) || failSyncFolder ? fails(injectedError, Status::Failed) : Status::Ok;
}

std::int32_t FakePlatform::fileRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count) {
  ++readCalls;
  OpenFile* state = handleState(handle);
  const bool injected = failsNow(Call::Read, state == nullptr ? std::string() : state->path);
  if (injected && !failCallShort) return fails(injectedError, -1);
  if (state == nullptr || failReadCalls.count(readCalls)) return fails(injectedError, -1);
  if (!failReadsOfFile.empty()) {
    const std::uint64_t number = ++readsOfFile[state->path];
    if (auto it = failReadsOfFile.find(state->path); it != failReadsOfFile.end() && it->second.count(number))
      return fails(injectedError, -1);
  }
  const auto& data = files[state->path].data;
  std::uint32_t available = state->position < data.size() ? static_cast<std::uint32_t>(data.size() - state->position) : 0;
  std::uint32_t moved = std::min<std::uint32_t>(count, available);
  if (auto it = shortReadCalls.find(readCalls); it != shortReadCalls.end()) moved = std::min<std::uint32_t>(moved, it->second);
  if (injected) moved = std::min<std::uint32_t>(moved, count / 2u);
  if (moved > 0) std::memcpy(destination, data.data() + state->position, moved);
  state->position += moved;
  return static_cast<std::int32_t>(moved);
}

std::int32_t FakePlatform::fileWrite(FileHandle handle, const std::uint8_t* source, std::uint16_t count) {
  ++writeCalls;
  OpenFile* state = handleState(handle);
  const bool injected = failsNow(Call::Write, state == nullptr ? std::string() : state->path);
  if (injected && !failCallShort) return fails(injectedError, -1);
  if (state == nullptr || state->access != Access::ReadWrite || failWriteCalls.count(writeCalls))
    return fails(injectedError, -1);
  // A short write puts down the first half of the bytes, as a disk that fills up on the way does.
  if (injected) {
    count = static_cast<std::uint16_t>(count / 2u);
    lastError_ = SystemReason{injectedError, {}};
  }
  auto& data = files[state->path].data;
  std::uint64_t end = std::uint64_t{state->position} + count;
  std::uint32_t moved = count;
  if (diskCapacity) {
    std::uint64_t used = diskUsed();
    std::uint64_t growth = end > data.size() ? end - data.size() : 0;
    if (used + growth > *diskCapacity) {
      std::uint64_t room = *diskCapacity > used ? *diskCapacity - used : 0;
      std::uint64_t allowedEnd = data.size() + room;
      moved = allowedEnd > state->position ? static_cast<std::uint32_t>(std::min<std::uint64_t>(count, allowedEnd - state->position)) : 0;
      end = std::uint64_t{state->position} + moved;
      lastError_ = SystemReason{SystemError::NoSpace, {}};
    }
  }
  if (end > data.size()) data.resize(end, 0);
  if (moved > 0) std::memcpy(data.data() + state->position, source, moved);
  state->position += moved;
  return static_cast<std::int32_t>(moved);
}

std::int32_t FakePlatform::fileSeek(FileHandle handle, std::int32_t offset, SeekOrigin origin) {
  ++seekCalls;
  OpenFile* state = handleState(handle);
  if (failsNow(Call::Seek, state == nullptr ? std::string() : state->path)) return fails(injectedError, -1);
  if (state == nullptr || failSeekCalls.count(seekCalls)) return fails(injectedError, -1);
  std::int64_t base = 0;
  if (origin == SeekOrigin::Current) base = state->position;
  if (origin == SeekOrigin::End) base = static_cast<std::int64_t>(files[state->path].data.size());
  std::int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return fails(SystemError::Other, -1);
  state->position = static_cast<std::uint32_t>(target);
  return static_cast<std::int32_t>(target);
}

void FakePlatform::consoleWrite(std::string_view text) { console.append(text); }
void FakePlatform::errorWrite(std::string_view text) { errors.append(text); }

}  // namespace vx
