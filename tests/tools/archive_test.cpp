#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/test_support.h"
#include "tools/archive_step.h"
#include "tools/run_tool.h"
#include "tools_fixture.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

const char kArchive[] = "archive/2026.12.16-noname.tar.gz";
const char kList[] = "archive/2026.12.16-noname.txt";

// The member names of the archive in the current directory, sorted.
std::vector<std::string> Members() {
  const test::ProcessResult r =
      test::RunProcess({"tar", "--quoting-style=literal", "-tzf", kArchive});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> names;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  std::sort(names.begin(), names.end());
  return names;
}

class ArchiveFilesTest : public ::testing::Test {
 protected:
  ArchiveFilesTest() : cwd_(work_.str()) { fs::create_directory(work_ / "archive"); }
  void SetUp() override {
    if (test::kWindowsBuild) GTEST_SKIP() << "GNU tar is a Linux program; tar.exe in run_tool_win32_test.cpp";
  }

  // Makes the files and lists them by absolute path, one a line.
  std::vector<std::string> ListFiles(const std::vector<std::string>& names) {
    std::string list;
    std::vector<std::string> members;
    for (const std::string& name : names) {
      const fs::path file = data_ / name;
      test::WriteFile(file, "content of " + name);
      list += file.string() + "\n";
      members.push_back(file.string().substr(1));  // tar stores them without the "/"
    }
    test::WriteFile(work_ / kList, list);
    std::sort(members.begin(), members.end());
    return members;
  }

  test::TempDir work_, data_;
  test::ScopedCurrentDirectory cwd_;
};

TEST_F(ArchiveFilesTest, PacksExactlyTheListedFilesWhateverTheirNames) {
  // Without verbatim list reading GNU tar would turn "\t" into a tab.
  const auto members = ListFiles({"plain.txt", "with blank.txt", " leading blank.txt",
                                  "back\\tslash.txt", "caf\xC3\xA9 \xE2\x82\xAC.txt", "-dash.txt"});
  test::WriteFile(data_ / "not listed.txt", "x");
  ArchiveFiles(kArchive, kList);
  EXPECT_EQ(Members(), members);
}

TEST_F(ArchiveFilesTest, ASecondRunReplacesTheArchive) {
  test::WriteFile(work_ / kArchive, "an old archive that is no gzip stream");
  ListFiles({"first.txt", "second.txt"});
  ArchiveFiles(kArchive, kList);
  const auto members = ListFiles({"third.txt"});
  ArchiveFiles(kArchive, kList);
  EXPECT_EQ(Members(), members);
}

TEST_F(ArchiveFilesTest, AnArchiverThatFailsStopsTheStepWithTheReason) {
  struct Case {
    const char* standIn;  // the "tar" found first on PATH; empty: none at all
    const char* message;
  } cases[] = {
      {"", "Archiving failed: the archiver could not be started (File not found)"},
      {"#!/bin/sh\nexit 2\n", "Archiving failed: the archiver ended with exit status 2"},
      {"#!/bin/sh\nkill -KILL $$\n", "Archiving failed: the archiver was ended by signal 9"},
  };
  for (const Case& c : cases) {
    test::TempDir bin;
    if (*c.standIn) {
      test::WriteFile(bin / "tar", c.standIn);
      fs::permissions(bin / "tar", fs::perms::owner_all);
    }
    test::ScopedEnv path("PATH", bin.str());
    test::WriteFile(work_ / kArchive, "old");
    ListFiles({"a.txt"});
    try {
      ArchiveFiles(kArchive, kList);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const ToolStepError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE(fs::exists(work_ / kArchive)) << "the old archive goes first";
  }
}

TEST_F(ArchiveFilesTest, AFileThatVanishedAfterListingIsOnlyLeftOut) {
  auto members = ListFiles({"stays.txt", "vanishes.txt", "also stays.txt"});
  fs::remove(data_ / "vanishes.txt");
  members.erase(std::find_if(members.begin(), members.end(),
                             [](const std::string& m) { return m.ends_with("vanishes.txt"); }));
  EXPECT_NO_THROW(ArchiveFiles(kArchive, kList));
  EXPECT_EQ(Members(), members);
}

// The first line of `which NAME`.
std::string Which(const std::string& name) {
  const std::string out = test::RunProcess({"which", name}).out;
  return out.substr(0, out.find('\n'));
}

TEST_F(ArchiveFilesTest, CompressesThroughPigzOnEveryCoreWhenItIsThere) {
  const std::string tar = Which("tar"), gzip = Which("gzip"), pigzPath = Which("pigz");
  ASSERT_FALSE(pigzPath.empty()) << "pigz is missing; scripts/setup.sh installs it";
  const std::string cores = std::to_string(std::thread::hardware_concurrency());
  const std::string pigz = "--use-compress-program=pigz -p " + cores;
  struct Case {
    const char* compressor;
    bool pigzInstalled;
    std::string option;  // tar's compression option; empty: the step fails
    const char* message;
  } cases[] = {
      {"auto", true, pigz, ""},
      {"", true, pigz, ""},
      {"auto", false, "--gzip", ""},
      {"gzip", true, "--gzip", ""},
      {"GZIP", false, "--gzip", ""},
      {"pigz", true, pigz, ""},
      {"pigz", false, "", "Archiving failed: the compressor pigz was not found"},
      {"zstd", true, "", "Archiving failed: unknown compressor \"zstd\" (auto, gzip or pigz)"},
  };
  for (const Case& c : cases) {
    test::TempDir bin;
    // A tar that notes its arguments, one a line, and then does the work.
    test::WriteFile(bin / "tar", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (work_ / "tar.args").string() +
                                     "'\nexec " + tar + " \"$@\"\n");
    fs::permissions(bin / "tar", fs::perms::owner_all);
    fs::create_symlink(gzip, bin / "gzip");
    if (c.pigzInstalled) fs::create_symlink(pigzPath, bin / "pigz");
    test::ScopedEnv path("PATH", bin.str());
    fs::remove(work_ / "tar.args");
    const auto members = ListFiles({"text.txt", "more text.txt"});
    const std::string what = std::string(c.compressor) + (c.pigzInstalled ? " with pigz" : " without pigz");
    if (c.option.empty()) {
      try {
        ArchiveFiles(kArchive, kList, c.compressor);
        ADD_FAILURE() << what;
      } catch (const ToolStepError& e) {
        EXPECT_STREQ(e.what(), c.message) << what;
      }
      EXPECT_FALSE(fs::exists(work_ / "tar.args")) << "no tar runs: " << what;
      continue;
    }
    ArchiveFiles(kArchive, kList, c.compressor);
    EXPECT_EQ(test::ReadFile(work_ / "tar.args"),
              "--verbatim-files-from\n--ignore-failed-read\n--create\n--file=" + std::string(kArchive) + "\n" +
                  c.option + "\n--files-from=" + kList + "\n")
        << what;
    EXPECT_EQ(Members(), members) << what;
    EXPECT_EQ(test::RunProcess({gzip, "-t", kArchive}).exitCode, 0) << what;
  }
}

TEST_F(ArchiveFilesTest, FilesChangedWhileReadAreAWarning) {
  test::TempDir bin;
  test::WriteFile(bin / "tar", "#!/bin/sh\nexit 1\n");
  fs::permissions(bin / "tar", fs::perms::owner_all);
  test::ScopedEnv path("PATH", bin.str());
  ListFiles({"a.txt"});
  EXPECT_NO_THROW(ArchiveFiles(kArchive, kList));
}

}  // namespace
}  // namespace kvd
