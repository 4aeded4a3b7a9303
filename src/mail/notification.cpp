#include "mail/notification.h"

#include <exception>

#include "mail/mail_message.h"

namespace kvd {
namespace {

NotificationResult NotSent(const std::exception& e) {
  std::string reason = e.what();
  // "Socket Error # 10061" CR LF "Connection refused.": one line for a warning.
  for (std::size_t at = reason.find_first_of("\r\n"); at != std::string::npos;
       at = reason.find_first_of("\r\n", at)) {
    const std::size_t end = reason.find_first_not_of("\r\n", at);
    reason.replace(at, (end == std::string::npos ? reason.size() : end) - at, " ");
  }
  if (reason.empty()) reason = "unknown failure";
  return {false, reason};
}

// One session with the server: connect, then talk; the connection is
// closed in every case and every failure becomes the result's reason.
template <typename Talk>
NotificationResult InSession(const SmtpOptions& options, const platform::Clock& clock, Talk talk) {
  try {
    SmtpClient smtp(options, clock);
    NotificationResult result{true, {}};
    try {
      smtp.Connect();
      talk(smtp);
    } catch (const std::exception& e) {
      result = NotSent(e);
    }
    if (smtp.IsConnected()) smtp.Disconnect();
    return result;
  } catch (const std::exception& e) {
    // The session's destructor has closed the socket by now.
    return NotSent(e);
  } catch (...) {
    return {false, "unknown failure"};
  }
}

}  // namespace

// A notification only informs: whatever goes wrong, from an unparsable
// recipient to a server that hangs up instead of answering QUIT, is a
// result that says why and never stops the backup.
NotificationResult SendNotification(const SmtpOptions& options, const std::string& sender,
                                    const std::string& recipient, const std::string& subject,
                                    const std::string& body, const platform::Clock& clock) {
  try {
    MailMessage message;
    message.From().SetAddress(sender);
    message.Recipients.SetListText(recipient);
    message.Subject = subject;
    message.SetBodyText(body);
    return InSession(options, clock, [&](SmtpClient& smtp) { smtp.Send(message); });
  } catch (const std::exception& e) {
    return NotSent(e);
  } catch (...) {
    return {false, "unknown failure"};
  }
}

NotificationResult CheckMailServer(const SmtpOptions& options, const platform::Clock& clock) {
  return InSession(options, clock, [](SmtpClient& smtp) { smtp.Login(); });
}

}  // namespace kvd
