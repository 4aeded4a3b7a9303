// The test helpers over the Windows API, for the tests of the Windows build
// (run under wine on this project's machines).
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"
#include "support/windows_command_line.h"

namespace kvd::test {

TempDir::TempDir() {
  char base[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temp folder");
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::ostringstream name;
    name << base << "kvdtest." << GetCurrentProcessId() << "." << ++counter << "." << GetTickCount();
    if (CreateDirectoryA(name.str().c_str(), nullptr)) {
      path_ = name.str();
      return;
    }
  }
  throw std::runtime_error("cannot make a temp folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files would stop the removal; clear the bit first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& changes) {
  // Windows names are without regard to case; keep the first spelling seen.
  std::map<std::string, std::pair<std::string, std::string>> env;
  auto key = [](std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  };
  char* block = GetEnvironmentStringsA();
  for (const char* e = block; e != nullptr && *e != '\0'; e += std::strlen(e) + 1) {
    std::string kv(e);
    const std::size_t eq = kv.find('=', 1);  // "=C:=C:\..." entries start with "="
    if (eq != std::string::npos) env[key(kv.substr(0, eq))] = {kv.substr(0, eq), kv.substr(eq + 1)};
  }
  if (block != nullptr) FreeEnvironmentStringsA(block);
  for (const auto& [k, v] : changes) env[key(k)] = {k, v};
  std::vector<std::string> strings;
  for (const auto& [k, nv] : env) strings.push_back(nv.first + "=" + nv.second);
  return strings;
}

CStringArray::CStringArray(std::vector<std::string> strings) : strings_(std::move(strings)) {
  for (auto& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

namespace {

void ReadAll(HANDLE pipe, std::string& out) {
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    throw std::runtime_error("pipe failed");
  }
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  std::string commandLine = WindowsCommandLine(argv);
  std::string environment;
  for (const std::string& kv : EnvironmentWith(options.environment)) {
    environment += kv;
    environment.push_back('\0');
  }
  environment.push_back('\0');
  const BOOL started = CreateProcessA(
      nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, environment.data(),
      options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(), &si, &pi);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  ProcessResult result;
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    result.err = "spawn failed";
    return result;
  }
  CloseHandle(pi.hThread);
  std::thread outReader(ReadAll, outRead, std::ref(result.out));
  std::thread errReader(ReadAll, errRead, std::ref(result.err));
  std::thread writer([&] {
    DWORD put = 0;
    if (!options.input.empty()) {
      ::WriteFile(inWrite, options.input.data(), static_cast<DWORD>(options.input.size()), &put, nullptr);
    }
    CloseHandle(inWrite);
  });
  const DWORD ms = static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout).count());
  if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) {
    result.timedOut = true;
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  writer.join();
  outReader.join();
  errReader.join();
  CloseHandle(outRead);
  CloseHandle(errRead);
  DWORD code = 0;
  if (!result.timedOut && GetExitCodeProcess(pi.hProcess, &code)) result.exitCode = static_cast<int>(code);
  CloseHandle(pi.hProcess);
  return result;
}

bool OnPath(const std::string& program) {
  char found[MAX_PATH];
  return SearchPathA(nullptr, program.c_str(), nullptr, sizeof found, found, nullptr) > 0;
}

// A writer holding the file open without sharing writes, as another run does.
WriteLock::WriteLock(const std::string& path)
    : fd_(static_cast<int>(reinterpret_cast<std::intptr_t>(CreateFileA(
          path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
          FILE_ATTRIBUTE_NORMAL, nullptr)))) {
  if (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd_)) == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot lock " + path);
  }
}

WriteLock::~WriteLock() { CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd_))); }

const bool kWindowsBuild = true;
const char kPathListSeparator = ';';
const int kStopSignal = 0;
const int kContinueSignal = 0;

// _putenv_s keeps the C library's copy and the system's in step.
void SetEnv(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}
void UnsetEnv(const std::string& name) { _putenv_s(name.c_str(), ""); }

// Under wine every file is the user's and access rules are not enforced.
bool IsRoot() { return true; }

bool ChangeOwner(const std::filesystem::path&, int, int) { return false; }

}  // namespace kvd::test
