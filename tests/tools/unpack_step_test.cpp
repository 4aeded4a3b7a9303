/*
 * Checks reading and unpacking backup archives, from judging names up to running GNU tar. The
 * first two tests are pure string checks: which compression and encryption an archive name stands
 * for, and whether a member name leads out of the target folder. The others build real gzip
 * archives in a temporary directory, renaming members where a case needs it, and pass them to
 * ExtractArchive, which throws ToolStepError on refusal, or to ReadArchiveThrough, which returns
 * an empty string on success and a complaint otherwise.
 */
#include "tools/unpack_step.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"
#include "tools/run_tool.h"
#include "tools_fixture.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

// The whole ending decides: .age may follow either compression, but .tar.gz.md5 is unknown
// although it contains .tar.gz. For an unknown form the other two flags stay false.
TEST(ArchiveForm, TheNameSaysHowToReadIt) {
  struct Case {
    const char* name;
    bool known, zstd, encrypted;
  } cases[] = {
      {"2026.12.17-db.tar.gz", true, false, false},  {"2026.12.17-db.tar.zst", true, true, false},
      {"2026.12.17-db.tar.gz.age", true, false, true}, {"2026.12.17-db.tar.zst.age", true, true, true},
      {"2026.12.17-db.zip", false, false, false},     {"2026.12.17-db.tar.gz.md5", false, false, false},
  };
  for (const Case& c : cases) {
    const ArchiveForm f = ArchiveFormOf(c.name);
    EXPECT_EQ(f.known, c.known) << c.name;
    EXPECT_EQ(f.zstd, c.zstd) << c.name;
    EXPECT_EQ(f.encrypted, c.encrypted) << c.name;
  }
}

// Two dots count only as a whole path component, so srv/..data/a..b stays inside, while srv/.. is
// refused although it climbs no higher than the folder itself. A leading "x " does not hide the
// name behind it, and backslashes separate components too. C:\Windows\x is absolute, but c:d
// passes as an ordinary name.
TEST(MemberLeavesFolder, AbsoluteNamesAndClimbsOutAreTold) {
  struct Case {
    const char* printed;
    bool leaves;
  } cases[] = {
      {"srv/data/a.txt", false}, {"srv/data/sub dir/", false}, {"srv/..data/a..b", false},
      {"x srv/a", false},        {"/etc/x", true},              {"../outside", true},
      {"srv/../../outside", true}, {"srv/..", true},            {"x /etc/x", true},
      {"C:\\Windows\\x", true},  {"x ..\\outside", true},       {"c:d", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MemberLeavesFolder(c.printed), c.leaves) << c.printed;
}

class ExtractTest : public ::testing::Test {
 protected:
  ExtractTest() : cwd_(work_.str()) {}
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test here needs its own check.
    if (test::kWindowsBuild) GTEST_SKIP() << "GNU tar is a Linux program";
    fs::create_directories(work_ / "src" / "sub dir");
    test::WriteFile(work_ / "src" / "sub dir" / "a.txt", "a");
    test::WriteFile(work_ / "src" / "b.txt", "b");
    fs::create_directory(work_ / "to");
  }

  // A gzip archive of src/ whose members are renamed by sed expression.
  std::string Archive(const std::string& transform) {
    const std::string archive = (work_ / "hand-made.tar.gz").string();
    // Without -P tar would strip a leading slash or a climb from the member names, and the hostile
    // archives could not be made. The expression "s,^,," replaces nothing with nothing and so
    // leaves the names as they are.
    const test::ProcessResult r = test::RunProcess(
        {"tar", "-czf", archive, "-P", "--transform", transform, "-C", work_.str(), "src"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return archive;
  }

  std::set<std::string> Below(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      names.insert(fs::relative(e.path(), folder).generic_string());
    }
    return names;
  }

  // work_ must be declared before cwd_: members are destroyed in reverse order, so the old current
  // directory is restored before the temporary one goes.
  test::TempDir work_;
  test::ScopedCurrentDirectory cwd_;
};

TEST_F(ExtractTest, ExtractsEveryMemberAndCountsTheFiles) {
  const ArchiveForm gz = ArchiveFormOf("x.tar.gz");
  // The two files are src/b.txt and src/sub dir/a.txt; the folders src and sub dir are not
  // counted.
  EXPECT_EQ(ExtractArchive(Archive("s,^,,"), gz, "", (work_ / "to").string()), 2);
  EXPECT_EQ(test::ReadFile(work_ / "to" / "src" / "sub dir" / "a.txt"), "a");
  EXPECT_EQ(ReadArchiveThrough(Archive("s,^,,"), gz, ""), "");
}

TEST_F(ExtractTest, MembersNamedOutsideTheFolderAreRefusedAndNothingLandsOutside) {
  const ArchiveForm gz = ArchiveFormOf("x.tar.gz");
  struct Case {
    const char* what;
    const char* transform;
  } cases[] = {
      {"a climb out", "s,^src/b.txt$,../outside,"},
      {"an absolute name", "s,^src/b.txt$,/tmp/kvd-unpack-test-x,"},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty target, since a file left by the one before would itself make
    // the extraction fail. The file in /tmp goes too, so that a leftover from an earlier run
    // cannot fail the check below.
    fs::remove_all(work_ / "to");
    fs::create_directory(work_ / "to");
    fs::remove("/tmp/kvd-unpack-test-x");
    const std::string archive = Archive(c.transform);
    EXPECT_THROW(ExtractArchive(archive, gz, "", (work_ / "to").string()), ToolStepError) << c.what;
    // The target is work_/to, so ../outside would land directly in work_.
    EXPECT_FALSE(fs::exists(work_ / "outside")) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/kvd-unpack-test-x")) << c.what;
  }
}

TEST_F(ExtractTest, AnExistingFileIsNeverOverwritten) {
  const ArchiveForm gz = ArchiveFormOf("x.tar.gz");
  const std::string archive = Archive("s,^,,");
  fs::create_directories(work_ / "to" / "src");
  // Only b.txt is in the way; the extraction has to report the clash by throwing, not skip the
  // file quietly.
  test::WriteFile(work_ / "to" / "src" / "b.txt", "mine");
  EXPECT_THROW(ExtractArchive(archive, gz, "", (work_ / "to").string()), ToolStepError);
  EXPECT_EQ(test::ReadFile(work_ / "to" / "src" / "b.txt"), "mine");
}

TEST_F(ExtractTest, ADamagedArchiveDoesNotReadThrough) {
  const ArchiveForm gz = ArchiveFormOf("x.tar.gz");
  std::string bytes = test::ReadFile(Archive("s,^,,"));
  // Half of the file still starts with a valid gzip header, so the damage shows only when the
  // stream ends too early.
  test::WriteFile(work_ / "cut.tar.gz", bytes.substr(0, bytes.size() / 2));
  EXPECT_NE(ReadArchiveThrough((work_ / "cut.tar.gz").string(), gz, ""), "");
}

}  // namespace
}  // namespace kvd
