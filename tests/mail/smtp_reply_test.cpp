// Parsing and judging SMTP replies.
#include <gtest/gtest.h>

#include "mail/smtp_reply.h"
#include "scripted_smtp_server.h"

namespace kvd {
namespace {

TEST(Reply, ParsesCodeTextAndEnhancedCode) {
  struct Case {
    std::vector<std::string> lines;
    std::string code;
    std::vector<std::string> text;
    std::string enhanced;  // ReplyAsStr afterwards; the reply starts with 4.4.4
  } cases[] = {
      {{"250 2.1.0 Ok"}, "250", {"Ok"}, "2.1.0"},
      {{"250 Ok"}, "250", {"Ok"}, "4.4.4"},  // no code: the earlier one stays
      {{"250"}, "250", {""}, ""},            // an empty first word clears it
      {{"250-mail.test", "250-PIPELINING", "250 8BITMIME"},
       "250",
       {"mail.test", "PIPELINING", "8BITMIME"},
       "4.4.4"},
      {{"550 5.1.1 no such user"}, "550", {"no such user"}, "5.1.1"},
      {{"550 5.1 no"}, "550", {"5.1 no"}, "4.4.4"},      // two parts: not a code
      {{"550 3.1.1 no"}, "550", {"3.1.1 no"}, "4.4.4"},  // class 3 does not exist
      {{"250 2.1.x Ok"}, "250", {"2.1.x Ok"}, "4.4.4"},
      {{"451 4.7.12345 later"}, "451", {"later"}, "4.7.123"},
      {{"220-"}, "220", {""}, ""},
  };
  for (const auto& c : cases) {
    SmtpReply reply;
    // The preset 4.4.4 tells three outcomes apart: a valid code replaces it, a bare 250 clears it,
    // and a word that is no code leaves it and stays in the text. In 451 4.7.12345 later the last
    // part is cut to 123, yet the whole word is taken off the text.
    reply.EnhancedCode = {4, 4, 4, true};
    reply.Parse(c.lines);
    EXPECT_EQ(reply.Code, c.code) << c.lines[0];
    EXPECT_EQ(reply.Text, c.text) << c.lines[0];
    EXPECT_EQ(reply.EnhancedCode.ReplyAsStr(), c.enhanced) << c.lines[0];
  }
}

TEST(Reply, RejectsCodesOutsideOneHundredTo999) {
  // A code is three digits from 100 up: 099 is too small, 1000 has a fourth digit, and 25x and
  // -250 have something other than a digit among their first three characters.
  for (std::string line : {"hello there", "099 x", "1000 x", "25x ok", "-250 x"}) {
    SmtpReply reply;
    try {
      reply.Parse({line});
      ADD_FAILURE() << line;
    } catch (const NetError& e) {
      // Rebuilds the reported code from the first four characters without trailing blanks: 099 x
      // gives 099, 1000 x gives 1000.
      std::string code = line.substr(0, 4);
      while (!code.empty() && code.back() == ' ') code.pop_back();
      // A dash counts as the separator only in fourth place; the one that leads -250 stays.
      if (code.size() == 4 && code.back() == '-') code.pop_back();
      EXPECT_EQ(e.what(), "Reply Code is not valid: " + code);
    }
  }
}

TEST(Reply, JudgingAcceptsListedCodesAndAnythingWithAnEmptyList) {
  SmtpReply reply;
  reply.Parse({"550 5.1.1 no such user"});
  EXPECT_NO_THROW(JudgeReply(reply, {}));
  EXPECT_NO_THROW(JudgeReply(reply, {250, 550}));
  try {
    JudgeReply(reply, {250, 251});
    FAIL();
  } catch (const SmtpReplyError& e) {
    EXPECT_STREQ(e.what(), "no such user\r\n");
    EXPECT_EQ(e.ReplyNumber(), 550);
    EXPECT_EQ(e.EnhancedCode().ReplyAsStr(), "5.1.1");
  }
  SmtpReply empty;
  // An empty line is no error to Parse but gives the number 0, which an empty list of accepted
  // codes lets pass.
  empty.Parse({""});
  EXPECT_EQ(empty.ReplyNumber(), 0);
  EXPECT_NO_THROW(JudgeReply(empty, {}));
}

TEST(Reply, ReadsAMultiLineReplyAfterBlankLines) {
  test::ScriptedSmtpServer server(
      {{0, "\r\n\r\n250-first\r\n250-2.0.0 second\r\n250 third\r\n354\r\n"}});
  StackIoHandler io;
  io.Host = "127.0.0.1";
  io.Port = server.Port();
  io.Open();
  SmtpReply reply;
  // The blank after 250 in the third line ends this reply, so 354 is left for the next read. The
  // 2.0.0 in the middle line is taken off its text.
  ReadReply(&io, reply);
  EXPECT_EQ(reply.Text, (std::vector<std::string>{"first", "second", "third"}));
  ReadReply(&io, reply);  // three digits alone end a reply
  EXPECT_EQ(reply.ReplyNumber(), 354);
  EXPECT_THROW(ReadReply(nullptr, reply), NotConnected);
}

TEST(Reply, ATricklingReplyEndsAtTheReplyBound) {
  std::vector<test::ServerStep> script;
  // Each line carries the dash that promises another, so the reply is never complete. The lines
  // come 100 ms apart for about 2 seconds, and a limit that restarted with each line would not
  // fire while they last.
  for (int i = 0; i < 20; ++i) script.push_back({0, "220-still greeting\r\n", false, 100});
  test::ScriptedSmtpServer server(script);
  StackIoHandler io;
  io.Host = "127.0.0.1";
  io.Port = server.Port();
  io.ReadTimeout = 350;  // longer than any single pause, shorter than the reply
  io.Open();
  SmtpReply reply;
  EXPECT_THROW(ReadReply(&io, reply), ReadTimeoutError);
}

}  // namespace
}  // namespace kvd
