// Whole runs over several nights under a shifted clock: the server's
// archives add up to the folder. Each night's index names where every file
// is kept, retention carries forward what would leave with an old archive,
// and a change is a change whatever its date.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <sstream>

#include "e2e/kvd_runner.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;

// An index's text, from its gzip file.
std::string IndexText(const fs::path& index) {
  const ProcessResult r = RunProcess({"gzip", "-dc", index.string()});
  EXPECT_EQ(r.exitCode, 0) << index << r.err;
  return r.out;
}

class Coverage : public ::testing::Test {
 protected:
  void SetUp() override { data = kvd.folder().parent_path() / "data"; }

  void WriteIni(const std::string& settings) {
    kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\n" + settings + "[ftp]\nserver=127.0.0.1 " +
                 servers.ftpPort + "\nuser=backup\npassword=s3cret\nfolder=kvd\n" + ftpExtra +
                 "[smtp]\nserver=127.0.0.1\nport=" + servers.smtpPort + "\n");
  }

  // A night daysAgo before today, as faketime shows it to kvd alone.
  ProcessResult Night(int daysAgo, const std::map<std::string, std::string>& env = {}) {
    return kvd.RunDaysAgo(daysAgo, {}, env);
  }

  // The loopback FTP server's remote folder.
  NightlyStore FtpStore() const {
    return {[this](int daysAgo) { return kvd.RunDaysAgo(daysAgo); },
            [this] { return Names(servers.Uploaded("")); },
            [this](const std::string& name) { return ReadFile(servers.Uploaded(name)); }};
  }

  // The plain names in a folder, sorted.
  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }

  // The archives of this backup in a folder, oldest first.
  static std::vector<fs::path> Archives(const fs::path& folder) {
    std::vector<fs::path> archives;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (std::regex_match(e.path().filename().string(), std::regex(R"(\d{4}\.\d\d\.\d\d-e2e\.tar\.gz)"))) {
        archives.push_back(e.path());
      }
    }
    std::sort(archives.begin(), archives.end());
    return archives;
  }

  // Which of the archives hold the file.
  static int Holding(const std::vector<fs::path>& archives, const fs::path& file) {
    int n = 0;
    for (const fs::path& a : archives) n += ArchiveMembers(a).count(file.string()) ? 1 : 0;
    return n;
  }

  KvdInstall kvd;
  Servers servers;
  fs::path data;
  std::string ftpExtra = "keep=2\n";
};

TEST_F(Coverage, AFileThatStoppedChangingStaysInAKeptArchiveAfterEveryNight) {
  ASSERT_TRUE(OnPath("faketime")) << "scripts/setup.sh installs faketime";
  WriteIni("days=1\nkeep=2\n");
  ExpectAFileThatStoppedChangingStaysKept(kvd, data, FtpStore());
}

// The same row with the archives and their indexes encrypted.
TEST_F(Coverage, AnEncryptedFileThatStoppedChangingStaysInAKeptArchiveAfterEveryNight) {
  ASSERT_TRUE(OnPath("faketime")) << "scripts/setup.sh installs faketime";
  const KeyPair key;
  WriteFile(kvd / "recipients.txt", key.publicKey);
  WriteIni("days=1\nkeep=2\nencrypt_to=recipients.txt\n");
  ExpectAFileThatStoppedChangingStaysKept(kvd, data, FtpStore(), key.secretFile());
}

TEST_F(Coverage, WholeTreeTakesAnOldFileOnTheFirstNightOnly) {
  ASSERT_TRUE(OnPath("faketime"));
  WriteIni("days=1\nwhole_tree=yes\n");
  const fs::path ancient = data / "ancient.txt";
  WriteDated(ancient, "older than any cutoff", 400);
  WriteDated(data / "daily.txt", "a", 1);
  ASSERT_EQ(Night(1).exitCode, 0) << kvd.Log();
  WriteDated(data / "daily.txt", "b", 0);
  ASSERT_EQ(Night(0).exitCode, 0) << kvd.Log();
  const std::vector<fs::path> archives = Archives(servers.Uploaded(""));
  ASSERT_EQ(archives.size(), 2u);
  EXPECT_TRUE(ArchiveMembers(archives[0]).count(ancient.string())) << "the first night: the whole folder";
  EXPECT_FALSE(ArchiveMembers(archives[1]).count(ancient.string())) << "then only what changed";

}

