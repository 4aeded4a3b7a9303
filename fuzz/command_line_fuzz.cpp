// Feeds bytes to the tool argument splitter. Besides the sanitizers, the
// arguments it returns, quoted back the way a Windows caller would quote
// them, must split into the same arguments again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/command_line.h"

namespace {

std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');  // they now stand before the closing quote
  out += '"';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> args = kvd::SplitCommandLine(input);
  std::size_t total = 0;
  std::string requoted;
  for (const std::string& arg : args) {
    total += arg.size();
    if (!requoted.empty()) requoted += ' ';
    requoted += Quote(arg);
  }
  if (total > size) __builtin_trap();
  if (kvd::SplitCommandLine(requoted) != args) __builtin_trap();
  return 0;
}
