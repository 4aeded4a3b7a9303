// Sending one notification mail: the whole session from connect to QUIT,
// with every failure turned into a result that says why.
#pragma once

#include <string>

#include "mail/smtp_client.h"
#include "platform/clock.h"

namespace kvd {

struct NotificationResult {
  bool sent = false;
  std::string reason;  // when not sent: the server's reply or the socket error, on one line
  // Reads as the former true/false result where only that matters.
  operator bool() const { return sent; }  // NOLINT(google-explicit-constructor)
};

// Sends one plain-text mail from sender to the recipient list text through
// the server smtp names; sent when the server accepted it. Never raises.
NotificationResult SendNotification(const SmtpOptions& smtp, const std::string& sender,
                                    const std::string& recipient, const std::string& subject,
                                    const std::string& body,
                                    const platform::Clock& clock = platform::SystemClock());

// Connects to the server smtp names, encrypts and logs in as configured,
// and says QUIT: everything a notification does before its mail, and no
// mail. sent tells that all of it was accepted. Never raises.
NotificationResult CheckMailServer(const SmtpOptions& smtp,
                                   const platform::Clock& clock = platform::SystemClock());

}  // namespace kvd
