// Files of the real program: only regular files are opened; new files are written unnamed (or
// under a hidden name) and put in place in one step; the system's reasons of failed calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/console_output.h"
#include "platform/posix_internal.h"
#include "platform/posix_platform.h"

namespace vx {
namespace posix {

// A file the program opens must never take the place of standard input, output or error.
void reserveStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int nul = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (nul >= 0 && nul != fd) {
        dup2(nul, fd);
        close(nul);
      }
    }
  }
}

FileHandle keepAboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

}  // namespace posix

using namespace posix;

namespace {

// The permission bits the system gives a new file: 0666 less the umask (read once; it is
// process-wide and never changes during a run).
mode_t defaultFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// The folder part of a path ("" for none), with its slash.
std::string folderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder to open or look at for a path: "." for none.
std::string folderToOpen(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A link's target read from the folder the link is in; empty when it cannot be read.
std::string readLinkFrom(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) return {};
  std::string next(target, static_cast<std::size_t>(length));
  if (next.front() != '/') next = folderOf(link) + next;
  return next;
}

// The rule the kernel applies to links when fs.protected_symlinks is on: in a sticky folder that
// anyone may write to, a link is followed only when it belongs to this user or to the folder's
// owner. Here it holds whatever that setting says.
bool foreignLink(const std::string& link, const struct stat& linkInfo) {
  if (linkInfo.st_uid == geteuid()) return false;
  struct stat folder {};
  if (stat(folderToOpen(link).c_str(), &folder) != 0) return true;
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0 && linkInfo.st_uid != folder.st_uid;
}

// Hidden names beside a target for its temporary files.
std::string hiddenName(const std::string& target, int attempt) {
  static unsigned counter = 0;
  static const unsigned processTag = static_cast<unsigned>(getpid()) * 2654435761u;
  ++counter;
  const unsigned tag = processTag ^ (counter * 40503u) ^ static_cast<unsigned>(attempt);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08x", tag);
  const std::string::size_type slash = target.rfind('/');
  const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  return folderOf(target) + "." + leaf + suffix;
}

// Gives an open unnamed file a name; fails with EEXIST when the name is taken. From the handle
// itself where the system allows it (root, with the right to look up any file), else through
// /proc.
bool linkUnnamed(int fd, const std::string& name) {
  static bool fromHandle = geteuid() == 0;
  if (fromHandle) {
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    fromHandle = false;
  }
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Unnamed files need a way to name them later: /proc, or root's right to link from a handle.
bool canNameUnnamed() {
  static const bool can = access("/proc/self/fd", X_OK) == 0 || geteuid() == 0;
  return can;
}

}  // namespace

OpenedFile PosixPlatform::fileOpen(const std::string& path, Access access) {
  // Only regular files are read: a device is not even opened, and a pipe that slips in between
  // the look and the open does not hold the run (O_NONBLOCK), it is closed again.
  console::writeIfDue();
  struct stat info {};
  const auto refuseKind = [this](const struct stat& kind) {
    lastError_ = SystemReason{S_ISDIR(kind.st_mode) ? SystemError::IsFolder : SystemError::NotRegular, {}};
    return OpenedFile{};
  };
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return refuseKind(info);
  const int flags = (access == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    noteError(errno);
    return OpenedFile{};
  }
  // O_NONBLOCK stays set: on a regular file it changes no read or write.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    const bool regular = S_ISREG(info.st_mode);
    close(fd);
    if (!regular) return refuseKind(info);
    noteError(error);
    return OpenedFile{};
  }
  const FileHandle handle = keepAboveStandard(fd);
  if (handle < 0) {
    noteError(errno);
    return OpenedFile{};
  }
  // The length and identity the look at the open file gave: a picture's reader needs them at once.
  return OpenedFile{handle, info.st_size > INT32_MAX ? -1 : static_cast<std::int32_t>(info.st_size),
                    FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}};
}

bool PosixPlatform::fileMissing(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return !S_ISREG(info.st_mode);
  return errno == ENOENT || errno == ENOTDIR;
}

FileHandle PosixPlatform::fileCreateTemp(const std::string& target, std::string& tempPath) {
  tempPath.clear();
  // Unnamed, in the target's folder, so that naming it stays within one file system: nothing is
  // left of it however the program ends. A folder whose file system has no unnamed files is
  // remembered, so that each later file there goes straight to a named one.
  const std::string folder = folderToOpen(target);
  if (canNameUnnamed() && folder != noUnnamedFolder_) {
    console::writeIfDue();
    const int created = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (created >= 0) {
      const FileHandle handle = keepAboveStandard(created);
      if (handle < 0) noteError(errno);
      return handle;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      noteError(errno, target);
      return NO_FILE;
    }
    noUnnamedFolder_ = folder;
  }
  // Hidden, beside the target.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = hiddenName(target, attempt);
    console::writeIfDue();
    const TerminationSignalsHeld held;
    const int created = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (created < 0) {
      if (errno == EEXIST) continue;
      noteError(errno, candidate);
      return NO_FILE;
    }
    const int fd = keepAboveStandard(created);
    if (fd < 0) {
      noteError(errno);
      unlink(candidate.c_str());
      return NO_FILE;
    }
    tempPath = candidate;
    registerTemp(candidate);
    return fd;
  }
  noteError(EEXIST);
  return NO_FILE;
}

