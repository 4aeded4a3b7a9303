// Starting one of the outside tools (archiver, FTP client, web fetcher) and
// watching for its end. The platform decides how a bare tool name such as
// "tar.exe" is found and how its argument string reaches it; the caller only
// sees whether the tool started and, later, whether it has ended.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kvd::platform {

// A running tool. Dropping it does not stop the tool; the platform still
// collects its end so that nothing is left behind.
class ToolProcess {
 public:
  virtual ~ToolProcess() = default;
  // Waits at most this long; true once the tool has ended.
  virtual bool WaitForEnd(int milliseconds) = 0;
};

// What to start: the tool's name as the program knows it ("tar.exe"), its
// argument string as configured, and the same string already split into
// single arguments by the program's rules. A system that takes a command
// line passes parameters unchanged; one that takes a list uses arguments.
struct ToolStart {
  std::string program;
  std::string parameters;
  std::vector<std::string> arguments;
};

// Starts the tool in the current directory. Null when it cannot be started.
std::unique_ptr<ToolProcess> StartTool(const ToolStart& start);

// How the system's FTP client reads the command script the program writes
// for it; the script's lines themselves are the program's.
struct FtpClientTraits {
  // Splits a command at blanks and takes backslash as an escape.
  bool takesEscapes = false;
  // "put LOCAL" stores under the local path as given, folders included.
  bool needsRemoteName = false;
  // "user NAME" without a password prompts for it on the script's next line.
  bool promptsForEmptyPassword = false;
};
FtpClientTraits SystemFtpClient();

}  // namespace kvd::platform
