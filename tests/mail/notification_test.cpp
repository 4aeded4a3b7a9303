// Transcripts of whole notifications against a scripted server: the exact
// bytes the client sent for each sequence of replies, and the result.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "mail/smtp_client.h"
#include "platform/application.h"
#include "platform/socket.h"
#include "mail/notification.h"
#include "notification_fixture.h"

namespace kvd {
namespace {

using test::kGreeting;
using test::ScriptedSmtpServer;
using test::Server;
using test::ServerStep;
constexpr int kDot = ServerStep::kUntilDot;

const std::string kEhloPipelining = "250-mail.test\r\n250-PIPELINING\r\n250 8BITMIME\r\n";
const std::string kEhloPlain = "250-mail.test\r\n250 8BITMIME\r\n";
const std::string kEnvelope = "RSET\r\nMAIL FROM:<kvd@test>\r\nRCPT TO:<ops@test>\r\nDATA\r\n";
const std::string kText =
    "From: \"kvd@test\" <kvd@test>\r\nSubject: Backup started\r\nTo: ops@test\r\n"
    "Date: *\r\n\r\nAll is well\r\n\r\n.\r\n";

// The Date value changes with the clock; the host name with the machine.
std::string Normalise(const std::string& sent) {
  std::string host = platform::SystemSocketLayer().LocalHostName();
  std::string s = sent;
  for (std::size_t at = s.find("\r\nDate: "); at != std::string::npos;
       at = s.find("\r\nDate: ", at + 2)) {
    std::size_t value = at + 8;
    s.replace(value, s.find("\r\n", value) - value, "*");
  }
  for (const char* verb : {"EHLO ", "HELO "}) {
    std::string from = std::string(verb) + host + "\r\n";
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) {
      s.replace(at, from.size(), std::string(verb) + "{host}\r\n");
    }
  }
  return s;
}

std::string Steps(const std::string& recipients) {
  std::string s = "RSET\r\nMAIL FROM:<kvd@test>\r\n";
  for (const char* r : {"a@test", "b@test"}) {
    if (recipients.find(r) != std::string::npos) s += std::string("RCPT TO:<") + r + ">\r\n";
  }
  return s;
}

std::string LongLine(std::size_t bytesBeforeLf) {
  // "220 " + filler + CR: the CR counts toward the limit.
  return "220 " + std::string(bytesBeforeLf - 5, 'x') + "\r\n";
}

enum class Form { kNone, kSteps, kBatch };

struct Scenario {
  const char* name;
  std::string recipients;
  std::vector<ServerStep> script;
  std::string expected;  // bytes the client sent, normalised
  bool result;
  Form form;
};

std::vector<ServerStep> StepReplies(const std::string& hello,
                                    const std::string& quit = "221 bye\r\n") {
  return {{0, kGreeting},           {1, hello},
          {1, "250 reset\r\n"},     {1, "250 sender ok\r\n"},
          {1, "250 rcpt ok\r\n"},   {1, "354 go on\r\n"},
          {kDot, "250 queued\r\n"}, {1, quit, true}};
}

// The batch form: the envelope's count of replies in one go after EHLO.
std::vector<ServerStep> BatchReplies(const std::string& hello, int count, const std::string& envelope) {
  return {{0, kGreeting}, {1, hello}, {count, envelope}, {kDot, "250 queued\r\n"}, {1, "221 bye\r\n", true}};
}
const std::string kBatchEnvelope = "250 reset\r\n250 sender ok\r\n250 rcpt ok\r\n354 go on\r\n";

const std::string kHappy = "EHLO {host}\r\n" + kEnvelope + kText + "QUIT\r\n";

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> rows;
  rows.push_back({"StepForm", "ops@test", StepReplies(kEhloPlain), kHappy, true, Form::kSteps});
  rows.push_back(
      {"BatchForm", "ops@test", BatchReplies(kEhloPipelining, 4, kBatchEnvelope), kHappy, true, Form::kBatch});
  {
    auto script = StepReplies(kEhloPlain);
    script[1] = {1, "502 command not implemented\r\n"};
    script.insert(script.begin() + 2, ServerStep{1, "250 hello\r\n"});
    rows.push_back({"EhloRefusedHeloFollows", "ops@test", script,
                    "EHLO {host}\r\nHELO {host}\r\n" + kEnvelope + kText + "QUIT\r\n", true,
                    Form::kSteps});
  }
  rows.push_back({"SingleLineEhloReply", "ops@test", StepReplies("250 mail.test\r\n"), kHappy, true,
                  Form::kSteps});
  rows.push_back({"PipeliningInLowerCase", "ops@test",
                  BatchReplies("250-mail.test\r\n250 pipelining\r\n", 4, kBatchEnvelope), kHappy, true,
                  Form::kBatch});
  rows.push_back({"PipeliningWithMoreText", "ops@test",
                  StepReplies("250-mail.test\r\n250 PIPELINING now\r\n"), kHappy, true,
                  Form::kSteps});
  rows.push_back({"LfOnlyReplies",
                  "ops@test",
                  {{0, "220 mail.test\n"},
                   {1, "250-mail.test\n250 8BITMIME\n"},
                   {1, "250 reset\n"},
                   {1, "250 ok\n"},
                   {1, "250 ok\n"},
                   {1, "354 go on\n"},
                   {kDot, "250 queued\n"},
                   {1, "221 bye\n", true}},
                  kHappy,
                  true,
                  Form::kSteps});
  {
    auto script = StepReplies(kEhloPlain);
    script[0] = {0, LongLine(16384)};
    rows.push_back({"ReplyLineAtTheLimit", "ops@test", script, kHappy, true, Form::kSteps});
  }
  // Over the limit: QUIT goes out (bytes are waiting, so the connection
  // counts as open) and its reply read fails on the same line again.
  rows.push_back({"ReplyLineOverTheLimit",
                  "ops@test",
                  {{0, LongLine(16385)}, {1, "221 bye\r\n", true}},
                  "QUIT\r\n",
                  false,
                  Form::kNone});
  rows.push_back({"GreetingOfLetters",
                  "ops@test",
                  {{0, "hello there\r\n"}, {1, "221 bye\r\n", true}},
                  "QUIT\r\n",
                  false,
                  Form::kNone});
  rows.push_back({"Greeting554",
                  "ops@test",
                  {{0, "554 no service\r\n"}, {1, "221 bye\r\n", true}},
                  "QUIT\r\n",
                  false,
                  Form::kNone});
  rows.push_back({"RecipientRefusedInSteps",
                  "ops@test",
                  {{0, kGreeting},
                   {1, kEhloPlain},
                   {1, "250 reset\r\n"},
                   {1, "250 sender ok\r\n"},
                   {1, "550 5.1.1 no such user\r\n"},
                   {1, "221 bye\r\n", true}},
                  "EHLO {host}\r\nRSET\r\nMAIL FROM:<kvd@test>\r\nRCPT TO:<ops@test>\r\nQUIT\r\n",
                  false,
                  Form::kSteps});
  rows.push_back(
      {"FirstOfTwoRecipientsRefusedInBatch",
       "a@test, b@test",
       {{0, kGreeting},
        {1, kEhloPipelining},
        {5, "250 reset\r\n250 sender ok\r\n550 5.1.1 no such user\r\n250 ok\r\n354 go\r\n"},
        {1, "250 empty message taken\r\n"},
        {1, "221 bye\r\n", true}},
       "EHLO {host}\r\n" + Steps("a@test, b@test") + "DATA\r\n.\r\nQUIT\r\n",
       false,
       Form::kBatch});
  // An item without an address is no envelope recipient: "RCPT TO:<>"
  // would make a strict server refuse the whole notification.
  rows.push_back({"EmptyItemLeavesTheEnvelope",
                  "a@test;<>;b@test;",
                  BatchReplies(kEhloPipelining, 5, "250 reset\r\n250 sender ok\r\n250 ok\r\n250 ok\r\n354 go\r\n"),
                  "EHLO {host}\r\n" + Steps("a@test, b@test") + "DATA\r\n" +
                      "From: \"kvd@test\" <kvd@test>\r\nSubject: Backup started\r\n"
                      "To: a@test, , b@test\r\nDate: *\r\n\r\nAll is well\r\n\r\n.\r\nQUIT\r\n",
                  true,
                  Form::kBatch});
  rows.push_back({"EmptyEnvelope",
                  "",
                  {{0, kGreeting},
                   {1, kEhloPlain},
                   {1, "250 reset\r\n"},
                   {1, "250 sender ok\r\n"},
                   {1, "554 no valid recipients\r\n"},
                   {1, "221 bye\r\n", true}},
                  "EHLO {host}\r\nRSET\r\nMAIL FROM:<kvd@test>\r\nDATA\r\nQUIT\r\n",
                  false,
                  Form::kSteps});
  // The message was taken, but the session did not end cleanly.
  rows.push_back({"QuitAnswered250", "ops@test", StepReplies(kEhloPlain, "250 what\r\n"), kHappy,
                  false, Form::kSteps});
  rows.push_back({"ServerHangsUpOnQuit", "ops@test", StepReplies(kEhloPlain, ""), kHappy, false,
                  Form::kSteps});
  // After a time-out nothing more is said: no QUIT, no wait for its reply.
  rows.push_back({"ServerNeverAnswers", "ops@test", {}, "", false, Form::kNone});
  rows.push_back(
      {"ServerClosesMidLine", "ops@test", {{0, "220 mail.te", true}}, "", false, Form::kNone});
  return rows;
}

