// Windows Sockets 2, loaded at run time from WS2_32.DLL: the library is
// loaded and started for version 2.2 by the first user in the process and
// stopped when the program ends; each function is looked up by name at its
// first use. Errors are the Winsock numbers themselves.
#include <ws2tcpip.h>
#include "platform/win32/windows_win32.h"

#include <cstring>
#include <string>

#include "platform/application.h"
#include "platform/socket.h"
#include "platform/win32/errors_win32.h"

namespace kvd::platform {
namespace {

constexpr char kLibraryName[] = "WS2_32.DLL";

// FD_ISSET calls into the library; the set is a plain list.
bool Contains(const fd_set& set, SOCKET s) {
  for (u_int i = 0; i < set.fd_count; ++i) {
    if (set.fd_array[i] == s) return true;
  }
  return false;
}

// A socket function found by name in the loaded library.
template <class Fn>
class Entry {
 public:
  explicit Entry(const char* name) : name_(name) {}
  Fn Get(HMODULE library) {
    if (fn_ == nullptr && library != nullptr) {
      fn_ = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name_)));
    }
    return fn_;
  }

 private:
  const char* name_;
  Fn fn_ = nullptr;
};

#define KVD_WS_ENTRY(name) Entry<decltype(&::name)> name##_{#name}

class WinsockLayer final : public SocketLayer {
 public:
  ~WinsockLayer() override {
    if (started_) {
      if (auto fn = WSACleanup_.Get(library_)) fn();
    }
    if (library_ != nullptr) FreeLibrary(library_);
  }

  ErrorCode Startup() override {
    if (started_) return ErrorCode::kNone;
    if (library_ == nullptr) {
      library_ = LoadLibraryA(kLibraryName);
      if (library_ == nullptr) {
        loadError_ = GetLastError();
        return static_cast<ErrorCode>(loadError_);
      }
    }
    auto startup = WSAStartup_.Get(library_);
    if (startup == nullptr) return ErrorCode::kWinsockNotReady;
    WSADATA data;
    const int rc = startup(MAKEWORD(2, 2), &data);
    if (rc != 0) return static_cast<ErrorCode>(rc);
    started_ = true;
    return ErrorCode::kNone;
  }

  // Stopped at the end of the program, not after each user.
  void Cleanup() override {}

  std::string LocalHostName() override {
    auto fn = gethostname_.Get(library_);
    char name[250] = {};
    if (fn == nullptr || fn(name, sizeof name - 1) != 0) return {};
    return std::string(name, strnlen(name, sizeof name));
  }

  std::string ComputerName() override {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
  }

  ErrorCode Resolve(const std::string& host, std::string& dotted) override {
    auto lookup = gethostbyname_.Get(library_);
    auto toText = inet_ntoa_.Get(library_);
    if (lookup == nullptr || toText == nullptr) return ErrorCode::kWinsockNotReady;
    const hostent* found = lookup(host.c_str());
    if (found == nullptr) {
      const ErrorCode err = LastError();
      return Failed(err) ? err : ErrorCode::kHostNotFound;
    }
    if (found->h_addrtype != AF_INET || found->h_addr_list == nullptr ||
        found->h_addr_list[0] == nullptr) {
      return ErrorCode::kHostNotFound;
    }
    in_addr addr;
    std::memcpy(&addr, found->h_addr_list[0], sizeof addr);
    dotted = toText(addr);
    return ErrorCode::kNone;
  }

