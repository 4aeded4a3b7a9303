/*
 * Checks which folders a FolderStructureMap holds for a given root, in which order, and what it
 * reports about those it passes over. Most tests go through Walk and compare the whole map at
 * once. Cases that need fewer rights or private mounts start this same program again: the parent
 * test prepares a tree, passes its path in an environment variable and selects one FolderWalkChild
 * test by filter. Without that variable the child test skips itself, so it does nothing in an
 * ordinary run. The parent then judges the exit code and the printed text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/file_system.h"
#include "selection/file_list.h"
#include "selection/folder_structure_map.h"
#include "support/test_support.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Keeps the order of the map's indexes, so comparing the result checks the order of the walk as
// well as its content.
std::vector<std::string> Map(const FolderStructureMap& view) {
  std::vector<std::string> paths;
  for (int i = 0; i < view.Count(); ++i) paths.push_back(view.PathName(i));
  return paths;
}

// Paths written with "/" in the platform's own form.
std::vector<std::string> Native(std::vector<std::string> paths) {
  // Changes nothing where the delimiter is "/" already. The vector came in by value, so the
  // caller's copy is untouched.
  for (std::string& p : paths) std::replace(p.begin(), p.end(), '/', platform::kPathDelim);
  return paths;
}

// Uses a new map each time, so nothing carries over from an earlier walk. Tests that need LeaveOut
// or a second root on the same map build their own.
std::vector<std::string> Walk(const std::string& root) {
  FolderStructureMap view;
  view.SetRoot(root);
  view.FullExpand();
  return Map(view);
}

TEST(FolderWalk, DepthFirstWithSiblingsInOrder) {
  TempDir tmp;
  const std::string r = tmp.str();
  fs::create_directories(tmp / "b" / "x");
  fs::create_directories(tmp / "a");
  test::WriteFile(tmp / "0file", "");  // files are no folders
  // "b" was made before "a", so this order comes from sorting and not from creation. "b/x" follows
  // its parent directly.
  EXPECT_EQ(Walk(r), Native({r, r + "/a", r + "/b", r + "/b/x"}));
}

// Names compare as if in lower case: "_" comes before "a", which it would not if letters were
// folded to upper case. "B" and "b" then tie, and the smaller byte, the capital, goes first. The
// bytes of "\xc3\xa9" count as unsigned, which puts that name after all ASCII letters.
TEST(FolderWalk, SiblingsIgnoreCaseAndBreakTiesByBytes) {
  if (test::kWindowsBuild) GTEST_SKIP() << "names that differ only in case are one folder on Windows";
  TempDir tmp;
  const std::string r = tmp.str();
  for (const char* name : {"b", "C", "a", "B", "_", "\xc3\xa9t\xc3\xa9", "a b", "Ab"}) {
    fs::create_directory(tmp / name);
  }
  // Must appear between "B" and "b": a folder's contents come before its next sibling even when
  // the two names tie.
  fs::create_directory(tmp / "B" / "z");
  EXPECT_EQ(Walk(r), Native({r, r + "/_", r + "/a", r + "/a b", r + "/Ab",
                                               r + "/B", r + "/B/z", r + "/b", r + "/C",
                                               r + "/\xc3\xa9t\xc3\xa9"}));
}

// The leading dot matters only for folders found during the walk. ".git" shows that the rule holds
// at deeper levels too, and "deep" and "objects" vanish with their parents.
TEST(FolderWalk, HiddenFoldersAreLeftOutWithAllBelowButAHiddenRootIsWalked) {
  TempDir tmp;
  const fs::path root = tmp / ".root";
  fs::create_directories(root / ".hidden" / "deep");
  fs::create_directories(root / "seen" / ".git" / "objects");
  const std::string r = root.string();
  EXPECT_EQ(Walk(r), Native({r, r + "/seen"}));
}

// Both links lead back to the root, so following either one would bring the walk to the same
// folders again and again.
TEST(FolderWalk, LinksToFoldersAreNotWalkedSoNoLoop) {
  if (test::kWindowsBuild) GTEST_SKIP() << "symbolic links cannot be made under wine";
  TempDir tmp;
  const std::string r = tmp.str();
  fs::create_directories(tmp / "a");
  fs::create_directory_symlink("..", tmp / "a" / "up");
  fs::create_directory_symlink(tmp.path(), tmp / "self");
  EXPECT_EQ(Walk(r), Native({r, r + "/a"}));
}

TEST(FolderWalk, RootWithoutSubfoldersOrNamingAFileGivesOneEntry) {
  TempDir tmp;
  EXPECT_EQ(Walk(tmp.str()), std::vector<std::string>{tmp.str()});
  test::WriteFile(tmp / "plain", "x");
  const std::string file = (tmp / "plain").string();
  FolderStructureMap view;
  view.SetRoot(file);
  view.FullExpand();
  ASSERT_EQ(Map(view), std::vector<std::string>{file});
  // A cutoff of 0 is far in the past, so the file is not too old. The count is 0 because the root
  // is no folder with entries to list.
  EXPECT_EQ(BuildFileList(view, (tmp / "list.txt").string(), 0).count, 0);
  EXPECT_EQ(test::ReadFile(tmp / "list.txt"), "");
}

TEST(FolderWalk, RootKeepsItsTextButLosesTrailingSeparators) {
  if (test::kWindowsBuild) GTEST_SKIP() << "POSIX roots and links; Windows roots in folder_walk_win32_test.cpp";
  TempDir tmp;
  fs::create_directory(tmp / "a");
  fs::create_directory_symlink(tmp.path(), tmp / "link");
  const std::string r = tmp.str();
  EXPECT_EQ(Walk(r + "//"), Native({r, r + "/a"}));
  // A link as the root is the user's choice and is followed.
  EXPECT_EQ(Walk(r + "/link"), Native({r + "/link", r + "/link/a"}));
  // No second separator is added when the folder already ends in one, as the root directory does.
  EXPECT_EQ(platform::JoinPath("/", "etc"), "/etc");
}

// The message quotes the root exactly as it was passed, so the trailing "/" that a valid root
// would lose is still shown.
TEST(FolderWalk, UnresolvableRootsRaiseTheExactMessage) {
  TempDir tmp;
  const std::string missing = (tmp / "missing").string();
  fs::create_directory(tmp / "rel");
  const struct {
    std::string root;
    std::string message;
  } cases[] = {
      {"", "Error setting path: \"\""},
      {missing, "Error setting path: \"" + missing + "\""},
      {missing + "/", "Error setting path: \"" + missing + "/\""},
      // A relative path is not resolved, even when it names a folder here.
      {"rel", "Error setting path: \"rel\""},
  };
  const std::string cwd = platform::CurrentDirectory();
  // Makes "rel" name an existing folder relative to the current one, so its case fails because the
  // path is relative and not because the folder is missing.
  ASSERT_TRUE(platform::ChangeCurrentDirectory(tmp.str()));
  for (const auto& c : cases) {
    FolderStructureMap view;
    try {
      view.SetRoot(c.root);
      ADD_FAILURE() << "no error for \"" << c.root << "\"";
    } catch (const FolderRootError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The current directory belongs to the whole process, so later tests would otherwise start from
  // this test's temporary folder.
  platform::ChangeCurrentDirectory(cwd);
}

TEST(FolderWalk, SettingTheRootAgainStartsAnewAndTheMapIgnoresLaterChanges) {
  TempDir one, two;
  fs::create_directory(one / "a");
  fs::create_directory(two / "b");
  FolderStructureMap view;
  view.SetRoot(one.str());
  view.FullExpand();
  view.SetRoot(two.str());
  view.FullExpand();
  // Made after the walk. A map is a snapshot taken by FullExpand, so "c" must be absent, as must
  // everything found under the first root.
  fs::create_directory(two / "c");
  EXPECT_EQ(Map(view), Native({two.str(), two.str() + "/b"}));
}

// The unreadable-folder test runs this in a child without the right to
// read everything; it prints the map and the list file's lines.
TEST(FolderWalkChild, PrintMapAndList) {
  const char* root = std::getenv("KVD_SELECTION_CHILD_ROOT");
  if (root == nullptr) GTEST_SKIP() << "runs only as the child of UnreadableFolderKeepsItsEntry";
  FolderStructureMap view;
  view.SetRoot(root);
  view.FullExpand();
  // The parent looks for these "map " prefixes to find where the child's own text begins, so both
  // sides must agree on the format.
  for (const auto& p : Map(view)) std::printf("map %s\n", p.c_str());
  // The folder "out" must exist in the tree already; a list in a missing folder cannot be created.
  const std::string list = std::string(root) + "/out/list.txt";
  std::printf("count %d\n", BuildFileList(view, list, 0).count);
  std::printf("%s", test::ReadFile(list).c_str());
}

// Runs PrintMapAndList on root in a child that is subject to permissions:
// root reads everything, so the child gives up the right to pass by them;
// any other user is subject to them already. Empty argv: not possible here.
std::vector<std::string> ChildWithoutFileAccessRights() {
  std::vector<std::string> argv;
  if (test::IsRoot()) {
    // The bounding set limits which rights a root process gains when it starts another program, so
    // the program run by setpriv lacks both of these.
    argv = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
    // A trial run with "true" shows whether setpriv works here at all. If not, the empty result
    // tells the caller to skip.
    if (!test::OnPath("setpriv") || test::RunProcess({argv[0], argv[1], "true"}).exitCode != 0) {
      return {};
    }
  }
  // For root these become the command that setpriv runs; for other users they are the whole
  // command line.
  argv.push_back(platform::ProgramPath());
  argv.push_back("--gtest_filter=FolderWalkChild.PrintMapAndList");
  return argv;
}

test::ProcessResult PrintMapAndListIn(const std::vector<std::string>& argv, const std::string& root) {
  test::ProcessOptions options;
  // The variable names the tree to print and also keeps the child test from skipping itself.
  options.environment["KVD_SELECTION_CHILD_ROOT"] = root;
  options.timeout = std::chrono::seconds(60);
  return test::RunProcess(argv, options);
}

// The name "locked" comes from listing its parent, so the folder still gets an entry. Its contents
// cannot be read, so "inner" and "g" are missing while the walk goes on with its siblings.
TEST(FolderWalk, UnreadableFolderKeepsItsEntryButNoSubfolders) {
  TempDir tmp;
  const std::string r = tmp.str();
  fs::create_directories(tmp / "locked" / "inner");
  fs::create_directories(tmp / "open");
  fs::create_directories(tmp / "out");
  test::WriteFile(tmp / "open" / "f", "x");
  test::WriteFile(tmp / "locked" / "g", "x");
  // Done last, because a user bound by permissions could no longer create anything inside.
  fs::permissions(tmp / "locked", fs::perms::none);
  // The list file being written lies in the tree and is new, so it is listed.
  const std::string expected = "map " + r + "\nmap " + r + "/locked\nmap " + r + "/open\nmap " +
                               r + "/out\ncount 2\n" + r + "/open/f\n" + r + "/out/list.txt\n";

  const std::vector<std::string> argv = ChildWithoutFileAccessRights();
  if (argv.empty()) GTEST_SKIP() << "setpriv cannot drop the file-access capabilities here";
  const auto result = PrintMapAndListIn(argv, r);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // googletest prints its own lines around the child's text. The cut runs from the first "map " to
  // the result line, and what lies between must match exactly.
  const std::size_t start = result.out.find("map ");
  const std::size_t end = result.out.find("[       OK");
  ASSERT_NE(start, std::string::npos) << result.out;
  EXPECT_EQ(result.out.substr(start, end - start), expected);
  EXPECT_NE(result.err.find("Folder not listed: " + r + "/locked (File access denied)"),
            std::string::npos)
      << result.err;
}

// On a folder, the read right allows listing names, while looking up an entry also needs the
// execute right. "f" is therefore found but cannot be examined, which must be reported instead of
// stopping the list.
TEST(FolderWalk, AFileWhoseStatusCannotBeReadIsLeftOutWithTheReason) {
  TempDir tmp;
  const std::string r = tmp.str();
  // Names can be listed, but nothing in it can be looked up.
  fs::create_directories(tmp / "names-only");
  fs::create_directories(tmp / "out");
  test::WriteFile(tmp / "names-only" / "f", "x");
  fs::permissions(tmp / "names-only", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::vector<std::string> argv = ChildWithoutFileAccessRights();
  if (argv.empty()) GTEST_SKIP() << "setpriv cannot drop the file-access capabilities here";
  const auto result = PrintMapAndListIn(argv, r);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // The one file counted is the list itself, which lies in the tree.
  EXPECT_NE(result.out.find("count 1\n" + r + "/out/list.txt\n"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("File left out, its status cannot be read: " + r +
                            "/names-only/f (File access denied)"),
            std::string::npos)
      << result.err;
  // A refused lookup must not be mistaken for a file that was deleted after it had been listed.
  EXPECT_EQ(result.err.find("vanished"), std::string::npos) << result.err;
}

// Run by the next test in a mount namespace of its own: a folder mounted
// onto its own descendant is an entry once and is not walked again.
TEST(FolderWalkChild, BindMountLoop) {
  const char* root = std::getenv("KVD_SELECTION_BIND_ROOT");
  if (root == nullptr) GTEST_SKIP() << "runs only as the child of FolderMountedIntoItselfEndsTheWalk";
  const std::string r = root;
  // Now "a" also shows up at "a/b/loop", so the path "a/b/loop/b/loop" leads further down into the
  // same folders.
  ASSERT_EQ(test::RunProcess({"mount", "--bind", r + "/a", r + "/a/b/loop"}).exitCode, 0);
  testing::internal::CaptureStderr();
  const auto map = Walk(r);
  const std::string err = testing::internal::GetCapturedStderr();
  // The mount point keeps its entry, but the "b" that is visible through it gets none.
  EXPECT_EQ(map, Native({r, r + "/a", r + "/a/b", r + "/a/b/loop"}));
  EXPECT_NE(err.find("Folder reached again, not walked twice: " + r + "/a/b/loop"),
            std::string::npos)
      << err;
}

// Runs the test filter in a child of this test program in a mount namespace
// of its own, with one variable naming its folder.
test::ProcessResult RunInMountNamespace(const std::string& variable, const std::string& folder,
                                        const std::string& filter) {
  // Private propagation keeps the child's mounts from reaching the rest of the system, and they go
  // away with its namespace, so no unmounting is needed.
  test::ProcessOptions options;
  options.environment[variable] = folder;
  options.timeout = std::chrono::seconds(60);
  return test::RunProcess(
      {"unshare", "--mount", "--propagation", "private", platform::ProgramPath(), "--gtest_filter=" + filter},
      options);
}

TEST(FolderWalk, FolderMountedIntoItselfEndsTheWalk) {
  if (!test::IsRoot() || !test::OnPath("unshare")) GTEST_SKIP() << "needs root and unshare";
  // Being root is not enough everywhere, for instance in a restricted container, so making a
  // namespace is tried first.
  if (test::RunProcess({"unshare", "--mount", "true"}).exitCode != 0) {
    GTEST_SKIP() << "no mount namespace can be made here";
  }
  TempDir tmp;
  fs::create_directories(tmp / "a" / "b" / "loop");
  const auto result = RunInMountNamespace("KVD_SELECTION_BIND_ROOT", tmp.str(), "FolderWalkChild.BindMountLoop");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  // A skipped child exits with 0 as well. Only the count of one passed test proves that the loop
  // was really walked.
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

TEST(FolderWalk, TheFolderLeftOutIsMissingWithAllBelowHoweverItIsReached) {
  if (test::kWindowsBuild) GTEST_SKIP() << "symbolic links cannot be made under wine";
  TempDir tmp;
  const std::string r = tmp.str();
  fs::create_directories(tmp / "kvd" / "archive" / "old");
  fs::create_directories(tmp / "kvd" / "log");
  fs::create_directory_symlink(tmp.path(), tmp / "link");
  FolderStructureMap view;
  // Set before the walk starts. The path goes through a link while the walk arrives directly, so
  // comparing path texts would not find the match; the warning names the path by which the walk
  // arrived.
  view.LeaveOut(r + "/link/kvd/archive");  // another spelling of the same folder
  testing::internal::CaptureStderr();
  view.SetRoot(r);
  view.FullExpand();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Map(view), (std::vector<std::string>{r, r + "/kvd", r + "/kvd/log"}));
  EXPECT_NE(err.find("Folder left out, it holds this program's archives: " + r + "/kvd/archive"),
            std::string::npos)
      << err;
  // As the root itself it leaves nothing to walk.
  view.SetRoot(r + "/kvd/archive");
  view.FullExpand();
  EXPECT_EQ(view.Count(), 0);
}

// Run by the next test in a mount namespace of its own: prints the map of
// a tree holding one mount of each kind, and the warnings.
TEST(FolderWalkChild, SystemViews) {
  const char* root = std::getenv("KVD_SELECTION_VIEWS_ROOT");
  if (root == nullptr) GTEST_SKIP() << "runs only as the child of SystemViewsAreLeftOut";
  const std::string r = root;
  // Each folder name carries the type to mount on it: "m-proc" gets a mount of type "proc".
  for (const auto& e : fs::directory_iterator(r)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("m-") &&
        test::RunProcess({"mount", "-t", name.substr(2), "none", e.path().string()}).exitCode != 0) {
      std::printf("unmounted %s\n", name.c_str());  // a kind this kernel lacks
      // Left in place, it would be an ordinary folder, enter the map and break up the block of
      // paths the parent expects.
      fs::remove(e.path());
    }
  }
  // Made after mounting, since a mount hides whatever its folder held before.
  fs::create_directory(fs::path(r) / "m-tmpfs" / "inside");
  testing::internal::CaptureStderr();
  for (const auto& p : Walk(r)) std::printf("map %s\n", p.c_str());
  // Printed after the map, so the paths stay together as one block and the warnings follow.
  std::printf("%s", testing::internal::GetCapturedStderr().c_str());
  testing::internal::CaptureStderr();
  // The second walk starts at a system view. Its output carries the prefix "proc root", by which
  // the parent tells it from the first.
  for (const auto& p : Walk(r + "/m-proc")) std::printf("proc root map %s\n", p.c_str());
  std::printf("proc root %s", testing::internal::GetCapturedStderr().c_str());
}

TEST(FolderWalk, SystemViewsAreLeftOutWithAllBelowAndOneWarningEach) {
  if (!test::IsRoot() || !test::OnPath("unshare")) GTEST_SKIP() << "needs root and unshare";
  if (test::RunProcess({"unshare", "--mount", "true"}).exitCode != 0) {
    GTEST_SKIP() << "no mount namespace can be made here";
  }
  const std::vector<std::string> views = {"proc",   "sysfs",      "devtmpfs", "devpts",  "mqueue",
                                          "cgroup2", "debugfs",   "tracefs",  "securityfs",
                                          "pstore", "bpf",        "configfs", "fusectl", "hugetlbfs"};
  TempDir tmp;
  const std::string r = tmp.str();
  for (const auto& v : views) fs::create_directory(tmp / ("m-" + v));
  fs::create_directory(tmp / "m-tmpfs");  // stored files, if only in memory
  fs::create_directory(tmp / "plain");
  const auto result = RunInMountNamespace("KVD_SELECTION_VIEWS_ROOT", r, "FolderWalkChild.SystemViews");
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::string& out = result.out;
  // Searched for as one unbroken block. The system views would sort before, between or after
  // "m-tmpfs" and "plain", so one that got into the map ahead of "plain" would split it.
  const std::string maps = "map " + r + "\nmap " + r + "/m-tmpfs\nmap " + r +
                           "/m-tmpfs/inside\nmap " + r + "/plain\n";
  EXPECT_NE(out.find(maps), std::string::npos) << out;
  EXPECT_EQ(out.find("proc root map"), std::string::npos) << "a system view as root has no entry";
  EXPECT_NE(out.find("proc root kvd: warning: Folder left out, it shows the running system, not stored files: " +
                     r + "/m-proc\n"),
            std::string::npos)
      << out;
  // The second walk warns about "m-proc" again, so its output is cut off before the warnings are
  // counted.
  const std::string tree = out.substr(0, out.find("proc root "));
  int mounted = 0;
  for (const auto& v : views) {
    // Kinds the child could not mount are passed over; there was nothing to warn about.
    if (out.find("unmounted m-" + v + "\n") != std::string::npos) continue;
    ++mounted;
    const std::string warning =
        "Folder left out, it shows the running system, not stored files: " + r + "/m-" + v + "\n";
    const std::size_t first = tree.find(warning);
    EXPECT_NE(first, std::string::npos) << v << "\n" << out;
    // If the first search failed, first + 1 wraps round to 0 and this merely searches from the
    // start again.
    EXPECT_EQ(tree.find(warning, first + 1), std::string::npos) << v << ": warned once";
  }
  // Up to four of the 14 kinds may be missing, but the test must not pass with hardly anything
  // mounted.
  EXPECT_GE(mounted, 10) << out;
}

}  // namespace
}  // namespace kvd
