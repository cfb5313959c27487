#include "platform/replacement_file.h"

#include <utility>

namespace vx {

bool ReplacementFile::replaces(const RunInput& input) {
  // The identities differ for nearly every pair, so the names are compared only for one file.
  return identity_ && input.identity && *identity_ == *input.identity &&
         platform_.fileSameName(destination_, input.name);
}

Status ReplacementFile::create(const RunInput* input) {
  discard();
  refusal_ = Refusal::None;
  failure_ = Failure{};
  // A name that is a symbolic link stays one: the file it leads to is the one replaced, and the
  // new file goes beside that file so that it is put in place within its folder.
  ReplacementTarget found = platform_.fileInspectTarget(target_);
  destination_ = std::move(found.path);
  attributes_ = found.attributes;
  identity_ = found.identity;
  refusal_ = destination_.empty() && found.refusal == Refusal::None ? Refusal::BrokenLink : found.refusal;
  if (refusal_ == Refusal::None && input != nullptr && replaces(*input)) refusal_ = Refusal::RunInput;
  if (refusal_ != Refusal::None) {
    noteRefusal();
    return Status::Failed;
  }
  std::string temp;
  const FileHandle handle = platform_.fileCreateTemp(destination_, temp);
  if (handle == NO_FILE) {
    const SystemReason reason = platform_.lastError();
    // A folder that refuses a new file is what the user can change.
    failure_ = systemFailure(reason.error == SystemError::AccessDenied ? Why::CannotCreateIn : Why::CannotWrite, reason,
                             target_);
    return Status::Failed;
  }
  // The owner and group that writing the file again in place would have kept; its mode comes
  // when it is complete.
  if (attributes_) platform_.fileKeepAttributes(handle, *attributes_);
  handle_ = handle;
  tempPath_ = std::move(temp);
  return Status::Ok;
}

bool ReplacementFile::leadsTo(const RunInput& input) {
  if (!replaces(input)) return false;
  refusal_ = Refusal::RunInput;
  noteRefusal();
  return true;
}

void ReplacementFile::noteRefusal() {
  static constexpr std::pair<Refusal, Why> MEANINGS[] = {
      {Refusal::ReadOnly, Why::TargetReadOnly},
      {Refusal::NotRegular, Why::TargetNotFile},
      {Refusal::BrokenLink, Why::TargetLinks},
      {Refusal::ForeignLink, Why::TargetForeignLink},
      {Refusal::ForeignFolderLink, Why::TargetThroughForeignLink},
      {Refusal::RunInput, Why::TargetIsInput},
  };
  failure_ = Failure{};
  failure_.file = target_;
  for (const auto& [refusal, why] : MEANINGS)
    if (refusal == refusal_) failure_.why = why;
}

Status ReplacementFile::commit(Durability durability) {
  if (handle_ == NO_FILE) return Status::Failed;
  const auto note = [this](Status step) {
    if (!ok(step)) noteFirst(failure_, systemFailure(Why::CannotWrite, platform_.lastError(), target_));
    return step;
  };
  Status result = durability == Durability::SyncDataAndFolder ? note(platform_.fileSync(handle_)) : Status::Ok;
  if (ok(result)) platform_.fileGiveMode(handle_, attributes_);
  if (tempPath_.empty()) {
    // An unnamed file is named in place while it is open; the close after that has nothing to
    // report on the file systems that have unnamed files (they report lost writes at the sync).
    if (ok(result)) result = note(platform_.fileLinkInPlace(handle_, destination_, attributes_.has_value()));
    static_cast<void>(platform_.fileClose(handle_));
    handle_ = NO_FILE;
  } else {
    // Some file systems report a lost write only at the close: that file was not written.
    result = both(result, note(platform_.fileClose(handle_)));
    handle_ = NO_FILE;
    if (ok(result)) result = note(platform_.fileRename(tempPath_, destination_));
  }
  if (ok(result)) {
    tempPath_.clear();
    // The new name on disk too: without it a power cut could bring back the earlier file.
    return durability == Durability::SyncDataAndFolder ? note(platform_.fileSyncFolder(destination_)) : Status::Ok;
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
