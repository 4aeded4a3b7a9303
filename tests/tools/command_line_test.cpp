/*
 * Checks the splitting of a command line into arguments and the quoting that is its inverse.
 * SplitCommandLine is compared with a table of expected results, and QuoteArgument is then checked
 * through it, so a splitting error can show up in both tests.
 */
#include <gtest/gtest.h>

#include "tools/command_line.h"

namespace kvd {
namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};

// The examples Microsoft documents for its C runtime's argument parsing,
// plus the program's own argument strings.
const SplitCase kCases[] = {
    {"", {}},
    {"   \t ", {}},
    {"a b\tc", {"a", "b", "c"}},
    {"  lead  trail  ", {"lead", "trail"}},
    {R"("a b c" d e)", {"a b c", "d", "e"}},
    {R"("ab\"c" "\\" d)", {"ab\"c", "\\", "d"}},
    {R"(a\\\b d"e f"g h)", {"a\\\\\\b", "de fg", "h"}},
    {R"(a\\\"b c d)", {"a\\\"b", "c", "d"}},
    {R"(a\\\\"b c" d e)", {"a\\\\b c", "d", "e"}},
    {R"(a"b"" c d)", {"ab\" c d"}},
    {R"("")", {""}},
    {R"(x "" y)", {"x", "", "y"}},
    {R"("unterminated quote)", {"unterminated quote"}},
    {R"(trailing\)", {"trailing\\"}},
    {R"(C:\dir\ "C:\dir with blank\\")", {"C:\\dir\\", "C:\\dir with blank\\"}},
    {"--create --file=archive/2026.12.16-noname.tar.gz --gzip "
     "--files-from=archive/2026.12.16-noname.txt",
     {"--create", "--file=archive/2026.12.16-noname.tar.gz", "--gzip",
      "--files-from=archive/2026.12.16-noname.txt"}},
    {"--create --file=archive/2026.12.16-my name.tar.gz --gzip --files-from=archive/2026.12.16-my name.txt",
     {"--create", "--file=archive/2026.12.16-my", "name.tar.gz", "--gzip",
      "--files-from=archive/2026.12.16-my", "name.txt"}},
    {"-n -s:commandlist.txt", {"-n", "-s:commandlist.txt"}},
    {"a\nb \xC3\xA9", {"a\nb", "\xC3\xA9"}},  // only blank and tab separate
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  // Backslashes are special only before a quote. Three and a quote give one backslash and a
  // literal quote; four and a quote give two backslashes and open a quoted part, so the blank in
  // "b c" is kept.
  for (const SplitCase& c : kCases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << "line: " << c.line;
  }
}

TEST(QuoteArgument, SplitsBackWhole) {
  for (const std::string arg : {"keys.txt", "", "my keys.txt", R"(C:\dir with blank\)", R"(say "hi")",
                                R"(a\"b)", R"(a\\ b)", "tab\there", R"(\\server\share\k.txt)"}) {
    // The option in front shows that an empty argument still counts as the second one, and that a
    // trailing backslash does not swallow the closing quote.
    EXPECT_EQ(SplitCommandLine("--recipients-file " + QuoteArgument(arg)),
              (std::vector<std::string>{"--recipients-file", arg}))
        << arg;
  }
  // Splitting back would also succeed with needless quotes, so the plain form is checked directly.
  EXPECT_EQ(QuoteArgument("plain\\path"), "plain\\path") << "no quotes needed, none added";
}

}  // namespace
}  // namespace kvd
