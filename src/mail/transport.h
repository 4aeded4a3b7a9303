// The mail transport: a blocking TCP client connection that exchanges text
// lines (CR LF written, LF read), gathers writes into one send on request,
// and can switch to TLS in place (STARTTLS) or from the first byte. Every
// connect and every wait for input is bounded, by its own limit and by one
// deadline for the whole session, and wakes for a terminate request, so
// neither a silent server nor a chatty one can hold the run.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/net_errors.h"
#include "mail/tls.h"
#include "platform/socket.h"

namespace kvd {

// "Socket Error # N" and, for the known numbers, CR LF and their text.
class SocketError : public NetError {
 public:
  explicit SocketError(platform::ErrorCode code);
  platform::ErrorCode LastError() const { return code_; }

 private:
  platform::ErrorCode code_;
};

class NotASocket : public SocketError {
 public:
  using SocketError::SocketError;
};

#define KVD_NET_EXCEPTION(Name, Base, Text)           \
  class Name : public Base {                         \
   public:                                           \
    Name() : Base(Text) {}                           \
    explicit Name(const std::string& m) : Base(m) {} \
  };

KVD_NET_EXCEPTION(ConnClosedGracefully, NetError, "Connection Closed Gracefully.")
KVD_NET_EXCEPTION(ClosedSocket, NetError, "Disconnected.")
KVD_NET_EXCEPTION(LineTooLong, NetError, "Max line length exceeded.")
KVD_NET_EXCEPTION(ReadTimeoutError, NetError, "Read Timeout")
KVD_NET_EXCEPTION(StackInitError, NetError, "Winsock Initialization Error.")
KVD_NET_EXCEPTION(NotConnected, NetError, "Not connected.")
KVD_NET_EXCEPTION(AlreadyConnected, NetError, "Already connected.")
KVD_NET_EXCEPTION(ReplyTooLong, NetError, "Reply too long.")
KVD_NET_EXCEPTION(TerminateRequested, NetError, "Stopped by a terminate request.")

#undef KVD_NET_EXCEPTION

// The process-wide socket layer, held for the life of a session or a
// transport. Raises StackInitError when the layer cannot start.
class SocketStack {
 public:
  SocketStack();
  platform::SocketLayer& Layer() const { return user_.Layer(); }

 private:
  platform::SocketLayerUser user_;
};

class StackIoHandler {
 public:
  static constexpr int kDefaultConnectTimeout = 30000;  // ms
  static constexpr int kDefaultReadTimeout = 60000;     // ms
  static constexpr std::size_t kMaxReplySize = 65536;   // bytes of one reply

  StackIoHandler();
  ~StackIoHandler();
  StackIoHandler(const StackIoHandler&) = delete;
  StackIoHandler& operator=(const StackIoHandler&) = delete;

  std::string Host;
  int Port = 25;
  int ConnectTimeout = kDefaultConnectTimeout;  // ms, > 0
  int ReadTimeout = kDefaultReadTimeout;        // ms per wait for input, > 0
  std::size_t MaxLineLength = 16384;
  std::size_t RecvBufferSize = 32768;
  std::size_t MaxReplySize = kMaxReplySize;

  // No wait of any kind goes past this moment (none: no such bound).
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  // Connects to Host:Port. An empty Host or a Port of 0 opens without a
  // socket, so the first read fails as a closed connection. The name
  // look-up and the connect are each bounded by ConnectTimeout and the
  // deadline (10060) and end on a terminate request (10004).
  void Open();
  void Close();
  // Closes at once and forgets what was received: after a time-out or a
  // broken TLS session nothing more is said on the connection.
  void Abort();
  // Runs the TLS handshake on the open connection; from then on every line
  // is encrypted. The certificate must be trusted (caFile, or the system's
  // store when empty) and name Host. Bounded by ConnectTimeout as a whole
  // and ReadTimeout per wait. On any failure the connection is aborted.
  void StartTls(const std::string& caFile);
  bool Encrypted() const { return tls_ != nullptr; }
  // True while the socket is open or received bytes wait to be read; looks
  // at the socket without waiting, so a peer's close is noticed.
  bool IsConnected();
  bool Opened() const { return opened_; }
  bool HasSocket() const { return socket_ != platform::kNoSocket; }

  void WriteLine(const std::string& text);
  // All lines leave in one send.
  void WriteLines(const std::vector<std::string>& lines);
  void OpenWriteBatch();
  // Sends what was gathered; the batch is gone afterwards even on failure.
  void CloseWriteBatch();

  // One line up to LF, less one CR before it.
  std::string ReadLine();
  // The first line that is not blank, trimmed of control characters and
  // blanks at both ends.
  std::string ReadFirstLine();

  // Bounds the waits of the reads that follow by one moment as well, so a
  // server that trickles a reply cannot stretch it past ReadTimeout, and
  // their bytes by MaxReplySize, so one that never ends its reply cannot
  // either.
  void StartReplyWait() {
    replyDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadTimeout);
    replyBytes_ = 0;
  }
  void EndReplyWait() { replyDeadline_.reset(); }

  std::string LocalHostName() const;
  std::string ComputerName() const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  void Write(const std::string& bytes);
  void SendNow(const std::string& bytes);
  void SendRaw(const std::string& bytes);
  // Takes more bytes from the socket into the input buffer (decrypted when
  // TLS is on); false when the peer has closed.
  bool Receive();
  // Waits until the socket is readable, in short slices that look for a
  // terminate request; by waitEnd at the latest, the reply's and the
  // session's deadline. Aborts and raises on a time-out or a terminate.
  void AwaitInput(TimePoint waitEnd);
  // Appends what one receive gives; false when the peer has closed.
  bool ReceiveRaw(std::string& into);
  void DropSocket();

  SocketStack stack_;
  platform::SocketHandle socket_ = platform::kNoSocket;
  bool opened_ = false;
  bool peerClosed_ = false;
  std::string input_;
  std::optional<std::string> batch_;
  std::optional<TimePoint> replyDeadline_;
  std::optional<TimePoint> deadline_;
  std::size_t replyBytes_ = 0;
  std::unique_ptr<TlsSession> tls_;
};

// "LOCALHOST" in any case and dotted IPv4 addresses need no look-up.
// Answers the address to connect to, or empty when the name must be looked up.
std::string LiteralAddress(const std::string& host);

}  // namespace kvd
