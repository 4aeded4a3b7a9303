// The optional completion hook: a web request that tells a monitor the
// backup run is done.
#pragma once

#include <string>

namespace kvd {

// Runs "wget.exe" with the configured argument string, unless it is empty.
void RunCompletionHook(const std::string& wget);

}  // namespace kvd
