// A run's figures where machines read them: the log's summary line, the
// metrics file for Prometheus and the hooks' placeholders, in whole runs
// against the loopback servers.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "app/run_summary.h"
#include "e2e/kvd_runner.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;

// Seconds since the Unix epoch with their fraction, so a run can be bracketed from outside and
// compared with the timestamps in the metrics file.
double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each sample of a metrics file by its metric name, for the backup "e2e".
std::map<std::string, std::string> Samples(const std::string& text) {
  // Values stay text, so most comparisons are exact to the character. A metric that is absent
  // reads as "" through operator[], which fails a comparison and makes std::stod throw.
  std::map<std::string, std::string> samples;
  std::istringstream in(text);
  const std::regex sample(R"(([a-z_]+)\{backup="e2e"\} (\S+))");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    // The whole line must match, so comment lines and samples with another label are passed over.
    // If a name came twice, the later value would win.
    if (std::regex_match(line, m, sample)) samples[m[1]] = m[2];
  }
  return samples;
}

// Fixture for whole runs over three files of known size. The expected counts and byte sums in the
// tests follow from what SetUp writes, so a change there has to be carried into Summary,
// LinesToTheUpload and the literals 3 and 5013.
class FiguresRun : public ::testing::Test {
 protected:
  void SetUp() override {
    data = kvd.folder().parent_path() / "data";
    WriteRunData(data, "figures.bin");  // 6 + 5000 + 7 bytes listed
    // Made here because kvd does not create the folder of its metrics file, as the last test
    // checks.
    fs::create_directory(kvd / "metrics");
  }

  // A run with the hooks asking for every figure; ftpPassword wrong: the
  // upload fails.
  void WriteIni(const std::string& metricsFile, const std::string& ftpPassword = "s3cret") {
    // One try for each hook and no saved output: every hook that runs leaves one request line on
    // the server, which the tests match in order.
    const std::string url = "-q -O /dev/null --tries=1 http://127.0.0.1:" + servers.httpPort;
    kvd.WriteIni("[settings]\nname=e2e\nfolder=" + data.string() + "\ndays=3\n" +
                 "wget_start=" + url + "/start?status={status}&files={files}\n" +
                 "wget=" + url + "/done?status={status}&files={files}&bytes={bytes}&seconds={seconds}&error={error}\n" +
                 "wget_failure=" + url + "/fail?status={status}&files={files}&error={error}\n" +
                 "metrics_file=" + metricsFile + "\n[ftp]\nserver=127.0.0.1 " + servers.ftpPort +
                 "\nuser=backup\npassword=" + ftpPassword + "\nfolder=kvd\n[smtp]\nserver=127.0.0.1\nport=" +
                 servers.smtpPort + "\nsender=kvd@e2e.test\nrecipient=ops@e2e.test\n");
  }

  // Directory order is unspecified, so the answer is definite only while the folder holds a single
  // archive. Digest files end in .md5 and do not count; with no archive the size is 0.
  std::uintmax_t ArchiveSize() const {
    for (const auto& e : fs::directory_iterator(kvd / "archive")) {
      if (e.path().filename().string().ends_with(".tar.gz")) return e.file_size();
    }
    return 0;
  }

  // The block's lines of a run that reached the upload, up to its start.
  std::vector<std::string> LinesToTheUpload() const {
    return {"Configuration file found.", "Creating folder structure map.",
            "Done. Folder structure map contains 2 item(s).", "Creating list of files to be archived.",
            "Done. List contains 3 item(s)", "Archiving files.", "Done archiving files.",
            "Sending archive to 127.0.0.1 " + servers.ftpPort};
  }

  // The summary line the block must end with, any duration.
  std::string Summary(int warnings, const char* outcome) const {
    // 6 + 5000 + 7 = 5013 bytes, and 5013 / 1024 = 4.896, hence 4.9 KiB. The archive's size is
    // read when this is called, so call it only after the run.
    return PatternLine(R"(Summary: 3 file\(s\), 4\.9 KiB read, archive )" + SizeText(ArchiveSize()) +
                       R"(, run \d+\.\d s, )" + std::to_string(warnings) + R"( warning\(s\), )" + outcome);
  }

  KvdInstall kvd;
  Servers servers;
  fs::path data;
};

