// Whole runs that must miss nothing without a word: files tar could not
// read, an archiver that hangs, a log write refused half-way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/kvd_runner.h"
#include "support/background_process.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NothingMissed : public ::testing::Test {
 protected:
  void SetUp() override {
    data = kvd.folder().parent_path() / "data";
    selected = WriteRunData(data, "b.bin");
  }

  void WriteIni(const std::string& extra = "") {
    kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=3\n" + extra +
                 "[ftp]\nserver=127.0.0.1 " + servers.ftpPort +
                 "\nuser=backup\npassword=s3cret\nfolder=kvd\n[smtp]\nserver=127.0.0.1\nport=" + servers.smtpPort +
                 "\nsender=kvd@e2e.test\nrecipient=ops@e2e.test\n");
  }

  // The one archive of the run in archive/.
  fs::path Archive() const {
    for (const auto& e : fs::directory_iterator(kvd / "archive")) {
      if (e.path().string().ends_with(".tar.gz")) return e.path();
    }
    return {};
  }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(kvd.Log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  KvdInstall kvd;
  Servers servers;
  fs::path data;
  std::set<std::string> selected;
};

TEST_F(NothingMissed, AGoodNightPrintsNothing) {
  WriteIni();
  const ProcessResult r = kvd.Run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // tar's "Removing leading `/' from member names" included: cron would mail it.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(kvd.Log().find("Warning"), std::string::npos) << kvd.Log();
}

TEST_F(NothingMissed, AListedFileTarCannotReadIsAWarningNamingItAndTheRestIsArchived) {
  const fs::path broken = data / "sub dir" / "failing disk.bin";
  WriteFile(broken, std::string(3000, 'x'));
  const std::string reasonEio = R"(\(Read error at byte 0, while reading \d+ bytes: Input/output error\))";
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string reason;  // a pattern
  };
  std::vector<Case> cases = {
      {"EIO on read", {{"LD_PRELOAD", KVD_FAULT_SHIM}, {"KVD_SHIM_TAR_EIO", "failing disk.bin"}}, reasonEio},
      {"EACCES on open", {{"LD_PRELOAD", KVD_FAULT_SHIM}, {"KVD_SHIM_TAR_DENY", "failing disk.bin"}},
       R"(\(Cannot open: Permission denied\))"},
  };
  for (const Case& c : cases) {
    WriteIni();
    fs::remove(kvd / "log" / "kvd.log");
    const ProcessResult r = kvd.Run(c.env);
    ASSERT_EQ(r.exitCode, 0) << c.what << r.err;
    const std::string warning = "File not archived whole, the archiver could not read it: " + broken.string() + " ";
    const std::string log = kvd.Log();
    EXPECT_TRUE(std::regex_search(log, std::regex("\nArchiving files\\.\nWarning: " +
                                                  std::regex_replace(warning, std::regex(R"([.()])"), R"(\$&)") +
                                                  c.reason + "\nDone archiving files\\.\n")))
        << c.what << "\n" << log;
    // The only thing on standard error is that warning.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("kvd: warning: [^\n]*failing disk\\.bin[^\n]*\n"))) << r.err;
    std::set<std::string> members = ArchiveMembers(Archive());
    members.erase(broken.string());  // EIO: tar may keep a member of zeros
    EXPECT_EQ(members, selected) << c.what;
  }
}

TEST_F(NothingMissed, AnUnreadableFileOfModeZeroIsAWarning) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000; the shim's EACCES row stands in";
  const fs::path locked = data / "locked.txt";
  WriteFile(locked, "private");
  // Listed, then locked: the list holds it, tar cannot open it.
  fs::permissions(locked, fs::perms::none);
  WriteIni();
  const ProcessResult r = kvd.Run();
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(kvd.Log().find("Warning: File not archived whole, the archiver could not read it: " + locked.string() +
                           " (Cannot open: Permission denied)"),
            std::string::npos)
      << kvd.Log();
  EXPECT_EQ(ArchiveMembers(Archive()), selected);
}

TEST_F(NothingMissed, AnArchiverThatHangsIsStoppedOnceTheArchiveStopsGrowing) {
  // pigz after clone() failed: it reads nothing and never ends.
  TempDir bin;
  WriteFile(bin / "pigz", "#!/bin/sh\nexec sleep 271828\n");
  fs::permissions(bin / "pigz", fs::perms::owner_all);
  WriteIni("compressor=pigz\narchive_timeout=5\n");
  const std::string path = bin.str() + ":" + std::getenv("PATH");
  BackgroundProcess run({(kvd / "kvd").string()}, {{"LC_ALL", "C"}, {"PATH", path}},
                        (kvd.folder().parent_path() / "kvd.out").string());
  auto start = std::chrono::steady_clock::now();
  while (kvd.Log().find("Archiving files.") == std::string::npos && std::chrono::steady_clock::now() - start < 60s) {
    std::this_thread::sleep_for(20ms);
  }
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(run.Wait(60s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 7s) << "the bound and 2 s";
  const std::string log = kvd.Log();
  EXPECT_TRUE(std::regex_search(log, std::regex("\nArchiving files\\.\nError: Archiving failed: the archive did not "
                                                "grow for 5 s\n--- End of log")))
      << log;
  EXPECT_EQ(RunProcess({"pgrep", "-f", "sleep 271828"}).exitCode, 1) << "no tool left running";
  EXPECT_TRUE(servers.Uploaded("").empty() || fs::is_empty(servers.Uploaded(""))) << "nothing uploaded";
}

TEST_F(NothingMissed, ALogWriteRefusedHalfWayLeavesNoTornLine) {
  WriteIni();
  // A block of an earlier run cut off by a power cut, without its line end.
  WriteFile(kvd / "log" / "kvd.log", "--- Start of log, system time: 01/01/26 ---\nCreating folder str");
  const ProcessResult r =
      kvd.Run({{"LD_PRELOAD", KVD_FAULT_SHIM}, {"KVD_SHIM_TORN_WRITE", "kvd.log"}, {"KVD_SHIM_TORN_AT", "2"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("kvd: .*Disk full"))) << r.err;
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 4u) << kvd.Log();
  EXPECT_EQ(lines[1], "Creating folder str");
  EXPECT_TRUE(lines[2].starts_with("--- Start of log, system time: ")) << kvd.Log();
  // The torn line stands alone; the error and the end line are whole.
  const std::string log = kvd.Log();
  EXPECT_TRUE(std::regex_search(log, std::regex("\n[^\n]*\nError: [^\n]*Disk full[^\n]*\n--- End of log, system "
                                                "time: [^\n]* ---\n\n$")))
      << log;
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.find("Error:") != std::string::npos && !line.starts_with("Error:")) << line;
  }
}

}  // namespace
}  // namespace kvd::test
