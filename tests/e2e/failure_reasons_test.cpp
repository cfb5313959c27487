// The real binary on real files: the one line on standard error of a failed run, for pictures
// that ImageMagick and netpbm write in kinds the program does not read (and the command the line
// gives really converts them), for files the system refuses (for an ordinary user too), for a
// disk without space or inodes, and for too many open files. Standard output stays what it was.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/interop.h"
#include "support/pictures.h"
#include "support/process.h"
#include "support/small_disk.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

const char* const SETPRIV = "/usr/bin/setpriv";
const std::string JOIN = "Creating \"foobar.ANM\" from PCX files.\n";
const std::string SPLIT_3 = "Creating 3 PCX files from \"foobar.ANM\".\n";
const std::string FAILED = "Failed to complete operation.\n";

// A path as one word of a shell command, whatever characters it holds.
std::string shellQuoted(const fs::path& path) {
  std::string text = "'";
  for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// A shell command in the folder; its exit status.
int shell(const fs::path& folder, const std::string& command) {
  const std::string line = "cd " + shellQuoted(folder) + " && { " + command + " ; } >/dev/null 2>&1";
  return std::system(line.c_str());
}

RunResult runShell(const fs::path& folder, const std::string& command) {
  return StartedProgram(folder, {"/bin/sh", "-c", command}).wait();
}

// The command under a limit of four open files: the three standard ones and one more. Files the
// test runner leaves open are closed first, so that they do not count.
std::string withFourFiles(const std::string& command) {
  return "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 4 && exec " + command;
}

// The binary's path as a word of a shell command: it may hold spaces or quotes.
std::string program() { return shellQuoted(vornaxelCommand({})[0]); }

// Exactly one line on standard error, and it begins with the file's name.
void expectOneLine(const RunResult& run, const std::string& file, const std::string& what) {
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << what << ": " << run.errors;
  EXPECT_EQ(run.errors.rfind("vornaxel: " + file + ": ", 0), 0u) << what << ": " << run.errors;
  EXPECT_EQ(run.errors.back(), '\n') << what;
}

RgbImage colours(int count) {
  RgbImage image(320, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      std::uint8_t* rgb = image.at(x, y);
      const int c = (x / 20 + y / 25) % count;
      rgb[0] = static_cast<std::uint8_t>(c * 255 / (count > 1 ? count - 1 : 1));
      rgb[1] = static_cast<std::uint8_t>(count > 2 ? (c * 97) % 256 : rgb[0]);
      rgb[2] = static_cast<std::uint8_t>(count > 2 ? (255 - c * 31) % 256 : rgb[0]);
    }
  return image;
}

RgbImage trueColour() {
  RgbImage image(320, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      std::uint8_t* rgb = image.at(x, y);
      rgb[0] = static_cast<std::uint8_t>(x * 255 / 319);
      rgb[1] = static_cast<std::uint8_t>(y * 255 / 199);
      rgb[2] = static_cast<std::uint8_t>((x + y) % 256);
    }
  return image;
}

TEST(FailureReasons, PicturesOfOtherKindsFromTheToolsAndTheCommandThatConvertsThem) {
  VX_SKIP_WITHOUT_IMAGE_TOOLS();
  VX_SKIP_WHEN_MISSING(std::system("command -v pnmquant >/dev/null 2>&1") == 0 ? "" : "pnmquant (netpbm) not found");
  struct Case {
    const char* what;
    RgbImage source;
    std::string make;    // writes foob0002.PCX from source.ppm
    std::string reason;  // the line's reason up to the command
    bool exact;          // the conversion keeps every colour
  } const cases[] = {
      {"netpbm 24-bit", trueColour(), "ppmtopcx -24bit source.ppm > foob0002.PCX",
       "is a 24-bit PCX picture (3 planes of 8 bits); only 8 bits in one plane, 256 colours, are read; convert it: ",
       false},
      {"ImageMagick 24-bit", trueColour(), "convert source.ppm -type TrueColor pcx:foob0002.PCX",
       "is a 24-bit PCX picture (3 planes of 8 bits); only 8 bits in one plane, 256 colours, are read; convert it: ",
       false},
      {"ImageMagick 24-bit of few colours", colours(40), "convert source.ppm pcx:foob0002.PCX",
       "is a 24-bit PCX picture (3 planes of 8 bits); only 8 bits in one plane, 256 colours, are read; convert it: ",
       true},
      {"netpbm 16 colours", colours(12), "ppmtopcx source.ppm > foob0002.PCX",
       "is a 16-colour PCX picture (4 planes of 1 bit); only 8 bits in one plane, 256 colours, are read; convert it: ",
       true},
      {"netpbm 1 bit", colours(2), "ppmtopcx source.ppm > foob0002.PCX",
       "is a 1-bit PCX picture (2 colours); only 8 bits in one plane, 256 colours, are read; convert it: ", true},
      {"a PNG renamed", colours(40), "convert source.ppm png:foob0002.PCX",
       "is a PNG picture, not PCX; convert it: ", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeSeries(dir.path(), "foob", 3);
    writePpm(dir / "source.ppm", c.source);
    ASSERT_EQ(shell(dir.path(), c.make), 0) << c.what;
    const std::vector<std::uint8_t> earlier = {1, 2, 3};
    writeFile(dir / "foobar.ANM", earlier);

    RunResult join = runVornaxel(dir.path(), {"j", "foobar"});
    EXPECT_EQ(join.output, JOIN + "." + FAILED) << c.what;
    EXPECT_EQ(join.status, 1) << c.what;
    expectOneLine(join, "foob0002.PCX", c.what);
    const std::string start = "vornaxel: foob0002.PCX: " + c.reason;
    ASSERT_EQ(join.errors.rfind(start, 0), 0u) << c.what << ": " << join.errors;
    EXPECT_EQ(readFile(dir / "foobar.ANM"), earlier) << c.what;

    // The command the line gives, run as it is.
    const std::string command = join.errors.substr(start.size(), join.errors.size() - start.size() - 1);
    ASSERT_EQ(shell(dir.path(), command), 0) << c.what << ": " << command;
    EXPECT_FALSE(fs::exists(dir / "foob0002.PCX.new")) << c.what;
    const std::vector<std::uint8_t> converted = readFile(dir / "foob0002.PCX");
    ASSERT_GT(converted.size(), 128u) << c.what;
    EXPECT_EQ(converted[3], 8) << c.what << ": bits a pixel";
    EXPECT_EQ(converted[65], 1) << c.what << ": planes";
    RunResult again = runVornaxel(dir.path(), {"j", "foobar"});
    EXPECT_EQ(again.output, JOIN + "...\nAnim has 3 frames.\nFile(s) successfully converted.\n")
        << c.what << ": " << again.errors;
    EXPECT_EQ(again.status, 0) << c.what;
    if (!c.exact) continue;
    // Where the picture had no more than 256 colours, the converted one has exactly them.
    ASSERT_NO_FATAL_FAILURE(ppmFromPcx(ImageTool::Netpbm, dir / "foob0002.PCX", dir / "back.ppm"));
    EXPECT_EQ(readPpm(dir / "back.ppm").rgb, c.source.rgb) << c.what;
  }
}

TEST(FailureReasons, FilesTheSystemRefuses) {
  const bool root = geteuid() == 0;
  const bool canDrop = root && access(SETPRIV, X_OK) == 0;
  const std::string asNobody = std::string(SETPRIV) + " --reuid=65534 --regid=65534 --clear-groups -- ";
  struct Case {
    const char* what;
    bool needsUser;  // root may do anything: run as an ordinary user
    std::function<void(const fs::path&)> make;
    std::string arguments;
    std::string output;
    std::string error;
  } const cases[] = {
      {"the anim a folder", false, [](const fs::path& d) { fs::create_directory(d / "foobar.ANM"); }, "foobar",
       "File \"foobar.ANM\" not found.\n", "vornaxel: foobar.ANM: it is a folder, not a file\n"},
      {"the anim a loop of links", false, [](const fs::path& d) { fs::create_symlink("foobar.ANM", d / "foobar.ANM"); },
       "foobar", "File \"foobar.ANM\" not found.\n",
       "vornaxel: foobar.ANM: cannot be opened: too many levels of symbolic links\n"},
      {"the anim unreadable", true,
       [](const fs::path& d) {
         ASSERT_EQ(runVornaxel(d, {"j", "foobar"}).status, 0);
         fs::permissions(d / "foobar.ANM", fs::perms::none);
       },
       "foobar", "File \"foobar.ANM\" not found.\n", "vornaxel: foobar.ANM: cannot be opened: permission denied\n"},
      {"picture 3 unreadable", true, [](const fs::path& d) { fs::permissions(d / "foob0003.PCX", fs::perms::none); },
       "j foobar", JOIN + ".." + FAILED, "vornaxel: foob0003.PCX: cannot be opened: permission denied\n"},
      {"a read-only anim", false,
       [](const fs::path& d) {
         writeFile(d / "foobar.ANM", {1, 2, 3});
         fs::permissions(d / "foobar.ANM", fs::perms(0444));
       },
       "j foobar", "",
       "vornaxel: foobar.ANM: is read-only and is not replaced; make it writable (chmod u+w foobar.ANM) or remove "
       "it\n"},
      {"a picture name that leads to the anim", false,
       [](const fs::path& d) {
         ASSERT_EQ(runVornaxel(d, {"j", "foobar"}).status, 0);
         fs::remove(d / "foob0002.PCX");
         fs::create_symlink("foobar.ANM", d / "foob0002.PCX");
       },
       "foobar", SPLIT_3 + "." + FAILED,
       "vornaxel: foob0002.PCX: leads through links to a file this run reads and is not replaced\n"},
      {"a folder not writable, join", true, [](const fs::path& d) { fs::permissions(d, fs::perms(0555)); }, "j foobar",
       "", "vornaxel: foobar.ANM: cannot be written: no new file can be made in its folder: permission denied\n"},
      {"a folder not writable, split", true,
       [](const fs::path& d) {
         ASSERT_EQ(runVornaxel(d, {"j", "foobar"}).status, 0);
         for (const char* name : {"foob0001.PCX", "foob0002.PCX", "foob0003.PCX"}) fs::remove(d / name);
         fs::permissions(d, fs::perms(0555));
       },
       "foobar", SPLIT_3 + FAILED,
       "vornaxel: foob0001.PCX: cannot be written: no new file can be made in its folder: permission denied\n"},
  };
  std::string notRun;
  for (const Case& c : cases) {
    if (c.needsUser && root && !canDrop) {
      notRun += std::string(notRun.empty() ? "" : "; ") + c.what;
      continue;
    }
    TempDir dir;
    writeSeries(dir.path(), "foob", 3);
    if (c.needsUser && root) {
      // The ordinary user may read and write everything in the folder but what the case takes away.
      fs::permissions(dir.path(), fs::perms::all);
      for (const auto& entry : fs::directory_iterator(dir.path())) fs::permissions(entry.path(), fs::perms(0666));
    }
    c.make(dir.path());
    if (c.needsUser && root)
      for (const auto& entry : fs::directory_iterator(dir.path()))
        if (fs::is_regular_file(entry.path()) &&
            (fs::status(entry.path()).permissions() & fs::perms::owner_read) != fs::perms::none)
          fs::permissions(entry.path(), fs::perms(0666));
    const std::string run = (c.needsUser && root ? asNobody : "") + program() + " " + c.arguments;
    RunResult result = runShell(dir.path(), run);
    EXPECT_EQ(result.output, c.output) << c.what;
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.errors, c.error) << c.what;
    fs::permissions(dir.path(), fs::perms::all);
  }
  if (!notRun.empty()) GTEST_SKIP() << "running as root without " << SETPRIV << ": not run: " << notRun;
}

TEST(FailureReasons, ALinkSomeoneElsePlantedInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(01777));
  writeSeries(dir.path(), "foob", 3);
  ASSERT_EQ(runVornaxel(dir.path(), {"j", "foobar"}).status, 0);
  fs::remove(dir / "foob0002.PCX");
  fs::create_symlink(dir / "elsewhere", dir / "foob0002.PCX");
  ASSERT_EQ(lchown((dir / "foob0002.PCX").c_str(), 65534, 65534), 0);
  RunResult split = runVornaxel(dir.path(), {"foobar"});
  EXPECT_EQ(split.output, SPLIT_3 + "." + FAILED);
  EXPECT_EQ(split.status, 1);
  EXPECT_EQ(split.errors,
            "vornaxel: foob0002.PCX: is a symbolic link in a folder that anyone may write to, owned by someone "
            "else, and is not followed; remove it if it is not yours\n");
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(FailureReasons, AFolderLinkSomeoneElsePlantedInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  // The pictures are read through the link, which the kernel refuses where it guards such links.
  if (readFile("/proc/sys/fs/protected_symlinks") != std::vector<std::uint8_t>{'0', '\n'})
    GTEST_SKIP() << "fs.protected_symlinks is on";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(01777));
  // The link a folder on the way, the name a plain file behind it: the line says which to remove,
  // for removing the name would remove the file in the folder the link leads to.
  fs::create_directory(dir / "victim");
  writeSeries(dir / "victim", "foob", 3);
  const std::vector<std::uint8_t> victims = readFile(dir / "victim" / "foob0001.PCX");
  fs::create_directory_symlink(dir / "victim", dir / "sub");
  ASSERT_EQ(lchown((dir / "sub").c_str(), 65534, 65534), 0);
  RunResult join = runVornaxel(dir.path(), {"j", "sub/foobar"});
  EXPECT_EQ(join.output, "");
  EXPECT_EQ(join.status, 1);
  EXPECT_EQ(join.errors,
            "vornaxel: sub/foobar.ANM: is reached through a folder that is a symbolic link in a folder that "
            "anyone may write to, owned by someone else, and is not followed; remove that link, not this "
            "name, if it is not yours\n");
  EXPECT_FALSE(fs::exists(dir / "victim" / "foobar.ANM"));
  EXPECT_EQ(readFile(dir / "victim" / "foob0001.PCX"), victims);
}

