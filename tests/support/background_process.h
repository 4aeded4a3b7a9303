// A program the test starts and leaves running (a loopback server, a copy
// of the test program), ended by the test or at the latest by the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/non_copyable.h"

namespace kvd::test {

class BackgroundProcess : platform::NonCopyable {
 public:
  // argv[0] is searched on PATH; output goes to outputFile (empty: inherited).
  BackgroundProcess(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& environment = {},
                    const std::string& outputFile = {});
  ~BackgroundProcess();  // kills and reaps what still runs

  void Signal(int signalNumber);
  void Terminate();  // SIGTERM
  // The exit code once it ended within the timeout; -1 when it was killed by
  // a signal; -2 when it still runs.
  int Wait(std::chrono::milliseconds timeout);

 private:
  int pid_ = -1;
  bool reaped_ = false;
};

// Waits (bounded) until the file exists and is not empty; its content.
// Given the process that writes it, gives up (empty) as soon as that process
// has ended, so a server that dies at start fails its test at once.
std::string WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                        BackgroundProcess* writer = nullptr);

// The process ids of this process's children that ended and were not reaped.
std::vector<int> ZombieChildren();

// The process ids of this process's children named so (as in ps) that have
// not ended.
std::vector<int> LiveChildrenNamed(const std::string& name);

// A loopback TCP port that takes connections and never says a word: the
// kernel completes the handshake, nobody accepts.
class SilentListener : platform::NonCopyable {
 public:
  SilentListener();
  ~SilentListener();
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace kvd::test
