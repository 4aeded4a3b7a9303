#include "mail/smtp_client.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/header_encoding.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

// The first word of an extension line; "AUTH=PLAIN" is an old form of
// "AUTH PLAIN".
std::string FirstWord(const std::string& line, std::string* rest = nullptr) {
  std::size_t end = line.find_first_of(" =");
  if (rest) *rest = end == std::string::npos ? std::string() : line.substr(end + 1);
  return Upper(line.substr(0, end));
}

void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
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
  // A mistyped setting must not quietly become a plain connection.
  if (options_.security == SmtpSecurity::kUnknown) {
    throw NetError("Unknown [smtp] security setting: use none, starttls or tls");
  }
  if (!io_) io_ = std::make_unique<StackIoHandler>();
  io_->Host = options_.host;
  io_->Port = options_.port;
  io_->ConnectTimeout = options_.connectTimeoutMs;
  io_->ReadTimeout = options_.readTimeoutMs;
  io_->SetDeadline(std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(options_.totalTimeoutMs));
  io_->Open();
  try {
    if (options_.security == SmtpSecurity::kTls) io_->StartTls(options_.caFile);
    ReadReply(io_.get(), LastReply);
    JudgeReply(LastReply, {220});
    SayHello();
    if (options_.security == SmtpSecurity::kStartTls) StartTls();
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

void SmtpClient::StartTls() {
  if (!HasExtension("STARTTLS")) throw NetError("The server offers no STARTTLS");
  SendCmd("STARTTLS", {220});
  io_->StartTls(options_.caFile);
  // What the server offered before the handshake could have been altered
  // on the way: its extensions are asked for again.
  SayHello();
}

bool SmtpClient::HasExtension(const std::string& keyword) const {
  return std::any_of(ServerExtensions.begin(), ServerExtensions.end(),
                     [&](const std::string& e) { return FirstWord(e) == keyword; });
}

void SmtpClient::Authenticate() {
  if (!io_->Encrypted() && !options_.allowPlainAuth) {
    throw NetError("Login refused: the connection is not encrypted (set [smtp] security)");
  }
  bool plain = false, login = false;
  for (const auto& line : ServerExtensions) {
    std::string rest;
    if (FirstWord(line, &rest) != "AUTH") continue;
    for (std::size_t at = 0; at < rest.size();) {
      std::size_t end = rest.find(' ', at);
      if (end == std::string::npos) end = rest.size();
      std::string mechanism = Upper(rest.substr(at, end - at));
      plain |= mechanism == "PLAIN";
      login |= mechanism == "LOGIN";
      at = end + 1;
    }
  }
  if (plain) {
    std::string response = std::string(1, '\0') + options_.user + '\0' + options_.password;
    std::string command = "AUTH PLAIN " + Base64(response);
    Wipe(response);
    SendSecret(std::move(command), {235});
  } else if (login) {
    SendCmd("AUTH LOGIN", {334});
    SendSecret(Base64(options_.user), {334});
    SendSecret(Base64(options_.password), {235});
  } else {
    throw NetError("The server offers no login that kvd can use (AUTH PLAIN or LOGIN)");
  }
}

int SmtpClient::SendSecret(std::string command, const ReplyCodes& accepted) {
  struct Wiper {
    std::string& s;
    ~Wiper() { Wipe(s); }
  } wiper{command};
  return SendCmd(command, accepted);
}

void SmtpClient::Login() {
  if (!Authenticated && !options_.user.empty()) Authenticate();
  Authenticated = true;
}

void SmtpClient::Send(MailMessage& message) {
  Login();
  // The envelope is the recipient list written out and read in again, which
  // drops items without an address ("u@h;<>;v@h") that would go out as
  // "RCPT TO:<>".
  AddressList envelope;
  envelope.SetListText(message.Recipients.ListText());
  // The sender is taken as set, unparsed: nothing that could end the
  // command early may reach the wire.
  CheckAddressCharacters(message.From().Address());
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
  // The text and the closing dot leave in one send: a dot sent on its own
  // waits for the server's acknowledgement of the text, which a server
  // that answers only after the dot delays (Nagle against delayed ACK,
  // about 40 ms a mail).
  std::vector<std::string> lines = message.RenderLines(SelectHeaderEncoding(), clock_.Now());
  lines.emplace_back(".");
  io_->WriteLines(lines);
  ReadReply(io_.get(), LastReply);
  JudgeReply(LastReply, {250});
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
