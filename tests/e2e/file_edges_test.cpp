// Where files meet the program: names that are no regular file, pictures that are there but
// cannot be read, read-only files (for root too), and what a replaced file keeps. Every run has a
// time limit, so that a run that waits forever (in a pipe, say) fails instead of hanging.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "support/pictures.h"
#include "support/process.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

const char* const SETPRIV = "/usr/bin/setpriv";
constexpr uid_t NOBODY = 65534;

struct LimitedRun {
  RunResult run;
  bool hung = false;
};

// Runs the program in the folder without a terminal; as user and group 65534 when asked (through
// setpriv, for tests of rights that root always has). Killed at the time limit.
LimitedRun runLimited(const fs::path& folder, const std::vector<std::string>& arguments, bool asNobody = false,
                      std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::vector<std::string> command;
  if (asNobody) command = {SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  const std::vector<std::string> program = vornaxelCommand(arguments);
  command.insert(command.end(), program.begin(), program.end());
  StartedProgram started(folder, command);
  LimitedRun result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.hung = true;
      started.signal(SIGKILL);
      break;
    }
    if (!started.readOutput(static_cast<int>(left.count()))) break;
  }
  result.run = started.wait();
  return result;
}

const std::string JOINED_3 =
    "Creating \"foobar.ANM\" from PCX files.\n...\nAnim has 3 frames.\nFile(s) successfully converted.\n";
const std::string JOINED_1 =
    "Creating \"foobar.ANM\" from PCX files.\n.\nAnim has 1 frames.\nFile(s) successfully converted.\n";
const std::string SPLIT_3 = "Creating 3 PCX files from \"foobar.ANM\".\n...\nFile(s) successfully converted.\n";
const std::vector<std::uint8_t> EARLIER = {1, 2, 3};

// Three pictures and the anim joined from them, made by the program itself.
void writeJoined(const TempDir& dir) {
  writeSeries(dir.path(), "foob", 3);
  LimitedRun join = runLimited(dir.path(), {"j", "foobar"});
  ASSERT_EQ(join.run.output, JOINED_3);
}

void makeDirectory(const fs::path& path) { fs::create_directory(path); }
void makePipe(const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }

// Names in the folder that the program may have left: hidden temporary files.
std::vector<std::string> hiddenFiles(const fs::path& folder) {
  std::vector<std::string> hidden;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string()[0] == '.') hidden.push_back(entry.path().filename().string());
  return hidden;
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode;
}

TEST(FileEdges, NamesThatAreNoRegularFileCountAsMissingAndNeverWait) {
  struct Kind {
    const char* name;
    void (*make)(const fs::path&);
  } const kinds[] = {{"directory", makeDirectory}, {"named pipe", makePipe}};
  struct Case {
    const char* what;
    const char* odd;  // the name that is made a directory or a pipe
    int pictures;
    std::vector<std::string> arguments;
    std::string output;
    int status;
  } const cases[] = {
      {"the anim to split", "foobar.ANM", 0, {"foobar"}, "File \"foobar.ANM\" not found.\n", 1},
      {"picture 1 of a join", "foob0001.PCX", 0, {"j", "foobar"}, "File \"foob0001.PCX\" not found.\n", 1},
      // The series ends at picture 2, as at a missing number.
      {"picture 2 of a join", "foob0002.PCX", 1, {"j", "foobar"}, JOINED_1, 0},
      // A target that cannot be replaced is refused before anything is printed.
      {"the anim a join makes", "foobar.ANM", 3, {"j", "foobar"}, "", 1},
  };
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      TempDir dir;
      if (c.pictures > 0) writeSeries(dir.path(), "foob", c.pictures);
      kind.make(dir / c.odd);
      LimitedRun result = runLimited(dir.path(), c.arguments);
      EXPECT_FALSE(result.hung) << kind.name << " as " << c.what;
      EXPECT_EQ(result.run.output, c.output) << kind.name << " as " << c.what;
      EXPECT_EQ(result.run.status, c.status) << kind.name << " as " << c.what;
      // Still what it was, and nothing left beside it.
      EXPECT_FALSE(fs::is_regular_file(dir / c.odd)) << kind.name << " as " << c.what;
      EXPECT_TRUE(hiddenFiles(dir.path()).empty()) << kind.name << " as " << c.what;
      EXPECT_EQ(fs::exists(dir / "foobar.ANM"), c.output == JOINED_1 || std::string(c.odd) == "foobar.ANM")
          << kind.name << " as " << c.what;
    }
  }
}

