// Names that a run must not replace, and the new file before it is in place: links planted by
// another user in a shared sticky folder, names that lead back to the run's own input (hard links
// stay names of their own), and the new file's mode while it is written and once in place. All
// on the real file system, with and without unnamed files; as root and, where it matters, as an
// ordinary user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/pictures.h"
#include "support/process.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const char* const SETPRIV = "/usr/bin/setpriv";
constexpr uid_t NOBODY = 65534;
constexpr uid_t STRANGER = 12345;  // a user with nothing to do with the run
const Bytes SECRET = {'s', 'e', 'c', 'r', 'e', 't'};
const std::string FAILED = "Failed to complete operation.\n";
const std::string SPLIT_HEAD = "Creating 3 PCX files from \"foobar.ANM\".\n";
const std::string JOIN_HEAD = "Creating \"foobar.ANM\" from PCX files.\n";
const std::string SUCCESS = "File(s) successfully converted.\n";

RunResult runAs(const fs::path& folder, const std::vector<std::string>& arguments, bool asNobody,
                const RunOptions& options = {}) {
  std::vector<std::string> command;
  if (asNobody) command = {SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  const std::vector<std::string> program = vornaxelCommand(arguments);
  command.insert(command.end(), program.begin(), program.end());
  return StartedProgram(folder, command, options).wait();
}

std::vector<std::string> hiddenFiles(const fs::path& folder) {
  std::vector<std::string> hidden;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string()[0] == '.') hidden.push_back(entry.path().filename().string());
  return hidden;
}

uid_t ownerOf(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_uid;
}

// --- links planted in a shared folder ---

// A sticky folder anyone may write to (as the system's temporary folder is), owned by root, beside
// a folder with a file that the link planted there leads to.
struct SharedFolder {
  TempDir base;
  fs::path shared = base / "shared";
  fs::path victim = base / "victim" / "secret";
  SharedFolder() {
    chmod(base.path().c_str(), 0755);
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    fs::create_directory(base / "victim");
    // Open to everyone, so that only the rule for links keeps an ordinary user's run out of it.
    chmod((base / "victim").c_str(), 0777);
    writeFile(victim, SECRET);
    chmod(victim.c_str(), 0666);
  }
  // The pictures and their anim, made by the user the run is for.
  void writeJoined(bool asNobody) {
    writeSeries(shared, "foob", 3);
    RunResult join = runAs(shared, {"j", "foobar"}, false);
    ASSERT_EQ(join.status, 0) << join.output;
    if (!asNobody) return;
    for (const auto& entry : fs::directory_iterator(shared)) {
      ASSERT_EQ(lchown(entry.path().c_str(), NOBODY, NOBODY), 0);
    }
  }
  void plant(const std::string& name, uid_t owner) {
    fs::remove(shared / name);
    fs::create_symlink("../victim/secret", shared / name);
    ASSERT_EQ(lchown((shared / name).c_str(), owner, owner), 0);
  }
};

