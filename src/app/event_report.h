// The entry a run leaves in the system's event log (the Application log on
// Windows, nothing elsewhere): its kind and its text.
#pragma once

#include <string>

#include "app/run_summary.h"
#include "platform/event_log.h"

namespace kvd {

struct RunEvent {
  platform::EventType type = platform::EventType::kInformation;
  std::string text;
};

// A run whose settings were read: Information when it ended complete,
// Warning when it did with warnings, Error with the error's text when it
// failed; the summary line follows.
RunEvent EventOfRun(const std::string& backupName, const RunFigures& figures);

// A run that ended before it had settings: an Error with the message when
// an error stopped it, else (no configuration file) a Warning that no
// backup was made.
RunEvent EventWithoutSettings(const std::string& error, const std::string& configPath);

}  // namespace kvd
