/*
 * Checks which older archives go once tonight's archive exists. The ArchivesToRemove tests hand
 * over bare names and compare the returned list, so no folder is needed. The
 * RemoveOldLocalArchives tests write real files into a temporary folder, collect what the two
 * callbacks receive and then read the folder back. In both groups the date in the name decides,
 * the archive just made counts among those kept, and a later date under the same backup name stops
 * removal.
 */
#include "upload/retention.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_system.h"
#include "support/test_support.h"

namespace kvd {
namespace {

using Names = std::vector<std::string>;

// A single call of ArchivesToRemove with its expected answer. The names may come in any order, may
// repeat and need not contain the current archive.
struct Case {
  const char* what;
  Names names;
  std::string current;
  // How many archives stay, the current one included: with five dated 13 to 17 and keep 3, days
  // 15, 16 and 17 stay. 0 turns removal off; it does not mean that nothing is kept.
  int keep;
  Names removed;  // oldest first
};

// The current archive takes one of the kept places even if the listing lacks it: with 15 and 16
// listed, 17 just made and keep 2, day 15 must go. Without that rule both listed names would stay
// and three archives would remain.
TEST(ArchivesToRemove, KeepsTheNewestByTheDateInTheNameAndTouchesNothingElse) {
  // In the row of strays, keep is 1 and eleven names other than the two real archives are listed,
  // yet only day 16 is removed. A name must match date, backup name and suffix exactly: 2026.13.10
  // has no valid month and 2026.1.10 lacks a digit, so neither counts as an archive.
  const Case cases[] = {
      {"five archives, keep 3: the two oldest go",
       {"2026.12.13-db.tar.gz", "2026.12.17-db.tar.gz", "2026.12.14-db.tar.gz",
        "2026.12.16-db.tar.gz", "2026.12.15-db.tar.gz"},
       "2026.12.17-db.tar.gz", 3, {"2026.12.13-db.tar.gz", "2026.12.14-db.tar.gz"}},
      {"keep 0 (absent) keeps everything",
       {"2026.12.13-db.tar.gz", "2026.12.17-db.tar.gz"}, "2026.12.17-db.tar.gz", 0, {}},
      {"fewer archives than N", {"2026.12.16-db.tar.gz", "2026.12.17-db.tar.gz"},
       "2026.12.17-db.tar.gz", 5, {}},
      {"N = 1 keeps only the archive just made",
       {"2026.12.15-db.tar.gz", "2026.12.16-db.tar.gz", "2026.12.17-db.tar.gz"},
       "2026.12.17-db.tar.gz", 1, {"2026.12.15-db.tar.gz", "2026.12.16-db.tar.gz"}},
      {"years and months order by date, not by listing order",
       {"2027.01.02-db.tar.gz", "2026.12.31-db.tar.gz", "2026.02.28-db.tar.gz"},
       "2027.01.02-db.tar.gz", 2, {"2026.02.28-db.tar.gz"}},
      {"a .part, another backup sharing a prefix, other suffixes, a digest file and strays stay",
       {"2026.12.10-db.tar.gz.part", "2026.12.10-db2.tar.gz", "2026.12.10-xdb.tar.gz",
        "2026.12.10-db.tar.gz.age", "2026.12.10-db.txt", "2026.12.10-db.tar.gz~",
        "x2026.12.10-db.tar.gz", "2026.13.10-db.tar.gz", "2026.1.10-db.tar.gz", "notes.txt",
        "2026.12.09-db.tar.gz.md5",
        "2026.12.16-db.tar.gz", "2026.12.17-db.tar.gz"},
       "2026.12.17-db.tar.gz", 1, {"2026.12.16-db.tar.gz"}},
      // A clock that once ran a year ahead: that name would stay the newest
      // and each night would remove yesterday's real archive.
      {"an archive dated after tonight's holds every removal back",
       {"2027.12.16-db.tar.gz", "2026.12.15-db.tar.gz", "2026.12.16-db.tar.gz", "2026.12.17-db.tar.gz"},
       "2026.12.17-db.tar.gz", 3, {}},
      {"another backup's later name does not",
       {"2027.12.16-db2.tar.gz", "2026.12.16-db.tar.gz", "2026.12.17-db.tar.gz"},
       "2026.12.17-db.tar.gz", 1, {"2026.12.16-db.tar.gz"}},
      {"the archive just made counts when the listing does not show it",
       {"2026.12.15-db.tar.gz", "2026.12.16-db.tar.gz"}, "2026.12.17-db.tar.gz", 2,
       {"2026.12.15-db.tar.gz"}},
      {"a name listed twice is removed once",
       {"2026.12.15-db.tar.gz", "2026.12.15-db.tar.gz", "2026.12.17-db.tar.gz"},
       "2026.12.17-db.tar.gz", 1, {"2026.12.15-db.tar.gz"}},
  };
  for (const Case& c : cases) {
    // The lists are compared element by element, so the right names in the wrong order fail too.
    // The row's text is printed because the values alone do not tell which rule broke.
    EXPECT_EQ(ArchivesToRemove(c.names, "db", ".tar.gz", c.current, c.keep), c.removed) << c.what;
  }
}

TEST(ArchivesToRemove, TakesTheSuffixOfEncryptedArchivesAndNamesWithBlanksAsTheyAre) {
  // The middle name lacks ".age". Under the suffix ".tar.gz.age" it is neither counted nor
  // removed, although it is older than the current archive.
  const Names names{"2026.12.15-my db.tar.gz.age", "2026.12.16-my db.tar.gz",
                    "2026.12.17-my db.tar.gz.age"};
  EXPECT_EQ(ArchivesToRemove(names, "my db", ".tar.gz.age", "2026.12.17-my db.tar.gz.age", 1),
            Names{"2026.12.15-my db.tar.gz.age"});
}

TEST(RemoveOldLocalArchives, GoesByTheNameNotTheFileTimeAndTakesTheListFileAlong) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  // Day 14 has both a list and a digest, day 15 a list only, so a companion file that does not
  // exist must not count as a failure. The .part file and the db2 archive carry tonight's date and
  // must survive.
  const Names files{"2026.12.14-db.tar.gz", "2026.12.14-db.txt", "2026.12.14-db.tar.gz.md5",
                    "2026.12.15-db.tar.gz", "2026.12.15-db.txt", "2026.12.16-db.tar.gz",
                    "2026.12.16-db.tar.gz.md5", "2026.12.16-db.tar.gz.part", "2026.12.16-db2.tar.gz"};
  for (const std::string& f : files) test::WriteFile(dir / f, "x");
  // The oldest name was touched last (a copy, a restore): its time proves nothing.
  fs::last_write_time(dir / "2026.12.14-db.tar.gz",
                      fs::last_write_time(dir / "2026.12.16-db.tar.gz") + std::chrono::hours(48));
  // Its date is older than that of every file here, so if folders were counted this name would
  // come first in the removed list.
  fs::create_directory(dir / "2026.12.13-db.tar.gz");  // a folder of that name is no archive

