/*
 * Splits in one pass with two flags, one for being inside an argument and one for being inside
 * quotes. Quoting writes the form that this pass undoes, so a change to the backslash or quote
 * rules in one function needs the matching change in the other.
 */
#include "tools/command_line.h"

namespace kvd {

std::vector<std::string> SplitCommandLine(std::string_view parameters) {
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false;  // also true for an argument that is still empty ("")
  bool quoted = false;
  std::size_t i = 0;
  const std::size_t n = parameters.size();
  while (i < n) {
    const char c = parameters[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inArgument) {
        args.push_back(std::move(current));
        current.clear();
        inArgument = false;
      }
      ++i;
      continue;
    }
    inArgument = true;
    if (c == '\\') {
      std::size_t count = 0;
      while (i < n && parameters[i] == '\\') {
        ++count;
        ++i;
      }
      // Three backslashes and a quote give one backslash and a literal quote; two give one
      // backslash, and the quote then toggles quoting.
      if (i < n && parameters[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
          ++i;
        }
        // An even count leaves the quote to the next round, as a delimiter.
      } else {
        current.append(count, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < n && parameters[i + 1] == '"') {
        current += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  if (inArgument) args.push_back(std::move(current));
  return args;
}

std::string QuoteArgument(std::string_view argument) {
  // An empty argument must be quoted, since unquoted it would vanish when split.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

}  // namespace kvd
