/*
 * Checks how a list of exclude patterns is parsed and then asked about files and folders. Text
 * goes through ExclusionList::Parse, which either returns a list or throws ExclusionError with a
 * readable reason, and the list then answers separately for a file path and a folder path. Paths
 * are given relative to the backup folder, with "/" between names and none at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "selection/exclusions.h"

namespace kvd {
namespace {

TEST(ExclusionList, PatternsMatchByTheirRules) {
  // The folder flag selects which question is asked, because a pattern ending in "/" matches
  // folders alone: "cache/" excludes the folder "cache" but not a file of that name.
  const struct {
    const char* pattern;
    const char* path;
    bool folder;
    bool excluded;
  } cases[] = {
      // No "/": any one name at any depth.
      {"*.tmp", "a.tmp", false, true},
      {"*.tmp", "deep/er/a.tmp", false, true},
      {"*.tmp", "a.tmp.txt", false, false},
      {"*.tmp", "x.tmp", true, true},  // a folder too, without a trailing "/"
      {"cache/", "cache", true, true},
      {"cache/", "home/cache", true, true},
      {"cache/", "cache", false, false},  // a file named so stays
      {"?.log", "a.log", false, true},
      {"?.log", "ab.log", false, false},
      {"[ab]*.txt", "b1.txt", false, true},
      {"[!ab]*.txt", "b1.txt", false, false},
      {"[^ab]*.txt", "c1.txt", false, true},
      {"file[0-9]", "file7", false, true},
      {"file[0-9]", "filex", false, false},
      {"[]]x", "]x", false, true},
      {"name with blank.txt", "in/name with blank.txt", false, true},
      // With "/": from the backup folder down; "*" stays within a name.
      {"build/*.o", "build/a.o", false, true},
      {"build/*.o", "build/sub/a.o", false, false},
      {"build/*.o", "src/build/a.o", false, false},
      {"/build", "build", true, true},
      {"/build", "x/build", true, false},
      // "**" across folders; "**/" also none.
      {"**/node_modules/", "node_modules", true, true},
      {"**/node_modules/", "web/app/node_modules", true, true},
      {"**/node_modules/", "web/node_modules.txt", false, false},
      {"docs/**/*.pdf", "docs/a.pdf", false, true},
      {"docs/**/*.pdf", "docs/x/y/a.pdf", false, true},
      {"docs/**", "docs/x/y", false, true},
      {"a/**b", "a/x/yb", false, true},
  };
  for (const auto& c : cases) {
    // Every row gets a list of its own, so the outcome depends on that single pattern.
    const ExclusionList list = ExclusionList::Parse(c.pattern);
    const bool excluded = c.folder ? list.ExcludesFolder(c.path) : list.ExcludesFile(c.path);
    EXPECT_EQ(excluded, c.excluded) << c.pattern << " on " << (c.folder ? "folder " : "file ") << c.path;
  }
}

TEST(ExclusionList, ReadsTheListAndRefusesWhatCannotBeUsed) {
  // Pieces are split at ";" and lose the blanks and tabs around them, and empty pieces vanish;
  // here five pieces leave three patterns, in their given order and with their trailing "/".
  const ExclusionList list = ExclusionList::Parse(" *.tmp ;; cache/ ;\t**/node_modules/;");
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"*.tmp", "cache/", "**/node_modules/"}));
  EXPECT_TRUE(ExclusionList::Parse("  ; ").Empty());

  // One bad pattern refuses the whole text, even after a good one, as in "*.tmp;a[bc". The reason
  // quotes the pattern at fault, not the full list.
  const struct {
    const char* text;
    const char* reason;
  } refused[] = {
      {"*.tmp;a[bc", "the exclude pattern \"a[bc\" has a \"[\" without its \"]\""},
      {"[", "the exclude pattern \"[\" has a \"[\" without its \"]\""},
      {"/", "the exclude pattern \"/\" names the backup folder itself, which is never left out"},
      {"a[b/c]d", "the exclude pattern \"a[b/c]d\" has a \"/\" inside \"[...]\", which matches within one name"},
      {"cache\\tmp", "the exclude pattern \"cache\\tmp\" holds a \"\\\"; write \"/\" between folders"},
  };
  for (const auto& r : refused) {
    try {
      ExclusionList::Parse(r.text);
      // Reached only when Parse accepted the text, which fails the row.
      ADD_FAILURE() << r.text;
    } catch (const ExclusionError& e) {
      // Compares the characters; a plain equality check on two C strings would compare their
      // addresses.
      EXPECT_STREQ(e.what(), r.reason);
    }
  }
}

TEST(ExclusionList, LetterCaseCountsWhereTheSystemsNamesDo) {
  const ExclusionList list = ExclusionList::Parse("*.TMP;Build/");
  // The platform's own constant is the expected answer, so the same test holds whether or not file
  // names ignore case there.
  EXPECT_EQ(list.ExcludesFile("a.tmp"), platform::kNamesIgnoreCase);
  EXPECT_EQ(list.ExcludesFolder("build"), platform::kNamesIgnoreCase);
  // The exact spelling matches on every system.
  EXPECT_TRUE(list.ExcludesFile("a.TMP"));
}

}  // namespace
}  // namespace kvd