Status PosixPlatform::fileLinkInPlace(FileHandle handle, const std::string& to, bool replacing) {
  // Nothing there: the file takes the name at once.
  if (!replacing) {
    if (linkUnnamed(handle, to)) return Status::Ok;
    if (errno != EEXIST) {
      noteError(errno, to);
      return Status::Failed;
    }
  }
  // A name cannot be linked over: the file gets a hidden name, then is renamed over the target,
  // in one step as far as termination signals are concerned.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string hidden = hiddenName(to, attempt);
    const TerminationSignalsHeld held;
    if (!linkUnnamed(handle, hidden)) {
      if (errno == EEXIST) continue;
      noteError(errno, hidden);
      return Status::Failed;
    }
    // A fault cannot wait for the rename: the name is in the registry for that moment.
    registerTemp(hidden);
    const bool renamed = rename(hidden.c_str(), to.c_str()) == 0;
    if (!renamed) noteError(errno);
    if (!renamed) unlink(hidden.c_str());
    forgetTemp(hidden);
    return renamed ? Status::Ok : Status::Failed;
  }
  noteError(EEXIST);
  return Status::Failed;
}

Status PosixPlatform::fileClose(FileHandle handle) {
  // After EINTR the descriptor is gone all the same on Linux; a retry could close another one.
  if (close(handle) == 0 || errno == EINTR) return Status::Ok;
  noteError(errno);
  return Status::Failed;
}

Status PosixPlatform::fileDelete(const std::string& path) {
  const TerminationSignalsHeld held;
  const bool removed = unlink(path.c_str()) == 0;
  if (!removed) noteError(errno);
  forgetTemp(path);
  return removed ? Status::Ok : Status::Failed;
}

bool PosixPlatform::foreignLinkInFolder(const std::string& path) {
  // The folders of one run are few and the same for every file: each is looked at once.
  const std::string folder = folderOf(path);
  if (folder.empty()) return false;
  if (const auto known = checkedFolders_.find(folder); known != checkedFolders_.end()) return known->second;
  bool foreign = false;
  for (std::string::size_type slash = folder.find('/', 1); slash != std::string::npos && !foreign;
       slash = folder.find('/', slash + 1)) {
    const std::string step = folder.substr(0, slash);
    struct stat info {};
    foreign = lstat(step.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && foreignLink(step, info);
  }
  checkedFolders_.emplace(folder, foreign);
  return foreign;
}

ReplacementTarget PosixPlatform::fileInspectTarget(const std::string& name) {
  ReplacementTarget target;
  std::string current = name;
  // As many links as the system itself follows before it calls it a loop. The last look, at
  // what is not a link, is also the look at the file itself.
  for (int depth = 0; depth < 40; ++depth) {
    // A link on the way to the name's folder is refused as one at the name is.
    if (foreignLinkInFolder(current)) {
      target.refusal = Refusal::ForeignFolderLink;
      return target;
    }
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0) {
      // Nothing there yet, or a folder that cannot be looked into (creating the file there fails
      // then, for the same reason).
      target.path = std::move(current);
      return target;
    }
    if (!S_ISLNK(info.st_mode)) {
      target.path = std::move(current);
      if (!S_ISREG(info.st_mode)) {
        target.refusal = Refusal::NotRegular;
        return target;
      }
      target.attributes = FileAttributes{info.st_mode, info.st_uid, info.st_gid};
      target.identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
      // The system lets root write anything, so the mark itself is asked first: a file without
      // any write permission is read-only for everyone.
      if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
          faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
        target.refusal = Refusal::ReadOnly;
      return target;
    }
    if (foreignLink(current, info)) {
      target.refusal = Refusal::ForeignLink;
      return target;
    }
    current = readLinkFrom(current);
    if (current.empty()) break;
  }
  target.refusal = Refusal::BrokenLink;
  return target;
}

void PosixPlatform::fileKeepAttributes(FileHandle handle, const FileAttributes& attributes) {
  // What the new file was created with (the folder and the user decide); only what differs is
  // changed. Only root may give the file away; anyone may keep the group if they are in it. What
  // the system refuses stays as created.
  struct stat created {};
  const bool known = fstat(handle, &created) == 0;
  static const bool root = geteuid() == 0;
  const uid_t owner = root ? attributes.owner : static_cast<uid_t>(-1);
  const bool ownerDiffers = root && (!known || created.st_uid != attributes.owner);
  if ((ownerDiffers || !known || created.st_gid != attributes.group) && (root || attributes.group != getegid())) {
    // Kept as a variable: the checked build of the C library warns of a discarded result.
    [[maybe_unused]] const int refused = fchown(handle, owner, attributes.group);
  }
}

