#include "platform/replacement_file.h"

namespace vx {

Status ReplacementFile::create() {
  discard();
  // A name that is a symbolic link stays one: the file it leads to is the one replaced, and the
  // temporary file goes beside that file so that the rename stays within its folder.
  ReplacementTarget found = platform_.fileInspectTarget(target_);
  destination_ = std::move(found.path);
  if (destination_.empty() || found.isProtected) return Status::Failed;
  std::string temp;
  const FileHandle handle = platform_.fileCreateTemp(destination_, temp);
  if (handle == NO_FILE) return Status::Failed;
  // What writing the file again in place would have kept.
  if (found.attributes) platform_.fileKeepAttributes(handle, *found.attributes);
  handle_ = handle;
  tempPath_ = std::move(temp);
  return Status::Ok;
}

Status ReplacementFile::commit(Durability durability) {
  if (handle_ == NO_FILE) return Status::Failed;
  Status result = durability == Durability::Synced ? platform_.fileSync(handle_) : Status::Ok;
  // Some file systems report a lost write only at the close: that file was not written.
  result = both(result, platform_.fileClose(handle_));
  handle_ = NO_FILE;
  if (ok(result)) result = platform_.fileRename(tempPath_, destination_);
  if (ok(result)) {
    tempPath_.clear();
    // The new name on disk too: without it a power cut could bring back the earlier file.
    return durability == Durability::Synced ? platform_.fileSyncFolder(destination_) : Status::Ok;
  }
  discard();
  return Status::Failed;
}

void ReplacementFile::discard() {
  if (handle_ != NO_FILE) static_cast<void>(platform_.fileClose(handle_));
  handle_ = NO_FILE;
  // Nothing more can be done about a temporary file that will not go away.
  if (!tempPath_.empty()) static_cast<void>(platform_.fileDelete(tempPath_));
  tempPath_.clear();
}

}  // namespace vx
