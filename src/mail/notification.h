// Sending one notification mail: the whole session from connect to QUIT,
// with every failure turned into a false result.
#pragma once

#include <string>

#include "mail/smtp_client.h"
#include "platform/clock.h"

namespace kvd {

// Sends one plain-text mail from sender to the recipient list text through
// the server smtp names; true when the server accepted it. Never raises.
bool SendNotification(const SmtpOptions& smtp, const std::string& sender,
                      const std::string& recipient, const std::string& subject,
                      const std::string& body,
                      const platform::Clock& clock = platform::SystemClock());

}  // namespace kvd
