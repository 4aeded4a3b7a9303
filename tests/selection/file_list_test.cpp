/*
 * Checks the list that BuildFileList writes from an expanded folder map and a cutoff day. Apart
 * from the table test of AgeTest, the tests make a temporary tree, build a list from it, and
 * compare the returned count with the text on disk. A file's local date decides whether it is new
 * enough, so the tests with fixed dates share a fixture that pins the time zone of the process.
 * The last test expands one map and lists it with several worker settings, expecting the same
 * bytes, totals and warnings from each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "selection/file_list.h"
#include "selection/folder_structure_map.h"
#include "support/test_support.h"
#include "utils/date_time.h"
#include "utils/errors.h"

namespace kvd {
namespace {

using test::Sorted;

namespace fs = std::filesystem;
using test::TempDir;

// A final line break adds no empty entry: "a\nb\n" gives two lines and empty text gives none.
// Whether the last line is terminated is therefore lost here and has to be checked on the raw
// text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Walks root anew on each call, so a file or folder added between two calls is seen by the second.
// The root must be set before the map is expanded. cutoffDay is an absolute day number, not a
// count of days back.
int Build(const std::string& root, const std::string& list, std::int64_t cutoffDay) {
  FolderStructureMap view;
  view.SetRoot(root);
  view.FullExpand();
  return BuildFileList(view, list, cutoffDay).count;
}

// Counts on the same scale as the cutoff and from the local date, so a file just written passes a
// cutoff of Today() and fails one of Today() + 1.
std::int64_t Today() {
  const platform::LocalTime now = platform::SystemClock().Now();
  return DayNumber({now.year, now.month, now.day});
}

// Central European time with its daylight-saving rule, so the tests know
// every offset; set through TZ for this process only.
class CentralEuropeanTime : public ::testing::Test {
 protected:
  // The old value is read before the skip because googletest calls TearDown even after SetUp
  // skipped; otherwise a set TZ would be removed there.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadTz_ = old != nullptr;
    // Copied at once, since the text getenv points to may change when the variable is set below.
    if (hadTz_) oldTz_ = old;
    if (test::kWindowsBuild) GTEST_SKIP() << "the zone is set through TZ, which Windows does not read";
    // POSIX writes offsets with the sign reversed: -1 means one hour ahead of UTC. Summer time,
    // two hours ahead, runs from the last Sunday of March to the last Sunday of October.
    test::SetEnv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // Makes the C library take up the new TZ value; changing the variable alone need not affect
    // later local-time conversions.
    tzset();
  }
  // A TZ that was not set is removed rather than set to empty text, because the two can select
  // different zones.
  void TearDown() override {
    if (hadTz_) {
      test::SetEnv("TZ", oldTz_);
    } else {
      test::UnsetEnv("TZ");
    }
    tzset();
  }
  // Seconds since 1970 of a local wall-clock time with the given offset.
  static std::int64_t Local(CalendarDate d, int h, int m, int s, int offsetHours) {
    // 25569 is the day number of 1 January 1970, so the difference counts days since then. The
    // offset is taken off to reach UTC: 00:00:01 on 15 July 2024 with offset 2 is 22:00:01 UTC on
    // 14 July.
    return (DayNumber(d) - 25569) * 86400 + h * 3600 + m * 60 + s - offsetHours * 3600;
  }
  static void SetLastWrite(const fs::path& p, std::int64_t unixSeconds) {
    const std::chrono::sys_seconds when{std::chrono::seconds(unixSeconds)};
    // The file clock may count from another epoch than the system clock, so the time is converted
    // and not just recast.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(when));
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

// The border is local midnight at the start of the cutoff day: that second passes and the one
// before it fails, whichever offset is in force.
TEST_F(CentralEuropeanTime, AgeTestComparesTheFilesOwnLocalDate) {
  const CalendarDate winter{2024, 1, 15}, winterEve{2024, 1, 14};
  const CalendarDate summer{2024, 7, 15}, summerEve{2024, 7, 14};
  // Daylight saving starts at 02:00 on this day; ends at 03:00 on 27 October.
  const CalendarDate springDay{2024, 3, 31}, springEve{2024, 3, 30};
  const CalendarDate autumnDay{2024, 10, 27}, autumnEve{2024, 10, 26};
  // The smallest and largest possible times must still give a plain answer, far too old or far in
  // the future, even against cutoff years in the millions.
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The offset in each row is the one valid at that moment, so both days on which the clocks
  // change still start with the offset of the day before. In the row with -1800, 23:30 UTC on 31
  // December 1969 is 00:30 on 1 January locally, so a cutoff of 1 January lets it pass.
  const struct {
    CalendarDate cutoff;
    std::int64_t when;
    bool passes;
  } cases[] = {
      {winter, Local(winter, 0, 0, 1, 1), true},
      {winter, Local(winter, 0, 0, 0, 1), true},
      {winter, Local(winterEve, 23, 59, 59, 1), false},
      {summer, Local(summer, 0, 0, 1, 2), true},
      {summer, Local(summerEve, 23, 59, 59, 2), false},
      {springDay, Local(springDay, 0, 0, 1, 1), true},
      {springDay, Local(springEve, 23, 59, 59, 1), false},
      {autumnDay, Local(autumnDay, 0, 0, 1, 2), true},
      {autumnDay, Local(autumnEve, 23, 59, 59, 2), false},
      {winter, Local({2024, 1, 16}, 12, 0, 0, 1), true},
      {winter, Local({2200, 1, 1}, 0, 0, 0, 1), true},   // future files are new
      {winter, 0, false},                                // 1970
      {{1970, 1, 2}, 0, false},                          // 01:00 on 1 January 1970 locally
      {{1970, 1, 1}, -1800, true},                       // still 1969 in UTC
      {{1960, 1, 1}, Local({1960, 1, 1}, 0, 0, 1, 1), true},  // before 1980 is fine
      {winter, -10'000'000'000, false},
      {winter, kMin, false},
      {winter, kMax, true},
      {{-5'000'000, 1, 1}, kMin, false},
      {{5'000'000, 1, 1}, kMax, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AgeTest(DayNumber(c.cutoff)).Passes(c.when), c.passes)
        << c.cutoff.year << "-" << c.cutoff.month << "-" << c.cutoff.day << " vs " << c.when;
  }
}

TEST_F(CentralEuropeanTime, ListHoldsTheFilesOnOrAfterTheCutoffDay) {
  TempDir tmp;
  // The tree gets a folder of its own so that the list file, written beside it, never becomes one
  // of its entries.
  fs::create_directory(tmp / "tree");
  const CalendarDate cutoff{2024, 7, 15};
  const struct {
    const char* name;
    std::int64_t when;
  } files[] = {
      {"first-second", Local(cutoff, 0, 0, 1, 2)},
      {"eve", Local({2024, 7, 14}, 23, 59, 59, 2)},
      {"1960", Local({1960, 6, 1}, 12, 0, 0, 1)},
      {"1970", 0},
      {"2200", Local({2200, 6, 1}, 12, 0, 0, 2)},
  };
  for (const auto& f : files) {
    test::WriteFile(tmp / "tree" / f.name, "x");
    // Has to follow the write, which sets the time to now.
    SetLastWrite(tmp / "tree" / f.name, f.when);
  }
  const std::string root = (tmp / "tree").string();
  const std::string list = (tmp / "list.txt").string();
  // Only "first-second" and "2200" pass. "eve" is just two seconds older than "first-second" but
  // belongs to the day before.
  EXPECT_EQ(Build(root, list, DayNumber(cutoff)), 2);
  EXPECT_EQ(Sorted(Lines(test::ReadFile(list))),
            (std::vector<std::string>{root + "/2200", root + "/first-second"}));

  // The extreme Days values move the cutoff far away without failing.
  const std::int64_t today = Today();
  // The day numbers are 64-bit, so neither subtraction overflows. The first puts the cutoff
  // millions of years back, where even "1960" passes; the second adds 2147483648 days, and even
  // "2200" is too old.
  EXPECT_EQ(Build(root, list, today - std::numeric_limits<std::int32_t>::max()), 5);
  EXPECT_EQ(Build(root, list, today - std::numeric_limits<std::int32_t>::min()), 0);
  EXPECT_EQ(test::ReadFile(list), "");
  // Days 0: today and later only; a negative Days moves the cutoff past today.
  test::WriteFile(tmp / "tree" / "today", "x");
  // The tree now holds six files. "today" and "2200" pass here, and with the cutoff one day later
  // only "2200" is left.
  EXPECT_EQ(Build(root, list, today), 2);
  EXPECT_EQ(Build(root, list, today + 1), 1);
}

TEST(FileList, FoldersInMapOrderWithTheirFilesOfEveryListableKind) {
  if (test::kWindowsBuild) GTEST_SKIP() << "links, fifos and sockets are POSIX entries; Windows attributes in list_files_win32_test.cpp";
  TempDir tmp;
  const fs::path root = tmp / "root";
  fs::create_directories(root / "sub");
  // A hidden folder is not walked, so "unseen" must not appear, whereas the hidden file ".hidden"
  // in a visible folder must.
  fs::create_directories(root / ".hid");
  fs::create_directories(root / "a");
  test::WriteFile(root / "plain", "x");
  test::WriteFile(root / ".hidden", "x");
  test::WriteFile(root / "blank name \xc3\xa9", "x");
  test::WriteFile(root / "ro", "x");
  fs::permissions(root / "ro", fs::perms::owner_read);
  fs::create_symlink("plain", root / "lnk");
  // A link to a folder is listed like a file and not entered, so "inner" shows up once, under
  // "sub".
  fs::create_directory_symlink("sub", root / "dirlink");
  test::WriteFile(root / "sub" / "inner", "x");
  test::WriteFile(root / "a" / "first", "x");
  test::WriteFile(root / ".hid" / "unseen", "x");
  // The fifo, the socket and the device are there to be left out; none of them is in the expected
  // lines.
  ASSERT_EQ(test::RunProcess({"mkfifo", (root / "fifo").string()}).exitCode, 0);
  // Binding creates the socket's entry in the folder, and the entry stays after the Python process
  // has ended.
  ASSERT_EQ(test::RunProcess({"/usr/bin/python3", "-c",
                              "import socket,sys\n"
                              "socket.socket(socket.AF_UNIX).bind(sys.argv[1])",
                              (root / "sock").string()})
                .exitCode,
            0);
  // Making a device node needs root. The expected count is the same with or without it, because a
  // device is never listed.
  if (test::IsRoot()) {
    ASSERT_EQ(test::RunProcess({"mknod", (root / "dev").string(), "c", "1", "3"}).exitCode, 0);
  }

  const std::string r = root.string();
  const std::string list = (tmp / "list.txt").string();
  test::WriteFile(list, std::string(100, 'x') + "\n");  // a stale, longer list
  // Six entries of the root itself, then "a/first" and "sub/inner".
  EXPECT_EQ(Build(r, list, Today()), 8);
  const std::vector<std::string> lines = Lines(test::ReadFile(list));
  // Fatal on purpose: the fixed positions used below exist only if there are eight lines.
  ASSERT_EQ(lines.size(), 8u);
  // Map order is root, a, sub; the order inside one folder is the system's.
  const std::vector<std::string> top(lines.begin(), lines.begin() + 6);
  EXPECT_EQ(Sorted(top), (std::vector<std::string>{r + "/.hidden", r + "/blank name \xc3\xa9",
                                                   r + "/dirlink", r + "/lnk", r + "/plain",
                                                   r + "/ro"}));
  EXPECT_EQ(lines[6], r + "/a/first");
  EXPECT_EQ(lines[7], r + "/sub/inner");
  EXPECT_EQ(test::ReadFile(list).back(), '\n');
}

// With a cutoff of tomorrow nothing passes. The old list must still be emptied, and the file must
// remain, so that a reader finds no entries rather than stale ones.
TEST(FileList, NothingSelectedGivesAnEmptyFileAndCountZero) {
  TempDir tmp;
  fs::create_directories(tmp / "tree" / "sub");
  test::WriteFile(tmp / "tree" / "sub" / "old", "x");
  const std::string list = (tmp / "list.txt").string();
  test::WriteFile(list, "stale\n");
  EXPECT_EQ(Build((tmp / "tree").string(), list, Today() + 1), 0);
  EXPECT_TRUE(fs::exists(list));
  EXPECT_EQ(fs::file_size(list), 0u);
}

TEST(FileList, ListFileThatCannotBeCreatedRaisesTheIoErrorNamingIt) {
  TempDir tmp;
  fs::create_directory(tmp / "isdir");
  const struct {
    std::string path;
    int code;
    const char* message;
  } cases[] = {
      {(tmp / "missing" / "list.txt").string(), 3, "Invalid filename"},
      {(tmp / "isdir").string(), 5, "File access denied"},
  };
  for (const auto& c : cases) {
    try {
      Build(tmp.str(), c.path, 0);
      // Not fatal, so the remaining case still runs.
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const InOutError& e) {
      EXPECT_EQ(platform::Number(e.Code()), c.code) << c.path;
      EXPECT_EQ(std::string(e.what()), c.message + (": \"" + c.path + "\"")) << c.path;
    }
  }
}

// The list holds one path a line, so this name would read back as two paths. It is not counted
// either, and the warning shows "?" in place of the break.
TEST(FileList, NameWithALineBreakIsLeftOutWithAWarning) {
  if (test::kWindowsBuild) GTEST_SKIP() << "a Windows file name cannot hold a line break";
  TempDir tmp;
  fs::create_directory(tmp / "tree");
  test::WriteFile(tmp / "tree" / "two\nlines", "x");
  test::WriteFile(tmp / "tree" / "ok", "x");
  const std::string root = (tmp / "tree").string();
  const std::string list = (tmp / "list.txt").string();
  // googletest allows one capture of stderr at a time, so each must be fetched before the next
  // begins.
  testing::internal::CaptureStderr();
  const int count = Build(root, list, Today());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(test::ReadFile(list), root + "/ok\n");
  EXPECT_NE(err.find(root + "/two?lines"), std::string::npos) << err;
}

TEST(FileList, SharedWorkWritesTheSameBytesAsOneWorker) {
  TempDir tmp;
  const fs::path root = tmp / "tree";
  // Folders of very different sizes, so chunks finish out of order and
  // some outgrow their limit and go out while they are listed.
  std::uint64_t totalBytes = 0;
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 7; ++b) {
      const fs::path dir = root / ("d" + std::to_string(a)) / ("e" + std::to_string(b));
      fs::create_directories(dir);
      // Every fifth folder gets 60 files, nine of the 42 and so 540 files, while the others get
      // none, one or two.
      const int files = (a * 7 + b) % 5 == 0 ? 60 : (a + b) % 3;
      for (int f = 0; f < files; ++f) {
        // File f is f bytes long, so a folder of 60 adds 0 + 1 + ... + 59 = 1770. The byte total
        // thus exposes a wrong file even where the count happens to agree.
        test::WriteFile(dir / ("file " + std::to_string(f)), std::string(static_cast<std::size_t>(f), 'x'));
        totalBytes += static_cast<std::uint64_t>(f);
      }
    }
  }
  // Gives each run a warning to compare. The file is empty and is left out, so neither total
  // changes.
  test::WriteFile(root / "d3" / "bad\nname", "");
  FolderStructureMap view;
  view.SetRoot(root.string());
  view.FullExpand();
  ASSERT_EQ(view.Count(), 1 + 6 + 42);

  const std::string one = (tmp / "one.txt").string();
  testing::internal::CaptureStderr();
  // The reference for all runs below. They share its map and an unchanged tree, and both list
  // files lie outside that tree, so differences can come only from the options.
  const ListedFiles expected = BuildFileList(view, one, Today(), ListingOptions{});
  const std::string expectedWarnings = testing::internal::GetCapturedStderr();
  ASSERT_GT(expected.count, 300);
  EXPECT_EQ(expected.bytes, totalBytes);
  const ListingOptions shared[] = {
      {2, 1, 1, 1}, {2, 3, 2, 200}, {2, 5, 8, 1 << 20}, {3, 2, 3, 50}, DefaultListingOptions()};
  for (const auto& options : shared) {
    const std::string two = (tmp / "two.txt").string();
    testing::internal::CaptureStderr();
    const ListedFiles listed = BuildFileList(view, two, Today(), options);
    EXPECT_EQ(listed.count, expected.count);
    EXPECT_EQ(listed.bytes, expected.bytes);
    // Compared as whole text, so the warnings must match in wording, number and order.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expectedWarnings);
    EXPECT_EQ(test::ReadFile(two), test::ReadFile(one))
        << options.workers << " workers, " << options.chunkFolders << " folders a chunk";
  }
}

}  // namespace
}  // namespace kvd
