// The session's own failures: which error a refusal raises, and that the
// socket is closed however the conversation ends.
#include <gtest/gtest.h>

#include "mail/smtp_client.h"
#include "scripted_smtp_server.h"

namespace kvd {
namespace {

using test::ScriptedSmtpServer;
using test::ServerStep;

// A step names how many client lines the server takes in before it sends its text; the greeting
// waits for none, so its step starts with 0.
const std::string kGreeting = "220 mail.test ESMTP\r\n";

struct Session {
  // Only fills in options and message; connecting is left to the test. The two recipients matter
  // to the scripts below: a pipelined mail is five lines, RSET, MAIL, two RCPT and DATA.
  explicit Session(int port) {
    smtp.Options().host = "127.0.0.1";
    smtp.Options().port = port;
    smtp.Options().heloName = "client.test";
    smtp.Options().readTimeoutMs = 2000;
    message.From().SetAddress("kvd@test");
    message.Recipients.SetListText("a@test, b@test");
    message.Subject = "s";
    message.SetBodyText("b");
  }
  SmtpClient smtp{{}};
  MailMessage message;
};

TEST(Session, RefusedRecipientRaisesItsReplyAndSendsNoData) {
  // PIPELINING NOW is not taken as PIPELINING, so the commands go one at a time, each awaiting its
  // reply. The 550 to the first RCPT therefore stops the mail before b@test and DATA are sent.
  ScriptedSmtpServer server({{0, kGreeting},
                             {1, "250-mail.test\r\n250-PIPELINING NOW\r\n250 SIZE 1000\r\n"},
                             {1, "250 reset\r\n"},
                             {1, "250 ok\r\n"},
                             {1, "550 5.1.1 no such user\r\n"}});
  Session s(server.Port());
  s.smtp.Connect();
  EXPECT_EQ(s.smtp.ServerExtensions, (std::vector<std::string>{"PIPELINING NOW", "SIZE 1000"}));
  try {
    s.smtp.Send(s.message);
    FAIL();
  } catch (const SmtpReplyError& e) {
    EXPECT_STREQ(e.what(), "no such user\r\n");
    EXPECT_EQ(e.ReplyNumber(), 550);
    EXPECT_EQ(e.EnhancedCode().ReplyAsStr(), "5.1.1");
  }
  // Closing the handler directly skips the QUIT of Disconnect, which would otherwise show up in
  // the text compared below.
  s.smtp.IOHandler()->Close();
  EXPECT_EQ(server.Received(),
            "EHLO client.test\r\nRSET\r\nMAIL FROM:<kvd@test>\r\nRCPT TO:<a@test>\r\n");
}

TEST(Session, BatchFailsWithTheFirstRefusal) {
  struct Case {
    const char* what;
    std::vector<ServerStep> afterHello;
    int reply;
    const char* text;
    // In the first case the exception keeps the 550, not the later 452; as DATA got 354, the
    // client still has to end the data, and the 250 to that is the last reply. In the second case
    // DATA itself fails, so both numbers are 554.
    int lastReply;  // the last reply read
  } cases[] = {
      {"a recipient refused: the data is still ended",
       {{5, "250 reset\r\n250 ok\r\n550 5.1.1 no such user\r\n452 4.5.3 too many\r\n354 go\r\n"},
        {1, "250 empty message\r\n"}},
       550, "no such user\r\n", 250},
      {"only DATA refused", {{5, "250 reset\r\n250 ok\r\n250 ok\r\n250 ok\r\n554 5.5.1 no\r\n"}}, 554,
       "no\r\n", 554},
  };
  for (const Case& c : cases) {
    std::vector<ServerStep> steps{{0, kGreeting}, {1, "250-mail.test\r\n250 PIPELINING\r\n"}};
    steps.insert(steps.end(), c.afterHello.begin(), c.afterHello.end());
    ScriptedSmtpServer server(steps);
    Session s(server.Port());
    s.smtp.Connect();
    try {
      s.smtp.Send(s.message);
      ADD_FAILURE() << c.what;
    } catch (const SmtpReplyError& e) {
      EXPECT_EQ(e.ReplyNumber(), c.reply) << c.what;
      EXPECT_STREQ(e.what(), c.text) << c.what;
    }
    EXPECT_EQ(s.smtp.LastReply.ReplyNumber(), c.lastReply) << c.what;
  }
}

TEST(Session, GreetingWithoutCodeFailsConnectAfterQuit) {
  ScriptedSmtpServer server({{0, "hello there\r\n"}, {1, "221 bye\r\n"}});
  Session s(server.Port());
  try {
    s.smtp.Connect();
    FAIL();
  } catch (const NetError& e) {
    // Four characters are reported, three for the code and one for the separator, so hello there
    // gives hell.
    EXPECT_STREQ(e.what(), "Reply Code is not valid: hell");
  }
  EXPECT_FALSE(s.smtp.IOHandler()->HasSocket());
  EXPECT_EQ(server.Received(), "QUIT\r\n");
}

TEST(Session, QuitAnsweredWrongFailsAfterTheSocketIsClosed) {
  ScriptedSmtpServer server({{0, kGreeting}, {1, "250 hi\r\n"}, {1, "250 what\r\n"}});
  Session s(server.Port());
  s.smtp.Connect();
  // This refusal uses up no step of the script, so the last one is still there to answer the QUIT.
  EXPECT_THROW(s.smtp.Connect(), AlreadyConnected);
  EXPECT_THROW(s.smtp.Disconnect(), SmtpReplyError);
  EXPECT_FALSE(s.smtp.IOHandler()->HasSocket());
  EXPECT_FALSE(s.smtp.IsConnected());
}

TEST(Session, CommandsWithoutAConnectionFail) {
  SmtpClient smtp({});
  EXPECT_FALSE(smtp.IsConnected());
  try {
    smtp.SendCmd("NOOP");
    FAIL();
  } catch (const NotConnected& e) {
    EXPECT_STREQ(e.what(), "Not connected.");
  }
  // Unlike SendCmd, Disconnect accepts that there is no connection.
  EXPECT_NO_THROW(smtp.Disconnect());
}

}  // namespace
}  // namespace kvd
