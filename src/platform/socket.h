// Blocking IPv4 TCP client sockets for the mail transport. Every call
// answers ErrorCode::kNone or a portable socket error (the Winsock numbers, so a
// user reads the same numbers on every system); look-up failures answer the
// resolver's numbers (11001 host not found, ...).
//
// The layer is process-wide and counted: SocketLayerUser objects keep it
// alive, and the first one starts it. Tests and fuzz targets may put a layer
// of their own in place of the system's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/non_copyable.h"

namespace kvd::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;


class SocketLayer {
 public:
  virtual ~SocketLayer() = default;

  // Called when the first user appears.
  virtual ErrorCode Startup() = 0;
  virtual void Cleanup() = 0;

  // The machine's network host name; empty when the system gives none.
  virtual std::string LocalHostName() = 0;
  // The machine's name as the user knows it; empty when unknown.
  virtual std::string ComputerName() = 0;

  // First IPv4 address of a host name, in dotted form.
  virtual ErrorCode Resolve(const std::string& host, std::string& dotted) = 0;
  // Connects to a dotted IPv4 address; gives up after timeoutMs (> 0) with
  // 10060, and as soon as IsTerminating() (application.h) turns true with
  // 10004. On failure no socket is left open.
  virtual ErrorCode Connect(const std::string& dotted, int port, int timeoutMs, SocketHandle& out) = 0;
  // Sends some of the bytes; sent tells how many were taken.
  virtual ErrorCode Send(SocketHandle s, const char* data, std::size_t size, std::size_t& sent) = 0;
  // Waits up to timeoutMs (0: just looks) until bytes or the peer's close
  // can be read.
  virtual ErrorCode WaitReadable(SocketHandle s, int timeoutMs, bool& readable) = 0;
  // Receives up to size bytes; 0 received means the peer has closed.
  virtual ErrorCode Receive(SocketHandle s, char* data, std::size_t size, std::size_t& received) = 0;
  // Shuts the sending direction down and releases the socket; never fails.
  virtual void Close(SocketHandle s) = 0;
};

// Holds the process-wide layer alive for its own lifetime. The constructor
// answers the start-up error through StartupError() rather than throwing,
// so the caller can raise its own exception family.
class SocketLayerUser : NonCopyable {
 public:
  SocketLayerUser();
  ~SocketLayerUser();

  ErrorCode StartupError() const { return startupError_; }
  SocketLayer& Layer() const { return *layer_; }

 private:
  SocketLayer* layer_;
  ErrorCode startupError_;
};

// The system's own layer (one per backend).
SocketLayer& SystemSocketLayer();

// Replaces the system's layer for later users (nullptr: the system's again).
// Only while no user is alive.
void SetSocketLayerForTesting(SocketLayer* layer);

// How many SocketLayerUser objects are alive now.
int SocketLayerUsers();

}  // namespace kvd::platform