  ErrorCode Connect(const std::string& dotted, int port, int timeoutMs, SocketHandle& out) override {
    out = kNoSocket;
    auto makeSocket = socket_.Get(library_);
    auto parse = inet_addr_.Get(library_);
    if (makeSocket == nullptr || parse == nullptr) return ErrorCode::kWinsockNotReady;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Network byte order, by hand: no socket function is linked at build time.
    const auto p = static_cast<u_short>(port);
    addr.sin_port = static_cast<u_short>((p >> 8) | ((p & 0xFF) << 8));
    addr.sin_addr.s_addr = parse(dotted.c_str());
    if (addr.sin_addr.s_addr == INADDR_NONE && dotted != "255.255.255.255") return ErrorCode::kInvalidArgument;
    SOCKET s = makeSocket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return LastError();
    // Nagle's algorithm stays on; the session batches its own writes.
    if (auto opt = setsockopt_.Get(library_)) {
      BOOL off = FALSE;
      opt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&off), sizeof off);
    }
    const ErrorCode err = ConnectBounded(s, addr, timeoutMs);
    if (Failed(err)) {
      if (auto fn = closesocket_.Get(library_)) fn(s);
      return err;
    }
    out = static_cast<SocketHandle>(s);
    return ErrorCode::kNone;
  }

  ErrorCode Send(SocketHandle s, const char* data, std::size_t size, std::size_t& sent) override {
    return Transfer(send_.Get(library_), s, data, size, sent);
  }

  ErrorCode WaitReadable(SocketHandle s, int timeoutMs, bool& readable) override {
    readable = false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(s), &set);
    return Select(&set, nullptr, nullptr, timeoutMs, readable);
  }

  ErrorCode Receive(SocketHandle s, char* data, std::size_t size, std::size_t& received) override {
    return Transfer(recv_.Get(library_), s, data, size, received);
  }

  void Close(SocketHandle s) override {
    if (auto fn = shutdown_.Get(library_)) fn(static_cast<SOCKET>(s), SD_SEND);
    if (auto fn = closesocket_.Get(library_)) fn(static_cast<SOCKET>(s));
  }

 private:
  ErrorCode LastError() {
    auto fn = WSAGetLastError_.Get(library_);
    if (fn == nullptr) return ErrorCode::kWinsockNotReady;
    return win32::SocketErrorCode(fn());
  }

  // One send or recv: Winsock takes an int count, so a larger buffer goes
  // in pieces of 1 GiB at most.
  template <class Fn, class Buffer>
  ErrorCode Transfer(Fn fn, SocketHandle s, Buffer data, std::size_t size, std::size_t& done) {
    done = 0;
    if (fn == nullptr) return ErrorCode::kWinsockNotReady;
    const int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
    const int n = fn(static_cast<SOCKET>(s), data, chunk, 0);
    if (n == SOCKET_ERROR) return LastError();
    done = static_cast<std::size_t>(n);
    return ErrorCode::kNone;
  }

  // select on the given sets; a negative timeout waits without bound.
  ErrorCode Select(fd_set* read, fd_set* write, fd_set* except, int timeoutMs, bool& ready) {
    auto fn = select_.Get(library_);
    if (fn == nullptr) return ErrorCode::kWinsockNotReady;
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int n = fn(0, read, write, except, timeoutMs < 0 ? nullptr : &tv);
    if (n == SOCKET_ERROR) return LastError();
    ready = n > 0;
    return ErrorCode::kNone;
  }

  // A non-blocking connect awaited with select, so an unreachable server
  // cannot hold the run for the system's own retry schedule.
  ErrorCode ConnectBounded(SOCKET s, const sockaddr_in& addr, int timeoutMs) {
    auto mode = ioctlsocket_.Get(library_);
    auto start = connect_.Get(library_);
    auto option = getsockopt_.Get(library_);
    if (mode == nullptr || start == nullptr || option == nullptr) return ErrorCode::kWinsockNotReady;
    u_long nonBlocking = 1;
    if (mode(s, FIONBIO, &nonBlocking) != 0) return LastError();
    if (start(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      const ErrorCode err = LastError();
      if (err != ErrorCode::kWouldBlock) return err;
      // In short slices, so a terminate request ends the attempt at once.
      const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs > 0 ? timeoutMs : 0);
      fd_set writable, failed;
      for (bool ready = false; !ready;) {
        if (IsTerminating()) return ErrorCode::kInterrupted;
        const ULONGLONG now = GetTickCount64();
        if (timeoutMs > 0 && now >= deadline) return ErrorCode::kTimedOut;
        const int slice = timeoutMs > 0 && deadline - now < 100 ? static_cast<int>(deadline - now) : 100;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        const ErrorCode e = Select(nullptr, &writable, &failed, slice, ready);
        if (Failed(e)) return e;
      }
      int soError = 0;
      int len = sizeof soError;
      if (option(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0) {
        return LastError();
      }
      if (soError != 0) return win32::SocketErrorCode(soError);
      if (Contains(failed, s)) return ErrorCode::kConnectionRefused;
    }
    u_long blocking = 0;
    if (mode(s, FIONBIO, &blocking) != 0) return LastError();
    return ErrorCode::kNone;
  }

  HMODULE library_ = nullptr;
  DWORD loadError_ = 0;
  bool started_ = false;
  KVD_WS_ENTRY(WSAStartup);
  KVD_WS_ENTRY(WSACleanup);
  KVD_WS_ENTRY(WSAGetLastError);
  KVD_WS_ENTRY(socket);
  KVD_WS_ENTRY(connect);
  KVD_WS_ENTRY(send);
  KVD_WS_ENTRY(recv);
  KVD_WS_ENTRY(select);
  KVD_WS_ENTRY(shutdown);
  KVD_WS_ENTRY(closesocket);
  KVD_WS_ENTRY(ioctlsocket);
  KVD_WS_ENTRY(setsockopt);
  KVD_WS_ENTRY(getsockopt);
  KVD_WS_ENTRY(gethostname);
  KVD_WS_ENTRY(gethostbyname);
  KVD_WS_ENTRY(inet_addr);
  KVD_WS_ENTRY(inet_ntoa);
};

#undef KVD_WS_ENTRY

}  // namespace

SocketLayer& SystemSocketLayer() {
  static WinsockLayer layer;
  return layer;
}

}  // namespace kvd::platform
