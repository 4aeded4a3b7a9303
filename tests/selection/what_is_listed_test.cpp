// The walk and the list with exclusions and with the last proven copy's
// paths: exactly which files the list holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "platform/application.h"
#include "platform/clock.h"
#include "history/record.h"
#include "selection/file_list.h"
#include "selection/folder_structure_map.h"
#include "support/test_support.h"
#include "utils/date_time.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

// Builds small trees of one-byte files under a temporary folder, walks them with
// FolderStructureMap and compares the lines BuildFileList writes with an exact expected list. The
// date limit is three days before the local date, so freshly written files pass it and files given
// an older write time do not. One test sets exclusions before the walk; the other collects the
// entries of a first listing and hands them to later ones as the paths already seen. The list goes
// to a second temporary folder, outside the walked tree.
std::int64_t Today() {
  const platform::LocalTime now = platform::SystemClock().Now();
  return DayNumber({now.year, now.month, now.day});
}

void Put(const fs::path& file) {
  fs::create_directories(file.parent_path());
  test::WriteFile(file, "x");
}

// Counts in steps of 24 hours, not calendar days; the ages used, 30 and 400, are far enough from
// the three-day limit for that not to matter.
void Age(const fs::path& file, int days) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
}

// The list's lines relative to root, with "/" between folders, sorted.
std::vector<std::string> Listed(const fs::path& root, const std::string& listFile) {
  std::vector<std::string> lines;
  std::istringstream in(test::ReadFile(listFile));
  const std::string prefix = root.string() + static_cast<char>(fs::path::preferred_separator);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that does not begin with the root stays whole, so a stray path shows up in the
    // comparison.
    std::string relative = line.substr(line.starts_with(prefix) ? prefix.size() : 0);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    lines.push_back(relative);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class WhatIsListed : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetWarningSink([this](const std::string& w) { warnings.push_back(w); });
  }
  // The sink captures this, so it is replaced before the fixture and its warnings are destroyed.
  void TearDown() override { platform::SetWarningSink({}); }

  std::string list() const { return (out / "list.txt").string(); }

  test::TempDir dir, out;
  std::vector<std::string> warnings;
};

TEST_F(WhatIsListed, ExclusionsLeaveOutFilesAndWholeFoldersUnwalked) {
  const fs::path root = dir / "data";
  for (const char* file : {"keep.txt", "a.tmp", "sub/b.tmp", "sub/keep.c", "cache/x", "sub/cache/y",
                           "web/node_modules/m.js", "web/app/node_modules/n.js", "node_modules/top.js",
                           "build/a.o", "build/a.c", "build/deep/b.o", "src/build/c.o", "my notes.txt",
                           "sub/my notes.txt", "data/inner.txt"}) {
    Put(root / file);
  }
  FolderStructureMap map;
  // "data" is the root's own name: it never leaves out the root, only a
  // folder of that name below it.
  map.Exclude(ExclusionList::Parse("*.tmp; cache/; **/node_modules/; build/*.o; my notes.txt; data"));
  map.SetRoot(root.string());
  map.FullExpand();
  std::vector<std::string> folders;
  for (int i = 0; i < map.Count(); ++i) folders.push_back(map.RelativePath(map.PathView(i)));
  EXPECT_EQ(folders, (std::vector<std::string>{"", "build", "build/deep", "src", "src/build", "sub", "web",
                                               "web/app"}))
      << "left-out folders are no entries";
  EXPECT_EQ(BuildFileList(map, list(), Today() - 3).count, 5);
  EXPECT_EQ(Listed(root, list()), (std::vector<std::string>{"build/a.c", "build/deep/b.o", "keep.txt",
                                                            "src/build/c.o", "sub/keep.c"}));
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST_F(WhatIsListed, AFileNewSinceTheLastProvenCopyIsListedWhateverItsDates) {
  const fs::path root = dir / "data";
  for (const char* f : {"old seen.txt", "renamed.txt", "new.txt"}) Put(root / f);
  for (const char* f : {"old seen.txt", "renamed.txt"}) Age(root / f, 30);
  FolderStructureMap map;
  map.SetRoot(root.string());
  map.FullExpand();

  // The proven copy's tree: the first two, by their paths.
  std::vector<RecordEntry> then;
  BuildFileList(map, list(), Today() - 3, ArrivalsTracking{nullptr, &then, nullptr, false, 0, nullptr});
  EXPECT_EQ(Listed(root, list()), (std::vector<std::string>{"new.txt"})) << "no record: the dates alone";
  SortEntries(then);
  // All three files are collected, although only new.txt was listed.
  ASSERT_EQ(then.size(), 3u);

  // Since then: one renamed, a folder of old files moved in.
  fs::rename(root / "renamed.txt", root / "renamed again.txt");
  Put(root / "moved in" / "old.txt");
  Age(root / "moved in" / "old.txt", 400);
  // Walks again, to take in the rename and the added folder.
  map.SetRoot(root.string());
  map.FullExpand();
  const SeenPaths seen(then);
  std::vector<RecordEntry> tonight;
  for (const ListingOptions& options : {ListingOptions{}, ListingOptions{2, 1, 2, 16}}) {
    tonight.clear();
    const int listed = BuildFileList(map, list(), Today() - 3, ArrivalsTracking{&seen, &tonight, nullptr, false, 0, nullptr}, options).count;
    // new.txt is listed for its date, the other two because their paths are not in seen, though
    // they are 30 and 400 days old. old seen.txt fails on both counts, yet is among the 4
    // collected.
    EXPECT_EQ(listed, 3) << options.workers;
    EXPECT_EQ(Listed(root, list()), (std::vector<std::string>{"moved in/old.txt", "new.txt", "renamed again.txt"}));
    EXPECT_EQ(tonight.size(), 4u) << "every file of the tree, for the next record";
  }
}

}  // namespace
}  // namespace kvd
