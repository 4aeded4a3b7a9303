// The list's write errors, provoked with a file-size limit (prlimit and
// SIGXFSZ: POSIX only), and the size of what it lists where a link is met.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "selection/file_list.h"
#include "selection/folder_structure_map.h"
#include "support/test_support.h"
#include "utils/date_time.h"
#include "utils/errors.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::int64_t Today() {
  const platform::LocalTime now = platform::SystemClock().Now();
  return DayNumber({now.year, now.month, now.day});
}

// Run by the next test under a file-size limit, so that writing the list
// fails part way as on a full disk.
TEST(FileListChild, WriteErrorsAreRaisedWithOneAndWithTwoWorkers) {
  if (std::getenv("KVD_SELECTION_FSIZE_CHILD") == nullptr) {
    GTEST_SKIP() << "runs only as the child of AWriteErrorIsRaisedWhateverTheWorkers";
  }
  std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
  TempDir tmp;
  for (int i = 0; i < 20; ++i) {
    const fs::path dir = tmp / "tree" / ("d" + std::to_string(i));
    fs::create_directories(dir);
    for (int f = 0; f < 50; ++f) test::WriteFile(dir / std::to_string(f), "");
  }
  FolderStructureMap view;
  view.SetRoot((tmp / "tree").string());
  view.FullExpand();
  for (const auto& options : {ListingOptions{}, ListingOptions{2, 2, 2, 100}}) {
    try {
      BuildFileList(view, (tmp / "list.txt").string(), Today(), options);
      ADD_FAILURE() << options.workers << " workers: the failed write was not reported";
    } catch (const InOutError& e) {
      EXPECT_EQ(std::string(e.what()), "Disk full");
    }
  }
}

TEST(FileList, AWriteErrorIsRaisedWhateverTheWorkers) {
  if (!test::OnPath("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  test::ProcessOptions options;
  options.environment["KVD_SELECTION_FSIZE_CHILD"] = "1";
  options.timeout = std::chrono::seconds(60);
  const auto result = test::RunProcess(
      {"prlimit", "--fsize=8192", platform::ProgramPath(),
       "--gtest_filter=FileListChild.WriteErrorsAreRaisedWithOneAndWithTwoWorkers"},
      options);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

TEST(FileList, ItsSizeIsTheListedFilesBytesWithALinkAsNothing) {
  TempDir tmp;
  const fs::path root = tmp / "tree";
  fs::create_directories(root);
  test::WriteFile(root / "new", std::string(10, 'n'));
  test::WriteFile(root / "old", std::string(100, 'o'));
  fs::last_write_time(root / "old", fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  test::WriteFile(tmp / "elsewhere", std::string(1000, 'e'));
  fs::create_symlink(tmp / "elsewhere", root / "link");  // tar stores the link alone
  FolderStructureMap view;
  view.SetRoot(root.string());
  view.FullExpand();
  const ListedFiles listed = BuildFileList(view, (tmp / "list.txt").string(), Today());
  EXPECT_EQ(listed.count, 2);
  EXPECT_EQ(listed.bytes, 10u);
}

}  // namespace
}  // namespace kvd
