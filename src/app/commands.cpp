/*
 * Parses a command line against a table of rows and writes the usage from the same table, so what
 * is accepted and what is printed stay in step. ParseCommandLine picks the row by the first word,
 * takes the rest from left to right and then checks what is required. A refusal is an empty
 * optional without a reason. Synopsis, UsageText and UsageLine share one builder for the text of a
 * row.
 */
#include "app/commands.h"

#include <algorithm>

namespace kvd {
namespace {

const CommandOption* FindOption(const CommandSpec& spec, const std::string& name) {
  for (const CommandOption& option : spec.options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// "--mail", "[--mail]", "--to FOLDER", "[--identity FILE]".
std::string OptionText(const CommandOption& option) {
  std::string text = option.name;
  if (option.value) text += std::string(" ") + option.value;
  return option.required ? text : "[" + text + "]";
}

// The synopsis without "kvd ".
std::string Arguments(const CommandSpec& spec) {
  std::string text = spec.name;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
  if (spec.operand) add(spec.operandRequired ? spec.operand : "[" + std::string(spec.operand) + "]");
  for (const CommandOption& option : spec.options) add(OptionText(option));
  return text;
}

}  // namespace

std::optional<ParsedCommand> ParseCommandLine(const std::vector<CommandSpec>& table,
                                              const std::vector<std::string>& arguments) {
  // No arguments at all look up the row named "".
  const std::string name = arguments.empty() ? std::string() : arguments[0];
  const auto row = std::find_if(table.begin(), table.end(),
                                [&](const CommandSpec& spec) { return name == spec.name; });
  if (row == table.end()) return std::nullopt;
  ParsedCommand parsed;
  // Points into the caller's table, which must outlive the result.
  parsed.spec = &*row;
  bool operandSeen = false;
  for (std::size_t i = arguments.empty() ? 0 : 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (const CommandOption* option = FindOption(*row, word)) {
      // A flag is stored with an empty value, so Has also catches a flag given twice.
      if (parsed.Has(word)) return std::nullopt;
      std::string value;
      if (option->value) {
        // The next word is the value whatever it looks like: in "--to --force" the folder is
        // "--force".
        if (++i == arguments.size()) return std::nullopt;
        value = arguments[i];
      }
      parsed.options[word] = value;
    } else if (row->operand && !operandSeen && !word.empty() && !word.starts_with("--")) {
      // A name beginning with "--" is taken for a mistyped option, never an
      // archive or folder; an empty word names nothing.
      parsed.operand = word;
      operandSeen = true;
    } else {
      return std::nullopt;
    }
  }
  // Options and operand may come in any order, so absence can be judged only after the last word.
  if (row->operand && row->operandRequired && !operandSeen) return std::nullopt;
  for (const CommandOption& option : row->options) {
    if (option.required && !parsed.Has(option.name)) return std::nullopt;
  }
  return parsed;
}

std::string Synopsis(const CommandSpec& spec) {
  const std::string arguments = Arguments(spec);
  return arguments.empty() ? "kvd" : "kvd " + arguments;
}

std::string UsageText(const std::vector<CommandSpec>& table) {
  std::size_t width = 0;
  for (const CommandSpec& spec : table) width = std::max(width, Synopsis(spec).size());
  std::string text = "usage:\n";
  for (const CommandSpec& spec : table) {
    const std::string synopsis = Synopsis(spec);
    // With a widest synopsis of 20 characters, "kvd" gets 20 - 3 + 2 = 19 spaces, and the
    // summaries line up.
    text += "  " + synopsis + std::string(width - synopsis.size() + 2, ' ') + spec.summary + "\n";
  }
  return text;
}

std::string UsageLine(const std::vector<CommandSpec>& table) {
  std::string forms;
  std::string plain;
  for (const CommandSpec& spec : table) {
    // The row without a name has no form to list; its summary goes into the closing bracket
    // instead.
    if (*spec.name == '\0') {
      plain = spec.summary;
      continue;
    }
    forms += (forms.empty() ? "" : " | ") + Arguments(spec);
  }
  return "usage: kvd [" + forms + "] (without arguments: " + plain + ")";
}

}  // namespace kvd
