/*
 * Starts child programs with CreateProcessA and keeps their process handles in one table, shared
 * by the BackgroundProcess objects under g_lock and looked up by process id, since an object
 * itself holds just the id. The constructor adds the entry; Wait removes it once the program has
 * ended, otherwise the destructor does. Child listings come from a snapshot of the system's
 * processes.
 */
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "support/background_process.h"
#include "support/test_support.h"
#include "support/windows_command_line.h"

namespace kvd::test {
namespace {

// The process handles of the running programs, by process id.
std::mutex g_lock;
// Windows does not reuse a process id while a handle to that process is open, so a key stays
// unique as long as its entry exists.
std::map<int, HANDLE> g_handles;

// The lock covers the lookup alone; the handle stays open until Forget is called for the same id.
HANDLE HandleOf(int pid) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_handles.find(pid);
  return it == g_handles.end() ? nullptr : it->second;
}

void Forget(int pid) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_handles.find(pid);
  if (it == g_handles.end()) return;
  CloseHandle(it->second);
  g_handles.erase(it);
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& environment,
                                     const std::string& outputFile) {
  // The output file's handle must be inheritable to reach the program; without an output file
  // CreateProcessA is told to inherit nothing.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  STARTUPINFOA si{};
  si.cb = sizeof si;
  HANDLE out = nullptr;
  if (!outputFile.empty()) {
    out = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = out;
  }
  std::string environmentBlock;
  // Each entry ends with a zero byte and the block with one more: A=1 and B=2 become
  // "A=1\0B=2\0\0".
  for (const std::string& kv : EnvironmentWith(environment)) {
    environmentBlock += kv;
    environmentBlock.push_back('\0');
  }
  environmentBlock.push_back('\0');
  std::string commandLine = WindowsCommandLine(argv);
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, out != nullptr,
                                 CREATE_NO_WINDOW, environmentBlock.data(), nullptr, &si, &pi);
  // The program holds its own inherited copy by now; this one would only keep the file open in the
  // test.
  if (out != nullptr) CloseHandle(out);
  if (!ok) throw std::runtime_error("cannot start " + argv.at(0));
  CloseHandle(pi.hThread);
  pid_ = static_cast<int>(pi.dwProcessId);
  std::lock_guard<std::mutex> guard(g_lock);
  g_handles[pid_] = pi.hProcess;
}

BackgroundProcess::~BackgroundProcess() {
  if (reaped_) return;
  if (HANDLE h = HandleOf(pid_)) {
    TerminateProcess(h, 1);
    // TerminateProcess returns before the program is gone, so this waits up to 10 seconds for its
    // end, before Forget closes the handle.
    WaitForSingleObject(h, 10000);
  }
  Forget(pid_);
}

// Windows has no signals: any of them ends the program.
void BackgroundProcess::Signal(int) {
  if (reaped_) return;
  if (HANDLE h = HandleOf(pid_)) TerminateProcess(h, 1);
}

void BackgroundProcess::Terminate() { Signal(15); }

int BackgroundProcess::Wait(std::chrono::milliseconds timeout) {
  HANDLE h = HandleOf(pid_);
  if (reaped_ || h == nullptr) return -2;
  if (WaitForSingleObject(h, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return -2;
  DWORD code = 0;
  // The code has to be read before Forget closes the handle.
  GetExitCodeProcess(h, &code);
  reaped_ = true;
  Forget(pid_);
  return static_cast<int>(code);
}

// A Windows process leaves nothing behind to reap.
std::vector<int> ZombieChildren() { return {}; }

std::vector<int> LiveChildrenNamed(const std::string& name) {
  std::vector<int> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32 entry{};
  // Process32First fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    std::string exe = entry.szExeFile;
    // "Tool.EXE" becomes "Tool", so callers give the name without its extension; case does not
    // matter.
    if (exe.size() > 4 && _stricmp(exe.c_str() + exe.size() - 4, ".exe") == 0) exe.resize(exe.size() - 4);
    if (entry.th32ParentProcessID == GetCurrentProcessId() && _stricmp(exe.c_str(), name.c_str()) == 0) {
      found.push_back(static_cast<int>(entry.th32ProcessID));
    }
  }
  CloseHandle(snapshot);
  return found;
}

// Listening with a backlog and never accepting: the system completes the
// handshake and the peer waits for a word that never comes.
SilentListener::SilentListener() {
  WSADATA data;
  // Winsock calls fail until WSAStartup has run in the process.
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The destructor does not run when the constructor throws, so the socket is closed here.
    closesocket(s);
    throw std::runtime_error("listen failed");
  }
  fd_ = static_cast<int>(s);
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) closesocket(static_cast<SOCKET>(fd_));
}

}  // namespace kvd::test