TEST_F(Coverage, AChangeIsAChangeWhateverItsDate) {
  ASSERT_TRUE(OnPath("faketime"));
  WriteIni("days=1\n");
  const fs::path report = data / "report.txt";
  WriteDated(report, "first", 1);
  // whole_tree=no, the default: a file older than the first cutoff is in
  // no archive, and the index says so.
  WriteDated(data / "ancient.txt", "older than any cutoff", 400);
  ASSERT_EQ(Night(1).exitCode, 0) << kvd.Log();
  const std::string index = IndexText(servers.Uploaded(DayName(1) + "-e2e.tar.gz.index.gz"));
  EXPECT_TRUE(std::regex_search(index, std::regex(R"(\n- 21 \d+ ancient\.txt\n)"))) << index;
  WriteFile(report, "changed, then dated back a year");
  ASSERT_EQ(RunProcess({"touch", "-d", "1 year ago", report.string()}).exitCode, 0);
  ASSERT_EQ(Night(0).exitCode, 0) << kvd.Log();
  const std::vector<fs::path> archives = Archives(servers.Uploaded(""));
  ASSERT_EQ(archives.size(), 2u);
  EXPECT_TRUE(ArchiveMembers(archives[1]).count(report.string()));
}

TEST_F(Coverage, ALostArchiveFolderContinuesFromTheServersIndex) {
  ASSERT_TRUE(OnPath("faketime"));
  // With whole_tree=yes a run without any record would take the whole folder.
  WriteIni("days=1\nwhole_tree=yes\n");
  for (int i = 0; i < 5; ++i) WriteDated(data / ("old" + std::to_string(i) + ".txt"), "old", 5);
  WriteDated(data / "daily.txt", "a", 1);
  ASSERT_EQ(Night(1).exitCode, 0) << kvd.Log();
  fs::remove_all(kvd / "archive");
  WriteDated(data / "daily.txt", "b", 0);
  const ProcessResult r = Night(0);
  ASSERT_EQ(r.exitCode, 0) << r.err << kvd.Log();
  EXPECT_NE(kvd.Log().find("The record of the last proven copy is missing here; continuing from the server's index " +
                           DayName(1) + "-e2e.tar.gz.index.gz\n"),
            std::string::npos)
      << kvd.Log();
  const std::vector<fs::path> archives = Archives(servers.Uploaded(""));
  ASSERT_EQ(archives.size(), 2u);
  EXPECT_EQ(ArchiveMembers(archives[1]), std::set<std::string>{(data / "daily.txt").string()})
      << "only what changed, not the whole folder again";
}

TEST_F(Coverage, AFileThatCannotBeCarriedKeepsItsArchive) {
  ASSERT_TRUE(OnPath("faketime"));
  WriteIni("days=1\nkeep=2\n");
  const fs::path steady = data / "steady.txt";
  WriteDated(steady, "never changes", 3);
  for (int night = 3; night >= 1; --night) {
    WriteDated(data / "daily.txt", std::to_string(night), night);
    ASSERT_EQ(Night(night).exitCode, 0) << kvd.Log();
  }
  // Tonight its holder leaves, and tar cannot read it.
  WriteDated(data / "daily.txt", "0", 0);
  const ProcessResult r = Night(0, {{"LD_PRELOAD", KVD_FAULT_SHIM}, {"KVD_SHIM_TAR_DENY", "steady.txt"}});
  ASSERT_EQ(r.exitCode, 0) << r.err << kvd.Log();
  const std::string holder = DayName(2);
  EXPECT_NE(kvd.Log().find("Warning: File not carried forward, it could not be read tonight: steady.txt; the archive "
                           "of " + holder + " that holds it stays\n"),
            std::string::npos)
      << kvd.Log();
  const std::vector<fs::path> onServer = Archives(servers.Uploaded(""));
  EXPECT_GE(Holding(onServer, steady), 1) << "nothing is lost";
  EXPECT_TRUE(fs::exists(servers.Uploaded(holder + "-e2e.tar.gz"))) << "its archive stays";
  const std::string index = IndexText(onServer.back().string() + ".index.gz");
  EXPECT_NE(index.find("\n" + holder + " 13 "), std::string::npos) << "tonight's index names where it is\n" << index;
}

