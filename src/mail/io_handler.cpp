/*
 * Carries the mail dialogue over one blocking socket. Open resolves and connects; then Write
 * either sends at once or adds to batch_, and ReadLine cuts lines from input_, calling Receive
 * while it holds no complete line. Nonzero codes from the socket layer become exceptions in Check.
 * When the peer closes, peerClosed_ is set and the socket dropped, but complete lines already in
 * input_ can still be read.
 */
#include "mail/io_handler.h"

#include <algorithm>
#include <utility>

#include "utils/text_utils.h"

namespace kvd {
namespace {

std::string SocketErrorText(int code) {
  std::string text = "Socket Error # " + std::to_string(code);
  std::string message = EIdSocketError::MessageFor(code);
  if (!message.empty()) text += "\r\n" + message;
  return text;
}

void Check(int code) {
  if (code == 0) return;
  if (code == 10038) throw EIdNotASocket(code);
  throw EIdSocketError(code);
}

// One dotted part: a whole number from 0 to 255 (leading zeros allowed).
bool IsOctet(const std::string& part) {
  // Three digits at most keep value within 999, so it cannot overflow; "007" passes as 7, "256"
  // fails the last test.
  if (part.empty() || part.size() > 3) return false;
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

}  // namespace

EIdSocketError::EIdSocketError(int code) : EIdException(SocketErrorText(code)), code_(code) {}

std::string EIdSocketError::MessageFor(int code) {
  switch (code) {
    case 10004: return "Interrupted system call.";
    case 10009: return "Bad file number.";
    case 10013: return "Access denied.";
    case 10014: return "Buffer fault.";
    case 10022: return "Invalid argument.";
    case 10024: return "Too many open files.";
    case 10035: return "Operation would block.";
    case 10036: return "Operation now in progress.";
    case 10037: return "Operation already in progress.";
    case 10038: return "Socket operation on non-socket.";
    case 10039: return "Destination address required.";
    case 10040: return "Message too long.";
    case 10041: return "Protocol wrong type for socket.";
    case 10042: return "Bad protocol option.";
    case 10043: return "Protocol not supported.";
    case 10044: return "Socket type not supported.";
    case 10045: return "Operation not supported on socket.";
    case 10046: return "Protocol family not supported.";
    case 10047: return "Address family not supported by protocol family.";
    case 10048: return "Address already in use.";
    case 10049: return "Cannot assign requested address.";
    case 10050: return "Network is down.";
    case 10051: return "Network is unreachable.";
    case 10052: return "Net dropped connection or reset.";
    case 10053: return "Software caused connection abort.";
    case 10054: return "Connection reset by peer.";
    case 10055: return "No buffer space available.";
    case 10056: return "Socket is already connected.";
    case 10057: return "Socket is not connected.";
    case 10058: return "Cannot send or receive after socket is closed.";
    case 10059: return "Too many references, cannot splice.";
    case 10060: return "Connection timed out.";
    case 10061: return "Connection refused.";
    case 10062: return "Too many levels of symbolic links.";
    case 10063: return "File name too long.";
    case 10064: return "Host is down.";
    case 10065: return "No route to host.";
    case 10066: return "Directory not empty";
    default: return {};
  }
}

TIdStack::TIdStack() {
  if (user_.StartupError() != 0) throw EIdStackInitializationFailed();
}

std::string LiteralAddress(const std::string& host) {
  std::string upper;
  for (char c : host) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  if (upper == "LOCALHOST") return "127.0.0.1";
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t dot = host.find('.', start);
    bool last = part == 3;
    // The first three parts must end at a dot and the fourth must not: "10.0.1" fails at its third
    // part, "1.2.3.4.5" at its fourth.
    if (last != (dot == std::string::npos)) return {};
    std::size_t end = last ? host.size() : dot;
    if (!IsOctet(host.substr(start, end - start))) return {};
    start = end + 1;
  }
  return host;
}

TIdIOHandlerStack::TIdIOHandlerStack() = default;

TIdIOHandlerStack::~TIdIOHandlerStack() { DropSocket(); }

void TIdIOHandlerStack::Open() {
  // State of an earlier session is cleared first, or its unread bytes could pass for replies of
  // the new server.
  opened_ = true;
  peerClosed_ = false;
  input_.clear();
  DropSocket();
  if (Host.empty() || Port <= 0) return;
  try {
    auto& layer = stack_.Layer();
    std::string address = LiteralAddress(Host);
    if (address.empty()) Check(layer.Resolve(Host, address));
    Check(layer.Connect(address, Port, ConnectTimeout, socket_));
  } catch (...) {
    // Without this, opened_ would stay true after a failed look-up or connect.
    Close();
    throw;
  }
}

void TIdIOHandlerStack::DropSocket() {
  if (socket_ == platform::kNoSocket) return;
  stack_.Layer().Close(socket_);
  socket_ = platform::kNoSocket;
}

// input_ stays, so lines received before the close can still be read, and IsConnected answers true
// while any bytes are left.
void TIdIOHandlerStack::Close() {
  DropSocket();
  opened_ = false;
}

bool TIdIOHandlerStack::IsConnected() {
  if (HasSocket() && !peerClosed_) {
    bool readable = false;
    // A peer's close also makes the socket readable; Receive then gets no bytes and drops it.
    Check(stack_.Layer().WaitReadable(socket_, 0, readable));
    if (readable) Receive();
  }
  return (HasSocket() && opened_) || !input_.empty();
}

void TIdIOHandlerStack::WriteLine(const std::string& text) { Write(text + "\r\n"); }

void TIdIOHandlerStack::WriteLines(const std::vector<std::string>& lines) {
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

// Batches do not nest: a second call discards what the first has gathered.
void TIdIOHandlerStack::OpenWriteBatch() { batch_.emplace(); }

void TIdIOHandlerStack::CloseWriteBatch() {
  if (!batch_) return;
  // Taken out before the send, so a failing send leaves no batch behind to swallow later writes.
  std::string bytes = std::move(*batch_);
  batch_.reset();
  if (!bytes.empty()) SendNow(bytes);
}

void TIdIOHandlerStack::Write(const std::string& bytes) {
  if (bytes.empty()) return;
  if (batch_) {
    *batch_ += bytes;
    return;
  }
  SendNow(bytes);
}

void TIdIOHandlerStack::SendNow(const std::string& bytes) {
  if (peerClosed_ || !HasSocket()) throw EIdConnClosedGracefully();
  std::size_t done = 0;
  // The layer may take only part: if 600 of 1000 bytes are sent, the next call offers the 400 from
  // offset 600. A count of zero is taken as a closed peer, which also keeps the loop from
  // spinning.
  while (done < bytes.size()) {
    std::size_t sent = 0;
    Check(stack_.Layer().Send(socket_, bytes.data() + done, bytes.size() - done, sent));
    if (sent == 0) {
      peerClosed_ = true;
      DropSocket();
      throw EIdConnClosedGracefully();
    }
    done += sent;
  }
}

bool TIdIOHandlerStack::Receive() {
  auto& layer = stack_.Layer();
  int wait = ReadTimeout;
  if (replyDeadline_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *replyDeadline_ - std::chrono::steady_clock::now());
    // With ReadTimeout at 60000 and 45 seconds of the reply time gone, the wait is 15000 ms. Past
    // the deadline it is 0, which still picks up input that has already arrived.
    wait = left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), wait)) : 0;
  }
  bool readable = false;
  Check(layer.WaitReadable(socket_, wait, readable));
  if (!readable) throw EIdReadTimeout();
  // Receive straight into the input buffer's tail.
  const std::size_t had = input_.size();
  // Room for RecvBufferSize bytes is added, then cut to what came: 100 held and 500 received leave
  // 600. The cut comes before Check, so an error leaves no filler in input_ for a later ReadLine
  // to take as text.
  input_.resize(had + RecvBufferSize);
  std::size_t got = 0;
  int error = layer.Receive(socket_, input_.data() + had, RecvBufferSize, got);
  input_.resize(had + got);
  Check(error);
  if (got == 0) {
    peerClosed_ = true;
    DropSocket();
    return false;
  }
  return true;
}

