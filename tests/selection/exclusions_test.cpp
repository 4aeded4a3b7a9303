/*
 * Checks how exclude patterns are read, matched and questioned. A text of patterns split at ";"
 * goes through `ExclusionList::Parse`, which either yields a list or throws an `ExclusionError`.
 * The list then answers for one path at a time, with separate questions for files and folders,
 * while `Doubts` compares the patterns with the backup folder's own path. The message texts are
 * compared in full, so a change of wording breaks these tests as surely as a change of matching
 * does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "selection/exclusions.h"

namespace kvd {
namespace {

TEST(ExclusionList, PatternsMatchByTheirRules) {
  const struct {
    const char* pattern;
    // Relative to the backup folder, with no "/" at either end; a folder is told by the flag
    // below, not by its path.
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
      {"a/**b", "a/b", false, true},
      {"a**/b", "a/b", false, true},  // "**" inside a name is no "**/"
      {"a**/b", "ax/y/b", false, true},
      {"a**/b", "a/x/zb", false, false},
      {"***/x", "p/q/x", false, true},
      {"**/**/x", "x", false, true},
      {"**/**/x", "p/q/x", false, true},
      {"**/**/x", "p/qx", false, false},
      {"**/*/", "a/b", true, true},
      {"a/**/", "a", true, false},
      {"*a*b", "xaybzab", false, true},
      {"*a*b", "xaybzaa", false, false},
  };
  for (const auto& c : cases) {
    // Each row is parsed as a list of its own, so a pattern holding ";" would be split and can't
    // be tested here.
    const ExclusionList list = ExclusionList::Parse(c.pattern);
    const bool excluded = c.folder ? list.ExcludesFolder(c.path) : list.ExcludesFile(c.path);
    EXPECT_EQ(excluded, c.excluded) << c.pattern << " on " << (c.folder ? "folder " : "file ") << c.path;
  }
}

// Patterns that made a backtracking matcher take minutes or more (about
// length^7 / 5040 tries for the first, depth^5 for the second): decided
// at once now.
TEST(ExclusionList, PatternsThatWouldBacktrackAreDecidedInOnePass) {
  const std::string letters(100, 'a');
  // With 100 letters the first formula gives 100^7 / 5040, about 2 * 10^10 tries. The missing "b"
  // is what forces a backtracking matcher through them all.
  const ExclusionList stars = ExclusionList::Parse("*a*a*a*a*a*a*a*b");
  EXPECT_FALSE(stars.ExcludesFile(letters));
  EXPECT_TRUE(stars.ExcludesFile(letters + "b"));

  std::string deep;
  // Gives "folder0/folder1/.../folder199", without a leading "/", as the matched paths have none.
  for (int i = 0; i < 200; ++i) deep += (deep.empty() ? "" : "/") + std::string("folder") + std::to_string(i);
  const ExclusionList folders = ExclusionList::Parse("**/**/**/**/**/x");
  EXPECT_FALSE(folders.ExcludesFolder(deep));
  EXPECT_TRUE(folders.ExcludesFolder(deep + "/x"));
  EXPECT_FALSE(folders.ExcludesFolder(deep + "/xx"));

  // More steps than one machine word holds.
  std::string many;
  // 40 times "*a" is 80 characters of pattern, which needs at least 40 letters "a" in one name;
  // hence 39 fail below.
  for (int i = 0; i < 40; ++i) many += "*a";
  EXPECT_FALSE(GlobMatches(many + "*b", letters, false));
  EXPECT_TRUE(GlobMatches(many + "*b", letters + "b", false));
  EXPECT_FALSE(GlobMatches(many, std::string(39, 'a'), false));
  EXPECT_TRUE(GlobMatches("**/" + many + "/**", "x/" + std::string(40, 'a') + "/y", false));
}

TEST(ExclusionList, ReadsTheListAndRefusesWhatCannotBeUsed) {
  // Blanks and tabs around a pattern go and empty entries are dropped, while the order and a
  // trailing "/" are kept.
  const ExclusionList list = ExclusionList::Parse(" *.tmp ;; cache/ ;\t**/node_modules/;");
  EXPECT_EQ(list.Texts(), (std::vector<std::string>{"*.tmp", "cache/", "**/node_modules/"}));
  EXPECT_TRUE(ExclusionList::Parse("  ; ").Empty());

  // One bad pattern refuses the whole list: in the first row "*.tmp" is fine, yet `Parse` throws
  // and names only "a[bc".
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
      // Reached only when `Parse` accepts the text; without it a pattern no longer refused would
      // pass unnoticed.
      ADD_FAILURE() << r.text;
    } catch (const ExclusionError& e) {
      EXPECT_STREQ(e.what(), r.reason);
    }
  }
}

TEST(ExclusionList, DoubtsNamePatternsThatCannotLeaveOutWhatTheySeemTo) {
  // Seven of the twelve raise a doubt. The last five raise none: "..x" is an ordinary name despite
  // its dots, and "srv/x" shares only its first name with "/srv/data".
  const ExclusionList list = ExclusionList::Parse(
      "../x; a/./b; /srv/data/cache; srv/data; data/cache/*.o; /data; data/; data; *.tmp; /cache; srv/x; ..x");
  const std::vector<ExclusionDoubt> doubts = list.Doubts("/srv/data");
  const std::string never =
      "can never match: it is matched against paths below the backup folder, which hold no \".\" or \"..\"";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"../x", never},
      {"a/./b", never},
      {"/srv/data/cache",
       "is matched below the backup folder, so it leaves out \"/srv/data/srv/data/cache\" and not "
       "\"/srv/data/cache\"; write \"/cache\" for that"},
      {"srv/data",
       "is matched below the backup folder, so it leaves out \"/srv/data/srv/data\" and not \"/srv/data\" itself, "
       "which is never left out"},
      {"data/cache/*.o",
       "is matched below the backup folder, so it leaves out \"/srv/data/data/cache/*.o\" and not "
       "\"/srv/data/cache/*.o\"; write \"/cache/*.o\" for that"},
      {"/data",
       "is matched below the backup folder, so it leaves out \"/srv/data/data\" and not \"/srv/data\" itself, "
       "which is never left out"},
      {"data/", "names the backup folder, which is never left out: it leaves out only folders named \"data\" below it"},
  };
  // Stops the test on a different count, since the loop indexes both vectors by the same `i`.
  // Doubts are expected in the order of the list.
  ASSERT_EQ(doubts.size(), expected.size());
  for (std::size_t i = 0; i < doubts.size(); ++i) {
    EXPECT_EQ(doubts[i].pattern, expected[i].first);
    EXPECT_EQ(doubts[i].why, expected[i].second);
  }
  // Below the system's root an absolute path is what it says.
  EXPECT_EQ(ExclusionList::Parse("/srv/data/cache; /tmp/").Doubts("/").size(), 0u);
}

TEST(ExclusionList, LetterCaseCountsWhereTheSystemsNamesDo) {
  const ExclusionList list = ExclusionList::Parse("*.TMP;Build/");
  // The platform's constant is the expected value, so one test serves both kinds of system:
  // "*.TMP" leaves out "a.tmp" only where names ignore case.
  EXPECT_EQ(list.ExcludesFile("a.tmp"), platform::kNamesIgnoreCase);
  EXPECT_EQ(list.ExcludesFolder("build"), platform::kNamesIgnoreCase);
  // The same case must match on every system, which shows that a false result above comes from the
  // case alone.
  EXPECT_TRUE(list.ExcludesFile("a.TMP"));
}

}  // namespace
}  // namespace kvd