// A file tar warned about counts as not saved: the next night lists it
// again, whether tar could not read it or it was cut while copied in.
TEST_F(Coverage, AFileTarWarnedAboutIsListedAgainTheNextNight) {
  ASSERT_TRUE(OnPath("faketime"));
  for (const std::string fault : {"KVD_SHIM_TAR_DENY", "KVD_SHIM_TAR_CUT"}) {
    SCOPED_TRACE(fault);
    fs::remove_all(data);
    fs::remove_all(kvd / "archive");
    for (const auto& e : fs::directory_iterator(servers.Uploaded(""))) fs::remove(e.path());
    WriteIni("days=1\n");
    WriteDated(data / "daily.txt", "a", 2);
    ASSERT_EQ(Night(2).exitCode, 0) << kvd.Log();
    // Copied in with its old dates; on its first night tar cannot save it.
    const fs::path copied = data / "copied.txt";
    WriteDated(copied, std::string(64 * 1024, 'c'), 90);
    WriteDated(data / "daily.txt", "b", 1);
    const ProcessResult warned = Night(1, {{"LD_PRELOAD", KVD_FAULT_SHIM}, {fault, "copied.txt"}});
    ASSERT_EQ(warned.exitCode, 0) << warned.err;
    EXPECT_NE(warned.err.find("copied.txt"), std::string::npos) << warned.err;
    ASSERT_EQ(Night(0).exitCode, 0) << kvd.Log();
    const fs::path tonight = servers.Uploaded(DayName(0) + "-e2e.tar.gz");
    ASSERT_TRUE(fs::exists(tonight));
    EXPECT_TRUE(ArchiveMembers(tonight).count(copied.string())) << "listed again, and saved now";
    EXPECT_NE(kvd.Log().rfind(", 0 warning(s), complete"), std::string::npos);
  }
}

// A record dated after today (a clock that ran ahead) does not set the
// cutoff, and what changed since it is still listed.
TEST_F(Coverage, ARecordDatedAfterTodayIsAWarningAndMissesNothing) {
  ASSERT_TRUE(OnPath("faketime"));
  WriteIni("days=1\n");
  const fs::path report = data / "report.txt";
  WriteDated(report, "first", 1);
  const ProcessResult ahead = kvd.Run({}, {"faketime", "-f", "+5d"});
  ASSERT_EQ(ahead.exitCode, 0) << ahead.err;
  // The clock put right; the file changed, with a date before the cutoff.
  WriteFile(report, "changed since");
  ASSERT_EQ(RunProcess({"touch", "-d", "3 days ago", report.string()}).exitCode, 0);
  const ProcessResult r = Night(0);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("The record of the last proven copy " + (kvd / "archive" / "e2e.proven").string() +
                       " is dated " + DayName(-5) + ", after today; check the clock"),
            std::string::npos)
      << r.err;
  const fs::path tonight = servers.Uploaded(DayName(0) + "-e2e.tar.gz");
  ASSERT_TRUE(fs::exists(tonight));
  EXPECT_TRUE(ArchiveMembers(tonight).count(report.string()));
}

