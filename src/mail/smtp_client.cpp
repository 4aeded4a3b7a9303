#include "mail/smtp_client.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace kvd {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

}  // namespace

SmtpClient::SmtpClient(SmtpOptions options, const platform::Clock& clock)
    : options_(std::move(options)), clock_(clock) {}

SmtpClient::~SmtpClient() {
  if (io_) io_->Close();
}

int SmtpClient::SendCmd(const std::string& command, const ReplyCodes& accepted) {
  return SendCommand(io_.get(), LastReply, command, accepted);
}

bool SmtpClient::IsConnected() { return io_ && io_->IsConnected(); }

void SmtpClient::Connect() {
  if (IsConnected()) throw AlreadyConnected();
  if (!io_) io_ = std::make_unique<StackIoHandler>();
  io_->Host = options_.host;
  io_->Port = options_.port;
  io_->ConnectTimeout = options_.connectTimeoutMs;
  io_->ReadTimeout = options_.readTimeoutMs;
  io_->Open();
  try {
    ReadReply(io_.get(), LastReply);
    JudgeReply(LastReply, {220});
    SayHello();
  } catch (...) {
    Disconnect();  // its own failure replaces this one
    throw;
  }
}

void SmtpClient::SayHello() {
  ServerExtensions.clear();
  std::string name = options_.heloName;
  if (name.empty()) name = io_->LocalHostName();
  if (name.empty()) name = io_->ComputerName().substr(0, 15);
  // A hello without a name is a syntax error on every server.
  if (name.empty()) name = "localhost";
  if (options_.useEhlo && SendCmd("EHLO " + name) == 250) {
    ServerExtensions = LastReply.Text;
    if (!ServerExtensions.empty()) ServerExtensions.erase(ServerExtensions.begin());
    return;
  }
  SendCmd("HELO " + name, {250});
}

void SmtpClient::Send(MailMessage& message) {
  Authenticated = true;
  AddressList envelope;
  for (std::size_t i = 0; i < message.Recipients.Count(); ++i) {
    const auto& from = message.Recipients[i];
    auto& item = envelope.Add();
    item.SetAddress(from.Address());
    item.SetName(from.Name());
  }
  bool pipelining =
      options_.pipeline && std::any_of(ServerExtensions.begin(), ServerExtensions.end(),
                              [](const std::string& e) { return Upper(e) == "PIPELINING"; });
  if (pipelining) {
    SendBatch(message, envelope);
  } else {
    SendSteps(message, envelope);
  }
}

void SmtpClient::SendSteps(MailMessage& message, const AddressList& envelope) {
  SendCmd("RSET");
  SendCmd("MAIL FROM:<" + message.From().Address() + ">", {250});
  for (std::size_t i = 0; i < envelope.Count(); ++i) {
    SendCmd("RCPT TO:<" + envelope[i].Address() + ">", {250, 251});
  }
  SendCmd("DATA", {354});
  WriteText(message);
}

void SmtpClient::SendBatch(MailMessage& message, const AddressList& envelope) {
  io_->OpenWriteBatch();
  try {
    io_->WriteLine("RSET");
    io_->WriteLine("MAIL FROM:<" + message.From().Address() + ">");
    for (std::size_t i = 0; i < envelope.Count(); ++i) {
      io_->WriteLine("RCPT TO:<" + envelope[i].Address() + ">");
    }
    io_->WriteLine("DATA");
  } catch (...) {
    io_->CloseWriteBatch();
    throw;
  }
  io_->CloseWriteBatch();

  std::optional<SmtpReply> refused;
  auto judge = [&](const ReplyCodes& accepted) {
    ReadReply(io_.get(), LastReply);
    try {
      JudgeReply(LastReply, accepted);
      return true;
    } catch (const SmtpReplyError&) {
      if (!refused) refused = LastReply;
      return false;
    }
  };
  judge({});
  judge({250});
  for (std::size_t i = 0; i < envelope.Count(); ++i) judge({250, 251});
  if (!judge({354})) throw SmtpReplyError(*refused);
  if (refused) {
    // DATA was taken although a command before it was refused: end the
    // data phase at once rather than deliver to part of the envelope.
    SendCmd(".");
    throw SmtpReplyError(*refused);
  }
  WriteText(message);
}

void SmtpClient::WriteText(MailMessage& message) {
  message.WriteMessage(*io_, SelectHeaderEncoding(), clock_.Now());
  SendCmd(".", {250});
}

void SmtpClient::Disconnect() {
  std::exception_ptr failure;
  try {
    if (IsConnected()) SendCmd("QUIT", {221});
  } catch (...) {
    failure = std::current_exception();
  }
  if (io_ && io_->Opened()) io_->Close();
  Authenticated = false;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kvd
