// A tmpfs of its own, mounted over a fresh temporary folder, for runs that fill a disk or use up
// its inodes. Mounting needs root: elsewhere mounted() is false and why() says so, for a skip.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace vx::test {

class SmallDisk {
 public:
  // `options` as mount takes them, for example "size=2m,nr_inodes=6".
  explicit SmallDisk(const std::string& options) {
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + "); it needs root";
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::uintmax_t freeBytes() const {
    struct statvfs info {};
    statvfs(dir_.path().c_str(), &info);
    return std::uintmax_t{info.f_bavail} * info.f_frsize;
  }
  // Fills the disk up to `left` free bytes (in whole 4 KB pages), with the file "filler".
  void leave(std::uintmax_t left) {
    const std::uintmax_t now = freeBytes();
    if (now > left) writeFile(dir_.path() / "filler", std::vector<std::uint8_t>(now - left, 0x11));
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace vx::test