// A rerun the same day whose upload fails leaves the proven copy as it was:
// --verify and --restore judge the server's copy by its own digest file.
TEST_F(Coverage, AFailedRerunLeavesTheProvenCopyVerifiable) {
  WriteIni("days=1\n");
  WriteDated(data / "a.txt", "first", 0);
  ASSERT_EQ(Night(0).exitCode, 0) << kvd.Log();
  WriteFile(data / "a.txt", std::string(100000, 'x'));  // tonight's archive would be larger
  ftpExtra = "";
  kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=1\n[ftp]\nserver=127.0.0.1 " +
               servers.ftpPort + "\nuser=backup\npassword=wrong\nfolder=kvd\n[smtp]\nserver=127.0.0.1\nport=" +
               servers.smtpPort + "\n");
  EXPECT_EQ(Night(0).exitCode, 1);
  WriteIni("days=1\n");
  const std::string name = DayName(0) + "-e2e.tar.gz";
  const ProcessResult verify = kvd.Run({}, {}, {"--verify", name});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find(name + ": OK"), std::string::npos) << verify.out;
  const fs::path to = kvd.folder().parent_path() / "restored";
  const ProcessResult restore = kvd.Run({}, {}, {"--restore", name, "--to", to.string()});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  EXPECT_EQ(ReadFile(to / (data / "a.txt").relative_path()), "first");
}

// verify=yes holds the digest of tonight's archive: a digest file that
// could not be stored is the warning it always was, not a failed night.
TEST_F(Coverage, VerifyUsesTheDigestItTookWhenTheDigestFileCannotBeStored) {
  WriteIni("days=1\nverify=yes\n");
  WriteDated(data / "a.txt", "first", 0);
  fs::create_directories(kvd / "archive" / (DayName(0) + "-e2e.tar.gz.md5"));  // no file can be written there
  const ProcessResult r = Night(0);
  EXPECT_EQ(r.exitCode, 0) << r.err << kvd.Log();
  EXPECT_NE(r.err.find("digest file"), std::string::npos) << r.err;
  EXPECT_NE(kvd.Log().find("Done verifying archive\n"), std::string::npos) << kvd.Log();
}


// Faults hide between steps: a proven night, a rerun, one that fails, a
// lost archive folder. Each row is a sequence of them over a folder that
// changes before every run (a file edited, one added, an older one
// deleted, one never touched); after every step the newest proven night
// comes back exactly by date from the server alone, --verify passes, and
// the server keeps no more than its two newest archives, each whole.
enum class Step { kNight, kRerun, kFailedNight, kFailedRerun, kLoseArchiveFolder };
const char* StepText(Step step) {
  switch (step) {
    case Step::kNight: return "night";
    case Step::kRerun: return "rerun";
    case Step::kFailedNight: return "failed night";
    case Step::kFailedRerun: return "failed rerun";
    case Step::kLoseArchiveFolder: return "archive/ lost";
  }
  return "?";
}
using S = Step;
const std::vector<std::vector<Step>> kSequences = {
    {S::kNight, S::kNight, S::kNight, S::kNight, S::kNight},
    {S::kNight, S::kRerun, S::kNight, S::kRerun, S::kNight},
    {S::kNight, S::kFailedRerun, S::kNight, S::kFailedRerun, S::kRerun, S::kNight},
    {S::kNight, S::kNight, S::kFailedNight, S::kFailedNight, S::kNight, S::kNight},
    {S::kNight, S::kLoseArchiveFolder, S::kNight, S::kNight, S::kLoseArchiveFolder, S::kFailedNight, S::kNight},
    {S::kNight, S::kFailedNight, S::kLoseArchiveFolder, S::kRerun, S::kNight, S::kNight},
    {S::kNight, S::kNight, S::kFailedRerun, S::kLoseArchiveFolder, S::kNight, S::kNight},
};

