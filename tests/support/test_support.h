// Helpers shared by the tests: fresh temp folders, whole-file reads and
// writes, and running a program to its end with its output captured.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/non_copyable.h"

namespace kvd::test {

// A fresh folder removed with everything in it when the object goes.
class TempDir : platform::NonCopyable {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// The names in order, for listings whose order the system chooses.
std::vector<std::string> Sorted(std::vector<std::string> v);

struct ProcessResult {
  int exitCode = -1;     // -1 when killed by a signal or timed out
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string workingDirectory;                    // empty: inherit
  std::map<std::string, std::string> environment;  // added to / replacing ours
  std::string input;                               // standard input
  std::chrono::seconds timeout{120};
};

// Our environment with changes applied, as "NAME=value" strings.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& changes);

// Strings as the null-terminated char* array exec-style calls take.
class CStringArray {
 public:
  explicit CStringArray(std::vector<std::string> strings);
  char* const* data() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Runs argv[0] (searched on PATH) with no shell and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// True when a program of this name is on PATH.
bool OnPath(const std::string& program);

// Holds the exclusive write lock of a file, as another run holding it would.
class WriteLock : platform::NonCopyable {
 public:
  explicit WriteLock(const std::string& path);
  ~WriteLock();

 private:
  int fd_;
};

// True when the test runs with root privileges (which read everything).
bool IsRoot();
// Gives path (not what a link names) to the user and group; false when it
// cannot (on Windows, always).
bool ChangeOwner(const std::filesystem::path& path, int uid, int gid);
// The prefix that runs a command as the unprivileged user nobody.
inline const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// True in the Windows build. A test that needs POSIX tools or rules skips
// itself there and says why.
extern const bool kWindowsBuild;

// Sets or removes a variable of this process's environment (children
// started later inherit it).
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// What separates the folders of PATH.
extern const char kPathListSeparator;

// Signals to pause and resume a background program (POSIX only; the tests
// that send them skip themselves on Windows).
extern const int kStopSignal;
extern const int kContinueSignal;

}  // namespace kvd::test
