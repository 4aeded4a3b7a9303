// The system-independent half of the application: warnings reach the
// console through the backend and the log through the sink the run sets.
#include <utility>

#include "platform/application.h"
#include "platform/warning_console.h"

namespace kvd::platform {
namespace {

WarningSink& Sink() {
  static WarningSink sink;
  return sink;
}

}  // namespace

void SetWarningSink(WarningSink sink) { Sink() = std::move(sink); }

void ShowWarning(const std::string& message) {
  WriteWarningToConsole(message);
  if (Sink()) Sink()(message);
}

}  // namespace kvd::platform
