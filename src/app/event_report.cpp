/*
 * Chooses the type and text of a run's event log entry, from its figures if it had settings, else
 * from the error or the missing configuration file.
 */
#include "app/event_report.h"

#include "platform/file_system.h"

namespace kvd {

RunEvent EventOfRun(const std::string& backupName, const RunFigures& f) {
  RunEvent event;
  // Failure is tested first: an incomplete run with two warnings is an error. A clean run keeps
  // the default type, information.
  if (!f.complete) {
    event.type = platform::EventType::kError;
    event.text = "Backup " + backupName + " failed: " + f.error;
  } else if (f.warnings > 0) {
    event.type = platform::EventType::kWarning;
    event.text = "Backup " + backupName + " complete with " + std::to_string(f.warnings) +
                 " warning(s); they are in the run log.";
  } else {
    event.text = "Backup " + backupName + " complete.";
  }
  event.text += platform::kLineEnd + SummaryLine(f);
  return event;
}

RunEvent EventWithoutSettings(const std::string& error, const std::string& configPath) {
  if (!error.empty()) return {platform::EventType::kError, "Backup failed: " + error};
  return {platform::EventType::kWarning, "No backup made: configuration file not found: " + configPath};
}

}  // namespace kvd