TEST(FailureReasons, TooManyOpenFiles) {
  TempDir dir;
  // The sanitizer builds' runtimes need more files of their own than this: the check of a
  // class's type behind a pointer tests the memory through a pipe, and without a descriptor for
  // it reports every object as of no type.
  const RunResult usage = runShell(dir.path(), withFourFiles(program()));
  if (usage.status != 1 || usage.errors != "")
    GTEST_SKIP() << "the program does not start under ulimit -n 4 (a sanitizer build's runtime needs "
                    "descriptors of its own): "
                 << usage.errors.substr(0, 200);
  writeSeries(dir.path(), "foob", 3);
  // Standard input, output and error and one more: the anim of a split is open when its first
  // picture is written.
  RunResult join = runShell(dir.path(), withFourFiles(program() + " j foobar"));
  EXPECT_EQ(join.output, "");
  EXPECT_EQ(join.status, 1);
  EXPECT_EQ(join.errors, "vornaxel: foobar.ANM: cannot be written: too many open files (see ulimit -n)\n");
  ASSERT_EQ(runVornaxel(dir.path(), {"j", "foobar"}).status, 0);
  RunResult split = runShell(dir.path(), withFourFiles(program() + " foobar"));
  EXPECT_EQ(split.output, SPLIT_3 + FAILED);
  EXPECT_EQ(split.status, 1);
  EXPECT_EQ(split.errors, "vornaxel: foob0001.PCX: cannot be written: too many open files (see ulimit -n)\n");
}

