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

#include "mail/exceptions.h"
#include "platform/socket.h"

namespace kvd {

// "Socket Error # N" and, for the known numbers, CR LF and their text.
class EIdSocketError : public EIdException {
 public:
  explicit EIdSocketError(int code);
  int LastError() const { return code_; }
  // The fixed text of a Winsock error number; empty when none is known.
  static std::string MessageFor(int code);

 private:
  int code_;
};

class EIdNotASocket : public EIdSocketError {
 public:
  using EIdSocketError::EIdSocketError;
};

#define KVD_ID_EXCEPTION(Name, Base, Text)           \
  class Name : public Base {                         \
   public:                                           \
    Name() : Base(Text) {}                           \
    explicit Name(const std::string& m) : Base(m) {} \
  };

KVD_ID_EXCEPTION(EIdConnClosedGracefully, EIdException, "Connection Closed Gracefully.")
KVD_ID_EXCEPTION(EIdClosedSocket, EIdException, "Disconnected.")
KVD_ID_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException, "Max line length exceeded.")
KVD_ID_EXCEPTION(EIdReadTimeout, EIdException, "Read Timeout")
KVD_ID_EXCEPTION(EIdStackInitializationFailed, EIdException, "Winsock Initialization Error.")
KVD_ID_EXCEPTION(EIdNotConnected, EIdException, "Not connected.")
KVD_ID_EXCEPTION(EIdAlreadyConnected, EIdException, "Already connected.")

#undef KVD_ID_EXCEPTION

// The process-wide socket layer, held for the life of a session or a
// transport. Raises EIdStackInitializationFailed when the layer cannot start.
class TIdStack {
 public:
  TIdStack();
  platform::SocketLayer& Layer() const { return user_.Layer(); }

 private:
  platform::SocketLayerUser user_;
};

class TIdIOHandlerStack {
 public:
  static constexpr int kDefaultConnectTimeout = 30000;  // ms
  static constexpr int kDefaultReadTimeout = 60000;     // ms

  TIdIOHandlerStack();
  ~TIdIOHandlerStack();
  TIdIOHandlerStack(const TIdIOHandlerStack&) = delete;
  TIdIOHandlerStack& operator=(const TIdIOHandlerStack&) = delete;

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

  TIdStack stack_;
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
