// Tools run without a shell, in a session of their own: they have no
// controlling terminal, so none of them can stop an unattended run by
// prompting on it (the ftp client asks there for a missing password and
// reads the script instead), and standard input is the script or nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/posix/tool_command_posix.h"
#include "platform/process.h"

extern char** environ;

namespace kvd::platform {
namespace posix {
namespace {

bool EndsWithExe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string_view ext(name.data() + name.size() - 4, 4);
  static constexpr std::string_view kExe = ".exe";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExe[i]) return false;
  }
  return true;
}

}  // namespace

bool FoundOnSearchPath(const std::string& name) {
  if (name.empty()) return false;
  // posix_spawnp's own fallback when PATH is unset.
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/bin:/usr/bin";
  for (;;) {
    const std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    if (dir.empty()) dir = ".";
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    path.remove_prefix(colon + 1);
  }
}

ToolCommand ResolveToolCommand(const std::string& program, std::vector<std::string> args) {
  ToolCommand cmd;
  if (program.find('/') != std::string::npos || FoundOnSearchPath(program) || !EndsWithExe(program)) {
    cmd.file = program;
    cmd.argv.push_back(program);
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    return cmd;
  }
  cmd.file = program.substr(0, program.size() - 4);
  cmd.argv.push_back(cmd.file);
  if (cmd.file == "tar") {
    // GNU tar otherwise unquotes list lines and takes leading dashes as
    // options; the list holds plain path names, one a line.
    cmd.argv.push_back("--verbatim-files-from");
  }
  for (std::string& arg : args) {
    // The Windows client's "-s:FILE" is "read the commands from FILE"; the
    // POSIX client reads them from standard input.
    if (cmd.file == "ftp" && arg.size() > 3 && (arg.starts_with("-s:") || arg.starts_with("-S:"))) {
      cmd.stdinPath = arg.substr(3);
      continue;
    }
    cmd.argv.push_back(std::move(arg));
  }
  return cmd;
}

}  // namespace posix

namespace {

class PosixToolProcess final : public ToolProcess {
 public:
  explicit PosixToolProcess(pid_t pid) : pid_(pid) {
    // Without pidfd (old kernels or headers, filtered system calls) the
    // wait polls instead.
#ifdef SYS_pidfd_open
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  }

  ~PosixToolProcess() override {
    if (pidfd_ >= 0) close(pidfd_);
    if (ended_ || TryReap()) return;
    // The run stopped waiting but the tool goes on; collect it when it ends.
    std::thread([pid = pid_] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

  bool WaitForEnd(int milliseconds) override {
    if (ended_ || TryReap()) return true;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      // A signal cuts the wait short, which only ends the cycle sooner.
      poll(&p, 1, milliseconds);
      return TryReap();
    }
    for (int waited = 0; waited < milliseconds; waited += 5) {
      timespec slice{0, 5 * 1000 * 1000};
      nanosleep(&slice, nullptr);
      if (TryReap()) return true;
    }
    return TryReap();
  }

 private:
  bool TryReap() {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) ended_ = true;
    return ended_;
  }

  pid_t pid_;
  int pidfd_ = -1;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<ToolProcess> StartTool(const ToolStart& start) {
  const posix::ToolCommand cmd = posix::ResolveToolCommand(start.program, start.arguments);
  std::vector<char*> argv;
  for (const std::string& arg : cmd.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string input = cmd.stdinPath.empty() ? "/dev/null" : cmd.stdinPath;
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  // We ignore SIGPIPE; the tools must not inherit that.
  posix_spawnattr_setsigdefault(&attr, &all);

  pid_t pid = 0;
  int rc;
  {
    // What a tool writes (the archive above all) holds the contents of
    // files that may be private to their owners, so it is made for the
    // owner alone. posix_spawn cannot set a child's umask, so the parent
    // narrows its own around the start: the lock keeps two starts from
    // restoring each other's mask, and a file another thread makes
    // meanwhile can only come out narrower, never wider.
    static std::mutex umaskLock;
    std::lock_guard lock(umaskLock);
    const mode_t userMask = umask(077);
    umask(userMask | 077);
    rc = posix_spawnp(&pid, cmd.file.c_str(), &actions, &attr, argv.data(), environ);
    umask(userMask);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return nullptr;
  return std::make_unique<PosixToolProcess>(pid);
}

// tnftp and its relatives: blanks split a command, backslash escapes, the
// stored name defaults to the local path, and a missing password is asked
// for (read from the script, as the client has no terminal).
FtpClientTraits SystemFtpClient() { return {true, true, true}; }

}  // namespace kvd::platform
