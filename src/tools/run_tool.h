// The one way the program runs another program: start it and wait for its
// end while the window is serviced. Nothing is reported: neither a failed
// start nor the tool's exit code.
#pragma once

#include <string>

namespace kvd {

// program is a bare file name ("tar.exe"); parameters the argument string,
// passed unchanged (split by the Windows rules where arguments are a list).
// Returns at once when the tool cannot start. Otherwise waits in cycles of
// at most 100 ms until it has ended, or until the cycle in which the
// application became terminating; the tool itself is never stopped.
void RunTool(const std::string& program, const std::string& parameters);

}  // namespace kvd
