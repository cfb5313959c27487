// The name on the command line: the folder part, the rules of the last part, characters of UTF-8.
#include "driver/names.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "platform/fake_platform.h"
#include "support/pictures.h"

namespace vx {
namespace {

TEST(Names, CharactersAreUtf8SequencesWhenTheTextIsValidUtf8AndBytesOtherwise) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string firstFour;
  };
  const std::vector<Case> cases = {
      {"", 0, ""},
      {"walk", 4, "walk"},
      {"walking", 7, "walk"},
      {"\xC3\xA4pfel", 5, "\xC3\xA4pfe"},  // Äpfel: a 2-byte letter
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE", 4,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"},  // 3 bytes each
      {"ab\xF0\x9F\x90\x88xyz", 6, "ab\xF0\x9F\x90\x88x"},   // a 4-byte character
      {"e\xCC\x81tude", 6, "e\xCC\x81tu"},                   // a combining accent is a character
      // Not UTF-8: counted and cut by byte, as the bytes come.
      {"ab\xC3", 3, "ab\xC3"},  // a sequence cut short
      {"\xC3\xA4\xFF\xC3\xA4", 5, "\xC3\xA4\xFF\xC3"},
      {"\xC0\xAFxyz", 5, "\xC0\xAFxy"},             // an overlong '/'
      {"\xED\xA0\x80zz", 5, "\xED\xA0\x80z"},       // a surrogate
      {"\xF4\x90\x80\x80", 4, "\xF4\x90\x80\x80"},  // past U+10FFFF
      {"\x80\x80", 2, "\x80\x80"},                  // continuation bytes alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(characterCount(c.text), c.count) << c.text;
    EXPECT_EQ(leadingCharacters(c.text, 4), c.firstFour) << c.text;
  }
}

TEST(Names, TheRulesOfTheNameApplyToThePartAfterTheLastSlash) {
  struct Case {
    std::string name;
    bool accepted;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"foobar", true, "foob"},
      {"ab", true, "ab"},
      {"", true, ""},
      {"12345678", true, "1234"},
      {"123456789", false, ""},
      {"sub/walk", true, "sub/walk"},
      {"sub/walking", true, "sub/walk"},
      {"../anims/walk", true, "../anims/walk"},
      {"/var/anims/12345678", true, "/var/anims/1234"},
      {"a/very/long/folder/name/x", true, "a/very/long/folder/name/x"},
      {"sub/123456789", false, ""},
      {"12345678901/ab", true, "12345678901/ab"},  // the folder part has no limit
      {"sub/", false, ""},
      {"/", false, ""},
      {"a//", false, ""},
      // Eight characters of two bytes each are a name; nine are not.
      {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", true, "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
      {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4z", false, ""},
      {"d\xC3\xA9j\xC3\xA0/\xC3\xA9t\xC3\xA9s", true, "d\xC3\xA9j\xC3\xA0/\xC3\xA9t\xC3\xA9s"},
      // Not UTF-8: bytes, as they come.
      {"\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8", true, "\xFF\xFE\xFD\xFC"},
      {"\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acceptedName(c.name), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(picturePrefixOf(c.name), c.prefix) << c.name;
    }
  }
}

// The fake platform's files have no folders: a name with '/' is a key like any other, so these
// runs show the names the program asks for.
TEST(Names, AJoinAndASplitWithAFolderWorkInThatFolderAndQuoteTheNameAsTyped) {
  FakePlatform platform;
  const Palette palette = test::seriesPalette();
  for (int n = 1; n <= 3; ++n)
    test::putPicture(platform, "../anims/walk000" + std::to_string(n), test::seriesPixels(n), palette);
  std::map<std::string, std::vector<std::uint8_t>> pictures;
  for (const auto& [name, file] : platform.files) pictures[name] = file.data;

  EXPECT_EQ(runProgram(platform, {"j", "../anims/walking"}), 0);
  EXPECT_EQ(
      platform.console,
      "Creating \"../anims/walking.ANM\" from PCX files.\n...\nAnim has 3 frames.\nFile(s) successfully converted.\n");
  EXPECT_TRUE(platform.exists("../anims/walking.ANM"));
  for (const auto& [name, bytes] : pictures) ASSERT_EQ(platform.fileDelete(name), Status::Ok);
  EXPECT_EQ(platform.files.size(), 1u);

  platform.console.clear();
  EXPECT_EQ(runProgram(platform, {"../anims/walking"}), 0);
  EXPECT_EQ(platform.console,
            "Creating 3 PCX files from \"../anims/walking.ANM\".\n...\nFile(s) successfully converted.\n");
  for (const auto& [name, bytes] : pictures) EXPECT_EQ(platform.contents(name), bytes) << name;
  EXPECT_EQ(platform.files.size(), 4u);
  EXPECT_EQ(platform.errors, "");
}

TEST(Names, AUtf8NameIsCutByCharacterForThePictures) {
  FakePlatform platform;
  // "Ölfässer": 8 characters in 11 bytes; its prefix is "Ölfä".
  const std::string name = "\xC3\x96lf\xC3\xA4sser";
  test::putPicture(platform,
                   "\xC3\x96lf\xC3\xA4"
                   "0001",
                   test::seriesPixels(1), test::seriesPalette());
  EXPECT_EQ(runProgram(platform, {"j", name}), 0) << platform.console;
  EXPECT_TRUE(platform.exists(name + ".ANM"));
  ASSERT_EQ(platform.fileDelete("\xC3\x96lf\xC3\xA4"
                                "0001.PCX"),
            Status::Ok);
  EXPECT_EQ(runProgram(platform, {name}), 0);
  EXPECT_TRUE(
      platform.exists("\xC3\x96lf\xC3\xA4"
                      "0001.PCX"));
}

}  // namespace
}  // namespace vx