TEST_F(FiguresRun, AGoodRunSumsUpInTheLogTheMetricsAndTheHooks) {
  WriteIni("metrics/kvd.prom");
  const double before = Now();
  const ProcessResult r = kvd.Run();
  const double after = Now();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = LinesToTheUpload();
  lines.insert(lines.end(), {"Done sending archive", Summary(0, "complete")});
  // Matches the entire log, so a line too many, such as a stray warning, fails as well.
  EXPECT_TRUE(std::regex_match(kvd.Log(), std::regex(BlockPattern(lines)))) << kvd.Log();

  auto m = Samples(ReadFile(kvd / "metrics" / "kvd.prom"));
  EXPECT_EQ(m["kvd_last_run_success"], "1");
  EXPECT_EQ(m["kvd_last_run_files"], "3");
  EXPECT_EQ(m["kvd_last_run_read_bytes"], "5013");
  EXPECT_EQ(m["kvd_last_archive_bytes"], std::to_string(ArchiveSize()));
  EXPECT_EQ(m["kvd_last_run_warnings"], "0");
  const double ended = std::stod(m["kvd_last_run_timestamp_seconds"]);
  EXPECT_GE(ended, before - 1);  // the clock's milliseconds against ours
  EXPECT_LE(ended, after + 1);
  // Compared as text: a successful run must write the very same moment under both names.
  EXPECT_EQ(m["kvd_last_success_timestamp_seconds"], m["kvd_last_run_timestamp_seconds"]);
  // The run measures itself from inside the process, so its duration cannot exceed the time
  // measured around it.
  EXPECT_LE(std::stod(m["kvd_last_run_duration_seconds"]), after - before);
  // Mode 0644: a collector running as another user can read the file, but only the owner can write
  // it.
  EXPECT_EQ(fs::status(kvd / "metrics" / "kvd.prom").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  const std::string requests = servers.HttpRequests();
  // Exactly two requests in this order. The start hook reports files=0 because nothing is listed
  // yet, and error stays empty after success.
  EXPECT_TRUE(std::regex_match(
      requests, std::regex(R"(/start\?status=started&files=0\n)"
                           R"(/done\?status=complete&files=3&bytes=5013&seconds=\d+&error=\n)")))
      << requests;
}

TEST_F(FiguresRun, AFailedRunSaysSoAfterTheErrorAndKeepsTheLastSuccessTime) {
  WriteIni("metrics/kvd.prom");
  // A good run first, so the metrics file holds a success time for the failed run to carry over.
  ASSERT_EQ(kvd.Run().exitCode, 0);
  const std::string lastSuccess = Samples(ReadFile(kvd / "metrics" / "kvd.prom"))["kvd_last_success_timestamp_seconds"];
  // The pattern below covers the whole log, so the first run's block has to go.
  fs::remove(kvd / "log" / "kvd.log");

  WriteIni("metrics/kvd.prom", "wrong");
  const ProcessResult r = kvd.Run();
  EXPECT_EQ(r.exitCode, 1);
  const std::string message = "Upload failed: 530 Authentication failed.";
  std::vector<std::string> lines = LinesToTheUpload();
  lines.insert(lines.end(), {"Error: " + message, Summary(0, "failed")});
  EXPECT_TRUE(std::regex_match(kvd.Log(), std::regex(BlockPattern(lines)))) << kvd.Log();
  auto m = Samples(ReadFile(kvd / "metrics" / "kvd.prom"));
  EXPECT_EQ(m["kvd_last_run_success"], "0");
  EXPECT_EQ(m["kvd_last_success_timestamp_seconds"], lastSuccess);
  // Together with the line above: the time of the last run moves on while the time of the last
  // success stands still.
  EXPECT_GT(std::stod(m["kvd_last_run_timestamp_seconds"]), std::stod(lastSuccess));
  // The upload fails after listing and archiving are done, so these figures are still the real
  // ones and not zero.
  EXPECT_EQ(m["kvd_last_run_files"], "3");
  EXPECT_EQ(m["kvd_last_archive_bytes"], std::to_string(ArchiveSize()));

  const std::string requests = servers.HttpRequests();
  // A search, not a full match, since the server still holds the first run's requests; the final $
  // makes the failure hook the last one. The message arrives percent-encoded: a space as %20, the
  // colon as %3A, the full stop unchanged.
  EXPECT_TRUE(std::regex_search(
      requests, std::regex(R"(\n/start\?status=started&files=0\n)"
                           R"(/fail\?status=failed&files=3&error=Upload%20failed%3A%20530%20Authentication%20failed\.\n$)")))
      << requests;
}

TEST_F(FiguresRun, AMetricsFileThatCannotBeWrittenIsAWarningAndTheRunStillComplete) {
  // A folder in the file's place makes the write fail even for root, whom permissions would not
  // stop.
  fs::create_directory(kvd / "metrics" / "kvd.prom");
  const struct {
    const char* path;
    const char* cause;  // in words, before the code's text
  } cases[] = {{"missing/kvd.prom", "its folder missing does not exist (Invalid filename)"},
               {"metrics/kvd.prom", "it is a folder (File access denied)"}};
  for (const auto& c : cases) {
    WriteIni(c.path);
    // Leaves each case a log of its own; on the first pass there is nothing to remove, which is no
    // error.
    fs::remove(kvd / "log" / "kvd.log");
    const ProcessResult r = kvd.Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string warning = "Metrics file " + std::string(c.path) + " not written: " + c.cause;
    EXPECT_NE(r.err.find("kvd: warning: " + warning + "\n"), std::string::npos) << r.err;
    // The parentheses in the cause are escaped to match literally. substr(1) drops the leading
    // character that PatternLine adds to mark a pattern, as this regex is built without
    // BlockPattern. The one warning is counted, yet the outcome stays "complete".
    EXPECT_TRUE(std::regex_search(kvd.Log(), std::regex("\nDone sending archive\nWarning: " +
                                                        std::regex_replace(warning, std::regex(R"([()])"), R"(\$&)") +
                                                        "\n" + Summary(1, "complete").substr(1) + "\n--- End of log")))
        << kvd.Log();
  }
  EXPECT_FALSE(fs::exists(kvd / "missing"));
  // The failed write must leave nothing behind inside the folder either, such as a partly written
  // file.
  EXPECT_TRUE(fs::is_empty(kvd / "metrics" / "kvd.prom"));
}

}  // namespace
}  // namespace kvd::test
