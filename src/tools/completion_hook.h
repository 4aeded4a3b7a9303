// The optional completion hook: a web request that tells a monitor the
// backup run is done. It runs only after a verified upload.
#pragma once

#include <string>

namespace kvd {

// Runs "wget.exe" with the configured argument string, unless it is empty.
// A fetcher that cannot start or ends with a failure is a warning; the
// backup itself is done.
void RunCompletionHook(const std::string& wget);

}  // namespace kvd
