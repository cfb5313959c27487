// A new file for a name, written under a temporary name beside it and put in place only when
// complete. This is how both writers (pictures and anims) replace files: a write that fails, runs
// out of disk or is interrupted leaves an earlier file of the same name as it was, and never a
// half-written file in its place.
//
// The new file keeps what an earlier one would have kept had it been cut to length 0 and written
// again: its permission bits (and, for root, owner and group), and a name that is a symbolic link
// stays a link to the file that is replaced.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vx {

class ReplacementFile {
 public:
  enum class Durability {
    Plain,   // closed and renamed
    Synced,  // its data on disk before the rename, its folder after it
  };

  ReplacementFile(Platform& platform, std::string target) : platform_(platform), target_(std::move(target)) {}
  // Without a commit, the temporary file is removed.
  ~ReplacementFile() { discard(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Opens the temporary file. Failed when the target may not be replaced (a file marked
  // read-only could not be created over, so it is not renamed over either; a folder, a pipe or a
  // device is not a file to replace; links that cannot be followed) or the temporary file cannot
  // be created.
  [[nodiscard]] Status create();
  // The open temporary file, NO_FILE before create and after commit or discard.
  [[nodiscard]] FileHandle handle() const { return handle_; }
  [[nodiscard]] const std::string& target() const { return target_; }
  // The file the commit replaces: the target, or the file a link of that name leads to. Set by
  // create.
  [[nodiscard]] const std::string& destination() const { return destination_; }
  // The temporary file's name while it exists, else empty.
  [[nodiscard]] const std::string& tempPath() const { return tempPath_; }

  // Closes the file and renames it over the target. Ok: the target is the new file. Failed (a
  // failed sync, close or rename): the temporary file is gone and the target is as it was; or,
  // when only the folder could not be synced after the rename, the target is the new file but
  // may not survive a power cut.
  [[nodiscard]] Status commit(Durability durability);
  // Closes and removes the temporary file; the target stays as it was.
  void discard();

 private:
  Platform& platform_;
  std::string target_;
  std::string destination_;
  std::string tempPath_;
  FileHandle handle_ = NO_FILE;
};

}  // namespace vx
