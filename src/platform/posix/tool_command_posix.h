// How a tool's role and argument string become a POSIX program start: the
// archiver is GNU tar reading its list verbatim, the FTP client is ftp with
// its script on standard input, the others are their programs by name.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kvd::platform::posix {

struct ToolCommand {
  std::string file;                // what posix_spawnp searches for
  std::vector<std::string> argv;   // argv[0] is file
  std::string stdinPath;           // empty: the null device
};

// The program a role names on this system (named for kNamed).
std::string ProgramOf(ToolRole role, const std::string& named);

ToolCommand ResolveToolCommand(const ToolStart& start);

// Held by whatever changes the process's file mask for a moment (a tool's
// start narrows it around posix_spawn): two threads doing so would restore
// each other's mask.
std::mutex& UmaskLock();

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
