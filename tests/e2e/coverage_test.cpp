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
    std::vector<std::string> prefix;
    if (daysAgo != 0) prefix = {"faketime", "-f", "-" + std::to_string(daysAgo) + "d"};
    return kvd.Run(env, prefix);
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
  const fs::path steady = data / "steady.txt";
  const fs::path daily = data / "daily.txt";
  WriteDated(steady, "written on the first night", 3);
  for (int night = 3; night >= 0; --night) {
    WriteDated(daily, "night " + std::to_string(night), night);
    const ProcessResult r = Night(night);
    ASSERT_EQ(r.exitCode, 0) << "night " << night << ": " << r.err << kvd.Log();
    EXPECT_EQ(r.err, "") << "a good night prints nothing";
  }
  const std::vector<fs::path> onServer = Archives(servers.Uploaded(""));
  std::string listing;
  for (const std::string& n : Names(servers.Uploaded(""))) listing += n + "\n";
  ASSERT_EQ(onServer.size(), 2u) << "the two newest archives\n" << listing << kvd.Log();
  EXPECT_GE(Holding(onServer, steady), 1) << "a kept archive on the server holds it";
  EXPECT_GE(Holding(Archives(kvd / "archive"), steady), 1) << "and one in archive/";
  std::set<std::string> expected;
  for (const fs::path& a : onServer) {
    const std::string name = a.filename().string();
    for (const std::string& n : {name, name + ".md5", name + ".index.gz", name + ".index.gz.md5"}) expected.insert(n);
  }
  EXPECT_EQ(Names(servers.Uploaded("")), expected) << "each archive with its digest and index, nothing else";

  // The newest index names tonight's holder of every file.
  const std::string index = IndexText(onServer.back().string() + ".index.gz");
  EXPECT_TRUE(std::regex_search(index, std::regex("\n\\d{4}\\.\\d\\d\\.\\d\\d \\d+ \\d+ steady\\.txt\n"))) << index;
  EXPECT_NE(index.find("\n# end\n"), std::string::npos) << index;
  const std::string md5 = ReadFile(servers.Uploaded(onServer.back().filename().string() + ".index.gz.md5"));
  std::string digest = Md5Hex(servers.Uploaded(onServer.back().filename().string() + ".index.gz"));
  std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(md5.substr(0, 32), digest) << "the index has a digest file of its own";
}

}  // namespace
}  // namespace kvd::test
