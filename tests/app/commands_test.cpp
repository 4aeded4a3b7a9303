/*
 * Checks the command line parser and the usage texts against one small table of commands. The same
 * rows drive both: a row's operand and options decide which arguments are taken, and also how the
 * synopsis is written. A table of its own keeps these expectations independent of the program's
 * real commands.
 */
#include <gtest/gtest.h>

#include "app/commands.h"

namespace kvd {
namespace {

// Fills the function slot of a row. The tests look only at what was parsed or printed and do not
// call it.
int Nothing(const ParsedCommand&) { return 0; }

// The program's rows, and one of the shape the restore command will have.
const std::vector<CommandSpec> kTable = {
    {"", nullptr, false, {}, "one backup run", Nothing},
    {"--version", nullptr, false, {}, "prints the version", Nothing},
    {"--check", nullptr, false, {{"--mail", nullptr, false}}, "checks the set-up", Nothing},
    {"--verify", "ARCHIVE", false, {}, "verifies archives", Nothing},
    {"--restore", "ARCHIVE", true, {{"--to", "FOLDER", true}, {"--identity", "FILE", false}, {"--force", nullptr, false}},
     "restores an archive", Nothing},
};

// The operand may be left out after --verify but not after --restore, whose row has true there. In
// the same way --to must be given, while --identity and --force may be missing. Options and
// operand come in any order, and an option without a value is stored with an empty text. Repeated
// options, unknown words, an empty operand and a missing option value are refused.
TEST(CommandLine, TakesWhatARowAllowsAndNothingElse) {
  const struct {
    std::vector<std::string> arguments;
    const char* command;  // nullptr: refused
    std::string operand;
    std::map<std::string, std::string> options;
  } cases[] = {
      {{}, "", "", {}},
      {{"--version"}, "--version", "", {}},
      {{"--check"}, "--check", "", {}},
      {{"--check", "--mail"}, "--check", "", {{"--mail", ""}}},
      {{"--verify"}, "--verify", "", {}},
      {{"--verify", "2026.12.16-web.tar.gz"}, "--verify", "2026.12.16-web.tar.gz", {}},
      {{"--restore", "a.tar.gz", "--to", "/tmp/r"}, "--restore", "a.tar.gz", {{"--to", "/tmp/r"}}},
      {{"--restore", "--to", "/tmp/r", "--force", "a b.tar.gz", "--identity", "k"}, "--restore", "a b.tar.gz",
       {{"--to", "/tmp/r"}, {"--force", ""}, {"--identity", "k"}}},
      {{"--help"}, nullptr, "", {}},
      {{"run"}, nullptr, "", {}},
      {{"-v"}, nullptr, "", {}},
      {{"--version", "extra"}, nullptr, "", {}},
      {{"--check", "--now"}, nullptr, "", {}},
      {{"--check", "--mail", "--mail"}, nullptr, "", {}},
      {{"--mail"}, nullptr, "", {}},
      {{"--verify", "a", "b"}, nullptr, "", {}},
      {{"--verify", "--all"}, nullptr, "", {}},
      {{"--verify", ""}, nullptr, "", {}},
      {{"--restore", "a.tar.gz"}, nullptr, "", {}},
      {{"--restore", "--to", "/tmp/r"}, nullptr, "", {}},
      {{"--restore", "a.tar.gz", "--to"}, nullptr, "", {}},
  };
  for (const auto& c : cases) {
    std::string what;
    // Brackets around each argument keep an empty one, or one with a blank, visible in a failure
    // message: "[--verify][]".
    for (const std::string& a : c.arguments) what += "[" + a + "]";
    const std::optional<ParsedCommand> parsed = ParseCommandLine(kTable, c.arguments);
    if (c.command == nullptr) {
      EXPECT_FALSE(parsed) << what;
      // A refused line has no parsed command, so the checks below must not be reached.
      continue;
    }
    // ASSERT and not EXPECT, because the next lines dereference the result.
    ASSERT_TRUE(parsed) << what;
    // Compares the characters; the two pointers come from different literals and need not be
    // equal.
    EXPECT_STREQ(parsed->spec->name, c.command) << what;
    EXPECT_EQ(parsed->operand, c.operand) << what;
    EXPECT_EQ(parsed->options, c.options) << what;
  }
}

// The longest synopsis, that of --restore, has 61 characters, so every summary starts 63
// characters after the start of "kvd". Required parts stand bare and optional ones in brackets. A
// longer row in the table moves all the summaries.
TEST(CommandLine, TheUsageHasOneLinePerCommand) {
  // Summaries line up two blanks after the longest synopsis.
  EXPECT_EQ(UsageText(kTable),
            "usage:\n"
            "  kvd                                                            one backup run\n"
            "  kvd --version                                                  prints the version\n"
            "  kvd --check [--mail]                                           checks the set-up\n"
            "  kvd --verify [ARCHIVE]                                         verifies archives\n"
            "  kvd --restore ARCHIVE --to FOLDER [--identity FILE] [--force]  restores an archive\n");
  // The row with the empty name has no word to list, so it appears as the closing remark and not
  // between the bars.
  EXPECT_EQ(UsageLine(kTable),
            "usage: kvd [--version | --check [--mail] | --verify [ARCHIVE] | --restore ARCHIVE --to FOLDER "
            "[--identity FILE] [--force]] (without arguments: one backup run)");
}

}  // namespace
}  // namespace kvd
