#include "mail/notification.h"

#include <exception>

#include "mail/mail_message.h"

namespace kvd {

// A notification only informs: whatever goes wrong, from an unparsable
// recipient to a server that hangs up instead of answering QUIT, is a false
// result and never stops the backup.
bool SendNotification(const SmtpOptions& options, const std::string& sender,
                      const std::string& recipient, const std::string& subject,
                      const std::string& body, const platform::Clock& clock) {
  try {
    SmtpClient smtp(options, clock);
    MailMessage message;
    message.From().SetAddress(sender);
    message.Recipients.SetListText(recipient);
    message.Subject = subject;
    message.SetBodyText(body);

    bool sent = true;
    try {
      smtp.Connect();
      smtp.Send(message);
    } catch (const std::exception&) {
      sent = false;
    }
    if (smtp.IsConnected()) smtp.Disconnect();
    return sent;
  } catch (...) {
    // The session's destructor has closed the socket by now.
    return false;
  }
}

}  // namespace kvd
