// Starting one of the outside tools (archiver, FTP client, web fetcher) and
// watching for its end. The platform decides how a bare tool name such as
// "tar.exe" is found and how its argument string reaches it; the caller only
// sees whether the tool started and, later, whether it has ended.
#pragma once

#include <memory>
#include <string>

namespace kvd::platform {

// A running tool. Dropping it does not stop the tool; the platform still
// collects its end so that nothing is left behind.
class ToolProcess {
 public:
  virtual ~ToolProcess() = default;
  // Waits at most this long; true once the tool has ended.
  virtual bool WaitForEnd(int milliseconds) = 0;
};

// Starts the tool in the current directory with the argument string taken
// as a Windows command line. Null when it cannot be started.
std::unique_ptr<ToolProcess> StartTool(const std::string& program, const std::string& parameters);

}  // namespace kvd::platform
