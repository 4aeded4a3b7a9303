/*
 * Checks the metrics a run leaves behind: their text, built by MetricsText, and the replacing of
 * the file by WriteMetricsFile. The figures come from GoodRun, changed where a test needs a failed
 * or a different run. The time of the last success links the tests: LastSuccessIn reads it from an
 * existing text, and a failed run has to carry it over into the new file. Tests that write work in
 * a TempDir of their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/good_run.h"
#include "app/metrics_file.h"
#include "support/test_support.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

using test::GoodRun;

TEST(MetricsFile, TextIsTheExpositionFormatWithHelpTypeAndTheBackupLabel) {
  // The third argument is the time of the last success, here equal to the run's end, so both
  // timestamps read 1797546605.250. Times get three decimals (4.75 becomes 4.750), counts none. In
  // the label a quote and a backslash each get a backslash in front: night "a\b" becomes night
  // \"a\\b\".
  EXPECT_EQ(MetricsText("night \"a\\b\"", GoodRun(), 1797546605.25),
            "# HELP kvd_last_run_timestamp_seconds When the last kvd run ended, in seconds since 1970.\n"
            "# TYPE kvd_last_run_timestamp_seconds gauge\n"
            "kvd_last_run_timestamp_seconds{backup=\"night \\\"a\\\\b\\\"\"} 1797546605.250\n"
            "# HELP kvd_last_run_success 1 when the last kvd run ended complete, 0 when it failed.\n"
            "# TYPE kvd_last_run_success gauge\n"
            "kvd_last_run_success{backup=\"night \\\"a\\\\b\\\"\"} 1\n"
            "# HELP kvd_last_success_timestamp_seconds When a kvd run last ended complete, in seconds since "
            "1970 (0: never).\n"
            "# TYPE kvd_last_success_timestamp_seconds gauge\n"
            "kvd_last_success_timestamp_seconds{backup=\"night \\\"a\\\\b\\\"\"} 1797546605.250\n"
            "# HELP kvd_last_run_duration_seconds How long the last kvd run took.\n"
            "# TYPE kvd_last_run_duration_seconds gauge\n"
            "kvd_last_run_duration_seconds{backup=\"night \\\"a\\\\b\\\"\"} 4.750\n"
            "# HELP kvd_last_run_files Files the last kvd run listed for its archive.\n"
            "# TYPE kvd_last_run_files gauge\n"
            "kvd_last_run_files{backup=\"night \\\"a\\\\b\\\"\"} 3\n"
            "# HELP kvd_last_run_read_bytes Total size of the files the last kvd run listed.\n"
            "# TYPE kvd_last_run_read_bytes gauge\n"
            "kvd_last_run_read_bytes{backup=\"night \\\"a\\\\b\\\"\"} 5013\n"
            "# HELP kvd_last_archive_bytes Size of the archive the last kvd run made (0: none).\n"
            "# TYPE kvd_last_archive_bytes gauge\n"
            "kvd_last_archive_bytes{backup=\"night \\\"a\\\\b\\\"\"} 980\n"
            "# HELP kvd_last_run_warnings Warnings the last kvd run gave.\n"
            "# TYPE kvd_last_run_warnings gauge\n"
            "kvd_last_run_warnings{backup=\"night \\\"a\\\\b\\\"\"} 1\n");
}

TEST(MetricsFile, LastSuccessIsReadOnlyFromThisBackupsOwnLine) {
  // Ends with the blank before the value, so a row adds just the value's text.
  const std::string line = "kvd_last_success_timestamp_seconds{backup=\"nightly\"} ";
  const struct {
    std::string text;
    std::optional<double> found;
  } cases[] = {
      {MetricsText("nightly", GoodRun(), 1797000000.5), 1797000000.5},
      {"# HELP x\n" + line + "1797000000\r\n", 1797000000},
      {line + "1797000000 1797000000000\n", 1797000000},  // with a sample time
      {MetricsText("weekly", GoodRun(), 1797000000), std::nullopt},
      {line + "soon\n", std::nullopt},
      {line + "-5\n", std::nullopt},
      {line + "NaN\n", std::nullopt},
      {line + "12abc\n", std::nullopt},
      {"", std::nullopt},
      {std::string("\0\xff garbage", 10), std::nullopt},
  };
  // The last row gives its length, 10, because the text starts with a NUL, where a plain literal
  // would end. Rows without a usable value, such as a negative one, NaN or digits with letters
  // after them, must give nothing rather than 0 or a part like 12.
  for (const auto& c : cases) EXPECT_EQ(LastSuccessIn(c.text, "nightly"), c.found) << c.text;
}

TEST(MetricsFile, AGoodRunWritesItsOwnEndAsTheLastSuccess) {
  test::TempDir dir;
  const std::string path = (dir / "kvd.prom").string();
  // A leftover of a killed run and an older file are both replaced.
  test::WriteFile(dir / ".kvd.prom.kvd-new", "half a file");
  test::WriteFile(dir / "kvd.prom", "old\n");
  EXPECT_EQ(WriteMetricsFile(path, "nightly", GoodRun()), "");
  EXPECT_EQ(test::ReadFile(path), MetricsText("nightly", GoodRun(), GoodRun().endedAt));
  // One entry, the metrics file itself: the leftover made above must be gone as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no temporary file stays";
}

TEST(MetricsFile, AFailedRunKeepsThePreviousSuccessTime) {
  test::TempDir dir;
  const std::string path = (dir / "kvd.prom").string();
  RunFigures failed = GoodRun();
  failed.complete = false;
  // A day later, so the failed run's end cannot pass for the last success: the end moves to
  // 1797633005.25 while the success time has to stay 1797546605.25.
  failed.endedAt += 86400;
  // Never a success yet: 0, so an alert on its age fires.
  ASSERT_EQ(WriteMetricsFile(path, "nightly", failed), "");
  EXPECT_EQ(test::ReadFile(path), MetricsText("nightly", failed, 0));

  ASSERT_EQ(WriteMetricsFile(path, "nightly", GoodRun()), "");
  ASSERT_EQ(WriteMetricsFile(path, "nightly", failed), "");
  EXPECT_EQ(test::ReadFile(path), MetricsText("nightly", failed, GoodRun().endedAt));
  // The file found this time was written by a failed run, so the success time has to survive being
  // copied a second time.
  failed.endedAt += 86400;
  ASSERT_EQ(WriteMetricsFile(path, "nightly", failed), "");
  EXPECT_EQ(test::ReadFile(path), MetricsText("nightly", failed, GoodRun().endedAt)) << "kept night after night";
}

TEST(MetricsFile, AReaderOfTheOldFileNeverSeesPartOfTheNewOne) {
  if (test::kWindowsBuild) GTEST_SKIP() << "Windows refuses to replace a file a reader holds open";
  test::TempDir dir;
  const std::string path = (dir / "kvd.prom").string();
  ASSERT_EQ(WriteMetricsFile(path, "nightly", GoodRun()), "");
  const std::string before = test::ReadFile(path);
  // The stream keeps the old file open. Were that file rewritten in place, the read below would
  // meet the new figures; putting another file under the name leaves the old content to this
  // reader.
  std::ifstream reader(path, std::ios::binary);  // opened before the write
  RunFigures next = GoodRun();
  // Differs from the 3 of the first write, so the old and the new text cannot be equal.
  next.files = 123456;
  ASSERT_EQ(WriteMetricsFile(path, "nightly", next), "");
  const std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, before) << "the open file is the old one, whole";
  EXPECT_EQ(test::ReadFile(path), MetricsText("nightly", next, next.endedAt));
}

// Each problem names its cause, not only the code that says "Invalid
// filename" for a missing folder and "File access denied" for a folder in
// the file's place; the run and the check say the same.
TEST(MetricsFile, APlaceThatCannotTakeTheFileNamesTheCauseAndLeavesNothing) {
  test::TempDir dir;
  // A folder under the file's name, for the second row.
  fs::create_directory(dir / "metrics.prom");
  const struct {
    std::string path, problem;
  } cases[] = {
      {(dir / "missing" / "kvd.prom").string(),
       "its folder " + (dir / "missing").string() + " does not exist (Invalid filename)"},
      {(dir / "metrics.prom").string(), "it is a folder (File access denied)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteMetricsFile(c.path, "nightly", GoodRun()), c.problem);
    EXPECT_EQ(MetricsFileProblem(c.path), c.problem);
  }
  EXPECT_EQ(MetricsFileProblem((dir / "kvd.prom").string()), "") << "the check of a good place";
  // Takes away what the test made itself; anything still there would come from the calls above,
  // the check of the good place included.
  fs::remove(dir / "metrics.prom");
  EXPECT_TRUE(fs::is_empty(dir.path())) << "neither leaves anything";
}

}  // namespace
}  // namespace kvd
