/*
 * Checks the reading of INI text held in memory, without touching a file. ProfileLookup takes the
 * content, a section, a key and a default, and is run through a table of cases and then through
 * the length limit, which holds for values and defaults alike. ProfileKeys lists the keys of a
 * whole text with section and line number, including lines that the look-up passes over.
 */
#include <gtest/gtest.h>

#include "platform/profile.h"

namespace kvd::platform {
namespace {

struct LookupCase {
  const char* what;
  const char* content;
  const char* section;
  const char* key;
  const char* expected;  // with default "DEF"
};

// Duplicates are settled by the first match and sections are not merged: with [s] given twice, a
// key found only in the second gives DEF. Quotes come off only as a matching pair around the whole
// value, so a lone quote stays.
const LookupCase kCases[] = {
    {"plain", "[settings]\nname=web\n", "settings", "name", "web"},
    {"case of section and key", "[SeTTings]\nNAME=web\n", "settings", "name", "web"},
    {"blanks around key and value", "[settings]\n  name \t=  my web  \n", "settings", "name", "my web"},
    {"CR LF lines", "[settings]\r\nname=web\r\n", "settings", "name", "web"},
    {"first key wins", "[settings]\nname=one\nname=two\n", "settings", "name", "one"},
    {"first section wins", "[s]\na=1\n[s]\na=2\nb=3\n", "s", "b", "DEF"},
    {"double quotes removed", "[s]\nk=\"  x y \"\n", "s", "k", "  x y "},
    {"single quotes removed", "[s]\nk='v'\n", "s", "k", "v"},
    {"unmatched quotes kept", "[s]\nk=\"v'\n", "s", "k", "\"v'"},
    {"inner quotes kept", "[s]\nk=a \"b\" c\n", "s", "k", "a \"b\" c"},
    {"lone quote kept", "[s]\nk=\"\n", "s", "k", "\""},
    {"comment line", "[s]\n;k=commented\nk=real\n", "s", "k", "real"},
    {"semicolon inside value kept", "[s]\nk=a;b\n", "s", "k", "a;b"},
    {"empty value is a value", "[s]\nk=\n", "s", "k", ""},
    {"missing key", "[s]\nother=1\n", "s", "k", "DEF"},
    {"missing section", "[t]\nk=1\n", "s", "k", "DEF"},
    {"key of another section", "[a]\nk=1\n[s]\nx=2\n", "s", "k", "DEF"},
    {"key before any section", "k=1\n[s]\n", "s", "k", "DEF"},
    {"same key in two sections", "[settings]\nfolder=/data\n[ftp]\nfolder=kvd\n", "ftp", "folder", "kvd"},
    {"line without equals", "[s]\nnoise\nk=v\n", "s", "k", "v"},
    {"byte order mark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
    {"blanks around section name", "[ s ]\nk=v\n", "s", "k", "v"},
    {"value keeps equals signs", "[s]\nk=a=b\n", "s", "k", "a=b"},
    {"no final line end", "[s]\nk=v", "s", "k", "v"},
    {"empty file", "", "s", "k", "DEF"},
};

TEST(ProfileLookup, FollowsTheWindowsReadersRules) {
  for (const auto& c : kCases) {
    EXPECT_EQ(ProfileLookup(c.content, c.section, c.key, "DEF"), c.expected) << c.what;
  }
}

TEST(ProfileLookup, ValuesAndDefaultsAreCutTo2047Characters) {
  const std::string longValue(3000, 'v');
  EXPECT_EQ(ProfileLookup("[s]\nk=" + longValue + "\n", "s", "k", ""), std::string(2047, 'v'));
  EXPECT_EQ(ProfileLookup("", "s", "k", longValue), std::string(2047, 'v'));
  // Exactly 2047 characters come back whole, even without a final line end.
  EXPECT_EQ(ProfileLookup("[s]\nk=" + std::string(2047, 'w'), "s", "k", ""), std::string(2047, 'w'));
}

TEST(ProfileKeys, ListsEveryKeyWithItsSectionAndTheLinesReadersPassOver) {
  const std::string text =
      "\xEF\xBB\xBFstray=1\r\n; comment=no\r\n[ Settings ]\r\n  Name = x\r\nkeep 3\r\n\r\n[ftp]\npassword==a=b\n";
  // The comment, the section lines and the blank line yield no entry, which leaves four. A key
  // before the first section has an empty section name.
  const std::vector<platform::ProfileKey> keys = platform::ProfileKeys(text);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_TRUE(keys[0].section.empty() && keys[0].key == "stray" && !keys[0].noEquals);
  EXPECT_TRUE(keys[1].section == "Settings" && keys[1].key == "Name" && !keys[1].noEquals);
  EXPECT_TRUE(keys[2].section == "Settings" && keys[2].key == "keep 3" && keys[2].noEquals);
  // The key ends at the first equals sign, so the second one in password==a=b belongs to the
  // value.
  EXPECT_TRUE(keys[3].section == "ftp" && keys[3].key == "password" && !keys[3].noEquals);
  EXPECT_EQ(keys[2].line, 5);
  EXPECT_EQ(keys[3].line, 8);
  EXPECT_TRUE(platform::SameProfileName("SETTINGS", " settings"));
}

TEST(ProfileLookup, TellsWhetherItCut) {
  const std::pair<std::size_t, bool> cases[] = {{0, false}, {2046, false}, {2047, false},
                                                {2048, true}, {3000, true}};
  for (const auto& [length, cut] : cases) {
    // Starts as the opposite of the expected answer, so the check fails if the look-up leaves the
    // flag unwritten. Both results have to be stored, not only true.
    bool wasCut = !cut;
    ProfileLookup("[s]\nk=" + std::string(length, 'v') + "\n", "s", "k", "", kProfileBufferSize, &wasCut);
    EXPECT_EQ(wasCut, cut) << length;
    wasCut = !cut;
    // With empty content the default is returned, and it reports a cut by the same rule: 2047
    // fits, 2048 loses a character.
    ProfileLookup("", "s", "k", std::string(length, 'd'), kProfileBufferSize, &wasCut);
    EXPECT_EQ(wasCut, cut) << "default of " << length;
  }
}

}  // namespace
}  // namespace kvd::platform
