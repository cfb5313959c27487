// The floor a whole conversion is measured against: moving the same picture bytes to or from the
// same number of files with plain system calls, in one process.
//
//   io_floor write <source folder> <target folder>   reads every *.PCX of the source into memory,
//                                                    then times creating and writing them anew
//   io_floor safe-write <source folder> <target folder>
//                                                    the same, each file written under a temporary
//                                                    name and renamed over its own (how the program
//                                                    replaces pictures)
//   io_floor read <folder>                           times reading every *.PCX with plain read calls
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::filesystem::path> pictures(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".PCX") found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<char> slurp(const std::filesystem::path& path) {
  std::vector<char> bytes(std::filesystem::file_size(path));
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::perror("read");
  close(fd);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (argc >= 4 && (mode == "write" || mode == "safe-write")) {
    const bool safe = mode == "safe-write";
    std::vector<std::pair<std::string, std::vector<char>>> files;
    for (const auto& path : pictures(argv[2])) files.emplace_back(path.filename().string(), slurp(path));
    std::filesystem::path target = argv[3];
    auto start = Clock::now();
    for (const auto& [name, bytes] : files) {
      const std::filesystem::path final = target / name;
      const std::filesystem::path temp = target / ("." + name + ".tmp");
      int fd = safe ? open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666)
                    : open(final.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::perror("write");
      close(fd);
      if (safe && rename(temp.c_str(), final.c_str()) != 0) std::perror("rename");
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%s floor: %zu files in %.2f ms (%.4f ms a file)\n", mode.c_str(), files.size(), ms, ms / static_cast<double>(files.size()));
    return 0;
  }
  if (argc >= 3 && mode == "read") {
    auto list = pictures(argv[2]);
    std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    auto start = Clock::now();
    for (const auto& path : list) {
      int fd = open(path.c_str(), O_RDONLY);
      ssize_t got;
      while ((got = read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<std::size_t>(got);
      close(fd);
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("read floor: %zu files, %zu bytes in %.2f ms (%.4f ms a file)\n", list.size(), total, ms,
                ms / static_cast<double>(list.size()));
    return 0;
  }
  std::fprintf(stderr, "usage: io_floor write|safe-write <source> <target> | io_floor read <folder>\n");
  return 2;
}
