// The listing and the walk with the attributes Windows keeps on its entries
// (hidden, system, read-only), set here through the system itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "selection/file_list.h"
#include "selection/folder_structure_map.h"
#include "support/test_support.h"
#include "selection/list_files.h"

namespace kvd {
namespace {

using test::Sorted;

namespace fs = std::filesystem;

// Builds a temporary tree whose entries carry the hidden, system and read-only bits, then compares
// ListFiles' names and FolderStructureMap's walk with exact expected lists; a separate test covers
// how a root is spelled. Mark reads the attributes back after setting them, so a file system that
// drops them fails here and not later as a puzzling list difference. A failed ASSERT only leaves
// Mark, so the remaining entries are still marked, but gtest then skips the test body.
void Mark(const fs::path& path, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesA(path.string().c_str(), attributes)) << path;
  ASSERT_EQ(GetFileAttributesA(path.string().c_str()) & attributes, attributes)
      << "the file system keeps no attributes for " << path;
}

class WindowsAttributes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"plain", "hidden", "system", "hidden system", "readonly"}) {
      test::WriteFile(tmp / name, "x");
    }
    fs::create_directories(tmp / "sub" / "below");
    fs::create_directories(tmp / "secret" / "below");
    fs::create_directories(tmp / "sys" / "below");
    Mark(tmp / "hidden", FILE_ATTRIBUTE_HIDDEN);
    Mark(tmp / "system", FILE_ATTRIBUTE_SYSTEM);
    Mark(tmp / "hidden system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    Mark(tmp / "readonly", FILE_ATTRIBUTE_READONLY);
    Mark(tmp / "secret", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    Mark(tmp / "sys", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM);
  }
  std::vector<std::string> List(int attributes) {
    std::vector<std::string> names;
    // Names come back without their folder, and sorting them makes the comparison independent of
    // the order the file system returns.
    ListFiles(tmp.str() + "\\*.*", attributes, names);
    return Sorted(names);
  }
  test::TempDir tmp;
};

TEST_F(WindowsAttributes, TheSelectionListsHiddenAndReadOnlyFilesButNoSystemEntries) {
  // The system bit outweighs the hidden one: "hidden" is listed, "hidden system" is not. Folders,
  // "." and ".." are absent too.
  EXPECT_EQ(List(kListSelection), (std::vector<std::string>{"hidden", "plain", "readonly"}));
  EXPECT_EQ(List(kListEverything),
            (std::vector<std::string>{".", "..", "hidden", "hidden system", "plain", "readonly",
                                      "secret", "sub", "sys", "system"}));
}

TEST_F(WindowsAttributes, TheWalkLeavesOutHiddenFoldersButNotSystemOnes) {
  FolderStructureMap view;
  view.SetRoot(tmp.str());
  view.FullExpand();
  std::vector<std::string> map;
  for (int i = 0; i < view.Count(); ++i) map.push_back(view.PathName(i));
  const std::string r = tmp.str();
  // Hiding "secret" also removes "secret\below", which is not hidden itself. The map is compared
  // unsorted, so each parent must come directly before its subfolders.
  EXPECT_EQ(map, (std::vector<std::string>{r, r + "\\sub", r + "\\sub\\below", r + "\\sys",
                                           r + "\\sys\\below"}));
}

TEST(WindowsRoots, DriveFormsAndTrailingSeparators) {
  test::TempDir tmp;
  fs::create_directory(tmp / "a");
  const std::string r = tmp.str();
  struct Case {
    std::string root;
    // Trailing separators are dropped from a folder, but a bare "C:" gains one; the drive letter
    // keeps its case.
    std::string entry0;
  } cases[] = {
      {r + "\\\\", r},
      {r + "/", r},
      {"C:", "C:\\"},
      {"c:\\", "c:\\"},
  };
  for (const auto& c : cases) {
    FolderStructureMap view;
    view.SetRoot(c.root);
    ASSERT_GE(view.Count(), 1) << c.root;
    EXPECT_EQ(view.PathName(0), c.entry0) << c.root;
  }
  // A drive root joins its subfolders with one separator.
  EXPECT_EQ(platform::JoinPath("C:\\", "a"), "C:\\a");
  // Needs a machine without a drive Q. The message shows the root after completion, "Q:\", not the
  // "Q:" passed in.
  FolderStructureMap view;
  try {
    view.SetRoot("Q:");
    ADD_FAILURE() << "no error for a drive that does not exist";
  } catch (const FolderRootError& e) {
    EXPECT_EQ(std::string(e.what()), "Error setting path: \"Q:\\\"");
  }
}

}  // namespace
}  // namespace kvd
