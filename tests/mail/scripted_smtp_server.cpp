#include "scripted_smtp_server.h"

#include <algorithm>
#include <stdexcept>

#include "scripted_socket.h"

namespace kvd::test {
namespace {

constexpr int kWaitMs = 10000;  // longest wait for any client step

// A loopback socket bound to a port of the system's choice.
int BoundSocket(int& port) {
  int fd = OpenSocket();
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    CloseSocket(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int Listen(int& port, int backlog = 4) {
  int fd = BoundSocket(port);
  if (listen(fd, backlog) != 0) {
    CloseSocket(fd);
    throw std::runtime_error("listen failed");
  }
  return fd;
}

bool Readable(int fd, int timeoutMs) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLIN;
  return poll(&p, 1, timeoutMs) > 0;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The client hung up (or reset): nothing more to read. Bytes still waiting
// mean it is there, or at least that they are yet to be recorded.
bool PeerGone(int fd) {
  if (!Readable(fd, 0)) return false;
  char c;
  return recv(fd, &c, 1, MSG_PEEK) <= 0;
}

}  // namespace

ScriptedSmtpServer::ScriptedSmtpServer(std::vector<ServerStep> script)
    : script_(std::move(script)) {
  listener_ = Listen(port_);
  thread_ = std::thread([this] { Run(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  CloseSocket(listener_);
}

std::string ScriptedSmtpServer::Received() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  std::string all;
  for (const auto& c : chunks_) all += c.bytes;
  return all;
}

std::vector<ReceivedChunk> ScriptedSmtpServer::Chunks() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  return chunks_;
}

bool ScriptedSmtpServer::ReadSome(int fd, int timeoutMs) {
  // Wait in slices so that a destructor can end a test that went wrong.
  for (int waited = 0; waited < timeoutMs && !stop_; waited += 50) {
    if (!Readable(fd, 50)) continue;
    char buf[65536];
    auto n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    std::lock_guard<std::mutex> guard(lock_);
    chunks_.push_back(
        {std::string(buf, static_cast<std::size_t>(n)), std::chrono::steady_clock::now()});
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

bool ScriptedSmtpServer::WaitForLines(int fd, int lines) {
  for (;;) {
    std::size_t pos = 0;
    int found = 0;
    bool done = lines == 0;
    while (!done) {
      std::size_t lf = pending_.find('\n', pos);
      if (lf == std::string::npos) break;
      std::string line = pending_.substr(pos, lf - pos);
      pos = lf + 1;
      ++found;
      done = lines == ServerStep::kUntilDot ? (line == "." || line == ".\r") : found == lines;
    }
    if (done) {
      pending_.erase(0, pos);
      return true;
    }
    if (!ReadSome(fd, kWaitMs)) return false;
  }
}

void ScriptedSmtpServer::Run() {
  bool ready = false;
  for (int waited = 0; waited < kWaitMs && !stop_ && !ready; waited += 50) {
    ready = Readable(listener_, 50);
  }
  if (!ready) return;
  int fd = OpenSocket(listener_);
  if (fd < 0) return;
  bool open = true;
  for (const auto& step : script_) {
    if (!WaitForLines(fd, step.readLines)) break;
    // By the clock, in slices that look for stop_: a sleep may take longer
    // than asked (a Windows timer tick), and the slices must not add up.
    // A client that gave up meanwhile gets no late reply: the test need not
    // wait out the rest of the pause to see what it sent.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.delayMs);
    bool gone = false;
    while (!stop_ && !gone && std::chrono::steady_clock::now() < until) {
      Pause(10);
      gone = PeerGone(fd);
    }
    if (gone) break;
    // Repeats leave in pieces of up to 64 KiB: the same bytes as one send
    // each, without a system call per copy (a wine process's calls all pass
    // through one server, and a million of them stall the client as well).
    for (int i = 0; i < step.repeat && !step.send.empty() && !stop_;) {
      const int copies = std::clamp(static_cast<int>(65536 / step.send.size()), 1, step.repeat - i);
      std::string piece;
      for (int c = 0; c < copies; ++c) piece += step.send;
      if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
      i += copies;
    }
    if (step.close) {
      // Keep what the client sent meanwhile for the transcript.
      while (Readable(fd, 0) && ReadSome(fd, 1)) {
      }
      CloseSocket(fd);
      open = false;
      break;
    }
  }
  if (open) {
    while (ReadSome(fd, kWaitMs)) {
    }
    CloseSocket(fd);
  }
}

ClosedPort::ClosedPort() : fd_(BoundSocket(port_)) {}

ClosedPort::~ClosedPort() { CloseSocket(fd_); }

UnansweredListener::UnansweredListener() {
  listener_ = Listen(port_, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  // The kernel queues backlog + 1 connections; later attempts see their
  // handshake dropped. Non-blocking, so filling the queue cannot hang.
  for (int i = 0; i < 4; ++i) {
    int fd = OpenSocket(-1, true);
    if (fd < 0) break;
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(fd);
    Pause(50);
  }
}

UnansweredListener::~UnansweredListener() {
  for (int fd : fillers_) CloseSocket(fd);
  CloseSocket(listener_);
}

}  // namespace kvd::test
