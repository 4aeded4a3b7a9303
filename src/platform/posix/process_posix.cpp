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
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/posix/errors_posix.h"
#include "platform/posix/tool_command_posix.h"
#include "platform/process.h"

extern char** environ;

namespace kvd::platform {

const bool kArchiverIsGnuTar = true;

namespace posix {

std::mutex& UmaskLock() {
  static std::mutex lock;
  return lock;
}

std::string ProgramOf(ToolRole role, const std::string& named) {
  switch (role) {
    case ToolRole::kArchiver: return "tar";
    case ToolRole::kCompressorPigz: return "pigz";
    case ToolRole::kCompressorZstd: return "zstd";
    case ToolRole::kEncryptor: return "age";
    case ToolRole::kFtpClient: return "ftp";
    case ToolRole::kFetcher: return "wget";
    case ToolRole::kCurl: return "curl";
    case ToolRole::kNamed: break;
  }
  return named;
}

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

ToolCommand ResolveToolCommand(const ToolStart& start) {
  ToolCommand cmd;
  cmd.file = ProgramOf(start.role, start.program);
  cmd.argv.push_back(cmd.file);
  switch (start.role) {
    case ToolRole::kArchiver:
      // GNU tar otherwise unquotes list lines and takes leading dashes as
      // options; the list holds plain path names, one a line.
      cmd.argv.push_back("--verbatim-files-from");
      // A file that vanished or became unreadable since the list was made is
      // a warning, not a failed archive.
      cmd.argv.push_back("--ignore-failed-read");
      break;
    case ToolRole::kFtpClient:
      // Print the server's replies (the upload is judged by them; without a
      // terminal the client is otherwise quiet), and read no ~/.netrc, whose
      // macros could add commands to ours. The script comes on standard input.
      cmd.argv.insert(cmd.argv.end(), {"-v", "-N", "/dev/null"});
      cmd.stdinPath = start.commandFile;
      break;
    default:
      break;
  }
  cmd.argv.insert(cmd.argv.end(), start.arguments.begin(), start.arguments.end());
  return cmd;
}

}  // namespace posix

namespace {

void CloseQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Appends what a non-blocking descriptor holds now, up to about most bytes.
// True while it stays open; at its end, or an error that ends it, it is
// closed and false is returned.
bool ReadWhatIsThere(int& fd, std::string& into, std::size_t most) {
  const std::size_t before = into.size();
  char buffer[65536];
  while (into.size() - before < most) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    CloseQuietly(fd);
    return false;
  }
  return true;
}

class PosixToolProcess final : public ToolProcess {
 public:
  // The tool leads a session and so a process group of its own, numbered
  // like itself; outputFd is the read end of its output pipe, or -1.
  PosixToolProcess(pid_t pid, int outputFd) : pid_(pid), outputFd_(outputFd) {
    // Without pidfd (old kernels or headers, filtered system calls) the
    // waits poll instead.
#ifdef SYS_pidfd_open
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  }

  ~PosixToolProcess() override {
    CloseQuietly(pidfd_);
    CloseQuietly(outputFd_);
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
    WaitForExit(milliseconds);
    return TryReap();
  }

  ToolEnd End() const override { return end_; }

  bool ReadOutput(std::string& into, int milliseconds) override {
    if (outputFd_ < 0) {
      WaitForEnd(milliseconds);
      return false;
    }
    pollfd p[2] = {{outputFd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    // A signal cuts the wait short, which only ends the cycle sooner.
    poll(p, pidfd_ >= 0 && !ended_ ? 2 : 1, milliseconds);
    return ReadWhatIsThere(outputFd_, into, SIZE_MAX);
  }

  std::optional<std::uint64_t> TransferCount() const override {
    if (ended_) return std::nullopt;
    return posix::ProcessTransferCount(pid_);
  }

  // Sends the group the polite request Stop starts with, and returns.
  void AskToEnd() {
    if (!ended_ && !TryReap()) kill(-pid_, SIGTERM);
  }

  void Stop(int graceMilliseconds) override {
    // Once reaped, the group's number may belong to someone else.
    if (ended_ || TryReap()) return;
    // The leader stays unreaped (a zombie at worst) until the end of this
    // call, so the group's number cannot be reused meanwhile.
    kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMilliseconds);
    while (!HasExited() && std::chrono::steady_clock::now() < deadline) WaitForExit(50);
    // Whatever of the group is left, the leader included, ends now.
    kill(-pid_, SIGKILL);
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r == pid_) Ended(status);
    else EndedUnread(errno);
  }

 private:
  // Waits at most this long for the exit, without collecting it.
  void WaitForExit(int milliseconds) {
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      poll(&p, 1, milliseconds);
      return;
    }
    for (int waited = 0; waited < milliseconds; waited += 5) {
      timespec slice{0, 5 * 1000 * 1000};
      nanosleep(&slice, nullptr);
      if (HasExited()) return;
    }
  }

