/*
 * Starts child programs with posix_spawnp and follows each by its process id until waitpid has
 * collected it. reaped_ marks that moment: afterwards the kernel may give the id to another
 * process, so neither Signal nor the destructor uses it again. Child listings are read afresh from
 * /proc on each call, and the silent port is a listening socket on which accept is never called.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/background_process.h"
#include "support/test_support.h"

namespace kvd::test {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& environment,
                                     const std::string& outputFile) {
  CStringArray envp(EnvironmentWith(environment));
  CStringArray args(argv);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!outputFile.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so descriptor 1 is already the file when 2 is copied
    // from it; sharing one offset, the two streams do not overwrite each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Without these flags a signal the test process blocks or ignores would stay so in the child,
  // and SIGTERM might not end it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args.data()[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // A throw here leaves the destructor unrun, so its kill never gets pid_ at -1, which would
  // address every process the user may signal.
  if (rc != 0) throw std::runtime_error("cannot start " + argv.at(0));
  pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
  if (reaped_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

void BackgroundProcess::Signal(int signalNumber) {
  if (!reaped_) kill(pid_, signalNumber);
}

void BackgroundProcess::Terminate() { Signal(SIGTERM); }

int BackgroundProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // waitpid returns 0 while the child runs. The deadline is checked after this, so a zero
    // timeout still looks once, as WaitForFile needs.
    if (!reaped_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

struct ChildInfo {
  int pid;
  std::string name;
  std::string state;
};

std::vector<ChildInfo> Children() {
  std::vector<ChildInfo> children;
  const std::string self = std::to_string(getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    // For "42 (a (b) c) S 7" the name is "a (b) c", the state S and the parent 7; stoi stops at
    // the blank after 42.
    if (ppid == self) children.push_back({std::stoi(line), line.substr(open + 1, close - open - 1), state});
  }
  return children;
}

}  // namespace

std::vector<int> LiveChildrenNamed(const std::string& name) {
  std::vector<int> pids;
  for (const ChildInfo& c : Children()) {
    if (c.name == name && c.state != "Z") pids.push_back(c.pid);
  }
  return pids;
}

SilentListener::SilentListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in addr lets the kernel pick a free port, which getsockname then writes back into addr.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() { close(fd_); }

std::vector<int> ZombieChildren() {
  std::vector<int> zombies;
  for (const ChildInfo& c : Children()) {
    if (c.state == "Z") zombies.push_back(c.pid);
  }
  return zombies;
}

}  // namespace kvd::test
