#include <exception>

#include "mail/message.h"
#include "mail/smtp.h"
#include "utils/kvd_utils.h"

namespace kvd {

// A notification only informs: whatever goes wrong, from an unparsable
// recipient to a server that hangs up instead of answering QUIT, is a false
// result and never stops the backup.
bool SendNotification(const std::string& server, int port, const std::string& sender,
                      const std::string& recipient, const std::string& subject,
                      const std::string& body) {
  try {
    TIdSMTP smtp;
    smtp.Host = server;
    smtp.Port = port;
    TIdMessage message;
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
