// Notifications over TLS to real SMTP servers (Debian's python3-aiosmtpd),
// with certificates from a throw-away CA that the peer makes: STARTTLS and
// TLS from the first byte, each login mechanism alone, refused logins, and
// certificates that must not be accepted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mail/notification.h"
#include "notification_fixture.h"
#include "platform/socket.h"
#include "support/background_process.h"
#include "support/test_support.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;

const std::string kUser = "kvd-user", kPassword = "s3cret-Pa55";  // as the peer expects

// The Windows build runs under wine, which cannot start the python peer:
// there the Windows stage starts it on the Linux side and names its folder
// in KVD_TLS_PEER_DIR.
class TlsPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (test::kWindowsBuild) {
      const char* given = std::getenv("KVD_TLS_PEER_DIR");
      if (given == nullptr || *given == '\0') return;
      folder_ = given;
    } else {
      dir_ = new test::TempDir;
      folder_ = dir_->path();
      peer_ = new test::BackgroundProcess(
          {"/usr/bin/python3", std::string(KVD_SOURCE_DIR) + "/tests/mail/smtp_tls_peer.py", dir_->str()}, {},
          (*dir_ / "peer.log").string());
    }
    std::string ports = test::WaitForFile(folder_ / "ports", 30000ms, peer_);
    std::regex entry("\"(\\w+)\": (\\d+)");
    for (std::sregex_iterator it(ports.begin(), ports.end(), entry), end; it != end; ++it) {
      ports_[(*it)[1]] = std::stoi((*it)[2]);
    }
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete dir_;
  }
  void SetUp() override {
    if (folder_.empty()) {
      GTEST_SKIP() << "the Windows stage (scripts/test_windows.sh) starts the TLS peer and sets KVD_TLS_PEER_DIR";
    }
    ASSERT_EQ(ports_.size(), 7u) << "the TLS peer did not start (python3-aiosmtpd and python3-cryptography, "
                                    "from scripts/setup.sh): "
                                 << test::ReadFile(folder_ / "peer.log");
    seen_ = Events().size();
  }

  static SmtpOptions Options(const std::string& setup, SmtpSecurity security, bool trustTestCa = true) {
    SmtpOptions o;
    o.host = "localhost";
    o.port = ports_.at(setup);
    o.connectTimeoutMs = 5000;
    o.readTimeoutMs = 5000;
    o.totalTimeoutMs = 20000;
    o.security = security;
    o.user = kUser;
    o.password = kPassword;
    if (trustTestCa) o.caFile = (folder_ / "ca.pem").string();
    return o;
  }

  static bool Notify(const SmtpOptions& o) {
    return SendNotification(o, "kvd@example.org", "ops@example.org", "Backup started: tls",
                            "Backup started at 15.01.2024 02:00:00");
  }

  // Sends and answers the failure's text; empty when the message was taken.
  static std::string Failure(const SmtpOptions& o) {
    return test::SendFailure(o, "kvd@example.org", "ops@example.org", "s", "b");
  }

  static std::vector<std::string> Events() {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFile(folder_ / "events.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The events since the test began, each as "COMMAND tls|plain [mechanism ok|refused]".
  std::vector<std::string> NewEvents() const {
    std::vector<std::string> all = Events(), out;
    std::regex field("\"(event|tls|mechanism|success)\": \"?(\\w+)\"?");
    for (std::size_t i = seen_; i < all.size(); ++i) {
      std::map<std::string, std::string> f;
      for (std::sregex_iterator it(all[i].begin(), all[i].end(), field), end; it != end; ++it) {
        f[(*it)[1]] = (*it)[2];
      }
      std::string e = f["event"] + (f["tls"] == "true" ? " tls" : " plain");
      if (f.count("mechanism")) e += " " + f["mechanism"] + (f["success"] == "true" ? " ok" : " refused");
      out.push_back(e);
    }
    return out;
  }

  static test::TempDir* dir_;
  static std::filesystem::path folder_;
  static test::BackgroundProcess* peer_;
  static std::map<std::string, int> ports_;
  std::size_t seen_ = 0;
};

test::TempDir* TlsPeer::dir_ = nullptr;
std::filesystem::path TlsPeer::folder_;
test::BackgroundProcess* TlsPeer::peer_ = nullptr;
std::map<std::string, int> TlsPeer::ports_;

using Lines = std::vector<std::string>;

TEST_F(TlsPeer, StartTlsThenEhloAgainThenEachLoginMechanismAlone) {
  for (const auto& [setup, mechanism] : {std::pair{"starttls_plain", "PLAIN"}, {"starttls_login", "LOGIN"}}) {
    seen_ = Events().size();
    SmtpOptions o = Options(setup, SmtpSecurity::kStartTls);
    if (std::string(mechanism) == "LOGIN") o.host = "127.0.0.1";  // checked against the address
    for (int mail = 0; mail < 3; ++mail) EXPECT_TRUE(Notify(o)) << setup << " mail " << mail;
    Lines one = {"EHLO plain", "EHLO tls", std::string("AUTH tls ") + mechanism + " ok", "MAIL tls", "DATA tls"};
    Lines three;
    for (int mail = 0; mail < 3; ++mail) three.insert(three.end(), one.begin(), one.end());
    EXPECT_EQ(NewEvents(), three) << setup;
  }
}

TEST_F(TlsPeer, TlsFromTheFirstByte) {
  EXPECT_TRUE(Notify(Options("tls", SmtpSecurity::kTls)));
  EXPECT_EQ(NewEvents(), (Lines{"EHLO tls", "AUTH tls PLAIN ok", "MAIL tls", "DATA tls"}));
}

TEST_F(TlsPeer, WrongPasswordIsAFalseResultWithoutTheMail) {
  for (SmtpSecurity security : {SmtpSecurity::kStartTls, SmtpSecurity::kTls}) {
    seen_ = Events().size();
    const bool startTls = security == SmtpSecurity::kStartTls;
    SmtpOptions o = Options(startTls ? "starttls_plain" : "tls", security);
    o.password = "wrong-" + kPassword;
    std::string failure = Failure(o);
    EXPECT_EQ(failure, "Authentication credentials invalid\r\n");
    EXPECT_EQ(failure.find(kPassword), std::string::npos) << failure;
    EXPECT_FALSE(Notify(o));
    Lines one = startTls ? Lines{"EHLO plain", "EHLO tls", "AUTH tls PLAIN refused"}
                          : Lines{"EHLO tls", "AUTH tls PLAIN refused"};
    Lines two = one;
    two.insert(two.end(), one.begin(), one.end());
    EXPECT_EQ(NewEvents(), two);
  }
}

// Every certificate of the CA file counts, not only its first; a file that
// cannot be used fails the mail before a word of the session.
TEST_F(TlsPeer, TheCaFileIsReadWholeAndAnUnusableOneFailsTheMail) {
  test::TempDir dir;
  const std::string bundle = (dir / "bundle.pem").string(), empty = (dir / "empty.pem").string(),
                    missing = (dir / "missing.pem").string();
  test::WriteFile(bundle, test::ReadFile(folder_ / "foreign.crt") + test::ReadFile(folder_ / "ca.pem"));
  test::WriteFile(empty, "no certificate here\n");
  SmtpOptions o = Options("tls", SmtpSecurity::kTls);
  o.caFile = bundle;
  EXPECT_EQ(Failure(o), "");
  for (const std::string& file : {empty, missing}) {
    o.caFile = file;
    const std::string failure = Failure(o);
    EXPECT_EQ(failure.rfind("TLS could not read the CA file " + file + ": ", 0), 0u) << failure;
  }
  EXPECT_EQ(NewEvents(), (Lines{"EHLO tls", "AUTH tls PLAIN ok", "MAIL tls", "DATA tls"}));
}

// A certificate the server may not use fails the notification with the
// reason, before anything of the session is said over it.
TEST_F(TlsPeer, UntrustedExpiredAndMisnamedCertificatesAreRefused) {
  struct Case {
    std::string setup;
    SmtpSecurity security;
    bool trustTestCa;
    std::string reason;
  } cases[] = {
      {"tls", SmtpSecurity::kTls, false, "TLS certificate not accepted: unable to get local issuer certificate"},
      {"tls_foreign", SmtpSecurity::kTls, true, "TLS certificate not accepted: unable to get local issuer certificate"},
      {"tls_expired", SmtpSecurity::kTls, true, "TLS certificate not accepted: certificate has expired"},
      {"tls_othername", SmtpSecurity::kTls, true, "TLS certificate not accepted: hostname mismatch"},
      {"starttls_expired", SmtpSecurity::kStartTls, true, "TLS certificate not accepted: certificate has expired"},
  };
  for (const Case& c : cases) {
    seen_ = Events().size();
    SmtpOptions o = Options(c.setup, c.security, c.trustTestCa);
    EXPECT_EQ(Failure(o), c.reason) << c.setup;
    EXPECT_FALSE(Notify(o)) << c.setup;
    // STARTTLS is asked for after a plain EHLO; nothing follows the handshake.
    Lines expected = c.security == SmtpSecurity::kStartTls ? Lines{"EHLO plain", "EHLO plain"} : Lines{};
    EXPECT_EQ(NewEvents(), expected) << c.setup;
  }
  EXPECT_EQ(platform::SocketLayerUsers(), 0);
}

}  // namespace
}  // namespace kvd
