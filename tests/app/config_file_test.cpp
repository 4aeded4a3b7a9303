/*
 * Checks the report on configuration lines that are neither a section, a comment, blank nor
 * key=value. The whole file text goes into JudgeConfigLines, and a list of warnings comes back
 * with a flag that tells whether the text held stray lines and nothing usable.
 */
#include "app/config_file.h"

#include <gtest/gtest.h>

namespace kvd {
namespace {

// A stray line may be a mistyped password, so the warning gives its number and section but not
// "hunter2". The section name is quoted, with control bytes as "?". A section header alone counts
// as understood, as in "oops" before [settings]; an empty file is not reported as garbage either.
TEST(JudgeConfigLines, NamesStrayLinesByNumberAndSectionNeverByTheirText) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> warnings;
    bool nothingUnderstood;
  } const cases[] = {
      {"a good file", "; comment\n[settings]\nname=x\n\n[ftp]\npassword=a b\n", {}, false},
      {"a password typed without =", "[settings]\nname=x\n[ftp]\r\npassword hunter2\r\n",
       {"line 4 of the configuration file (in [ftp]) is no key=value line and is ignored"}, false},
      {"before the first section", "oops\n[settings]\n",
       {"line 1 of the configuration file (before the first section) is no key=value line and is ignored"}, false},
      {"all garbage", "garbage\n\x01\x02\n",
       {"line 1 of the configuration file (before the first section) is no key=value line and is ignored",
        "line 2 of the configuration file (before the first section) is no key=value line and is ignored"},
       true},
      {"an empty file", "", {}, false},
      {"only comments", "; nothing\n", {}, false},
      {"a section's control bytes are not shown", "[se\x1b[2Jt]\nx\n",
       {"line 2 of the configuration file (in [se?[2Jt]) is no key=value line and is ignored"}, false},
  };
  for (const Case& c : cases) {
    const ConfigLineReport r = JudgeConfigLines(c.text);
    EXPECT_EQ(r.warnings, c.warnings) << c.what;
    EXPECT_EQ(r.nothingUnderstood, c.nothingUnderstood) << c.what;
  }
}

// Of 25 stray lines the first 10 get a warning each and one last entry counts the other 15, which
// makes 11. This bounds the output when a wrong file is given.
TEST(JudgeConfigLines, AFileOfGarbageGetsTenWarningsAndACount) {
  std::string text;
  for (int i = 0; i < 25; ++i) text += "not a setting\n";
  const ConfigLineReport r = JudgeConfigLines(text);
  ASSERT_EQ(r.warnings.size(), 11u);
  EXPECT_EQ(r.warnings.back(), "15 more lines of the configuration file are no key=value line and are ignored");
  EXPECT_TRUE(r.nothingUnderstood);
}

}  // namespace
}  // namespace kvd
