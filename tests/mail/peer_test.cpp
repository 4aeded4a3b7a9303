// A notification delivered to a real SMTP server (Debian's python3-aiosmtpd)
// and read back with Python's email package.
#include <gtest/gtest.h>

#include <chrono>

#include "support/background_process.h"
#include "support/test_support.h"
#include "mail/notification.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;

// The answer's value for key, as the one-line JSON of the peer writes it.
std::string JsonField(const std::string& json, const std::string& key) {
  // The tag includes the closing quote, the colon and one space, so asking for "from" cannot stop
  // at "from_address". A peer that wrote its JSON without that space would match nothing.
  std::string tag = "\"" + key + "\": ";
  std::size_t at = json.find(tag);
  if (at == std::string::npos) return "<missing " + key + ">";
  at += tag.size();
  // An unquoted value such as true ends at the next comma or brace. A list would be cut at its
  // first comma, so the test searches the whole text for rcpt_tos and header_names.
  if (json[at] != '"') return json.substr(at, json.find_first_of(",}", at) - at);
  std::string value;
  for (std::size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
    if (json[i] == '\\' && i + 1 < json.size()) {
      char c = json[++i];
      value += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      value += json[i];
    }
  }
  return value;
}

TEST(RealServer, ReceivesTheNotificationAsDescribed) {
  if (test::kWindowsBuild) {
    GTEST_SKIP() << "the server runs on python3, a Linux program a test under wine cannot start; "
                    "the Windows whole-run tests mail a real server from Linux";
  }
  ASSERT_EQ(test::RunProcess({"/usr/bin/python3", "-c", "import aiosmtpd"}).exitCode, 0)
      << "python3-aiosmtpd is missing (scripts/setup.sh installs it)";
  test::TempDir dir;
  // Declared after dir, so it is destroyed first, while the directory its log lies in still
  // exists.
  test::BackgroundProcess peer(
      {"/usr/bin/python3", std::string(KVD_SOURCE_DIR) + "/tests/mail/smtp_peer.py", dir.str()}, {},
      (dir / "peer.log").string());
  std::string port = test::WaitForFile(dir / "port", 20000ms, &peer);
  ASSERT_FALSE(port.empty()) << test::ReadFile(dir / "peer.log");

  SmtpOptions server;
  server.host = "127.0.0.1";
  server.port = std::stoi(port);
  ASSERT_TRUE(SendNotification(server, "kvd@example.org",
                               "ops@example.org, Night Shift <night@example.org>",
                               "Backup started: nightly 2024-01-15",
                               "Backup started at 15.01.2024 02:00:00"));
  std::string json = test::WaitForFile(dir / "message.json", 10000ms);
  ASSERT_FALSE(json.empty());

  EXPECT_EQ(JsonField(json, "mail_from"), "kvd@example.org");
  EXPECT_NE(json.find("\"rcpt_tos\": [\"ops@example.org\", \"night@example.org\"]"),
            std::string::npos)
      << json;
  // The closing bracket and the fixed order make an added, lost or moved header fail.
  EXPECT_NE(json.find("\"header_names\": [\"From\", \"Subject\", \"To\", \"Date\"]"),
            std::string::npos)
      << json;
  EXPECT_EQ(JsonField(json, "from_address"), "kvd@example.org");
  EXPECT_EQ(JsonField(json, "from"), "\"kvd@example.org\" <kvd@example.org>");
  EXPECT_EQ(JsonField(json, "to"), "ops@example.org, Night Shift <night@example.org>");
  EXPECT_EQ(JsonField(json, "subject"), "Backup started: nightly 2024-01-15");
  EXPECT_EQ(JsonField(json, "date_has_zone"), "true");
  // One body line, then the closing empty line.
  EXPECT_EQ(JsonField(json, "body"), "Backup started at 15.01.2024 02:00:00\r\n\r\n");
}

}  // namespace
}  // namespace kvd
