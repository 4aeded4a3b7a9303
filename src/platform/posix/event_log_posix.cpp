// No event log here: the run's outcome is in its log, its mails, its exit
// status and, for the journal, on standard error.
#include "platform/event_log.h"

namespace kvd::platform {

void ReportToEventLog(EventType, const std::string&) {}

std::string RegisterEventLogSource() { return "this system has no Windows event log"; }

}  // namespace kvd::platform
