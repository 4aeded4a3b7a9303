// The optional hooks: web requests that tell a monitor a run started, is
// done (only after a verified upload) or failed.
#pragma once

#include <string>

namespace kvd {

// Runs "wget.exe" with the configured argument string, unless it is empty.
// A fetcher that cannot start or ends with a failure is a warning naming
// the hook (what); the backup itself goes on or is done.
void RunCompletionHook(const std::string& wget, const char* what = "the completion hook");

}  // namespace kvd
