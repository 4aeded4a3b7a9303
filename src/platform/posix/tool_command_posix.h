// How a Windows tool name and argument string become a POSIX program start:
// "tar.exe" -> tar (reading its list verbatim), "wget.exe" -> wget,
// "ftp.exe" -> ftp with the "-s:" script on standard input. A program found
// on the search path under the name as given is used unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvd::platform::posix {

struct ToolCommand {
  std::string file;                // what posix_spawnp searches for
  std::vector<std::string> argv;   // argv[0] is file
  std::string stdinPath;           // empty: the null device
};

ToolCommand ResolveToolCommand(const std::string& program, std::vector<std::string> args);

// The search path lookup posix_spawnp does, without starting anything.
bool FoundOnSearchPath(const std::string& name);

// The exec step a tool starts through (Linux: tool_exec_linux.cpp): it dies
// with kvd, keeps only descriptors 0-2 and errorFd, which it marks
// close-on-exec, and runs cmd in its own place; when it cannot, it writes
// the errno (an int) to errorFd and exits 127.
bool ExecStepAvailable();
std::string ExecStepProgram();
std::vector<std::string> ExecStepArguments(int errorFd, const ToolCommand& cmd);

}  // namespace kvd::platform::posix

namespace kvd::platform::posix {

// Bytes the process has read and written through its own calls so far, or
// nothing when the system does not say (Linux: /proc/PID/io).
std::optional<std::uint64_t> ProcessTransferCount(int pid);

}  // namespace kvd::platform::posix
