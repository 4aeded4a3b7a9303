/*
 * Turns the application's terminating state into an exception, when asked.
 */
#include "utils/terminate_request.h"

#include "platform/application.h"

namespace kvd {

void StopIfTerminating() {
  if (platform::IsTerminating()) throw RunTerminated();
}

}  // namespace kvd
