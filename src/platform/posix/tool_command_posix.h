// How a tool's role and argument string become a POSIX program start: the
// archiver is GNU tar reading its list verbatim, the FTP client is ftp with
// its script on standard input, the others are their programs by name.
#pragma once

#include <cstdint>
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

// The search path lookup posix_spawnp does, without starting anything.
bool FoundOnSearchPath(const std::string& name);

}  // namespace kvd::platform::posix

namespace kvd::platform::posix {

// Bytes the process has read and written through its own calls so far, or
// nothing when the system does not say (Linux: /proc/PID/io).
std::optional<std::uint64_t> ProcessTransferCount(int pid);

}  // namespace kvd::platform::posix