  Names removed, failed;
  // The folder is passed with its trailing delimiter. The first callback receives the name of each
  // removed archive, the second a text for each problem.
  RemoveOldLocalArchives(dir.str() + platform::kPathDelim, "db", ".tar.gz",
                         "2026.12.16-db.tar.gz", 1,
                         {[&](const std::string& n) { removed.push_back(n); },
                          [&](const std::string& p) { failed.push_back(p); }});
  // Archives alone are announced, oldest first; the lists and digests deleted with them are not
  // reported.
  EXPECT_EQ(removed, (Names{"2026.12.14-db.tar.gz", "2026.12.15-db.tar.gz"}));
  EXPECT_TRUE(failed.empty());
  Names left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  // Each archive's list and digest went with it; tonight's digest stays.
  EXPECT_EQ(left, (Names{"2026.12.13-db.tar.gz", "2026.12.16-db.tar.gz", "2026.12.16-db.tar.gz.md5",
                         "2026.12.16-db.tar.gz.part", "2026.12.16-db2.tar.gz"}));
}

// With keep 1 and no later dates, days 14 and 15 would go. The two names from 2027 and 2028 must
// hold both back.
TEST(RemoveOldLocalArchives, ANameDatedAfterTonightRemovesNothingAndSaysCheckTheClock) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const Names files{"2026.12.14-db.tar.gz", "2026.12.15-db.tar.gz", "2026.12.16-db.tar.gz",
                    "2027.12.15-db.tar.gz", "2028.01.01-db.tar.gz"};
  for (const std::string& f : files) test::WriteFile(dir / f, "x");
  Names removed, failed;
  RemoveOldLocalArchives(dir.str() + platform::kPathDelim, "db", ".tar.gz", "2026.12.16-db.tar.gz", 1,
                         {[&](const std::string& n) { removed.push_back(n); },
                          [&](const std::string& p) { failed.push_back(p); }});
  EXPECT_TRUE(removed.empty());
  // Both late names arrive in one message, in date order, rather than in one call each.
  EXPECT_EQ(failed, (Names{"archives dated after today: 2027.12.15-db.tar.gz, 2028.01.01-db.tar.gz; "
                           "check the clock"}));
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++left;
  EXPECT_EQ(left, files.size());
}

// The folder named here is never created. The problem must come through the second callback, since
// an exception would end the test.
TEST(RemoveOldLocalArchives, AFolderThatCannotBeReadIsReportedNotRaised) {
  test::TempDir dir;
  Names failed;
  RemoveOldLocalArchives((dir / "missing").string() + platform::kPathDelim, "db", ".tar.gz",
                         "2026.12.16-db.tar.gz", 1,
                         {[](const std::string&) {}, [&](const std::string& p) { failed.push_back(p); }});
  // ASSERT leaves the test here if nothing was reported, so failed[0] is never read from an empty
  // vector.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("archive folder cannot be read"), std::string::npos);
}

}  // namespace
}  // namespace kvd
