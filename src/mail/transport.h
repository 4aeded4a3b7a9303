// The mail transport: a blocking TCP client connection that exchanges text
// lines (CR LF written, LF read), gathers writes into one send on request,
// and bounds every connect and every wait for input so that a silent
// server cannot hold the run.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/net_errors.h"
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

  // Connects to Host:Port. An empty Host or a Port of 0 opens without a
  // socket, so the first read fails as a closed connection.
  void Open();
  void Close();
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
  // server that trickles a reply cannot stretch it past ReadTimeout.
  void StartReplyWait() {
    replyDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadTimeout);
  }
  void EndReplyWait() { replyDeadline_.reset(); }

  std::string LocalHostName() const;
  std::string ComputerName() const;

 private:
  void Write(const std::string& bytes);
  void SendNow(const std::string& bytes);
  // Takes more bytes from the socket; false when the peer has closed.
  bool Receive();
  void DropSocket();

  SocketStack stack_;
  platform::SocketHandle socket_ = platform::kNoSocket;
  bool opened_ = false;
  bool peerClosed_ = false;
  std::string input_;
  std::optional<std::string> batch_;
  std::optional<std::chrono::steady_clock::time_point> replyDeadline_;
};

// "LOCALHOST" in any case and dotted IPv4 addresses need no look-up.
// Answers the address to connect to, or empty when the name must be looked up.
std::string LiteralAddress(const std::string& host);

}  // namespace kvd
