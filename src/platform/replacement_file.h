// A new file for a name, written apart and put in place only when complete. This is how both
// writers (pictures and anims) replace files: a write that fails, runs out of disk or is
// interrupted leaves an earlier file of the same name as it was, and never a half-written file in
// its place. Where the file system allows it the new file has no name at all until it is
// complete; elsewhere it has a hidden temporary name beside the target.
//
// The new file keeps what an earlier one would have kept had it been cut to length 0 and written
// again: its permission bits (and, for root, owner and group), and a name that is a symbolic link
// stays a link to the file that is replaced. Until it is complete only its owner may read it.
//
// Two names are never replaced: a link that someone else may have planted in a shared folder
// (Refusal::ForeignLink), and the name of a file the run reads (Refusal::RunInput), which a
// picture or anim name can lead to through links. A hard link to an input is a name of its own:
// replacing it leaves the input's name and bytes alone.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace vx {

class ReplacementFile {
 public:
  enum class Durability {
    WithoutSync,        // put in place
    SyncDataAndFolder,  // its data on disk before it is put in place, its folder after
  };

  ReplacementFile(Platform& platform, std::string target) : platform_(platform), target_(std::move(target)) {}
  // Without a commit, the new file is removed.
  ~ReplacementFile() { discard(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Opens the new file. Failed when the target may not be replaced (refusal() says why: a file
  // marked read-only could not be created over, so it is not renamed over either; a folder, a
  // pipe or a device is not a file to replace; links that cannot be followed or may not be; the
  // name of `input`) or the new file cannot be created (refusal() None).
  [[nodiscard]] Status create(const RunInput* input = nullptr);
  // Why the last create failed, or why replacing the target would replace `input` (leadsTo).
  [[nodiscard]] Refusal refusal() const { return refusal_; }
  // True when the target leads to the very name of `input` (after create): committing would
  // replace that file. Sets refusal() to RunInput then.
  [[nodiscard]] bool leadsTo(const RunInput& input);
  // The open new file, NO_FILE before create and after commit or discard.
  [[nodiscard]] FileHandle handle() const { return handle_; }
  [[nodiscard]] const std::string& target() const { return target_; }
  // The file the commit replaces: the target, or the file a link of that name leads to. Set by
  // create.
  [[nodiscard]] const std::string& destination() const { return destination_; }
  // The temporary file's name while it exists; empty for an unnamed file.
  [[nodiscard]] const std::string& tempPath() const { return tempPath_; }

  // Gives the file its mode and puts it in place of the target. Ok: the target is the new file.
  // Failed (a failed sync, close, link or rename): the new file is gone and the target is as it
  // was; or, when only the folder could not be synced afterwards, the target is the new file but
  // may not survive a power cut.
  [[nodiscard]] Status commit(Durability durability);
  // Closes and removes the new file; the target stays as it was.
  void discard();
  // Why the last create or commit failed, named by the target.
  [[nodiscard]] const Failure& failure() const { return failure_; }

 private:
  [[nodiscard]] bool replaces(const RunInput& input);
  // failure() from refusal().
  void noteRefusal();

  Platform& platform_;
  std::string target_;
  std::string destination_;
  std::string tempPath_;
  std::optional<FileAttributes> attributes_;
  std::optional<FileIdentity> identity_;
  Refusal refusal_ = Refusal::None;
  FileHandle handle_ = NO_FILE;
  Failure failure_;
};

}  // namespace vx
