// One command line from single arguments, quoted so that a Windows
// program's start-up code splits it back into the same arguments.
#pragma once

#include <string>
#include <vector>

namespace kvd::test {

inline std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line.push_back(' ');
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line.push_back('"');
    std::size_t slashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++slashes;
      } else if (c == '"') {
        line.append(slashes + 1, '\\');  // double them, and escape the quote
        slashes = 0;
      } else {
        slashes = 0;
      }
      line.push_back(c);
    }
    line.append(slashes, '\\');  // before the closing quote
    line.push_back('"');
  }
  return line;
}

}  // namespace kvd::test
