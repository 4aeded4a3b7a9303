// Plays a whole server side from the input against SendNotification over
// an in-memory socket layer: whatever the server says, and however the
// connection fails, the call returns and every socket it made is closed.
//
// Input: a flags byte, a send-failure point, a chunk size, then the bytes
// the server sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/socket.h"
#include "mail/notification.h"

namespace {

class ScriptedLayer final : public kvd::platform::SocketLayer {
 public:
  std::string server;
  std::size_t chunk = 1;
  bool closeAtEnd = false;
  bool lookUpFails = false;
  std::size_t sendLimit = SIZE_MAX;  // bytes accepted before a reset
  int openSockets = 0;
  int sockets = 0;
  std::size_t sent = 0;
  std::size_t pos = 0;

  kvd::platform::ErrorCode Startup() override { return kvd::platform::ErrorCode::kNone; }
  void Cleanup() override {}
  std::string LocalHostName() override { return "fuzz.test"; }
  std::string ComputerName() override { return "FUZZ"; }
  kvd::platform::ErrorCode Resolve(const std::string&, std::string& dotted) override {
    if (lookUpFails) return kvd::platform::ErrorCode::kHostNotFound;
    dotted = "192.0.2.1";
    return kvd::platform::ErrorCode::kNone;
  }
  kvd::platform::ErrorCode Connect(const std::string&, int, int, kvd::platform::SocketHandle& out) override {
    ++openSockets;
    out = 100 + ++sockets;
    return kvd::platform::ErrorCode::kNone;
  }
  kvd::platform::ErrorCode Send(kvd::platform::SocketHandle s, const char*, std::size_t size,
           std::size_t& done) override {
    Check(s);
    if (sent >= sendLimit) return kvd::platform::ErrorCode::kConnectionReset;
    done = size < sendLimit - sent ? size : sendLimit - sent;
    sent += done;
    return kvd::platform::ErrorCode::kNone;
  }
  kvd::platform::ErrorCode WaitReadable(kvd::platform::SocketHandle s, int, bool& readable) override {
    Check(s);
    readable = pos < server.size() || closeAtEnd;
    return kvd::platform::ErrorCode::kNone;
  }
  kvd::platform::ErrorCode Receive(kvd::platform::SocketHandle s, char* data, std::size_t size,
              std::size_t& got) override {
    Check(s);
    got = std::min({size, chunk, server.size() - pos});
    server.copy(data, got, pos);
    pos += got;
    return kvd::platform::ErrorCode::kNone;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 65536) return 0;
  ScriptedLayer layer;
  std::uint8_t flags = data[0];
  layer.closeAtEnd = flags & 1;
  layer.lookUpFails = flags & 2;
  if (flags & 4) layer.sendLimit = std::size_t(data[1]) * 8;
  layer.chunk = std::size_t(data[2]) + 1;
  layer.server.assign(reinterpret_cast<const char*>(data + 3), size - 3);
  std::string host = (flags & 8) ? "mail.test" : (flags & 16) ? "" : "127.0.0.1";

  kvd::platform::SetSocketLayerForTesting(&layer);
  kvd::SmtpOptions options;
  options.host = host;
  kvd::SendNotification(options, "kvd@test", (flags & 32) ? "" : "a@test, B <b@test>",
                        "Backup started: fuzz", "line one\r\n.line two");
  kvd::platform::SetSocketLayerForTesting(nullptr);
  if (layer.openSockets != 0 || kvd::platform::SocketLayerUsers() != 0) std::abort();
  return 0;
}