TEST(FileEdges, ASplitFailsAtAPictureNameThatCannotBeReplaced) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } const cases[] = {
      {"directory", makeDirectory},
      {"read-only picture",
       [](const fs::path& p) {
         writeFile(p, EARLIER);
         fs::permissions(p, fs::perms(0444));
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeJoined(dir);
    fs::remove(dir / "foob0002.PCX");
    c.make(dir / "foob0002.PCX");
    LimitedRun result = runLimited(dir.path(), {"foobar"});
    EXPECT_EQ(result.run.output, "Creating 3 PCX files from \"foobar.ANM\".\n.Failed to complete operation.\n")
        << c.what;
    EXPECT_EQ(result.run.status, 1) << c.what;
    if (fs::is_regular_file(dir / "foob0002.PCX")) {
      EXPECT_EQ(readFile(dir / "foob0002.PCX"), EARLIER) << c.what;
    }
    EXPECT_TRUE(hiddenFiles(dir.path()).empty()) << c.what;
  }
}

TEST(FileEdges, ReadOnlyAnimIsNotReplacedWhoeverRunsTheJoin) {
  // CI runs as root, for whom the system would allow the write: the missing write bits decide.
  TempDir dir;
  writeSeries(dir.path(), "foob", 3);
  writeFile(dir / "foobar.ANM", EARLIER);
  fs::permissions(dir / "foobar.ANM", fs::perms(0444));
  LimitedRun result = runLimited(dir.path(), {"j", "foobar"});
  EXPECT_EQ(result.run.output, "");
  EXPECT_EQ(result.run.status, 1);
  EXPECT_EQ(readFile(dir / "foobar.ANM"), EARLIER);
  EXPECT_EQ(modeOf(dir / "foobar.ANM") & 07777, 0444u);
  EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

TEST(FileEdges, APictureThatIsThereButCannotBeReadFailsTheJoin) {
  struct Case {
    const char* what;
    const char* picture;
    bool needsUser;  // root may read anything: the run drops to an ordinary user
    std::function<void(const fs::path&)> spoil;
    std::string output;
  } const cases[] = {
      {"picture 3 without read permission", "foob0003.PCX", true,
       [](const fs::path& p) { fs::permissions(p, fs::perms::none); },
       "Creating \"foobar.ANM\" from PCX files.\n..Failed to complete operation.\n"},
      {"picture 3 a loop of links", "foob0003.PCX", false,
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("foob0003.PCX", p);
       },
       "Creating \"foobar.ANM\" from PCX files.\n..Failed to complete operation.\n"},
      {"picture 1 without read permission", "foob0001.PCX", true,
       [](const fs::path& p) { fs::permissions(p, fs::perms::none); }, "File \"foob0001.PCX\" not found.\n"},
  };
  const bool root = geteuid() == 0;
  std::string notRun;
  for (const Case& c : cases) {
    if (c.needsUser && root && access(SETPRIV, X_OK) != 0) {
      notRun += std::string(notRun.empty() ? "" : "; ") + c.what;
      continue;
    }
    TempDir dir;
    writeSeries(dir.path(), "foob", 4);
    writeFile(dir / "foobar.ANM", EARLIER);
    c.spoil(dir / c.picture);
    const bool asNobody = c.needsUser && root;
    if (asNobody) {
      // The ordinary user may work in the folder and replace the anim, but not read the picture.
      fs::permissions(dir.path(), fs::perms::all);
      for (const char* name : {"foob0001.PCX", "foob0002.PCX", "foob0003.PCX", "foob0004.PCX", "foobar.ANM"})
        if (name != std::string(c.picture)) fs::permissions(dir / name, fs::perms(0666));
    }
    LimitedRun result = runLimited(dir.path(), {"j", "foobar"}, asNobody);
    EXPECT_FALSE(result.hung) << c.what;
    EXPECT_EQ(result.run.output, c.output) << c.what;
    EXPECT_EQ(result.run.status, 1) << c.what;
    EXPECT_EQ(readFile(dir / "foobar.ANM"), EARLIER) << c.what;
    EXPECT_TRUE(hiddenFiles(dir.path()).empty()) << c.what;
  }
  if (!notRun.empty())
    GTEST_SKIP() << "running as root without " << SETPRIV << " to drop the right to read: not run: " << notRun;
}

TEST(FileEdges, ATruncatedPictureIsStillJoined) {
  // A real end of the file is no read error: the missing pixels are 0 and the join goes on.
  TempDir dir;
  writeSeries(dir.path(), "foob", 3);
  std::vector<std::uint8_t> cut = readFile(dir / "foob0002.PCX");
  cut.resize(1000);
  writeFile(dir / "foob0002.PCX", cut);
  LimitedRun result = runLimited(dir.path(), {"j", "foobar"});
  EXPECT_EQ(result.run.output, JOINED_3);
  EXPECT_EQ(result.run.status, 0);
}

TEST(FileEdges, ReplacedFilesKeepTheirPermissionBits) {
  for (unsigned mode : {0600u, 0640u, 0664u}) {
    TempDir dir;
    writeJoined(dir);
    fs::permissions(dir / "foobar.ANM", fs::perms(mode));
    fs::permissions(dir / "foob0002.PCX", fs::perms(mode));
    LimitedRun join = runLimited(dir.path(), {"j", "foobar"});
    EXPECT_EQ(join.run.output, JOINED_3) << std::oct << mode;
    EXPECT_EQ(modeOf(dir / "foobar.ANM") & 07777, mode) << std::oct << mode;
    LimitedRun split = runLimited(dir.path(), {"foobar"});
    EXPECT_EQ(split.run.output, SPLIT_3) << std::oct << mode;
    EXPECT_EQ(modeOf(dir / "foob0002.PCX") & 07777, mode) << std::oct << mode;
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
  }
}

TEST(FileEdges, RootKeepsTheOwnerAndGroupOfAReplacedFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  writeJoined(dir);
  for (const char* name : {"foobar.ANM", "foob0001.PCX"}) ASSERT_EQ(chown((dir / name).c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(runLimited(dir.path(), {"j", "foobar"}).run.output, JOINED_3);
  ASSERT_EQ(runLimited(dir.path(), {"foobar"}).run.output, SPLIT_3);
  for (const char* name : {"foobar.ANM", "foob0001.PCX"}) {
    struct stat info {};
    ASSERT_EQ(stat((dir / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, NOBODY) << name;
    EXPECT_EQ(info.st_gid, NOBODY) << name;
  }
  // A new file is the runner's own.
  struct stat fresh {};
  ASSERT_EQ(stat((dir / "foob0002.PCX").c_str(), &fresh), 0);
  EXPECT_EQ(fresh.st_uid, 0u);
}

TEST(FileEdges, ANameThatIsALinkStaysALinkToTheReplacedFile) {
  TempDir dir;
  writeJoined(dir);
  const std::vector<std::uint8_t> anim = readFile(dir / "foobar.ANM");
  const std::vector<std::uint8_t> picture2 = readFile(dir / "foob0002.PCX");
  fs::create_directory(dir / "store");
  // The anim and picture 2 live in another folder, reached through relative links; picture 3's
  // link leads to a file that is not there yet.
  fs::rename(dir / "foobar.ANM", dir / "store" / "real.ANM");
  writeFile(dir / "store" / "real.ANM", EARLIER);
  fs::create_symlink("store/real.ANM", dir / "foobar.ANM");
  fs::rename(dir / "foob0002.PCX", dir / "store" / "two.PCX");
  fs::create_symlink("store/two.PCX", dir / "foob0002.PCX");

  // The join reads picture 2 through its link and writes the anim through its own.
  LimitedRun join = runLimited(dir.path(), {"j", "foobar"});
  EXPECT_EQ(join.run.output, JOINED_3);
  EXPECT_TRUE(fs::is_symlink(dir / "foobar.ANM"));
  EXPECT_EQ(readFile(dir / "store" / "real.ANM"), anim);

  writeFile(dir / "store" / "two.PCX", EARLIER);
  fs::remove(dir / "foob0003.PCX");
  fs::create_symlink("store/three.PCX", dir / "foob0003.PCX");
  LimitedRun split = runLimited(dir.path(), {"foobar"});
  EXPECT_EQ(split.run.output, SPLIT_3);
  EXPECT_TRUE(fs::is_symlink(dir / "foob0002.PCX"));
  EXPECT_TRUE(fs::is_symlink(dir / "foob0003.PCX"));
  EXPECT_EQ(readFile(dir / "store" / "two.PCX"), picture2);
  EXPECT_TRUE(fs::is_regular_file(dir / "store" / "three.PCX"));

  // Nothing else in either folder.
  EXPECT_EQ(dir.files(),
            (std::vector<std::string>{"foob0001.PCX", "foob0002.PCX", "foob0003.PCX", "foobar.ANM", "store"}));
  std::vector<std::string> stored;
  for (const auto& entry : fs::directory_iterator(dir / "store")) stored.push_back(entry.path().filename().string());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"real.ANM", "three.PCX", "two.PCX"}));
}

TEST(FileEdges, ALoopOfLinksAsTheAnimIsRefused) {
  TempDir dir;
  writeSeries(dir.path(), "foob", 3);
  fs::create_symlink("foobar.ANM", dir / "foobar.ANM");
  LimitedRun join = runLimited(dir.path(), {"j", "foobar"});
  EXPECT_EQ(join.run.output, "");
  EXPECT_EQ(join.run.status, 1);
  EXPECT_TRUE(fs::is_symlink(dir / "foobar.ANM"));
  EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

}  // namespace
}  // namespace vx::test
