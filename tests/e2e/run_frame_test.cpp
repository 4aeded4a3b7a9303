#include <gtest/gtest.h>

#include <regex>

#include "e2e/kvd_runner.h"

namespace kvd::test {
namespace {

TEST(Frame, WithoutConfigurationWritesOneBlockAndExitsZero) {
  KvdInstall kvd;
  const ProcessResult first = kvd.Run();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(std::filesystem::is_directory(kvd / "archive"));
  EXPECT_EQ(std::filesystem::status(kvd / "archive").permissions(), std::filesystem::perms::owner_all)
      << "the archive folder is its owner's alone";
  EXPECT_TRUE(std::filesystem::is_directory(kvd / "log"));
  const std::string block = BlockPattern({"Configuration file not found."});
  const std::string log1 = kvd.Log();
  EXPECT_TRUE(std::regex_match(log1, std::regex(block))) << log1;

  const ProcessResult second = kvd.Run();
  EXPECT_EQ(second.exitCode, 0);
  const std::string log2 = kvd.Log();
  EXPECT_EQ(log2.substr(0, log1.size()), log1) << "the first block stays byte for byte";
  EXPECT_TRUE(std::regex_match(log2.substr(log1.size()), std::regex(block))) << log2;
}

TEST(Frame, LogThatCannotBeOpenedIsReportedByNameAndNothingWritten) {
  const struct {
    const char* what;
    bool heldByAnotherRun;
    const char* report;  // before the log's quoted path
  } cases[] = {{"log folder not creatable", false, "kvd: Invalid filename: "},
               {"log held by another run", true, "kvd: I/O error 32: another kvd run holds "}};
  for (const auto& c : cases) {
    KvdInstall kvd;
    std::unique_ptr<WriteLock> lock;
    if (!c.heldByAnotherRun) {
      WriteFile(kvd / "log", "not a folder");  // where the log folder should be
    } else {
      std::filesystem::create_directory(kvd / "log");
      WriteFile(kvd / "log" / "kvd.log", "earlier\n");
      lock = std::make_unique<WriteLock>((kvd / "log" / "kvd.log").string());
    }
    const ProcessResult r = kvd.Run();
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_EQ(r.err, c.report + ("\"" + (kvd / "log" / "kvd.log").string() + "\"\n")) << c.what;
    if (lock) {
      EXPECT_EQ(ReadFile(kvd / "log" / "kvd.log"), "earlier\n") << c.what;
    } else {
      EXPECT_EQ(ReadFile(kvd / "log"), "not a folder") << c.what;
    }
  }
}

TEST(Frame, ConfigurationThatExistsButCannotBeReadStopsTheRun) {
  const struct {
    const char* what;
    bool folder;
  } cases[] = {{"unreadable file", false}, {"folder", true}};
  for (const auto& c : cases) {
    KvdInstall kvd;
    std::vector<std::string> prefix;
    if (c.folder) {
      std::filesystem::create_directory(kvd / "kvd.ini");
    } else {
      kvd.WriteIni("[settings]\nname=x\n");
      std::filesystem::permissions(kvd / "kvd.ini", std::filesystem::perms::none);
      if (IsRoot()) {
        // Root reads everything: run as nobody, in a home nobody may write to.
        if (!OnPath("setpriv")) GTEST_SKIP() << "setpriv missing";
        std::filesystem::permissions(kvd.folder().parent_path(), std::filesystem::perms::all);
        std::filesystem::permissions(kvd.folder(), std::filesystem::perms::all);
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      }
    }
    const ProcessResult r = kvd.Run({}, prefix);
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_EQ(r.err, "kvd: Cannot open file " + (kvd / "kvd.ini").string() + ".\n") << c.what;
    EXPECT_TRUE(std::regex_match(
        kvd.Log(), std::regex(BlockPattern({"Configuration file found.",
                                            "Error: Cannot open file " + (kvd / "kvd.ini").string()}))))
        << c.what << "\n" << kvd.Log();
  }
}

TEST(Frame, WithoutItsOwnPathTheProgramStopsInsteadOfWorkingInTheCurrentDirectory) {
  if (!IsRoot() || !OnPath("unshare")) GTEST_SKIP() << "needs root and unshare";
  if (RunProcess({"unshare", "--mount", "true"}).exitCode != 0) GTEST_SKIP() << "no mount namespace here";
  KvdInstall kvd;
  kvd.WriteIni("[settings]\nname=x\n");
  // Linux tells a program its path through /proc; hide it. (A sanitizer's
  // leak check needs /proc too, and says so on standard error.)
  const ProcessResult r = kvd.Run({{"ASAN_OPTIONS", "detect_leaks=0"}},
                                  {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                   "mount -t tmpfs none /proc && exec \"$0\""});
  EXPECT_EQ(r.exitCode, 1);
  const std::size_t report = r.err.find("kvd: ");
  ASSERT_NE(report, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(report, r.err.find('\n', report) + 1 - report),
            "kvd: Cannot find the program's own path.\n");
  EXPECT_TRUE(std::filesystem::is_empty(kvd.elsewhere())) << "nothing made in the current directory";
  EXPECT_FALSE(std::filesystem::exists(kvd / "log"));
}

int HourOfStartLine(const std::string& log) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(R"(Start of log, system time: \S+ (\d\d):)"))) return -1;
  return std::stoi(m[1]);
}

TEST(Frame, LocalTimeFollowsTZ) {
  // Two runs in zones 14 hours apart; retried once in case an hour turns between them.
  for (int attempt = 0; attempt < 2; ++attempt) {
    KvdInstall a, b;
    a.Run({{"TZ", "UTC0"}});
    b.Run({{"TZ", "XYZ-14"}});
    const int ha = HourOfStartLine(a.Log()), hb = HourOfStartLine(b.Log());
    if (ha < 0 || hb < 0) continue;  // a run at exactly midnight shows no time
    if ((ha + 14) % 24 == hb) return;
  }
  ADD_FAILURE() << "the start lines do not follow TZ";
}

}  // namespace
}  // namespace kvd::test
