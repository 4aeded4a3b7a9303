// The system's event log, where a Windows admin looks for a scheduled job's
// outcome: entries go to the Application log under the source "kvd". POSIX
// has no such log (the journal and cron already take standard error), so
// its backend does nothing.
#pragma once

#include <string>

namespace kvd::platform {

enum class EventType { kInformation, kWarning, kError };

// Adds one entry (text in the system code page). Best effort and silent:
// an event log that cannot be reached never changes a run's outcome.
void ReportToEventLog(EventType type, const std::string& text);

// Makes the source "kvd" known to the event log, with this program as the
// file holding its message texts; needs an administrator. Without it an
// entry still goes in, under the source name. Returns "" on success, else
// the problem.
std::string RegisterEventLogSource();

}  // namespace kvd::platform