TEST(FailureReasons, ADiskWithoutSpaceOrInodes) {
  {
    // Twelve pictures that change every pixel need about 12 pages of 64 KB; the disk has 300 KB left.
    SmallDisk disk("size=2m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    writeSeries(disk.path(), "foob", 12, true);
    struct statvfs info {};
    ASSERT_EQ(statvfs(disk.path().c_str(), &info), 0);
    const std::uintmax_t left = std::uintmax_t{info.f_bavail} * info.f_frsize;
    ASSERT_GT(left, 300u << 10);
    writeFile(disk.path() / "filler", std::vector<std::uint8_t>(left - (300u << 10), 1));
    RunResult join = runVornaxel(disk.path(), {"j", "foobar"});
    EXPECT_EQ(join.status, 1) << join.output;
    EXPECT_TRUE(join.output.rfind(JOIN, 0) == 0 &&
                (join.output.ends_with(FAILED) || join.output.ends_with("Program Bug: NewLp.\n")))
        << join.output;
    EXPECT_EQ(join.errors, "vornaxel: foobar.ANM: cannot be written: no space left on the disk\n");
  }
  {
    // Room for bytes but not for another file: three pictures and the anim, then no inode.
    SmallDisk disk("size=2m,nr_inodes=6");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    writeSeries(disk.path(), "foob", 3);
    ASSERT_EQ(runVornaxel(disk.path(), {"j", "foobar"}).status, 0);
    writeFile(disk.path() / "filler", {1});
    RunResult split = runVornaxel(disk.path(), {"foobar"});
    EXPECT_EQ(split.output, SPLIT_3 + FAILED);
    EXPECT_EQ(split.status, 1);
    EXPECT_EQ(split.errors,
              "vornaxel: foob0001.PCX: cannot be written: no free inode left on the disk (it holds as many files as it "
              "can)\n");
  }
}

TEST(FailureReasons, DamagedAnimsOnDisk) {
  TempDir dir;
  writeSeries(dir.path(), "foob", 3, true);
  ASSERT_EQ(runVornaxel(dir.path(), {"j", "foobar"}).status, 0);
  std::vector<std::uint8_t> anim = readFile(dir / "foobar.ANM");
  // Cut inside the last page.
  anim.resize(anim.size() - 100);
  writeFile(dir / "cut.ANM", anim);
  RunResult cut = runVornaxel(dir.path(), {"cut"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_TRUE(cut.output.ends_with("Program Bug: LP2.\n")) << cut.output;
  expectOneLine(cut, "cut.ANM", "cut");
  EXPECT_NE(cut.errors.find("is damaged at frame "), std::string::npos) << cut.errors;
  EXPECT_NE(cut.errors.find("(the anim is cut short)"), std::string::npos) << cut.errors;
  // A picture given as the anim.
  fs::copy_file(dir / "foob0001.PCX", dir / "pict.ANM");
  RunResult picture = runVornaxel(dir.path(), {"pict"});
  EXPECT_EQ(picture.output, "");
  EXPECT_EQ(picture.status, 1);
  EXPECT_EQ(picture.errors, "vornaxel: pict.ANM: is a PCX file, not an anim\n");
}

}  // namespace
}  // namespace vx::test
