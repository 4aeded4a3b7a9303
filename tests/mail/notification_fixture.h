// What the notification tests share: the scripted server's greeting, short
// bounds, one message sent through a client with the failure's text kept,
// and the check that a terminate request ends the wait for a silent server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "mail/mail_message.h"
#include "mail/notification.h"
#include "mail/smtp_client.h"
#include "platform/application.h"
#include "scripted_smtp_server.h"

namespace kvd::test {

inline const std::string kGreeting = "220 mail.test ESMTP\r\n";

// Short bounds, so a silent server costs a fraction of a second.
inline SmtpOptions Server(const std::string& host, int port) {
  SmtpOptions options;
  options.host = host;
  options.port = port;
  options.connectTimeoutMs = 2000;
  options.readTimeoutMs = 300;
  return options;
}

// Sends one message as the notification does, but keeps the failure's
// text: empty when the message was taken.
inline std::string SendFailure(const SmtpOptions& options, const std::string& from, const std::string& to,
                               const std::string& subject, const std::string& body) {
  MailMessage message;
  message.From().SetAddress(from);
  message.Recipients.SetListText(to);
  message.Subject = subject;
  message.SetBodyText(body);
  SmtpClient smtp(options);
  std::string failure;
  try {
    smtp.Connect();
    smtp.Send(message);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  try {
    if (smtp.IsConnected()) smtp.Disconnect();
  } catch (const std::exception&) {
  }
  return failure;
}

// Run inside a death test (the request cannot be taken back): a server that
// greets and then says nothing, a request made by request() 300 ms in on
// another thread; exits with 0 when the notification failed within 5 s.
[[noreturn]] inline void ExitWhenATerminateRequestEndsTheWait(const std::function<void()>& request) {
  platform::InitializeApplication();
  ScriptedSmtpServer server({{0, kGreeting}});
  SmtpOptions options = Server("127.0.0.1", server.Port());
  options.readTimeoutMs = 60000;
  std::thread requester([&request] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    request();
  });
  const auto start = std::chrono::steady_clock::now();
  const bool sent = static_cast<bool>(SendNotification(options, "kvd@test", "ops@test", "s", "b"));
  const auto took = std::chrono::steady_clock::now() - start;
  requester.join();
  std::exit(!sent && took < std::chrono::seconds(5) ? 0 : 1);
}

}  // namespace kvd::test