std::string TIdIOHandlerStack::ReadLine() {
  std::size_t searchFrom = 0;  // a long line arriving in pieces is scanned once
  for (;;) {
    std::size_t lf = input_.find('\n', searchFrom);
    // The limit counts a CR but not the LF. The second case stops a line that never ends from
    // growing input_ without bound.
    if ((lf != std::string::npos && lf > MaxLineLength) ||
        (lf == std::string::npos && input_.size() > MaxLineLength)) {
      throw EIdReadLnMaxLineLengthExceeded();
    }
    if (lf != std::string::npos) {
      std::string line = input_.substr(0, lf);
      input_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    searchFrom = input_.size();
    // Tested after the search, so complete lines that came before the close are still handed out.
    // A last piece without LF is not: the next round finds no LF and throws here.
    if (peerClosed_ || !HasSocket()) throw EIdConnClosedGracefully();
    if (!Receive() && input_.empty()) throw EIdConnClosedGracefully();
  }
}

std::string TIdIOHandlerStack::ReadFirstLine() {
  // Apart from a line with text, only an exception ends this loop.
  for (;;) {
    std::string line = Trim(ReadLine());
    if (!line.empty()) return line;
  }
}

std::string TIdIOHandlerStack::LocalHostName() const { return stack_.Layer().LocalHostName(); }

std::string TIdIOHandlerStack::ComputerName() const { return stack_.Layer().ComputerName(); }

}  // namespace kvd
