// The command line through the real binary: names with a folder part (relative, absolute, through
// links, as another user), names in UTF-8, and the options.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages.h"
#include "support/pictures.h"
#include "support/process.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// The expected text is built from the program's own constant, so these tests check when the usage
// is shown and not how it is worded.
std::string usageText() {
  std::string all;
  for (std::string_view piece : text::USAGE) all += piece;
  return all;
}

// The whole output of a join that succeeds. The name is the one typed, folder part included, with
// one dot per frame: joined("anims/walking", 3) names "anims/walking.ANM" and has "..." as its
// second line.
std::string joined(const std::string& name, int frames) {
  return "Creating \"" + name + ".ANM\" from PCX files.\n" + std::string(static_cast<std::size_t>(frames), '.') +
         "\nAnim has " + std::to_string(frames) + " frames.\nFile(s) successfully converted.\n";
}
std::string split(const std::string& name, int frames) {
  return "Creating " + std::to_string(frames) + " PCX files from \"" + name + ".ANM\".\n" +
         std::string(static_cast<std::size_t>(frames), '.') + "\nFile(s) successfully converted.\n";
}

// Sorted because directory_iterator gives no fixed order. Hidden names are listed too, so a
// comparison with the exact list also catches a temporary file left behind.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Kept in sorted order, since tests compare it with what entries() returns.
const std::vector<std::string> SERIES = {"walk0001.PCX", "walk0002.PCX", "walk0003.PCX"};

TEST(CommandLine, ANameWithAFolderJoinsAndSplitsInThatFolder) {
  TempDir dir;
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "anims");
  writeSeries(dir / "anims", "walk", 3);
  std::vector<std::vector<std::uint8_t>> pictures;
  // Read before any run, as the reference for the pictures that the split writes at the end.
  for (const std::string& name : SERIES) pictures.push_back(readFile(dir / "anims" / name));

  // The pictures are found by the first four characters of the name's last part: "walking" reads
  // walk0001.PCX and so on, while the anim gets the full name.
  const RunResult join = runVornaxel(dir / "work", {"j", "../anims/walking"});
  EXPECT_EQ(join.status, 0);
  EXPECT_EQ(join.output, joined("../anims/walking", 3));
  EXPECT_EQ(join.errors, "");
  std::vector<std::string> expected = SERIES;
  // Appending keeps the list sorted: "walking.ANM" comes after "walk0003.PCX" because 'i' sorts
  // after '0'.
  expected.push_back("walking.ANM");
  EXPECT_EQ(entries(dir / "anims"), expected);  // no temporary file left either
  EXPECT_TRUE(entries(dir / "work").empty());
  const std::vector<std::uint8_t> anim = readFile(dir / "anims" / "walking.ANM");

  // The same anim from the folder above it, and by the absolute name.
  fs::remove(dir / "anims" / "walking.ANM");
  EXPECT_EQ(runVornaxel(dir.path(), {"join", "anims/walking"}).output, joined("anims/walking", 3));
  EXPECT_EQ(readFile(dir / "anims" / "walking.ANM"), anim);
  const std::string absolute = (dir / "anims" / "walking").string();
  EXPECT_EQ(runVornaxel(dir / "work", {"j", absolute}).output, joined(absolute, 3));
  EXPECT_EQ(readFile(dir / "anims" / "walking.ANM"), anim);

  // With the pictures gone, those compared below can only come from the split.
  for (const std::string& name : SERIES) fs::remove(dir / "anims" / name);
  const RunResult back = runVornaxel(dir / "work", {"../anims/walking"});
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.output, split("../anims/walking", 3));
  for (std::size_t i = 0; i < SERIES.size(); ++i)
    EXPECT_EQ(readFile(dir / "anims" / SERIES[i]), pictures[i]) << SERIES[i];
  EXPECT_EQ(entries(dir / "anims"), expected);
  EXPECT_TRUE(entries(dir / "work").empty());
}

TEST(CommandLine, NamesWithAFolderThatFindNothingSayWhereTheyLooked) {
  TempDir dir;
  fs::create_directories(dir / "anims");
  // No case reads this as an anim. It serves as a file used like a folder in "anims/walk.ANM/x",
  // and as the one entry that must remain after each run.
  writeFile(dir / "anims" / "walk.ANM", {1, 2, 3});
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  // The picture looked for keeps the folder part and up to four characters of the name: "nothing"
  // gives noth0001.PCX, "x" gives x0001.PCX. An empty name after the slash, or one of nine
  // characters such as "walkabout", gets the usage text instead.
  const std::vector<Case> cases = {
      {{"j", "anims/nothing"}, "File \"anims/noth0001.PCX\" not found.\n"},
      {{"nowhere/walk"}, "File \"nowhere/walk.ANM\" not found.\n"},
      {{"j", "anims/walk.ANM/x"}, "File \"anims/walk.ANM/x0001.PCX\" not found.\n"},
      {{"j", "anims/"}, usageText()},
      {{"anims/walkabout"}, usageText()},
  };
  for (const Case& c : cases) {
    const RunResult run = runVornaxel(dir.path(), c.arguments);
    EXPECT_EQ(run.status, 1) << c.arguments.back();
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(entries(dir / "anims"), std::vector<std::string>{"walk.ANM"});
  }
}