  bool HasExited() {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid_;
    }
    // No such child any more: collected by the system or someone else.
    return errno == ECHILD;
  }

  bool TryReap() {
    if (ended_) return true;
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == pid_) Ended(status);
    // ECHILD: the system collected the tool itself (SIGCHLD ignored by
    // whoever started us, if our reset at start failed) or someone else did;
    // its end is lost, and a lost end is never a success.
    else if (r < 0) EndedUnread(errno);
    return ended_;
  }

  void Ended(int status) {
    ended_ = true;
    CloseQuietly(pidfd_);
    if (WIFSIGNALED(status)) end_ = {true, WTERMSIG(status)};
    else if (WIFEXITED(status)) end_ = {false, WEXITSTATUS(status)};
    else end_.unreadable = ErrorCode::kGeneralFailure;
  }

  void EndedUnread(int err) {
    ended_ = true;
    CloseQuietly(pidfd_);
    end_.unreadable = NativeErrorCode(err != 0 ? err : ECHILD);
  }

  pid_t pid_;
  int outputFd_;
  int pidfd_ = -1;
  bool ended_ = false;
  ToolEnd end_;
};

}  // namespace

namespace {

// Starts cmd in a session of its own, through the exec step where there is
// one. inputFd, outputFd and errorFd become its standard input, output and
// error; -1 keeps the default: input from the script or the null device,
// output and error the program's own.
int Spawn(const posix::ToolCommand& cmd, int inputFd, int outputFd, int errorFd, pid_t& pid) {
  // The exec step's report of a tool it could not start; closed on exec.
  int report[2] = {-1, -1};
  const bool stepped = posix::ExecStepAvailable() && pipe2(report, O_CLOEXEC) == 0;
  const std::vector<std::string> args = stepped ? posix::ExecStepArguments(report[1], cmd) : cmd.argv;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string input = cmd.stdinPath.empty() ? "/dev/null" : cmd.stdinPath;
  if (inputFd >= 0) posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
  if (errorFd >= 0) posix_spawn_file_actions_adddup2(&actions, errorFd, 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  // We ignore SIGPIPE; the tools must not inherit that (a tool whose reader
  // is gone must end, not write on into nothing).
  posix_spawnattr_setsigdefault(&attr, &all);

  int rc;
  {
    // What a tool writes (the archive above all) holds the contents of
    // files that may be private to their owners, so it is made for the
    // owner alone. posix_spawn cannot set a child's umask, so the parent
    // narrows its own around the start: the lock keeps two starts from
    // restoring each other's mask, and a file another thread makes
    // meanwhile can only come out narrower, never wider.
    std::lock_guard lock(posix::UmaskLock());
    const mode_t userMask = umask(077);
    umask(userMask | 077);
    if (stepped) {
      // Only the exec step may hold the report's write end; every other
      // tool's step closes it with the rest.
      fcntl(report[1], F_SETFD, 0);
      rc = posix_spawn(&pid, posix::ExecStepProgram().c_str(), &actions, &attr, argv.data(), environ);
      fcntl(report[1], F_SETFD, FD_CLOEXEC);
    } else {
      rc = posix_spawnp(&pid, cmd.file.c_str(), &actions, &attr, argv.data(), environ);
    }
    umask(userMask);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (stepped) {
    CloseQuietly(report[1]);
    if (rc == 0) {
      // Nothing to read once the tool runs: the end closes on exec.
      int error = 0;
      ssize_t got;
      while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
      }
      if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        rc = error != 0 ? error : ENOEXEC;
      }
    }
    CloseQuietly(report[0]);
  }
  return rc;
}

class PosixToolPipeline final : public ToolPipeline {
 public:
  PosixToolPipeline(std::vector<std::unique_ptr<PosixToolProcess>> tools, int outputFd, int errorFd = -1)
      : tools_(std::move(tools)), outputFd_(outputFd), errorFd_(errorFd) {}
  ~PosixToolPipeline() override {
    CloseQuietly(outputFd_);
    CloseQuietly(errorFd_);
  }

  std::size_t Count() const override { return tools_.size(); }
  ToolProcess& Tool(std::size_t index) override { return *tools_.at(index); }

  bool ReadOutput(std::string& into, int milliseconds) override {
    if (outputFd_ < 0) {
      tools_.back()->WaitForEnd(milliseconds);
      return false;
    }
    pollfd p{outputFd_, POLLIN, 0};
    poll(&p, 1, milliseconds);
    // Enough a call to keep the copy cheap, little enough that the caller
    // still looks for a terminate request often.
    constexpr std::size_t kMostPerCall = 4 * 1024 * 1024;
    return ReadWhatIsThere(outputFd_, into, kMostPerCall);
  }

