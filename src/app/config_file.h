// The configuration file at the door, for a run and for --check alike:
// whether it may be read at all (a FIFO, a device, a huge file, one that
// others may change is refused with the fix), and which of its lines no
// reader takes. Such a line is named by its number and section, never by
// its text: a mistyped "password hunter2" holds a secret.
#pragma once

#include <string>
#include <vector>

namespace kvd {

// Raises Exception "The configuration file PATH REASON" when the existing
// entry at path must not be read as the configuration. Never blocks.
void RefuseUnsafeConfigFile(const std::string& path);

// The whole text of the configuration file (at most 1 MiB, as the guard
// allows). Raises FileOpenError or ReadError.
std::string ReadConfigText(const std::string& path);

struct ConfigLineReport {
  // One text per line that is neither a section, a key=value line nor a
  // comment ("line 7 in [ftp] is no key=value line and is ignored"), at
  // most ten, then one that counts the rest.
  std::vector<std::string> warnings;
  // Lines of text, and not one of them a section or a key=value line.
  bool nothingUnderstood = false;
};
ConfigLineReport JudgeConfigLines(const std::string& text);

// The refusal of a file of which not one line was understood, completing
// "The configuration file PATH ...".
inline constexpr char kNothingUnderstood[] =
    "holds no section and no key=value line: not one of its lines is understood";

}  // namespace kvd
