// A loopback server that plays fixed replies to one client and records every
// byte it receives, with the moment each piece arrived. It makes the faults a
// real SMTP server will not: garbage, silence, refusals, hang-ups mid-line.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/non_copyable.h"

namespace kvd::test {

struct ServerStep {
  static constexpr int kUntilDot = -1;  // read up to and including a "." line
  int readLines = 0;                    // lines to wait for before sending
  std::string send;                     // bytes sent as they are
  bool close = false;                   // hang up after sending
  int delayMs = 0;                      // pause before sending
  int repeat = 1;                       // sends of send, until the client is gone
};

struct ReceivedChunk {
  std::string bytes;
  std::chrono::steady_clock::time_point at;
};

class ScriptedSmtpServer : platform::NonCopyable {
 public:
  explicit ScriptedSmtpServer(std::vector<ServerStep> script);
  ~ScriptedSmtpServer();

  int Port() const { return port_; }
  // Waits (bounded) until the client is gone, then answers all it sent.
  std::string Received();
  // The pieces as single receives delivered them.
  std::vector<ReceivedChunk> Chunks();

 private:
  void Run();
  // Reads one piece; false at the end of the stream, on error or time-out.
  bool ReadSome(int fd, int timeoutMs);
  bool WaitForLines(int fd, int lines);

  std::vector<ServerStep> script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<ReceivedChunk> chunks_;
  std::string pending_;  // received, not yet matched to a step
  std::thread thread_;
};

// A loopback port on which nothing listens, so connecting is refused. The
// port stays bound, though not listening, while the object lives, so no
// other test can take it meanwhile.
class ClosedPort : platform::NonCopyable {
 public:
  ClosedPort();
  ~ClosedPort();
  int Port() const { return port_; }

 private:
  int port_ = 0;
  int fd_ = -1;
};

// A loopback listener that never accepts and whose queue is full, so a new
// connection attempt gets no answer at all.
class UnansweredListener : platform::NonCopyable {
 public:
  UnansweredListener();
  ~UnansweredListener();
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace kvd::test
