// The SMTP client session: connect and greet (220, EHLO or HELO), deliver
// one message (RSET, MAIL FROM, RCPT TO, DATA, text, "."), in one batch of
// commands when the server announces PIPELINING, and QUIT. On request the
// session is encrypted (STARTTLS after the first EHLO, or TLS from the
// first byte) and logs in (AUTH PLAIN or LOGIN); without those settings
// the bytes on the wire are those of plain SMTP to a relay.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/transport.h"
#include "mail/mail_message.h"
#include "mail/smtp_reply.h"

namespace kvd {

// Where and how a session connects. Handed to the client whole, so a test
// or a caller sets its own bounds without touching anyone else's.
enum class SmtpSecurity {
  kNone,      // plain TCP
  kStartTls,  // STARTTLS after EHLO; a server without it gets no mail
  kTls,       // TLS from the first byte (port 465)
  kUnknown,   // a setting that named none of these: nothing is sent
};

struct SmtpOptions {
  static constexpr int kDefaultTotalTimeout = 120000;  // ms

  std::string host;
  int port = 25;
  int connectTimeoutMs = StackIoHandler::kDefaultConnectTimeout;
  int readTimeoutMs = StackIoHandler::kDefaultReadTimeout;  // per reply
  // The whole session from connect to close, whatever the server does.
  int totalTimeoutMs = kDefaultTotalTimeout;
  std::string heloName;  // empty: the local host name
  bool useEhlo = true;
  bool pipeline = true;

  SmtpSecurity security = SmtpSecurity::kNone;
  std::string caFile;  // PEM certificates to trust; empty: the system's
  // A non-empty user logs in after (the second) EHLO.
  std::string user;
  std::string password;
  // Only then is a password sent over a connection without TLS.
  bool allowPlainAuth = false;
};

class SmtpClient {
 public:
  // The clock dates each message sent; the encoding follows the locale.
  explicit SmtpClient(SmtpOptions options, const platform::Clock& clock = platform::SystemClock());
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  SmtpOptions& Options() { return options_; }
  const SmtpOptions& Options() const { return options_; }

  SmtpReply LastReply;
  std::vector<std::string> ServerExtensions;  // the last EHLO reply, less its greeting line
  bool Authenticated = false;

  // Opens the connection, reads the 220 greeting and says hello. On failure
  // disconnects (QUIT when still connected) before raising.
  void Connect();
  // Logs in when a user is set, then one mail transaction; raises on the
  // first refusal.
  void Send(MailMessage& message);
  // Only the login of Send (when a user is set and not yet logged in), for
  // a check that must send no mail; raises on a refusal.
  void Login();
  bool IsConnected();
  // QUIT (221 expected) while connected, then closes in every case.
  void Disconnect();

  StackIoHandler* IOHandler() { return io_.get(); }

  // Sends a command and judges its reply into LastReply.
  int SendCmd(const std::string& command, const ReplyCodes& accepted = {});

 private:
  void SayHello();
  void StartTls();
  void Authenticate();
  // True when an EHLO line names this extension (its first word).
  bool HasExtension(const std::string& keyword) const;
  // Sends a command that holds a secret and wipes the copy.
  int SendSecret(std::string command, const ReplyCodes& accepted);
  void SendSteps(MailMessage& message, const AddressList& envelope);
  void SendBatch(MailMessage& message, const AddressList& envelope);
  void WriteText(MailMessage& message);

  SmtpOptions options_;
  const platform::Clock& clock_;
  SocketStack stack_;  // keeps the socket layer up for the session's life
  std::unique_ptr<StackIoHandler> io_;
};

}  // namespace kvd