void PosixPlatform::fileGiveMode(FileHandle handle, const std::optional<FileAttributes>& attributes) {
  // The permission bits only: set-user-ID and the like are no part of a picture's data. The new
  // file was created 0600 less the umask; a change of owner leaves the bits as they were.
  const mode_t mode = attributes ? static_cast<mode_t>(attributes->mode & 0777) : defaultFileMode();
  if (mode != (0600 & defaultFileMode())) static_cast<void>(fchmod(handle, mode));
}

bool PosixPlatform::fileSameName(const std::string& first, const std::string& second) {
  // Each name through its links to the name a rename would replace, then the folders compared as
  // files (one folder may be reached by two paths) and the last parts as text.
  const auto resolve = [](std::string name) {
    for (int depth = 0; depth < 40; ++depth) {
      struct stat info {};
      if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
      name = readLinkFrom(name);
      if (name.empty()) return name;
    }
    return std::string();
  };
  const std::string a = resolve(first);
  const std::string b = resolve(second);
  if (a.empty() || b.empty()) return false;
  const std::string leafA = a.substr(folderOf(a).size());
  const std::string leafB = b.substr(folderOf(b).size());
  if (leafA != leafB) return false;
  struct stat folderA {
  }, folderB{};
  return stat(folderToOpen(a).c_str(), &folderA) == 0 && stat(folderToOpen(b).c_str(), &folderB) == 0 &&
         folderA.st_dev == folderB.st_dev && folderA.st_ino == folderB.st_ino;
}

Status PosixPlatform::fileRename(const std::string& from, const std::string& to) {
  const TerminationSignalsHeld held;
  console::writeIfDue();
  if (rename(from.c_str(), to.c_str()) != 0) {
    noteError(errno);
    return Status::Failed;
  }
  forgetTemp(from);
  return Status::Ok;
}

Status PosixPlatform::fileSync(FileHandle handle) {
  // A sync may take long on a slow disk: the marks so far are shown first.
  console::flush();
  if (fsync(handle) == 0) return Status::Ok;
  noteError(errno);
  return Status::Failed;
}

Status PosixPlatform::fileSyncFolder(const std::string& path) {
  const std::string folder = folderToOpen(path);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be written to but not read cannot be opened to be synced: nothing more can
  // be done for it.
  if (fd < 0 && errno == EACCES) return Status::Ok;
  if (fd < 0) {
    noteError(errno);
    return Status::Failed;
  }
  int synced = fsync(fd);
  while (synced != 0 && errno == EINTR) synced = fsync(fd);
  // Some file systems do not sync folders at all (EINVAL): their renames are as safe as they get.
  const bool done = synced == 0 || errno == EINVAL || errno == EROFS;
  if (!done) noteError(errno);
  close(fd);
  return done ? Status::Ok : Status::Failed;
}

std::int32_t PosixPlatform::fileRead(FileHandle handle, std::uint8_t* destination, std::uint16_t count) {
  console::writeIfDue();
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = read(handle, destination + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    // An error is not the end of the file, even after some bytes arrived.
    if (got < 0) {
      noteError(errno);
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t PosixPlatform::fileWrite(FileHandle handle, const std::uint8_t* source, std::uint16_t count) {
  console::writeIfDue();
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = write(handle, source + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      noteError(errno);
      return done > 0 ? static_cast<std::int32_t>(done) : -1;
    }
    if (put == 0) {
      noteError(ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t PosixPlatform::fileSeek(FileHandle handle, std::int32_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t position = lseek(handle, offset, whence);
  if (position < 0) noteError(errno);
  if (position > INT32_MAX) noteError(EFBIG);
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<std::int32_t>(position);
}
void PosixPlatform::noteError(int error, const std::string& path) {
  SystemReason reason;
  switch (error) {
    case ENOENT:
    case ENOTDIR: reason.error = SystemError::NotFound; break;
    case EISDIR: reason.error = SystemError::IsFolder; break;
    case EACCES:
    case EPERM: reason.error = SystemError::AccessDenied; break;
    case ELOOP: reason.error = SystemError::LinkLoop; break;
    case EIO: reason.error = SystemError::Io; break;
    case EMFILE:
    case ENFILE: reason.error = SystemError::TooManyOpenFiles; break;
    case EROFS: reason.error = SystemError::ReadOnlyFileSystem; break;
    case ENOSPC: {
      // The same error for a disk without free blocks and one without free inodes; a file that
      // could not be made on a disk with blocks left lacks an inode.
      reason.error = SystemError::NoSpace;
      const std::string::size_type slash = path.rfind('/');
      const std::string folder = path.empty()                 ? std::string()
                                 : slash == std::string::npos ? "."
                                                              : path.substr(0, slash + 1);
      struct statvfs info {};
      if (!folder.empty() && statvfs(folder.c_str(), &info) == 0 && info.f_files != 0 && info.f_favail == 0)
        reason.error = SystemError::NoInodes;
      break;
    }
    default: reason.error = SystemError::Other; break;
  }
  reason.text = std::strerror(error);
  lastError_ = std::move(reason);
}

}  // namespace vx
