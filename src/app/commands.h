// kvd's command line as one table: each row is one way to start kvd (no
// argument is the nightly run), with its options and operand. The table
// parses the arguments and writes the usage, so a new command is a new
// row and nothing else here changes:
//
//   {"--restore", "ARCHIVE", true, {{"--to", "FOLDER", true}, {"--identity", "FILE", false}, {"--force", nullptr, false}},
//    "restores ARCHIVE into FOLDER, which must be empty", RunRestore},
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvd {

struct CommandOption {
  const char* name;              // "--mail"
  const char* value = nullptr;   // its value's placeholder ("FILE"); nullptr: a flag
  bool required = false;
};

struct ParsedCommand;

struct CommandSpec {
  const char* name;                   // "--check"; "" for kvd without arguments
  const char* operand = nullptr;      // a placeholder ("ARCHIVE"); nullptr: none
  bool operandRequired = false;
  std::vector<CommandOption> options;
  const char* summary = "";           // what it does, for --help
  int (*run)(const ParsedCommand&) = nullptr;  // the exit status
};

struct ParsedCommand {
  const CommandSpec* spec = nullptr;
  std::string operand;  // empty when none was given
  std::map<std::string, std::string> options;  // a flag maps to ""

  bool Has(const std::string& option) const { return options.count(option) != 0; }
  std::string Value(const std::string& option) const {
    auto it = options.find(option);
    return it == options.end() ? std::string() : it->second;
  }
};

// The row the arguments (argv without the program) name, with its values;
// nothing for an unknown command, an unknown or repeated option, a missing
// value, operand or required option, an empty operand, or a word too many.
std::optional<ParsedCommand> ParseCommandLine(const std::vector<CommandSpec>& table,
                                              const std::vector<std::string>& arguments);

// "kvd --check [--mail]": one row's synopsis.
std::string Synopsis(const CommandSpec& spec);

// Every row's synopsis and summary, one line each, under "usage:".
std::string UsageText(const std::vector<CommandSpec>& table);

// The one line a refused command line gets on standard error:
// "usage: kvd [--version | --check [--mail] | ...] (without arguments: ...)".
std::string UsageLine(const std::vector<CommandSpec>& table);

}  // namespace kvd