class NotificationTranscript : public ::testing::TestWithParam<Scenario> {};

TEST_P(NotificationTranscript, SendsExactlyTheseBytes) {
  const Scenario& row = GetParam();
  ScriptedSmtpServer server(row.script);
  const bool result = static_cast<bool>(SendNotification(
      Server("127.0.0.1", server.Port()), "kvd@test", row.recipients, "Backup started", "All is well"));
  EXPECT_EQ(result, row.result);
  EXPECT_EQ(Normalise(server.Received()), row.expected);

  // The form shows in how the commands arrived: the batch in one piece
  // before any reply, the steps one by one.
  std::string batch = row.recipients == "ops@test" ? kEnvelope : Steps(row.recipients) + "DATA\r\n";
  // The text leaves with its closing dot: a dot sent alone waits for the
  // server's delayed acknowledgement of the text, some 40 ms a mail.
  bool oneChunk = false, alone = false, textWithDot = false;
  for (const auto& chunk : server.Chunks()) {
    oneChunk |= chunk.bytes == batch;
    alone |= chunk.bytes == "RSET\r\n";
    textWithDot |= chunk.bytes.starts_with("From: ") && chunk.bytes.ends_with("\r\n.\r\n");
  }
  EXPECT_EQ(textWithDot, server.Received().find("From: ") != std::string::npos);
  if (row.form == Form::kBatch) {
    EXPECT_TRUE(oneChunk);
  }
  if (row.form == Form::kSteps) {
    EXPECT_TRUE(alone);
  }
  EXPECT_EQ(platform::SocketLayerUsers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scripted, NotificationTranscript, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// The login and STARTTLS steps against a scripted server: what goes on the
// wire for each answer, and that the password shows in no error text.
struct OptionsScenario {
  const char* name;
  void (*configure)(SmtpOptions&);
  std::vector<ServerStep> script;
  std::string expected;  // ... followed by a TLS handshake when it ends in STARTTLS
  bool result;
};

const std::string kUser = "kvd-user", kPassword = "pa55-Word";

void StartTls(SmtpOptions& o) { o.security = SmtpSecurity::kStartTls; }
void LoginInTheClear(SmtpOptions& o) {
  o.user = kUser;
  o.password = kPassword;
  o.allowPlainAuth = true;
}

std::vector<OptionsScenario> OptionsScenarios() {
  const std::string auth = "250-mail.test\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n";
  const std::string plainCredentials = "AGt2ZC11c2VyAHBhNTUtV29yZA==";  // "\0kvd-user\0pa55-Word"
  return {
      {"NoStartTlsOffered", StartTls, {{0, kGreeting}, {1, kEhloPlain}, {1, "221 bye\r\n", true}},
       "EHLO {host}\r\nQUIT\r\n", false},
      {"StartTlsAnswered454", StartTls,
       {{0, kGreeting}, {1, "250-mail.test\r\n250 STARTTLS\r\n"}, {1, "454 4.7.0 TLS not available\r\n"},
        {1, "221 bye\r\n", true}},
       "EHLO {host}\r\nSTARTTLS\r\nQUIT\r\n", false},
      // An answer that is no TLS at all breaks the handshake: nothing more
      // is said on that connection.
      {"StartTlsAnsweredInTheClear", StartTls,
       {{0, kGreeting}, {1, "250-mail.test\r\n250 starttls\r\n"}, {1, "220 go ahead\r\n"},
        {0, "250 this is no handshake\r\n"}},
       "EHLO {host}\r\nSTARTTLS\r\n", false},
      {"NoPasswordWithoutTls",
       [](SmtpOptions& o) {
         LoginInTheClear(o);
         o.allowPlainAuth = false;
       },
       {{0, kGreeting}, {1, auth}, {1, "221 bye\r\n", true}}, "EHLO {host}\r\nQUIT\r\n", false},
      {"AuthPlain", LoginInTheClear,
       {{0, kGreeting}, {1, auth}, {1, "235 2.7.0 ok\r\n"}, {1, "250 reset\r\n"}, {1, "250 ok\r\n"},
        {1, "250 ok\r\n"}, {1, "354 go\r\n"}, {kDot, "250 queued\r\n"}, {1, "221 bye\r\n", true}},
       "EHLO {host}\r\nAUTH PLAIN " + plainCredentials + "\r\n" + kEnvelope + kText + "QUIT\r\n", true},
      {"AuthLoginWhenOnlyLoginIsOffered", LoginInTheClear,
       {{0, kGreeting}, {1, "250-mail.test\r\n250 AUTH=LOGIN\r\n"}, {1, "334 VXNlcm5hbWU6\r\n"},
        {1, "334 UGFzc3dvcmQ6\r\n"}, {1, "235 ok\r\n"}, {1, "250 reset\r\n"}, {1, "250 ok\r\n"},
        {1, "250 ok\r\n"}, {1, "354 go\r\n"}, {kDot, "250 queued\r\n"}, {1, "221 bye\r\n", true}},
       "EHLO {host}\r\nAUTH LOGIN\r\na3ZkLXVzZXI=\r\ncGE1NS1Xb3Jk\r\n" + kEnvelope + kText + "QUIT\r\n", true},
      {"LoginRefused", LoginInTheClear,
       {{0, kGreeting}, {1, auth}, {1, "535 5.7.8 Authentication credentials invalid\r\n"},
        {1, "221 bye\r\n", true}},
       "EHLO {host}\r\nAUTH PLAIN " + plainCredentials + "\r\nQUIT\r\n", false},
      {"NoMechanismOffered", LoginInTheClear,
       {{0, kGreeting}, {1, "250-mail.test\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n"}, {1, "221 bye\r\n", true}},
       "EHLO {host}\r\nQUIT\r\n", false},
  };
}

class OptionsTranscript : public ::testing::TestWithParam<OptionsScenario> {};

TEST_P(OptionsTranscript, SendsExactlyTheseBytes) {
  const OptionsScenario& row = GetParam();
  ScriptedSmtpServer server(row.script);
  SmtpOptions options = Server("127.0.0.1", server.Port());
  row.configure(options);
  const std::string failure = test::SendFailure(options, "kvd@test", "ops@test", "Backup started", "All is well");
  EXPECT_EQ(failure.empty(), row.result) << failure;
  EXPECT_EQ(failure.find(kPassword), std::string::npos);
  std::string sent = Normalise(server.Received());
  const std::string handshake = "STARTTLS\r\n";
  if (row.expected.size() < handshake.size() ||
      row.expected.compare(row.expected.size() - handshake.size(), handshake.size(), handshake) != 0) {
    EXPECT_EQ(sent, row.expected);
  } else {
    // The handshake's bytes vary; no plain command may follow them.
    EXPECT_EQ(sent.substr(0, row.expected.size()), row.expected);
    EXPECT_EQ(sent.find("QUIT"), std::string::npos);
    EXPECT_EQ(sent.find("MAIL"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripted, OptionsTranscript, ::testing::ValuesIn(OptionsScenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckMailServer, LogsInAndQuitsWithoutAMail) {
  const std::string auth = "250-mail.test\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n";
  const std::string login = "EHLO {host}\r\nAUTH PLAIN AGt2ZC11c2VyAHBhNTUtV29yZA==\r\n";
  const struct {
    const char* what;
    std::vector<ServerStep> script;
    std::string expected;
    bool ok;
    const char* reason;
  } cases[] = {
      {"login taken", {{0, kGreeting}, {1, auth}, {1, "235 ok\r\n"}, {1, "221 bye\r\n", true}},
       login + "QUIT\r\n", true, ""},
      {"login refused",
       {{0, kGreeting}, {1, auth}, {1, "535 5.7.8 Authentication credentials invalid\r\n"},
        {1, "221 bye\r\n", true}},
       login + "QUIT\r\n", false, "Authentication credentials invalid"},
  };
  for (const auto& c : cases) {
    ScriptedSmtpServer server(c.script);
    SmtpOptions options = Server("127.0.0.1", server.Port());
    LoginInTheClear(options);
    const NotificationResult result = CheckMailServer(options);
    EXPECT_EQ(result.sent, c.ok) << c.what << ": " << result.reason;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.what << ": " << result.reason;
    EXPECT_EQ(result.reason.find(kPassword), std::string::npos);
    EXPECT_EQ(Normalise(server.Received()), c.expected) << c.what;
  }
  EXPECT_FALSE(CheckMailServer(Server("127.0.0.1", test::ClosedPort().Port())).sent);
}

TEST(Notification, AnUnknownSecurityFailsBeforeAnyConnection) {
  // A mistyped setting fails before any connection is made.
  const test::ClosedPort closed;
  SmtpOptions options = Server("127.0.0.1", closed.Port());
  options.security = SmtpSecurity::kUnknown;
  SmtpClient smtp(options);
  try {
    smtp.Connect();
    FAIL() << "connected";
  } catch (const NetError& e) {
    EXPECT_STREQ(e.what(), "Unknown [smtp] security setting: use none, starttls or tls");
  }
  EXPECT_EQ(smtp.IOHandler(), nullptr);
}

// Whatever the server does, one notification ends within its total bound,
// and a connection that timed out is closed without a QUIT. Each reply comes
// well within the read bound and the total bound, so only a bound on the
// whole session can end it; the greeting and the EHLO reply come at once, so
// that the client is past them long before the bound however busy the
// machine is.
TEST(Notification, SlowAnswersHitTheTotalBound) {
  constexpr int kTotalMs = 1500;
  constexpr int kSlowMs = kTotalMs - 50;
  std::vector<ServerStep> slow = StepReplies(kEhloPlain);
  slow[2].delayMs = kSlowMs;  // RSET
  slow[3].delayMs = kSlowMs;  // MAIL FROM: the bound runs out while it waits
  ScriptedSmtpServer server(slow);
  SmtpOptions options = Server("127.0.0.1", server.Port());
  options.readTimeoutMs = 5000;
  options.totalTimeoutMs = kTotalMs;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendNotification(options, "kvd@test", "ops@test", "s", "b"));
  // Over before the reply that comes after the bound: a client that looks
  // at the bound only between replies would have waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * kSlowMs));
  std::string sent = Normalise(server.Received());
  EXPECT_EQ(sent.find("QUIT"), std::string::npos) << sent;
  EXPECT_EQ(sent.rfind("EHLO {host}\r\nRSET\r\n", 0), 0u) << sent;
}

// A reply that never ends: a stream of continuation lines, or of blank
// lines, is cut off at 64 KiB although the server never pauses.
TEST(Notification, EndlessReplyIsCutOff) {
  for (const std::string line : {"220-mail.test says more\r\n", "\r\n"}) {
    ScriptedSmtpServer server({{0, line, false, 0, 1000000}});
    SmtpOptions options = Server("127.0.0.1", server.Port());
    options.readTimeoutMs = 20000;
    options.totalTimeoutMs = 20000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendNotification(options, "kvd@test", "ops@test", "s", "b"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(server.Received(), "");
  }
}

TEST(Notification, UnreachableServersFailWithoutSendingAnything) {
  EXPECT_FALSE(SendNotification(Server("127.0.0.1", test::ClosedPort().Port()), "kvd@test", "ops@test", "s", "b"));
  EXPECT_FALSE(SendNotification(Server("no-such-host.invalid", 25), "kvd@test", "ops@test", "s", "b"));
  EXPECT_FALSE(SendNotification(Server("", 25), "kvd@test", "ops@test", "s", "b"));
  // A look-up that outlived the connect bound (a slow resolver, a busy
  // machine) was given up on and lets go of the socket layer when it ends on
  // its own; the system resolver's own time-outs end it within half a minute.
  const auto resolverEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (platform::SocketLayerUsers() != 0 && std::chrono::steady_clock::now() < resolverEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(platform::SocketLayerUsers(), 0);
}

TEST(Notification, UnparsableRecipientIsAFalseResult) {
  EXPECT_FALSE(
      SendNotification(Server("127.0.0.1", test::ClosedPort().Port()), "kvd@test", "<a@test>@b", "s", "b"));
}

// A CR or LF in the sender would end MAIL FROM early and let the rest of
// the setting through as a command of its own.
TEST(Notification, ControlCharacterInTheSenderSendsNoMailCommand) {
  for (const char* sender : {"kvd@test\r\nRCPT TO:<x@evil>", "kvd@te\nst", "kvd\t@test"}) {
    ScriptedSmtpServer server(StepReplies(kEhloPlain));
    EXPECT_FALSE(SendNotification(Server("127.0.0.1", server.Port()), sender, "ops@test", "s", "b"));
    EXPECT_EQ(Normalise(server.Received()), "EHLO {host}\r\nQUIT\r\n");
  }
}

TEST(Notification, AFailedNotificationDoesNotHinderTheNext) {
  {
    ScriptedSmtpServer refusing({{0, "554 busy\r\n"}, {1, "221 bye\r\n", true}});
    EXPECT_FALSE(SendNotification(Server("localhost", refusing.Port()), "kvd@test", "ops@test", "s", "b"));
  }
  ScriptedSmtpServer server(StepReplies(kEhloPlain));
  EXPECT_TRUE(SendNotification(Server("LocalHost", server.Port()), "kvd@test", "ops@test", "s", "b"));
}

}  // namespace
}  // namespace kvd
