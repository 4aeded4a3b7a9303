/*
 * Provides IPv4 TCP connections over POSIX sockets, with system errors turned into ErrorCode
 * values. Resolve turns a host name into dotted text, Connect takes that text and yields a handle,
 * and Send, WaitReadable and Receive work on the handle until Close ends it. The layer keeps no
 * state between calls, so the caller owns each handle.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/posix/errors_posix.h"
#include "platform/application.h"
#include "platform/socket.h"

namespace kvd::platform {
namespace {

// Reads errno, so it must run before any other call that could change it.
ErrorCode LastError() { return posix::SocketErrorCode(errno); }

// Waits for one poll event, restarting after signals without stretching
// the bound.
ErrorCode PollFor(int fd, short events, int timeoutMs, bool& ready) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{fd, events, 0};
    int left = timeoutMs;
    // Only a positive bound is recomputed: with 1000 ms and a signal after 400, the next poll gets
    // about 600. Zero checks once without waiting, and a negative value reaches poll unchanged and
    // waits without limit.
    if (timeoutMs > 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      left = ms.count() > 0 ? static_cast<int>(ms.count()) : 0;
    }
    int n = poll(&p, 1, left);
    if (n >= 0) {
      // An error or hang-up on the descriptor also counts as ready; the caller's next call on it
      // tells which it was.
      ready = n > 0;
      return ErrorCode::kNone;
    }
    if (errno != EINTR) return LastError();
  }
}

ErrorCode ResolverError(int code) {
  switch (code) {
    case EAI_NONAME: return ErrorCode::kHostNotFound;
    case EAI_AGAIN: return ErrorCode::kTryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA: return ErrorCode::kNoData;
#endif
    // The resolver leaves the actual reason in errno for this code alone.
    case EAI_SYSTEM: return LastError();
    default: return ErrorCode::kNoRecovery;
  }
}

class PosixSocketLayer final : public SocketLayer {
 public:
  ErrorCode Startup() override { return ErrorCode::kNone; }
  void Cleanup() override {}

  std::string LocalHostName() override {
    char name[250] = {};
    // The last byte is held back so that the name stays terminated even if it is cut.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return std::string(name, strnlen(name, sizeof name));
  }

  std::string ComputerName() override {
    utsname u{};
    if (uname(&u) != 0) return {};
    return u.nodename;
  }

  ErrorCode Resolve(const std::string& host, std::string& dotted) override {
    addrinfo hints{};
    // Connect parses IPv4 text only, so no other family is asked for.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) return ResolverError(rc);
    if (!found) return ErrorCode::kHostNotFound;
    char text[INET_ADDRSTRLEN] = {};
    // Only the first address found is used; the rest of the list is freed untried.
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    dotted = text;
    return ErrorCode::kNone;
  }

  ErrorCode Connect(const std::string& dotted, int port, int timeoutMs, SocketHandle& out) override {
    out = kNoSocket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // Takes numeric addresses only; a host name fails here and has to go through Resolve first.
    if (inet_pton(AF_INET, dotted.c_str(), &addr.sin_addr) != 1) return ErrorCode::kInvalidArgument;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return LastError();
    // The error is held in err before close runs, since close may overwrite errno.
    const ErrorCode err = ConnectBounded(fd, addr, timeoutMs);
    if (Failed(err)) {
      close(fd);
      return err;
    }
    out = fd;
    return ErrorCode::kNone;
  }

  ErrorCode Send(SocketHandle s, const char* data, std::size_t size, std::size_t& sent) override {
    sent = 0;
    for (;;) {
      // May take fewer bytes than offered, so the caller goes on from sent. Without MSG_NOSIGNAL,
      // writing to a connection the peer has closed would raise SIGPIPE, which ends the process by
      // default.
      ssize_t n = send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
      if (n >= 0) {
        sent = static_cast<std::size_t>(n);
        return ErrorCode::kNone;
      }
      if (errno != EINTR) return LastError();
    }
  }

  ErrorCode WaitReadable(SocketHandle s, int timeoutMs, bool& readable) override {
    return PollFor(static_cast<int>(s), POLLIN, timeoutMs, readable);
  }

  ErrorCode Receive(SocketHandle s, char* data, std::size_t size, std::size_t& received) override {
    received = 0;
    for (;;) {
      ssize_t n = recv(static_cast<int>(s), data, size, 0);
      if (n >= 0) {
        // Zero bytes with kNone means the peer has finished sending, provided size was not zero.
        received = static_cast<std::size_t>(n);
        return ErrorCode::kNone;
      }
      if (errno != EINTR) return LastError();
    }
  }

  void Close(SocketHandle s) override {
    // Ends the sending direction even if another process still holds a copy of the descriptor,
    // which close alone would not do.
    shutdown(static_cast<int>(s), SHUT_WR);
    close(static_cast<int>(s));
  }

 private:
  // A non-blocking connect awaited with poll, so an unreachable server
  // cannot hold the run for the system's minutes-long retry schedule.
  static ErrorCode ConnectBounded(int fd, const sockaddr_in& addr, int timeoutMs) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return LastError();
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      // After EINTR the connection attempt carries on in the background, so it is awaited like
      // EINPROGRESS, not started again.
      if (errno != EINPROGRESS && errno != EINTR) return LastError();
      // In short slices, so a terminate request ends the attempt at once.
      using Clock = std::chrono::steady_clock;
      const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      for (bool ready = false; !ready;) {
        if (IsTerminating()) return ErrorCode::kInterrupted;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (timeoutMs > 0 && left <= 0) return ErrorCode::kTimedOut;
        // With timeoutMs 250 the waits are about 100, 100 and 50 ms, then kTimedOut. At zero or
        // below there is no deadline, and slices of 100 ms repeat until the attempt ends or
        // termination is requested.
        int slice = timeoutMs > 0 && left < 100 ? static_cast<int>(left) : 100;
        const ErrorCode err = PollFor(fd, POLLOUT, slice, ready);
        if (Failed(err)) return err;
      }
      // A socket turns writable when the attempt fails too; SO_ERROR holds the real outcome.
      int soError = 0;
      socklen_t len = sizeof soError;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return LastError();
      if (soError != 0) return posix::SocketErrorCode(soError);
    }
    // Puts the original flags back, so later sends and receives block again as on a fresh socket.
    if (fcntl(fd, F_SETFL, flags) != 0) return LastError();
    return ErrorCode::kNone;
  }
};

}  // namespace

SocketLayer& SystemSocketLayer() {
  static PosixSocketLayer layer;
  return layer;
}

}  // namespace kvd::platform
