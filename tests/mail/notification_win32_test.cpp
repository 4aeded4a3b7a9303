// A terminate request during a notification, as Windows makes one: the
// quit message (the end-of-session notice marks the same state).
#include <windows.h>

#include <gtest/gtest.h>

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

// Run in a child process, since the request cannot be taken back.
TEST(NotificationDeathTest, QuitMessageEndsTheWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::InitializeApplication();
        ScriptedSmtpServer server({{0, kGreeting}});
        SmtpOptions options = Server("127.0.0.1", server.Port());
        options.readTimeoutMs = 60000;
        const DWORD mainThread = GetCurrentThreadId();
        std::thread poster([mainThread] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
        });
        const auto start = std::chrono::steady_clock::now();
        const bool sent = static_cast<bool>(SendNotification(options, "kvd@test", "ops@test", "s", "b"));
        auto took = std::chrono::steady_clock::now() - start;
        poster.join();
        std::exit(!sent && took < std::chrono::seconds(5) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kvd
