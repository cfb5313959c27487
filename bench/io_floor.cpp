// The floors a whole conversion is measured against: the same file work as a split or a join, done
// with plain system calls and no picture coding at all. Each mode is a whole process, timed from
// outside like the program itself. The pictures and the anim are described by a list of names and
// sizes (one "name size" a line, as `ls -l` would give them), so that a floor reads nothing it
// does not need.
//
//   io_floor write <list> <folder>       creates every picture of the list in the folder and
//                                        writes its size in one call
//   io_floor safe-write <list> <folder>  the same under a temporary name, renamed over its own
//                                        when written (how a split replaces pictures)
//   io_floor split <anim> <list> <folder>
//                                        reads the anim to its end, then writes as safe-write does
//                                        (the file work a split cannot do without)
//   io_floor read <list> <folder>        opens and reads every picture of the list to its end
//   io_floor join <list> <folder> <anim> <anim size>
//                                        reads the pictures as above, then writes an anim of that
//                                        size (64 KB a write) under a temporary name, syncs it
//                                        and renames it
//                                        (how a join finishes)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string name;
  std::size_t size;
};

std::vector<Entry> readList(const char* path) {
  std::vector<Entry> entries;
  std::ifstream in(path);
  Entry entry;
  while (in >> entry.name >> entry.size) entries.push_back(entry);
  return entries;
}

// Any bytes do: what the disk sees is the count.
std::vector<char> filler(std::size_t size) {
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  return bytes;
}

bool writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

int fail(const char* what, const std::string& name) {
  std::perror((std::string(what) + " " + name).c_str());
  return 1;
}

int writePictures(const std::vector<Entry>& list, const std::string& folder, bool safe) {
  std::size_t largest = 0;
  for (const Entry& e : list) largest = std::max(largest, e.size);
  const std::vector<char> bytes = filler(largest);
  for (const Entry& e : list) {
    const std::string target = folder + "/" + e.name;
    const std::string temp = folder + "/." + e.name + ".tmp";
    const int fd = safe ? open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)
                        : open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || !writeAll(fd, bytes.data(), e.size)) return fail("write", e.name);
    close(fd);
    if (safe && rename(temp.c_str(), target.c_str()) != 0) return fail("rename", e.name);
  }
  return 0;
}

int readPictures(const std::vector<Entry>& list, const std::string& folder) {
  static char buffer[1 << 17];
  for (const Entry& e : list) {
    const std::string path = folder + "/" + e.name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("open", e.name);
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
  }
  return 0;
}

int readFile(const std::string& path) {
  static char buffer[1 << 16];
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open", path);
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
  return 0;
}

// Written 64 KB a call from one block, as a program that builds the anim a page at a time
// would; a block of the whole anim's size would put its allocation and first touch (16 MB for
// a full pan) in the floor.
int writeAnim(const std::string& folder, const std::string& name, std::size_t size) {
  constexpr std::size_t CHUNK = 65536;
  const std::vector<char> bytes = filler(CHUNK);
  const std::string target = folder + "/" + name;
  const std::string temp = folder + "/." + name + ".tmp";
  const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  bool written = fd >= 0;
  for (std::size_t done = 0; written && done < size; done += CHUNK)
    written = writeAll(fd, bytes.data(), std::min(CHUNK, size - done));
  if (!written || fsync(fd) != 0) return fail("write", name);
  close(fd);
  if (rename(temp.c_str(), target.c_str()) != 0) return fail("rename", name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (argc == 4 && (mode == "write" || mode == "safe-write"))
    return writePictures(readList(argv[2]), argv[3], mode == "safe-write");
  if (argc == 4 && mode == "read") return readPictures(readList(argv[2]), argv[3]);
  if (argc == 5 && mode == "split") {
    if (readFile(argv[2]) != 0) return 1;
    return writePictures(readList(argv[3]), argv[4], true);
  }
  if (argc == 6 && mode == "join") {
    if (readPictures(readList(argv[2]), argv[3]) != 0) return 1;
    return writeAnim(argv[3], argv[4], std::strtoul(argv[5], nullptr, 10));
  }
  std::fprintf(stderr,
               "usage: io_floor write|safe-write <list> <folder> | io_floor read <list> <folder>\n"
               "       io_floor split <anim> <list> <folder>\n"
               "       io_floor join <list> <folder> <anim name> <anim size>\n");
  return 2;
}
