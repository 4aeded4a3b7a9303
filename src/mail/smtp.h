// The SMTP client session: connect and greet (220, EHLO or HELO), deliver
// one message (RSET, MAIL FROM, RCPT TO, DATA, text, "."), in one batch of
// commands when the server announces PIPELINING, and QUIT. No AUTH, no
// STARTTLS: a notification goes to a relay that takes it as it is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/io_handler.h"
#include "mail/message.h"
#include "mail/reply_smtp.h"

namespace kvd {

class TIdSMTP {
 public:
  // Bounds new sessions start with; tests lower them.
  static inline int DefaultConnectTimeout = TIdIOHandlerStack::kDefaultConnectTimeout;
  static inline int DefaultReadTimeout = TIdIOHandlerStack::kDefaultReadTimeout;

  TIdSMTP();
  ~TIdSMTP();
  TIdSMTP(const TIdSMTP&) = delete;
  TIdSMTP& operator=(const TIdSMTP&) = delete;

  std::string Host;
  int Port = 25;
  std::string HeloName;  // empty: the local host name
  bool UseEhlo = true;
  bool PipeLine = true;
  int ConnectTimeout = DefaultConnectTimeout;  // ms
  int ReadTimeout = DefaultReadTimeout;        // ms per reply

  TIdReplySMTP LastReply;
  std::vector<std::string> ServerExtensions;  // the last EHLO reply, less its greeting line
  bool Authenticated = false;

  // Opens the connection, reads the 220 greeting and says hello. On failure
  // disconnects (QUIT when still connected) before raising.
  void Connect();
  // One mail transaction; raises on the first refusal.
  void Send(TIdMessage& message);
  bool IsConnected();
  // QUIT (221 expected) while connected, then closes in every case.
  void Disconnect();

  TIdIOHandlerStack* IOHandler() { return io_.get(); }

  // Sends a command and judges its reply into LastReply.
  int SendCmd(const std::string& command, const ReplyCodes& accepted = {});

 private:
  void SayHello();
  void SendSteps(TIdMessage& message, const TIdEMailAddressList& envelope);
  void SendBatch(TIdMessage& message, const TIdEMailAddressList& envelope);
  void WriteText(TIdMessage& message);

  TIdStack stack_;  // keeps the socket layer up for the session's life
  std::unique_ptr<TIdIOHandlerStack> io_;
};

}  // namespace kvd