TEST(CommandLine, AFolderPartWorksThroughLinksAndForAnotherUser) {
  // The anim of anims/walker is a relative link inside that folder: it leads from there.
  TempDir dir;
  fs::create_directories(dir / "anims" / "store");
  writeSeries(dir / "anims", "walk", 3);
  // The link dangles until the join creates its target. The system resolves a relative target from
  // the link's own folder, so the anim belongs in anims/store and not in a store folder below the
  // current one.
  fs::create_symlink("store/real.ANM", dir / "anims" / "walker.ANM");
  EXPECT_EQ(runVornaxel(dir.path(), {"j", "anims/walker"}).output, joined("anims/walker", 3));
  // The join must write through the link and not replace it, and must leave nothing else beside
  // the target.
  EXPECT_TRUE(fs::is_symlink(dir / "anims" / "walker.ANM"));
  EXPECT_TRUE(fs::is_regular_file(dir / "anims" / "store" / "real.ANM"));
  EXPECT_EQ(entries(dir / "anims" / "store"), std::vector<std::string>{"real.ANM"});

  // An ordinary user, in a folder of its own below one it may only pass through.
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  fs::create_directories(dir / "theirs");
  writeSeries(dir / "theirs", "walk", 3);
  for (const auto& entry : fs::directory_iterator(dir / "theirs"))
    ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
  // Others get only the execute bit here: they can reach theirs/ by name but cannot list this
  // folder or create files in it.
  chmod(dir.path().c_str(), 0711);
  // Root's supplementary groups are dropped as well, so that no group right helps the run. The
  // "--" ends setpriv's own options before the program's words follow.
  std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  for (const std::string& word : vornaxelCommand({"j", "theirs/walking"})) command.push_back(word);
  StartedProgram started(dir.path(), command);
  const RunResult run = started.wait();
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, joined("theirs/walking", 3));
  struct stat info {};
  ASSERT_EQ(stat((dir / "theirs" / "walking.ANM").c_str(), &info), 0);
  // The new anim belongs to the user who ran the join.
  EXPECT_EQ(info.st_uid, 65534u);
}

TEST(CommandLine, AUtf8NameIsCutByCharacterOnTheFileSystem) {
  // "Ölfässer" has 8 characters in 10 bytes: a name, with the prefix "Ölfä".
  TempDir dir;
  fs::create_directories(dir / "sub");
  const std::string name = "\xC3\x96lf\xC3\xA4sser";
  // Four characters in six bytes. A cut after four bytes would give "Ölf" and miss the pictures.
  const std::string prefix = "\xC3\x96lf\xC3\xA4";
  writeSeries(dir / "sub", prefix, 2);
  const RunResult join = runVornaxel(dir.path(), {"j", "sub/" + name});
  EXPECT_EQ(join.status, 0);
  EXPECT_EQ(join.output, joined("sub/" + name, 2));
  EXPECT_TRUE(fs::exists(dir / "sub" / (name + ".ANM")));
  // One more character makes nine, which is too long, although the ten bytes of the name itself
  // were accepted above.
  EXPECT_EQ(runVornaxel(dir.path(), {"j", "sub/" + name + "x"}).output, usageText());
}

TEST(CommandLine, HelpAndVersionAnswerWithStatus0AndEverythingElseIsAsBefore) {
  TempDir dir;
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;
    // Rows that leave this out expect nothing on the error stream.
    std::string errors = "";
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, usageText()},
      {{"-h"}, 0, usageText()},
      {{"--version"}, 0, std::string("vornaxel ") + VX_VERSION + "\n"},
      {{"--version", "x"}, 1, usageText()},
      // Not an option: a name, whose anim is not there.
      {{"-V"}, 1, "File \"-V.ANM\" not found.\n", "vornaxel: -V.ANM: no such file\n"},
      {{}, 1, usageText()},
  };
  for (const Case& c : cases) {
    const RunResult run = runVornaxel(dir.path(), c.arguments);
    // One case has no arguments at all, so the first may be read only after this check.
    EXPECT_EQ(run.status, c.status) << (c.arguments.empty() ? "" : c.arguments[0]);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.errors, c.errors);
  }
  EXPECT_TRUE(entries(dir.path()).empty());
}

}  // namespace
}  // namespace vx::test
