// A terminate request during a notification, as POSIX makes one: a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "mail/notification.h"
#include "mail/smtp_client.h"
#include "platform/application.h"
#include "scripted_smtp_server.h"

namespace kvd {
namespace {

using test::ScriptedSmtpServer;

const std::string kGreeting = "220 mail.test ESMTP\r\n";

SmtpOptions Server(const std::string& host, int port) {
  SmtpOptions options;
  options.host = host;
  options.port = port;
  options.connectTimeoutMs = 2000;
  options.readTimeoutMs = 300;
  return options;
}

// A terminate request (SIGTERM here) ends the wait for a silent server at
// once; run in a child process, since the request cannot be taken back.
TEST(NotificationDeathTest, TerminateRequestEndsTheWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::InitializeApplication();
        ScriptedSmtpServer server({{0, kGreeting}});
        SmtpOptions options = Server("127.0.0.1", server.Port());
        options.readTimeoutMs = 60000;
        std::thread signaller([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          kill(getpid(), SIGTERM);
        });
        const auto start = std::chrono::steady_clock::now();
        const bool sent = static_cast<bool>(SendNotification(options, "kvd@test", "ops@test", "s", "b"));
        auto took = std::chrono::steady_clock::now() - start;
        signaller.join();
        std::exit(!sent && took < std::chrono::seconds(5) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kvd