TEST(SharedFolders, ALinkPlantedByAnotherUserIsRefusedLikeAReadOnlyTarget) {
  if (geteuid() != 0) GTEST_SKIP() << "links owned by another user need root to make";
  struct Case {
    const char* what;
    bool join;
    bool asNobody;
    uid_t linkOwner;  // NOBODY stands for the user who runs the program
    bool followed;
  } const cases[] = {
      {"root's join, a stranger's anim link", true, false, STRANGER, false},
      {"root's split, a stranger's picture link", false, false, STRANGER, false},
      {"a user's join, a stranger's anim link", true, true, STRANGER, false},
      {"a user's split, a stranger's picture link", false, true, STRANGER, false},
      {"a user's join, the user's own link", true, true, NOBODY, true},
      {"a user's join, a link of the folder's owner", true, true, 0, true},
      {"root's split, root's own link", false, false, 0, true},
  };
  for (const Case& c : cases) {
    SharedFolder folder;
    folder.writeJoined(c.asNobody);
    const Bytes anim = readFile(folder.shared / "foobar.ANM");
    const std::string name = c.join ? "foobar.ANM" : "foob0002.PCX";
    folder.plant(name, c.linkOwner);
    const RunResult run =
        runAs(folder.shared, c.join ? std::vector<std::string>{"j", "foobar"} : std::vector<std::string>{"foobar"},
              c.asNobody);
    EXPECT_TRUE(fs::is_symlink(folder.shared / name)) << c.what;
    EXPECT_TRUE(hiddenFiles(folder.shared).empty()) << c.what;
    EXPECT_TRUE(hiddenFiles(folder.victim.parent_path()).empty()) << c.what;
    if (c.followed) {
      EXPECT_EQ(run.status, 0) << c.what << ": " << run.output;
      EXPECT_NE(readFile(folder.victim), SECRET) << c.what << ": a link of the user or the folder's owner is followed";
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.what;
    // As for a read-only anim: the join refuses before its first line; the split fails at the
    // picture.
    EXPECT_EQ(run.output, c.join ? "" : SPLIT_HEAD + "." + FAILED) << c.what;
    EXPECT_EQ(readFile(folder.victim), SECRET) << c.what;
    EXPECT_EQ(ownerOf(folder.victim), 0u) << c.what;
    if (!c.join) {
      EXPECT_EQ(readFile(folder.shared / "foobar.ANM"), anim) << c.what;
    }
  }
}

TEST(SharedFolders, ALinkOfAnotherUserOutsideASharedFolderIsFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "links owned by another user need root to make";
  // Sticky but not open to all, or open to all but not sticky: the owner of the link does not
  // matter there (only the folder's users could have put it there).
  for (mode_t mode : {mode_t{01755}, mode_t{0777}}) {
    SharedFolder folder;
    chmod(folder.shared.c_str(), mode);
    folder.writeJoined(false);
    folder.plant("foobar.ANM", STRANGER);
    const RunResult run = runAs(folder.shared, {"j", "foobar"}, false);
    EXPECT_EQ(run.status, 0) << std::oct << mode << ": " << run.output;
    EXPECT_NE(readFile(folder.victim), SECRET) << std::oct << mode;
    EXPECT_TRUE(fs::is_symlink(folder.shared / "foobar.ANM"));
  }
}

// --- names that lead back to the run's input ---

TEST(OwnInput, ANameLeadingToTheRunsInputFailsAndAHardLinkIsANameOfItsOwn) {
  struct Case {
    const char* what;
    bool join;
    std::function<void(const fs::path&)> make;
    std::string output;  // empty: the run succeeds
  };
  const std::vector<Case> cases = {
      {"split, picture 1 a link to the anim", false,
       [](const fs::path& d) {
         fs::remove(d / "foob0001.PCX");
         fs::create_symlink("foobar.ANM", d / "foob0001.PCX");
       },
       SPLIT_HEAD + FAILED},
      {"split, picture 2 a link through another path to the anim's folder", false,
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         fs::remove(d / "foob0002.PCX");
         fs::create_symlink("sub/../foobar.ANM", d / "foob0002.PCX");
       },
       SPLIT_HEAD + "." + FAILED},
      {"split, the anim a link, picture 3 a link to where it leads", false,
       [](const fs::path& d) {
         fs::create_directory(d / "store");
         fs::rename(d / "foobar.ANM", d / "store" / "real.ANM");
         fs::create_symlink("store/real.ANM", d / "foobar.ANM");
         fs::remove(d / "foob0003.PCX");
         fs::create_symlink("foobar.ANM", d / "foob0003.PCX");
       },
       SPLIT_HEAD + ".." + FAILED},
      {"split, picture 2 a hard link to the anim", false,
       [](const fs::path& d) {
         fs::remove(d / "foob0002.PCX");
         fs::create_hard_link(d / "foobar.ANM", d / "foob0002.PCX");
       },
       ""},
      {"join, the anim a link to picture 1", true,
       [](const fs::path& d) {
         fs::remove(d / "foobar.ANM");
         fs::create_symlink("foob0001.PCX", d / "foobar.ANM");
       },
       FAILED},
      {"join, the anim a link to a link to picture 3", true,
       [](const fs::path& d) {
         fs::remove(d / "foobar.ANM");
         fs::create_symlink("foob0003.PCX", d / "three");
         fs::create_symlink("three", d / "foobar.ANM");
       },
       JOIN_HEAD + ".." + FAILED},
      {"join, the anim a hard link to picture 2", true,
       [](const fs::path& d) {
         fs::remove(d / "foobar.ANM");
         fs::create_hard_link(d / "foob0002.PCX", d / "foobar.ANM");
       },
       ""},
  };
  for (bool unnamed : {true, false}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (unnamed ? "" : ", named temporary files");
      TempDir dir;
      writeSeries(dir.path(), "foob", 3);
      ASSERT_EQ(runAs(dir.path(), {"j", "foobar"}, false).status, 0);
      std::map<std::string, Bytes> clean;
      for (const auto& entry : fs::directory_iterator(dir.path()))
        clean[entry.path().filename().string()] = readFile(entry.path());
      c.make(dir.path());
      std::map<std::string, Bytes> before;
      for (const auto& entry : fs::directory_iterator(dir.path()))
        if (fs::is_regular_file(entry.path())) before[entry.path().filename().string()] = readFile(entry.path());
      RunOptions options;
      options.withoutUnnamedFiles = !unnamed;
      const RunResult run =
          runAs(dir.path(), c.join ? std::vector<std::string>{"j", "foobar"} : std::vector<std::string>{"foobar"},
                false, options);
      EXPECT_TRUE(hiddenFiles(dir.path()).empty()) << what;
      if (c.output.empty()) {
        // The hard link's name alone is replaced; the input keeps its name and bytes.
        EXPECT_EQ(run.status, 0) << what << ": " << run.output;
        EXPECT_EQ(readFile(dir / (c.join ? "foob0002.PCX" : "foobar.ANM")),
                  clean.at(c.join ? "foob0002.PCX" : "foobar.ANM"))
            << what;
        EXPECT_EQ(readFile(dir / (c.join ? "foobar.ANM" : "foob0002.PCX")),
                  clean.at(c.join ? "foobar.ANM" : "foob0002.PCX"))
            << what;
        continue;
      }
      EXPECT_EQ(run.status, 1) << what;
      EXPECT_EQ(run.output, c.output) << what;
      // The input as it was; in a join every file.
      for (const auto& [name, bytes] : before) {
        const bool input = name.find(".ANM") != std::string::npos || c.join;
        if (input) {
          EXPECT_EQ(readFile(dir / name), bytes) << what << ": " << name;
        }
      }
      if (c.join) {
        EXPECT_TRUE(fs::is_symlink(dir / "foobar.ANM")) << what;
      }
    }
  }
}

