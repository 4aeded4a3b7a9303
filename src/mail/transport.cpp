#include "mail/transport.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/application.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

std::string SocketErrorText(platform::ErrorCode code) {
  std::string text = "Socket Error # " + std::to_string(platform::Number(code));
  std::string message = platform::ErrorText(code);
  if (!message.empty()) text += "\r\n" + message;
  return text;
}

void Check(platform::ErrorCode code) {
  if (!platform::Failed(code)) return;
  if (code == platform::ErrorCode::kNotASocket) throw NotASocket(code);
  throw SocketError(code);
}

// One dotted part: a whole number from 0 to 255 (leading zeros allowed).
bool IsOctet(const std::string& part) {
  if (part.empty() || part.size() > 3) return false;
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

}  // namespace

SocketError::SocketError(platform::ErrorCode code) : NetError(SocketErrorText(code)), code_(code) {}

SocketStack::SocketStack() {
  if (platform::Failed(user_.StartupError())) throw StackInitError();
}

std::string LiteralAddress(const std::string& host) {
  std::string upper;
  for (char c : host) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  if (upper == "LOCALHOST") return "127.0.0.1";
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t dot = host.find('.', start);
    bool last = part == 3;
    if (last != (dot == std::string::npos)) return {};
    std::size_t end = last ? host.size() : dot;
    if (!IsOctet(host.substr(start, end - start))) return {};
    start = end + 1;
  }
  return host;
}

namespace {

// The system resolver has no time limit of its own (a DNS server that never
// answers holds getaddrinfo for as long as its configuration says), so the
// look-up runs on a thread of its own. The caller waits at most timeoutMs
// and wakes for a terminate request; a look-up given up on ends on its own,
// detached, holding the socket layer alive until then.
platform::ErrorCode ResolveBounded(const std::string& host, std::string& dotted, long long timeoutMs) {
  struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    platform::ErrorCode code = platform::ErrorCode::kNone;
    std::string dotted;
    std::shared_ptr<platform::SocketLayerUser> user = std::make_shared<platform::SocketLayerUser>();
  };
  auto lookup = std::make_shared<Lookup>();
  if (platform::Failed(lookup->user->StartupError())) return lookup->user->StartupError();
  try {
    std::thread([lookup, host] {
      std::string found;
      const platform::ErrorCode code = lookup->user->Layer().Resolve(host, found);
      std::lock_guard guard(lookup->lock);
      // A finished look-up holds the socket layer no longer than its caller.
      lookup->user.reset();
      lookup->code = code;
      lookup->dotted = std::move(found);
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return lookup->user->Layer().Resolve(host, dotted);  // no thread to spare: unbounded as before
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock guard(lookup->lock);
  while (!lookup->finished) {
    if (platform::IsTerminating()) return platform::ErrorCode::kInterrupted;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return platform::ErrorCode::kTimedOut;
    lookup->done.wait_for(guard, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                              std::chrono::milliseconds(100)));
  }
  dotted = lookup->dotted;
  return lookup->code;
}

}  // namespace

StackIoHandler::StackIoHandler() = default;

StackIoHandler::~StackIoHandler() { DropSocket(); }

void StackIoHandler::Open() {
  opened_ = true;
  peerClosed_ = false;
  input_.clear();
  tls_.reset();
  DropSocket();
  if (Host.empty() || Port <= 0) return;
  try {
    auto& layer = stack_.Layer();
    // The look-up is part of connecting: the same bound holds for it.
    const auto connectBound = [this] {
      long long timeout = ConnectTimeout;
      if (deadline_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline_ - std::chrono::steady_clock::now());
        timeout = std::clamp<long long>(left.count(), 1, timeout);
      }
      return timeout;
    };
    std::string address = LiteralAddress(Host);
    if (address.empty()) Check(ResolveBounded(Host, address, connectBound()));
    const long long timeout = connectBound();
    Check(layer.Connect(address, Port, static_cast<int>(timeout), socket_));
  } catch (...) {
    Close();
    throw;
  }
}

void StackIoHandler::DropSocket() {
  if (socket_ == platform::kNoSocket) return;
  stack_.Layer().Close(socket_);
  socket_ = platform::kNoSocket;
}

void StackIoHandler::Close() {
  if (tls_ && HasSocket() && !peerClosed_) {
    // Say goodbye in TLS as well, without waiting for an answer.
    tls_->Shutdown();
    std::string alert = tls_->TakeOutgoing();
    std::size_t sent = 0;
    if (!alert.empty()) stack_.Layer().Send(socket_, alert.data(), alert.size(), sent);
  }
  tls_.reset();
  DropSocket();
  opened_ = false;
}

void StackIoHandler::Abort() {
  tls_.reset();
  DropSocket();
  opened_ = false;
  input_.clear();
  batch_.reset();
}

void StackIoHandler::StartTls(const std::string& caFile) {
  if (peerClosed_ || !HasSocket()) throw ConnClosedGracefully();
  // Whatever came before the handshake is not covered by it: a reply
  // injected behind the one to STARTTLS must not be read as the server's.
  input_.clear();
  const auto handshakeEnd =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ConnectTimeout);
  try {
    tls_ = NewTlsSession({Host, caFile});
    for (;;) {
      const TlsSession::Status status = tls_->Handshake();
      SendRaw(tls_->TakeOutgoing());
      if (status == TlsSession::Status::kDone) break;
      AwaitInput(std::min(handshakeEnd, std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(ReadTimeout)));
      std::string raw;
      if (!ReceiveRaw(raw)) throw TlsError("TLS handshake failed: the server closed the connection");
      tls_->PutIncoming(raw.data(), raw.size());
    }
    // A server that speaks first (TLS from the first byte) may send its
    // greeting with the handshake's last bytes: it is in the session
    // already, and the socket may stay silent.
    if (tls_->Read(input_) == TlsSession::Status::kClosed) peerClosed_ = true;
    SendRaw(tls_->TakeOutgoing());
  } catch (...) {
    Abort();
    throw;
  }
}

