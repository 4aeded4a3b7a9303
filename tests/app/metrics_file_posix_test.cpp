// The metrics file as node_exporter and Prometheus meet it on Linux: its
// mode under the service's umask, and promtool's parse.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/metrics_file.h"
#include "support/test_support.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

// Sets the umask for a scope and puts the old one back, also when a failed ASSERT returns early.
// The umask belongs to the whole process, so a leftover value would change the files of later
// tests.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which is the only thing to keep.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

TEST(MetricsFile, IsReadableByAllUnderTheServicesUmaskAndParsesAsPrometheusReadsIt) {
  test::TempDir dir;
  const fs::path path = dir / "kvd.prom";
  RunFigures f;
  f.files = 3, f.readBytes = 5013, f.archiveBytes = 980, f.startedAt = 1797546600, f.endedAt = 1797546605;
  f.seconds = 5, f.complete = true;
  {
    const ScopedUmask serviceUmask(077);  // kvd.service's UMask
    ASSERT_EQ(WriteMetricsFile(path.string(), "night \"a\\b\"", f), "");
  }
  // A mask of 077 would cut a plainly created file to 0600. Expecting 0644 proves that the writer
  // sets the mode itself.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
  // Skipped only here, so the mode is checked even without promtool.
  if (!test::OnPath("promtool")) GTEST_SKIP() << "promtool missing (scripts/setup.sh installs prometheus)";
  // Both outcomes are parsed, as a failed run also takes the last success from the file already
  // there.
  for (bool complete : {true, false}) {
    f.complete = complete;
    ASSERT_EQ(WriteMetricsFile(path.string(), "night \"a\\b\"", f), "");
    test::ProcessOptions options;
    options.input = test::ReadFile(path);
    const test::ProcessResult r = test::RunProcess({"promtool", "check", "metrics"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << options.input;
    EXPECT_EQ(r.out + r.err, "") << "no lint finding either";
  }
}

}  // namespace
}  // namespace kvd
