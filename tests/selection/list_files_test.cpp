/*
 * Checks the listing of a single folder by name pattern and attribute bits. One fixture fills a
 * folder with different kinds of entry and lists it through ListFiles; table tests then try the
 * name and attribute rules without touching the disk. The last test reads a folder entry by entry
 * and deletes a file between finding it and asking for its status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "support/test_support.h"
#include "selection/list_files.h"

namespace kvd {
namespace {

using test::Sorted;

namespace fs = std::filesystem;
using test::TempDir;

// One entry of every kind the listing tells apart.
class ListFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::kWindowsBuild) {
      GTEST_SKIP() << "links and fifos are POSIX entries; Windows attributes in list_files_win32_test.cpp";
    }
    test::WriteFile(tmp / "plain.txt", "x");
    test::WriteFile(tmp / ".hidden", "x");
    test::WriteFile(tmp / "ro", "x");
    fs::permissions(tmp / "ro", fs::perms::owner_read);
    fs::create_directory(tmp / "sub");
    fs::create_symlink("plain.txt", tmp / "lnk");
    // The target does not exist. The link must be listed all the same, so the listing may not
    // depend on following it.
    fs::create_symlink("nowhere", tmp / "dead");
    fs::create_directory_symlink("sub", tmp / "dirlink");
    ASSERT_EQ(test::RunProcess({"mkfifo", (tmp / "fifo").string()}).exitCode, 0);
  }
  // Folder and pattern go to ListFiles as one path. The names are sorted because the system
  // returns them in no fixed order.
  std::vector<std::string> List(const std::string& pattern, int attributes) {
    std::vector<std::string> names;
    ListFiles(tmp.str() + "/" + pattern, attributes, names);
    return Sorted(names);
  }
  TempDir tmp;
};

TEST_F(ListFilesTest, AttributeRequestsFilterByKind) {
  // Links are files to the listing, whatever they point at; fifos, sockets
  // and devices are system entries.
  const std::vector<std::string> files = {".hidden", "dead", "dirlink", "lnk", "plain.txt", "ro"};
  EXPECT_EQ(List("*.*", kListSelection), files);
  // 33 contains neither 2 nor 16, so ".hidden" and "sub" drop out while the read-only "ro" stays.
  // With 16 + 2 both return, along with "." and "..", but the fifo still does not.
  EXPECT_EQ(List("*.*", 33), (std::vector<std::string>{"dead", "dirlink", "lnk", "plain.txt", "ro"}));
  EXPECT_EQ(List("*", 16 + 2), (std::vector<std::string>{".", "..", ".hidden", "dead", "dirlink",
                                                         "lnk", "plain.txt", "ro", "sub"}));
  EXPECT_EQ(List("*.*", kListEverything),
            (std::vector<std::string>{".", "..", ".hidden", "dead", "dirlink", "fifo", "lnk",
                                      "plain.txt", "ro", "sub"}));
}

// "?" stands for exactly one character, so "?n?" finds "lnk" only. Results are added to the
// vector, and a missing folder or a file used as a folder leaves its earlier content alone.
TEST_F(ListFilesTest, MaskPicksNamesAndNothingIsReportedForAFolderThatCannotBeListed) {
  EXPECT_EQ(List("*.txt", kListSelection), std::vector<std::string>{"plain.txt"});
  EXPECT_EQ(List("?n?", kListSelection), std::vector<std::string>{"lnk"});
  EXPECT_EQ(List("none*", kListSelection), std::vector<std::string>{});
  std::vector<std::string> names = {"kept"};
  ListFiles(tmp.str() + "/missing/*.*", kListEverything, names);
  ListFiles(tmp.str() + "/plain.txt/*.*", kListEverything, names);
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

// "*.*" also accepts names without a dot. Matching "abcbd" with "a*bd" needs a second try: with
// "*" empty, "b" fits but "c" is not "d", so "*" grows to "bc" and the rest fits. In the last rows
// a "*" in the name is an ordinary character.
TEST(ListFilesMask, WildcardsMatchLikeTheSystemListing) {
  const struct {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"noext", "*.*", true},   {"a.b.c", "*.c", true}, {"a.b.c", "*.b", false},
      {"abc", "a?c", true},     {"ac", "a?c", false},   {"abc", "a*", true},
      {"abc", "*b*", true},     {"abc", "*d*", false},  {"aXbXc", "a*b*c", true},
      {"abcbd", "a*bd", true},  {"", "*", true},        {"x", "", false},
      {"ABC", "abc", false},  // names on POSIX differ by case
      {"**x", "**", true},    {"a*", "a*", true},     {"*", "?", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesMask(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
  }
}

// Hidden, system, folder and volume label bits exclude an entry unless the request has them too,
// and one missing bit is enough: a hidden folder fails a request for folders alone. Read-only and
// archive never exclude.
TEST(ListFilesMask, OnlyMissingSpecialAttributesExclude) {
  using namespace platform;
  const struct {
    int entry;
    int request;
    bool passes;
  } cases[] = {
      {0, 0, true},
      {kAttrReadOnly | kAttrArchive, 0, true},
      {kAttrHidden, kListSelection, true},
      {kAttrSystem, kListSelection, false},
      {kAttrSystem | kAttrHidden, kListSelection, false},
      {kAttrDirectory, kListSelection, false},
      {kAttrVolumeLabel, kListSelection, false},
      {kAttrDirectory | kAttrHidden, kAttrDirectory, false},
      {kAttrDirectory | kAttrHidden, kListEverything, true},
      {0x80 | 0x100, 0, true},  // bits beyond the table never exclude
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PassesAttributeFilter(c.entry, c.request), c.passes) << c.entry << " / " << c.request;
  }
}

TEST(DirectoryReader, AnEntryThatVanishedAfterListingHasNoStatus) {
  TempDir tmp;
  test::WriteFile(tmp / "gone", "x");
  platform::DirectoryReader reader;
  ASSERT_EQ(platform::Number(reader.Open(tmp.str())), 0);
  platform::DirectoryEntry entry;
  // Stops with the wanted entry as the current one, since Status takes no name and answers for the
  // entry read last. The order is the system's, so others may come first.
  while (reader.Next(entry) && entry.name != "gone") {
  }
  ASSERT_EQ(entry.name, "gone");
  // Removed while the reader still stands on it; the status must then be an error and not stale
  // values.
  fs::remove(tmp / "gone");
  std::int64_t when = 0;
  int attributes = 0;
  EXPECT_EQ(reader.Status(when, attributes), platform::ErrorCode::kFileNotFound);
  EXPECT_NE(platform::Number(platform::DirectoryReader().Open((tmp / "missing").string())), 0);
}

}  // namespace
}  // namespace kvd
