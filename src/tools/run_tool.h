// The one way the program runs another program: start it, watch it while the
// window is serviced, and say how it ended. The caller judges the outcome.
#pragma once

#include <string>

#include "platform/errors.h"
#include "platform/process.h"
#include "utils/errors.h"
#include "utils/terminate_request.h"

namespace kvd {

// A step whose tool did not do its work ("Archiving failed: ...").
class ToolStepError : public Exception {
 public:
  using Exception::Exception;
};

struct ToolWatch {
  // Collect the tool's standard output and error instead of passing them on.
  bool captureOutput = false;
  // Stop the tool once it has neither written output nor read or written
  // anything else for this many seconds; 0: no bound.
  int stallSeconds = 0;
};

struct ToolRun {
  bool started = false;
  platform::ErrorCode startError = platform::ErrorCode::kNone;  // when not started
  bool stalled = false;  // stopped for the stall bound
  platform::ToolEnd end;  // when started
  std::string output;     // when captured; its first kMaxOutput bytes
};

inline constexpr std::size_t kMaxOutput = 256 * 1024;
// How long a tool being stopped may take to end before it is killed.
inline constexpr int kStopGraceMilliseconds = 5000;

// program is a bare file name ("tar.exe"); parameters the argument string,
// passed unchanged (split by the Windows rules where arguments are a list).
// Returns at once when the tool cannot start; otherwise when it has ended or
// was stopped for the stall bound. A terminate request stops the tool (and
// what it started), collects it and raises RunTerminated.
ToolRun RunTool(const std::string& program, const std::string& parameters,
                const ToolWatch& watch = {});

// "could not be started (File not found)", "ended with exit status 2",
// "was ended by signal 9", "ended, but how could not be read (No child
// processes)": what happened, for a message about the tool.
std::string DescribeEnd(const ToolRun& run);

}  // namespace kvd