  bool ReadErrors(std::string& into) override {
    if (errorFd_ < 0) return false;
    return ReadWhatIsThere(errorFd_, into, SIZE_MAX);
  }

  void Stop(int graceMilliseconds) override {
    // All are asked first, so the grace time is spent once, not per tool.
    for (auto& tool : tools_) tool->AskToEnd();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMilliseconds);
    for (auto& tool : tools_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      tool->Stop(static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    }
    CloseQuietly(outputFd_);
  }

 private:
  std::vector<std::unique_ptr<PosixToolProcess>> tools_;
  int outputFd_;
  int errorFd_;
};

}  // namespace

std::unique_ptr<ToolProcess> StartTool(const ToolStart& start, ErrorCode& whyNot) {
  whyNot = ErrorCode::kNone;
  const posix::ToolCommand cmd = posix::ResolveToolCommand(start);
  int output[2] = {-1, -1};
  if (start.captureOutput && pipe2(output, O_CLOEXEC) != 0) {
    whyNot = posix::FileErrorCode(errno);
    return nullptr;
  }
  pid_t pid = 0;
  const int rc = Spawn(cmd, -1, output[1], output[1], pid);
  CloseQuietly(output[1]);
  if (rc != 0) {
    CloseQuietly(output[0]);
    whyNot = posix::FileErrorCode(rc);
    return nullptr;
  }
  if (output[0] >= 0) fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
  return std::make_unique<PosixToolProcess>(pid, output[0]);
}

std::unique_ptr<ToolPipeline> StartPipeline(const std::vector<ToolStart>& tools, ErrorCode& whyNot,
                                            std::size_t& failedIndex, bool captureErrors) {
  whyNot = ErrorCode::kNone;
  failedIndex = 0;
  std::vector<std::unique_ptr<PosixToolProcess>> started;
  // One pipe for every tool's standard error; its write end goes only to
  // the tools (close on exec here).
  int errors[2] = {-1, -1};
  if (captureErrors && pipe2(errors, O_CLOEXEC) != 0) {
    whyNot = posix::FileErrorCode(errno);
    return nullptr;
  }
  auto fail = [&](std::size_t index, ErrorCode code, int& fd) -> std::unique_ptr<ToolPipeline> {
    CloseQuietly(fd);
    CloseQuietly(errors[0]);
    CloseQuietly(errors[1]);
    // Those started see the end of their input or of their reader and end;
    // they are collected here all the same.
    PosixToolPipeline(std::move(started), -1).Stop(0);
    whyNot = code;
    failedIndex = index;
    return nullptr;
  };
  int input = -1;  // the read end the next tool takes as its input
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const posix::ToolCommand cmd = posix::ResolveToolCommand(tools[i]);
    // Both ends close on exec: each tool gets only its own, as 0 and 1.
    int link[2] = {-1, -1};
    if (pipe2(link, O_CLOEXEC) != 0) return fail(i, posix::FileErrorCode(errno), input);
    pid_t pid = 0;
    const int rc = Spawn(cmd, input, link[1], errors[1], pid);
    CloseQuietly(link[1]);
    CloseQuietly(input);
    input = link[0];
    if (rc != 0) return fail(i, posix::FileErrorCode(rc), input);
    started.push_back(std::make_unique<PosixToolProcess>(pid, -1));
  }
  if (input >= 0) fcntl(input, F_SETFL, fcntl(input, F_GETFL) | O_NONBLOCK);
  CloseQuietly(errors[1]);
  if (errors[0] >= 0) fcntl(errors[0], F_SETFL, fcntl(errors[0], F_GETFL) | O_NONBLOCK);
  return std::make_unique<PosixToolPipeline>(std::move(started), input, errors[0]);
}

bool ToolAvailable(ToolRole role) { return posix::FoundOnSearchPath(posix::ProgramOf(role, "")); }

int CurrentProcessId() { return static_cast<int>(getpid()); }

// tnftp and its relatives: blanks split a command, backslash escapes, a
// missing password is asked for (read from the script, as the client has
// no terminal), its own complaints start with its name, a command it will
// not send with its usage, and the byte count of a transfer stands alone
// ("300000 bytes sent in 00:00 (155.06 MiB/s)").
ArchiverTraits SystemArchiver() { return {.exitOneIsWarning = true, .escapesNames = true}; }

FtpClientTraits SystemFtpClient() {
  return {.takesEscapes = true,
          .promptsForEmptyPassword = true,
          .errorPrefix = "ftp: ",
          .usagePrefix = "usage: ",
          .sentCountPrefix = ""};
}

}  // namespace kvd::platform