// --- the new file's mode ---

mode_t permissionsOf(const fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

struct Seen {
  mode_t mode;
  std::uintmax_t size;
};

// The permission bits and size of every file the running program is writing (named or not), as
// the program's open handles show them.
std::vector<Seen> modesBeingWritten(int pid, const fs::path& folder) {
  std::vector<Seen> modes;
  std::error_code error;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    std::error_code ignored;
    const fs::path target = fs::read_symlink(entry.path(), ignored);
    const std::string text = target.string();
    if (ignored || text.rfind(folder.string() + "/", 0) != 0) continue;
    // Unnamed files show as "#<number> (deleted)", named ones by their hidden name.
    const std::string leaf = text.substr(folder.string().size() + 1);
    if (leaf[0] != '#' && leaf[0] != '.') continue;
    struct stat info {};
    if (stat(entry.path().c_str(), &info) == 0)
      modes.push_back({info.st_mode & 07777, static_cast<std::uintmax_t>(info.st_size)});
  }
  return modes;
}

// What modesBeingWritten shows of the run until it ends, each look taken while the run is stopped:
// a look at a running program can miss every file on a loaded machine.
std::vector<Seen> watchModes(StartedProgram& run, const fs::path& folder) {
  std::vector<Seen> seen;
  const auto look = [&] {
    const std::vector<Seen> now = modesBeingWritten(run.pid(), folder);
    seen.insert(seen.end(), now.begin(), now.end());
    return false;
  };
  while (run.stopWhen(look)) {
  }
  return seen;
}

