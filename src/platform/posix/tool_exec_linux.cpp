// The exec step every tool starts through on Linux. posix_spawn cannot ask
// for a parent-death signal nor close descriptors it does not know of, so
// the launcher starts this program itself (/proc/self/exe) under a marker
// name; before main runs, the step below asks the kernel to kill it when
// kvd dies (a kill -9 or an OOM kill leaves no tool storing on, no orphan
// holding a lock kvd inherited), closes every descriptor above 2 that kvd
// inherited or opened (kvd 7>file, a flock wrapper's lock), and executes
// the tool in its place, or reports why it could not on a pipe.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/tool_command_posix.h"

namespace kvd::platform::posix {
namespace {

constexpr char kExecStepName[] = "kvd-tool-exec";

bool ParseNumber(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

void CloseAboveStandardExcept(int keep) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U) == 0 &&
      syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U) == 0) {
    return;
  }
#endif
  // An older kernel: whatever /proc lists, else every number up to the limit.
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
      long fd = 0;
      if (ParseNumber(e->d_name, fd) && fd > 2 && fd != keep && fd != own) close(static_cast<int>(fd));
    }
    closedir(dir);
    return;
  }
  const long most = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (most > 0 && most < 65536 ? most : 65536); ++fd) {
    if (fd != keep) close(static_cast<int>(fd));
  }
}

// posix_spawnp's search: the name as a path when it holds a "/", else each
// folder of PATH in turn; never a shell for a file that is no program.
void ExecuteOnSearchPath(const char* file, char* const argv[]) {
  if (std::strchr(file, '/') != nullptr) {
    execv(file, argv);
    return;
  }
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/bin:/usr/bin";
  bool denied = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    execv((dir + "/" + file).c_str(), argv);
    if (errno == EACCES) denied = true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  errno = denied ? EACCES : ENOENT;
}

// argv: marker, parent pid, error descriptor, file, the tool's argv.
void RunExecStep(int argc, char** argv) {
  long parent = 0, errorFd = -1;
  if (argc < 5 || !ParseNumber(argv[1], parent) || !ParseNumber(argv[2], errorFd) || errorFd < 3) _exit(127);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // kvd died before the signal was asked for: nobody waits for this tool.
  if (getppid() != static_cast<pid_t>(parent)) _exit(127);
  const int report = static_cast<int>(errorFd);
  CloseAboveStandardExcept(report);
  fcntl(report, F_SETFD, FD_CLOEXEC);
  ExecuteOnSearchPath(argv[3], argv + 4);
  const int error = errno;
  while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// glibc hands the program's arguments to the functions it runs before
// main; the exec step runs first of them and never returns.
__attribute__((constructor(101))) void ExecStepBeforeMain(int argc, char** argv, char**) {
  if (argc > 0 && argv != nullptr && argv[0] != nullptr && std::strcmp(argv[0], kExecStepName) == 0) {
    RunExecStep(argc, argv);
  }
}

}  // namespace

bool ExecStepAvailable() { return access("/proc/self/exe", X_OK) == 0; }

std::string ExecStepProgram() { return "/proc/self/exe"; }

std::vector<std::string> ExecStepArguments(int errorFd, const ToolCommand& cmd) {
  std::vector<std::string> argv{kExecStepName, std::to_string(getpid()), std::to_string(errorFd), cmd.file};
  argv.insert(argv.end(), cmd.argv.begin(), cmd.argv.end());
  return argv;
}

}  // namespace kvd::platform::posix