bool StackIoHandler::IsConnected() {
  if (HasSocket() && !peerClosed_) {
    bool readable = false;
    Check(stack_.Layer().WaitReadable(socket_, 0, readable));
    if (readable) Receive();
  }
  return (HasSocket() && opened_) || !input_.empty();
}

void StackIoHandler::WriteLine(const std::string& text) { Write(text + "\r\n"); }

void StackIoHandler::WriteLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  OpenWriteBatch();
  try {
    for (const auto& line : lines) WriteLine(line);
  } catch (...) {
    CloseWriteBatch();
    throw;
  }
  CloseWriteBatch();
}

void StackIoHandler::OpenWriteBatch() { batch_.emplace(); }

void StackIoHandler::CloseWriteBatch() {
  if (!batch_) return;
  std::string bytes = std::move(*batch_);
  batch_.reset();
  if (!bytes.empty()) SendNow(bytes);
}

void StackIoHandler::Write(const std::string& bytes) {
  if (bytes.empty()) return;
  if (batch_) {
    *batch_ += bytes;
    return;
  }
  SendNow(bytes);
}

void StackIoHandler::SendNow(const std::string& bytes) {
  if (peerClosed_ || !HasSocket()) throw ConnClosedGracefully();
  if (!tls_) {
    SendRaw(bytes);
    return;
  }
  try {
    tls_->Write(bytes);
  } catch (...) {
    Abort();
    throw;
  }
  SendRaw(tls_->TakeOutgoing());
}

void StackIoHandler::SendRaw(const std::string& bytes) {
  if (peerClosed_ || !HasSocket()) throw ConnClosedGracefully();
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t sent = 0;
    Check(stack_.Layer().Send(socket_, bytes.data() + done, bytes.size() - done, sent));
    if (sent == 0) {
      peerClosed_ = true;
      DropSocket();
      throw ConnClosedGracefully();
    }
    done += sent;
  }
}

void StackIoHandler::AwaitInput(TimePoint waitEnd) {
  using namespace std::chrono;
  constexpr int kSliceMs = 100;  // how soon a terminate request is seen
  auto& layer = stack_.Layer();
  TimePoint end = waitEnd;
  if (replyDeadline_) end = std::min(end, *replyDeadline_);
  if (deadline_) end = std::min(end, *deadline_);
  for (;;) {
    // What has arrived is taken even at the deadline: the bounds are for
    // waiting, and the reply size bounds a server that never pauses.
    bool readable = false;
    Check(layer.WaitReadable(socket_, 0, readable));
    if (readable) return;
    const auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
    if (left <= 0) {
      Abort();
      throw ReadTimeoutError();
    }
    if (platform::IsTerminating()) {
      Abort();
      throw TerminateRequested();
    }
    Check(layer.WaitReadable(socket_, static_cast<int>(std::min<long long>(left, kSliceMs)), readable));
    if (readable) return;
  }
}

bool StackIoHandler::ReceiveRaw(std::string& into) {
  // Receive straight into the buffer's tail.
  const std::size_t had = into.size();
  into.resize(had + RecvBufferSize);
  std::size_t got = 0;
  const platform::ErrorCode error =
      stack_.Layer().Receive(socket_, into.data() + had, RecvBufferSize, got);
  into.resize(had + got);
  Check(error);
  if (got == 0) {
    peerClosed_ = true;
    DropSocket();
    return false;
  }
  return true;
}

bool StackIoHandler::Receive() {
  AwaitInput(std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadTimeout));
  if (!tls_) return ReceiveRaw(input_);
  std::string raw;
  if (!ReceiveRaw(raw)) return false;
  TlsSession::Status status;
  try {
    tls_->PutIncoming(raw.data(), raw.size());
    status = tls_->Read(input_);
  } catch (...) {
    Abort();
    throw;
  }
  SendRaw(tls_->TakeOutgoing());  // TLS may answer on its own (a key update)
  if (status == TlsSession::Status::kClosed) {
    peerClosed_ = true;
    DropSocket();
    return false;
  }
  return true;  // a record may still be incomplete: the caller reads again
}

std::string StackIoHandler::ReadLine() {
  std::size_t searchFrom = 0;  // a long line arriving in pieces is scanned once
  for (;;) {
    std::size_t lf = input_.find('\n', searchFrom);
    if ((lf != std::string::npos && lf > MaxLineLength) ||
        (lf == std::string::npos && input_.size() > MaxLineLength)) {
      throw LineTooLong();
    }
    if (lf != std::string::npos) {
      replyBytes_ += lf + 1;
      if (replyDeadline_ && replyBytes_ > MaxReplySize) {
        // A server that never ends its reply gets no more of our time.
        Abort();
        throw ReplyTooLong();
      }
      std::string line = input_.substr(0, lf);
      input_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    searchFrom = input_.size();
    if (peerClosed_ || !HasSocket()) throw ConnClosedGracefully();
    if (!Receive() && input_.empty()) throw ConnClosedGracefully();
  }
}

std::string StackIoHandler::ReadFirstLine() {
  for (;;) {
    std::string line = Trim(ReadLine());
    if (!line.empty()) return line;
  }
}

std::string StackIoHandler::LocalHostName() const { return stack_.Layer().LocalHostName(); }

std::string StackIoHandler::ComputerName() const { return stack_.Layer().ComputerName(); }

}  // namespace kvd
