// Plays a whole server side from the input against SendNotification over
// an in-memory socket layer: whatever the server says, and however the
// connection fails, the call returns, every socket it made is closed, and
// no envelope command carries a control character or an empty address.
// The session may ask for STARTTLS or TLS from the first byte (the
// handshake then meets the server's bytes) and may log in.
//
// Input: two flag bytes, a send-failure point, a chunk size, then the bytes
// the server sends.
#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <thread>
#include <cstdlib>
#include <sstream>
#include <string>

#include "mail/notification.h"
#include "platform/socket.h"

namespace {

using kvd::platform::ErrorCode;

class ScriptedLayer final : public kvd::platform::SocketLayer {
 public:
  std::string server;
  std::string sent;
  std::size_t chunk = 1;
  bool closeAtEnd = false;
  bool lookUpFails = false;
  std::size_t sendLimit = SIZE_MAX;  // bytes accepted before a reset
  int openSockets = 0;
  int sockets = 0;
  std::size_t pos = 0;

  ErrorCode Startup() override { return ErrorCode::kNone; }
  void Cleanup() override {}
  std::string LocalHostName() override { return "fuzz.test"; }
  std::string ComputerName() override { return "FUZZ"; }
  ErrorCode Resolve(const std::string&, std::string& dotted) override {
    if (lookUpFails) return ErrorCode::kHostNotFound;
    dotted = "192.0.2.1";
    return ErrorCode::kNone;
  }
  ErrorCode Connect(const std::string&, int, int, kvd::platform::SocketHandle& out) override {
    ++openSockets;
    out = 100 + ++sockets;
    return ErrorCode::kNone;
  }
  ErrorCode Send(kvd::platform::SocketHandle s, const char* data, std::size_t size,
                 std::size_t& done) override {
    Check(s);
    if (sent.size() >= sendLimit) return ErrorCode::kConnectionReset;
    done = std::min(size, sendLimit - sent.size());
    sent.append(data, done);
    return ErrorCode::kNone;
  }
  ErrorCode WaitReadable(kvd::platform::SocketHandle s, int, bool& readable) override {
    Check(s);
    readable = pos < server.size() || closeAtEnd;
    return ErrorCode::kNone;
  }
  ErrorCode Receive(kvd::platform::SocketHandle s, char* data, std::size_t size,
                    std::size_t& got) override {
    Check(s);
    got = std::min({size, chunk, server.size() - pos});
    server.copy(data, got, pos);
    pos += got;
    return ErrorCode::kNone;
  }
  void Close(kvd::platform::SocketHandle s) override {
    Check(s);
    --openSockets;
    closed = s;
  }

 private:
  // A handle used after its close, or never made, is a fault of the client.
  void Check(kvd::platform::SocketHandle s) {
    if (s <= 100 || s > 100 + sockets || s == closed) std::abort();
  }
  kvd::platform::SocketHandle closed = 0;
};

bool HasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

// Envelope lines as they left: no control character inside, no empty address.
void CheckEnvelope(const std::string& sent) {
  std::istringstream lines(sent);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool mail = line.rfind("MAIL FROM:<", 0) == 0, rcpt = line.rfind("RCPT TO:<", 0) == 0;
    if ((mail || rcpt) && HasControl(line)) std::abort();
    if (line == "RCPT TO:<>") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 65536) return 0;
  ScriptedLayer layer;
  const std::uint8_t flags = data[0], more = data[1];
  layer.closeAtEnd = flags & 1;
  layer.lookUpFails = flags & 2;
  if (flags & 4) layer.sendLimit = std::size_t(data[2]) * 8;
  layer.chunk = std::size_t(data[3]) + 1;
  layer.server.assign(reinterpret_cast<const char*>(data + 4), size - 4);

  kvd::SmtpOptions options;
  options.host = (flags & 8) ? "mail.test" : (flags & 16) ? "" : "127.0.0.1";
  options.port = 25;
  // The layer never blocks: a missing answer is a time-out at once.
  options.connectTimeoutMs = 1;
  options.readTimeoutMs = 1;
  options.totalTimeoutMs = 50;
  options.pipeline = !(flags & 64);
  options.security = (more & 1) ? kvd::SmtpSecurity::kStartTls
                     : (more & 2) ? kvd::SmtpSecurity::kTls
                                  : kvd::SmtpSecurity::kNone;
  if (more & 4) {
    options.user = "kvd";
    options.password = "secret";
    options.allowPlainAuth = !(more & 8);
  }
  const std::string sender = (more & 16) ? "kvd@te\r\nst" : "kvd@test";
  const std::string recipients = (flags & 32)    ? ""
                                 : (more & 32)   ? "a@test;<>;b@test;"
                                 : (more & 64)   ? "a@test, B <b@\rtest>"
                                                 : "a@test, B <b@test>";

  kvd::platform::SetSocketLayerForTesting(&layer);
  kvd::SendNotification(options, sender, recipients, "Backup started: fuzz\r\nBcc: x@y",
                        "line one\r\n.line two\x01");
  // A look-up given up on (a 1 ms bound) finishes on its own thread and only
  // then lets go of the layer; this layer answers at once, so that is soon.
  for (int i = 0; i < 2000 && kvd::platform::SocketLayerUsers() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kvd::platform::SetSocketLayerForTesting(nullptr);
  if (layer.openSockets != 0 || kvd::platform::SocketLayerUsers() != 0) std::abort();
  CheckEnvelope(layer.sent);
  return 0;
}
