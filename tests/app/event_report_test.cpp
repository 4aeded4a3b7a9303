/*
 * Checks what a run leaves in the system's event log: a type and a text. EventOfRun derives both
 * from the figures of a finished run, and EventWithoutSettings covers a run that stopped before it
 * had any settings.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/event_report.h"
#include "platform/file_system.h"

namespace kvd {
namespace {

TEST(EventReport, TheKindFollowsTheOutcomeAndTheTextSaysWhy) {
  // The second line of the text is compared with SummaryLine itself, so its wording can change
  // without touching this test.
  const std::string nl = platform::kLineEnd;
  RunFigures good;
  good.files = 3, good.readBytes = 5013, good.archiveBytes = 980, good.seconds = 1, good.complete = true;
  RunFigures warned = good;
  warned.warnings = 2;
  // Copied from good, not from warned, so the failure is shown with no warnings.
  RunFigures failed = good;
  failed.complete = false;
  // The error ends with a full stop of its own, and the expected text has no second one.
  failed.error = "Upload failed: 530 Login incorrect.";
  const struct {
    RunFigures figures;
    platform::EventType type;
    std::string text;
  } cases[] = {
      {good, platform::EventType::kInformation, "Backup nightly complete." + nl + SummaryLine(good)},
      {warned, platform::EventType::kWarning,
       "Backup nightly complete with 2 warning(s); they are in the run log." + nl + SummaryLine(warned)},
      {failed, platform::EventType::kError,
       "Backup nightly failed: Upload failed: 530 Login incorrect." + nl + SummaryLine(failed)},
  };
  for (const auto& c : cases) {
    const RunEvent event = EventOfRun("nightly", c.figures);
    EXPECT_EQ(event.type, c.type) << c.text;
    EXPECT_EQ(event.text, c.text);
  }
  const RunEvent stopped = EventWithoutSettings("Cannot open file /opt/kvd/kvd.ini", "/opt/kvd/kvd.ini");
  EXPECT_EQ(stopped.type, platform::EventType::kError);
  EXPECT_EQ(stopped.text, "Backup failed: Cannot open file /opt/kvd/kvd.ini");
  // An empty error stands for a configuration file that was not found; that is a warning, while a
  // file that cannot be opened is an error.
  const RunEvent missing = EventWithoutSettings("", "/opt/kvd/kvd.ini");
  EXPECT_EQ(missing.type, platform::EventType::kWarning);
  EXPECT_EQ(missing.text, "No backup made: configuration file not found: /opt/kvd/kvd.ini");
}

}  // namespace
}  // namespace kvd