TEST(NewFiles, OnlyTheOwnerCanReadANewFileUntilItIsInPlaceThenItHasItsMode) {
  constexpr int COUNT = 300;
  const mode_t savedMask = umask(022);
  for (bool unnamed : {true, false}) {
    const std::string what = unnamed ? "unnamed files" : "named temporary files";
    TempDir dir;
    writeSeries(dir.path(), "foob", COUNT);
    ASSERT_EQ(runAs(dir.path(), {"j", "foobar"}, false).status, 0);
    // Earlier pictures: a private one keeps 0600, one open to the group keeps 0640; the others are
    // new and get 0644 (0666 less the umask).
    for (int n = 1; n <= COUNT; ++n)
      fs::remove(dir / ("foob" + std::string(n < 10 ? "000" : n < 100 ? "00" : "0") + std::to_string(n) + ".PCX"));
    writeFile(dir / "foob0001.PCX", {1});
    chmod((dir / "foob0001.PCX").c_str(), 0600);
    writeFile(dir / "foob0002.PCX", {2});
    chmod((dir / "foob0002.PCX").c_str(), 0640);
    chmod((dir / "foobar.ANM").c_str(), 0640);
    RunOptions options;
    options.withoutUnnamedFiles = !unnamed;
    StartedProgram split(dir.path(), vornaxelCommand({"foobar"}), options);
    std::vector<Seen> seen = watchModes(split, dir.path());
    const RunResult run = split.wait();
    ASSERT_EQ(run.status, 0) << what << ": " << run.output;
    // A complete file gets its mode as it is put in place: only one shorter than every picture is
    // surely unfinished.
    std::set<std::uintmax_t> complete;
    for (const auto& entry : fs::directory_iterator(dir.path())) complete.insert(fs::file_size(entry.path()));
    EXPECT_FALSE(seen.empty()) << what << ": no file seen while it was written";
    for (const Seen& file : seen)
      if (!complete.count(file.size)) {
        EXPECT_EQ(file.mode, 0600u) << what << ": a file being written, " << file.size << " bytes";
      }
    EXPECT_EQ(permissionsOf(dir / "foob0001.PCX"), 0600u) << what;
    EXPECT_EQ(permissionsOf(dir / "foob0002.PCX"), 0640u) << what;
    EXPECT_EQ(permissionsOf(dir / "foob0003.PCX"), 0644u) << what;
    EXPECT_EQ(permissionsOf(dir / "foob0300.PCX"), 0644u) << what;

    // The anim of a join: 0600 while written, then the earlier anim's 0640.
    StartedProgram join(dir.path(), vornaxelCommand({"j", "foobar"}), options);
    seen = watchModes(join, dir.path());
    ASSERT_EQ(join.wait().status, 0) << what;
    EXPECT_FALSE(seen.empty()) << what << ": no anim seen while it was written";
    const std::uintmax_t animSize = fs::file_size(dir / "foobar.ANM");
    for (const Seen& file : seen)
      if (file.size != animSize) {
        EXPECT_EQ(file.mode, 0600u) << what << ": the anim being written, " << file.size << " bytes";
      }
    EXPECT_EQ(permissionsOf(dir / "foobar.ANM"), 0640u) << what;
    EXPECT_TRUE(hiddenFiles(dir.path()).empty()) << what;
  }
  umask(savedMask);
}

}  // namespace
}  // namespace vx::test
