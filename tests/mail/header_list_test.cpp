// The header block: fields set, replaced and removed by name, and folded.
#include "mail/header_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/header_encoding.h"

namespace kvd {
namespace {

using Lines = std::vector<std::string>;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The list stores finished lines, not fields, so a folded field takes up several entries. The
// steps build on one another: each later check relies on what the earlier SetHeader calls left
// behind.
TEST(HeaderList, SetsReplacesAndRemovesFieldsByName) {
  HeaderList list;
  std::string longSubject = "200603262045 Backup started: " + std::string(60, 'n');
  list.SetHeader("From", "\"a@h\" <a@h>");
  list.SetHeader("Subject", longSubject);
  list.SetHeader("To", "b@h");
  // The subject line would be 38 + 60 = 98 characters, so it is cut after the blank at column 38,
  // and that blank is dropped.
  ASSERT_EQ(list.Lines(), (Lines{"From: \"a@h\" <a@h>", "Subject: 200603262045 Backup started:",
                                 " " + std::string(60, 'n'), "To: b@h"}));
  // Names match without regard to case, and the result counts lines: Subject fills entries 1 and
  // 2, which puts To at 3.
  EXPECT_EQ(list.IndexOfName("to"), 3);
  EXPECT_EQ(list.IndexOfName("Date"), -1);

  // Replacing keeps the place and takes the continuation lines away.
  list.SetHeader("SUBJECT", "short");
  // The new spelling of the name is stored along with the new value.
  EXPECT_EQ(list.Lines(), (Lines{"From: \"a@h\" <a@h>", "SUBJECT: short", "To: b@h"}));

  // The value is folded again first, so that the empty value which follows has a continuation line
  // to remove as well.
  list.SetHeader("subject", longSubject);
  list.SetHeader("subject", "");
  EXPECT_EQ(list.Lines(), (Lines{"From: \"a@h\" <a@h>", "To: b@h"}));

  // An empty value for a field that is not in the list adds nothing, not even a bare name.
  list.SetHeader("Cc", "");
  list.SetHeader("Date", "Mon, 27 Mar 2006 14:05:00 +0200");
  EXPECT_EQ(list.Lines(), (Lines{"From: \"a@h\" <a@h>", "To: b@h", "Date: Mon, 27 Mar 2006 14:05:00 +0200"}));
}

// The bound is inclusive: 9 characters of "Subject: " plus 69 make 78 and stay whole. It is also
// soft, because text without a break character is never split, as the 200-character value shows.
TEST(FoldHeaderLine, FoldsNearColumn78) {
  const std::string name60(60, 'n');
  const std::string word75(75, 'w');
  const std::string longAddress = std::string(70, 'a') + "@example.org";
  // 40 characters each: the quoted name ends at column 48, but the address after it would reach
  // 91, so the cut falls between them.
  const std::string address40 = std::string(28, 'a') + "@example.org";
  std::vector<std::string> recipients;
  // Each address has 23 characters, so "To: ", three addresses, two separators and the next comma
  // make 4 + 69 + 4 + 1 = 78. The cut lands on that comma; its blank moves to the next line behind
  // the fold's own blank.
  for (int i = 1; i <= 5; ++i) recipients.push_back("recipient0" + std::to_string(i) + "@example.org");
  // Blanks inside the quotes are no break points, so these 92 characters must stay together even
  // though they exceed the column.
  const std::string quotedName = "\"" + Repeat("ops desk ", 10) + "\"";
  // The encoder already put CR LF and a blank between its two words. The first word has 74
  // characters and does not fit behind the 25 of "Subject: Backup started: ", so both kinds of
  // fold meet in one value.
  const std::string e9 = EncodeHeaderWords("Backup started: " + std::string(30, '\xE9'), "",
                                           {HeaderTransfer::Plain, 'Q', "ISO-8859-1"});

  struct Case {
    std::string what, line;
    Lines pieces;
  } cases[] = {
      {"78 characters stay one line", "Subject: " + std::string(69, 'x'), {"Subject: " + std::string(69, 'x')}},
      {"subject cut after its last space before the column",
       "Subject: 200603262045 Backup started: " + name60,
       {"Subject: 200603262045 Backup started:", " " + name60}},
      {"trailing blank of a piece removed", "Subject: 200603262045 Backup started: ", {"Subject: 200603262045 Backup started:"}},
      {"one long word stands alone", "Subject: " + word75, {"Subject:", " " + word75}},
      {"no break after the name: one long line", "X-Long: " + std::string(200, 'v'), {"X-Long:", " " + std::string(200, 'v')}},
      {"cut on a comma leaves two spaces",
       "To: " + recipients[0] + ", " + recipients[1] + ", " + recipients[2] + ", " + recipients[3] + ", " + recipients[4],
       {"To: " + recipients[0] + ", " + recipients[1] + ", " + recipients[2] + ",",
        "  " + recipients[3] + ", " + recipients[4]}},
      {"cut between quoted name and address", "From: \"" + address40 + "\" <" + address40 + ">",
       {"From: \"" + address40 + "\"", " <" + address40 + ">"}},
      {"quoted name past column 78 on its own line", "From: \"" + longAddress + "\" <" + longAddress + ">",
       {"From:", " \"" + longAddress + "\"", " <" + longAddress + ">"}},
      {"never inside quotes", "To: " + quotedName + " <u@h>", {"To:", " " + quotedName, " <u@h>"}},
      {"existing CR LF space is a fold",
       "Subject: " + e9,
       {"Subject: Backup started:", " =?ISO-8859-1?Q?" + Repeat("=E9", 19) + "?=", " =?ISO-8859-1?Q?" + Repeat("=E9", 11) + "?="}},
      {"short line with CR LF space", "X: a\r\n b", {"X: a", " b"}},
      {"no empty line from an empty fold", "X: a\r\n \r\n b", {"X: a", " b"}},
      {"no line that reads as a field of its own", "Subject: a\r\nBcc: x@h\rb\nc", {"Subject: a", " Bcc: x@h b c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldHeaderLine(c.line), c.pieces) << c.what;
}

// The break text goes in behind the break character, which stays: "aa bb " fills the 6 columns,
// then comes the bar. In the quoted case no break is possible within 6, so the first blank after
// the closing quote is used.
TEST(WrapAtBreaks, InsertsBreakTextAfterLastBreakCharacter) {
  EXPECT_EQ(WrapAtBreaks("aa bb cc dd", "|", " ", 6), "aa bb |cc dd");
  EXPECT_EQ(WrapAtBreaks("", "\r\n ", " ", 78), "");
  EXPECT_EQ(WrapAtBreaks("\"aa bb cc\" dd ee", "|", " ", 6), "\"aa bb cc\" |dd ee");
}

}  // namespace
}  // namespace kvd