// One sequence a test, so that CTest runs them side by side.
class RunSequence : public Coverage, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RunSequence, LeavesTheNewestProvenNightRestorableAfterEveryStep) {
  const std::vector<Step>& steps = kSequences.at(GetParam());
  using Held = std::map<std::string, std::pair<std::string, fs::file_time_type>>;
  // Every file below root, by its path relative to base.
  const auto filesBelow = [](const fs::path& root, const fs::path& base) {
    Held held;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) {
        held[fs::relative(e.path(), base).generic_string()] = {ReadFile(e.path()), fs::last_write_time(e.path())};
      }
    }
    return held;
  };
  const std::string good = "days=1\nkeep=2\n";
  WriteIni(good);
  std::string trace = "sequence:";
  for (Step step : steps) trace += std::string(" ") + StepText(step);
  SCOPED_TRACE(trace);
  int daysAgo = static_cast<int>(steps.size()) + 1;
  WriteDated(data / "steady.txt", "never touched", daysAgo);
  Held proven;
  int n = 0;
  for (Step step : steps) {
    SCOPED_TRACE(std::string("step ") + std::to_string(++n) + ", " + StepText(step));
    if (step == Step::kLoseArchiveFolder) {
      fs::remove_all(kvd / "archive");
    } else {
      if (step == Step::kNight || step == Step::kFailedNight) --daysAgo;
      WriteDated(data / "sub" / "edited.txt", "edited at step " + std::to_string(n), daysAgo);
      WriteDated(data / "added" / (std::to_string(n) + ".txt"), "added at step " + std::to_string(n), daysAgo);
      fs::remove(data / "added" / (std::to_string(n - 2) + ".txt"));
      const bool fails = step == Step::kFailedNight || step == Step::kFailedRerun;
      if (fails) {
        kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\n" + good + "[ftp]\nserver=127.0.0.1 " +
                     servers.ftpPort + "\nuser=backup\npassword=wrong\nfolder=kvd\nkeep=2\n[smtp]\n" +
                     "server=127.0.0.1\nport=" + servers.smtpPort + "\n");
      }
      const ProcessResult r = Night(daysAgo);
      ASSERT_EQ(r.exitCode, fails ? 1 : 0) << r.err << kvd.Log();
      if (fails) WriteIni(good);
      if (!fails) proven = filesBelow(data, data);
    }

    const ProcessResult verify = kvd.Run({}, {}, {"--verify"});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    // From the server alone; archive/ comes back for the next step.
    const fs::path aside = kvd.folder().parent_path() / "archive aside";
    fs::remove_all(aside);
    if (fs::exists(kvd / "archive")) fs::rename(kvd / "archive", aside);
    const fs::path to = kvd.folder().parent_path() / ("restored " + std::to_string(n));
    const ProcessResult restore = kvd.Run({}, {}, {"--restore", "--to", to.string()});
    if (fs::exists(aside)) fs::rename(aside, kvd / "archive");
    ASSERT_EQ(restore.exitCode, 0) << restore.out << restore.err;
    // All of the folder: a stray file beside the restored tree shows too.
    Held restored = filesBelow(to, to / data.relative_path());
    std::string want, got;
    for (const auto& [path, held] : proven) want += path + " " + held.first + "\n";
    for (const auto& [path, held] : restored) got += path + " " + held.first + "\n";
    EXPECT_EQ(got, want);
    for (const auto& [path, held] : proven) {
      if (restored.count(path)) {
        EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(restored[path].second),
                  std::chrono::floor<std::chrono::seconds>(held.second))
            << path;
      }
    }
    const std::vector<fs::path> kept = Archives(servers.Uploaded(""));
    EXPECT_LE(kept.size(), 2u);
    for (const fs::path& a : kept) {
      for (const char* companion : {".md5", ".index.gz", ".index.gz.md5"}) {
        EXPECT_TRUE(fs::exists(a.string() + companion)) << a << companion;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Coverage, RunSequence, ::testing::Range<std::size_t>(0, kSequences.size()));

}  // namespace
}  // namespace kvd::test
