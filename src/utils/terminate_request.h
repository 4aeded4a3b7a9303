// The run's answer to a terminate request: wherever it waits or works long
// (a tool, a mail, the walk, the list, the digest) it asks, and stops by
// raising RunTerminated.
#pragma once

#include "utils/errors.h"

namespace kvd {

// A terminate request arrived: the run stops where it is.
class RunTerminated : public Exception {
 public:
  RunTerminated() : Exception("Stopped by a terminate request") {}
};

// Raises RunTerminated once the application is terminating. Any thread may
// ask; the request arrives on the main thread (Windows' messages), so a
// helper thread sees it once the main thread has looked.
void StopIfTerminating();

}  // namespace kvd
