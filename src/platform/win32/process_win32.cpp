// Tools start through the shell, which finds "tar.exe" and its kind in the
// current folder and on the search path. SEE_MASK_FLAG_NO_UI keeps the shell
// from showing an error box for a tool it cannot start: nobody would close
// it, and the unattended run would wait for ever. A tool whose output is
// read (ftp.exe) starts through CreateProcessA instead, with one pipe for
// its standard output and error. Each tool is put in a job object of its
// own, so stopping it stops what it started.
#include "platform/win32/windows_win32.h"
#include <shellapi.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32/errors_win32.h"
#include "platform/win32/window_win32.h"

namespace kvd::platform {

const bool kArchiverIsGnuTar = false;

namespace {

enum class PipeState { kBroken, kEmpty, kRead };

// Takes what the pipe holds now, up to about most bytes. Broken: every
// writer has closed it and nothing is left. Empty: nothing yet; an
// anonymous pipe cannot be waited on, so the caller waits on its writer.
PipeState ReadWhatIsThere(HANDLE pipe, std::string& into, std::size_t most) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return PipeState::kBroken;
  if (available == 0) return PipeState::kEmpty;
  const std::size_t before = into.size();
  while (available > 0 && into.size() - before < most) {
    char buf[65536];
    DWORD got = 0;
    if (!ReadFile(pipe, buf, std::min<DWORD>(available, sizeof buf), &got, nullptr) || got == 0) break;
    into.append(buf, got);
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) available = 0;
  }
  return PipeState::kRead;
}

class WindowsToolProcess final : public ToolProcess {
 public:
  WindowsToolProcess(HANDLE process, HANDLE job, HANDLE output)
      : process_(process), job_(job), output_(output) {}
  ~WindowsToolProcess() override {
    if (output_ != nullptr) CloseHandle(output_);
    if (job_ != nullptr) CloseHandle(job_);  // the job lives on while the tool runs
    CloseHandle(process_);
  }

  bool WaitForEnd(int milliseconds) override {
    // The wait result decides, not the exit code: a tool may end with 259
    // (STILL_ACTIVE), and a handle that cannot be waited on ends the wait.
    if (ended_) return true;
    const DWORD waited = WaitForSingleObject(process_, static_cast<DWORD>(std::max(milliseconds, 0)));
    if (waited == WAIT_TIMEOUT) return false;
    ended_ = true;
    // A failed wait or an exit code that cannot be read leaves the end
    // unknown, never a success.
    DWORD code = 0;
    if (waited != WAIT_OBJECT_0) unreadable_ = win32::FileErrorCode(GetLastError());
    else if (!GetExitCodeProcess(process_, &code)) unreadable_ = win32::FileErrorCode(GetLastError());
    else code_ = code;
    if (waited != WAIT_OBJECT_0 && unreadable_ == ErrorCode::kNone) unreadable_ = ErrorCode::kGeneralFailure;
    return true;
  }

  ToolEnd End() const override {
    ToolEnd end{false, static_cast<int>(code_)};
    end.unreadable = unreadable_;
    return end;
  }

  bool ReadOutput(std::string& into, int milliseconds) override {
    if (output_ == nullptr) {
      WaitForEnd(milliseconds);
      return false;
    }
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(milliseconds, 0));
    for (;;) {
      // All that is there now; the caller waits again for more.
      const PipeState state = ReadWhatIsThere(output_, into, std::string::npos);
      if (state == PipeState::kBroken) {
        CloseHandle(output_);
        output_ = nullptr;
        return false;
      }
      if (state == PipeState::kRead) return true;
      DWORD available = 0;
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return true;
      // An anonymous pipe cannot be waited on: short waits on the tool.
      const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 10));
      if (WaitForSingleObject(process_, slice) == WAIT_OBJECT_0) {
        WaitForEnd(0);
        // Ended: what it wrote last is in the pipe, or nothing more comes
        // unless something it started still holds the pipe.
        if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr) || available == 0) return true;
      }
    }
  }

  std::optional<std::uint64_t> TransferCount() const override {
    IO_COUNTERS io{};
    if (!GetProcessIoCounters(process_, &io)) return std::nullopt;
    return io.ReadTransferCount + io.WriteTransferCount;
  }

  HANDLE Handle() const { return process_; }

  // Console tools have no polite request to end that reaches them all;
  // the job ends the tool and everything it started at once.
  void Stop(int) override {
    if (ended_) return;
    if (job_ == nullptr || !TerminateJobObject(job_, 1)) TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
    if (!WaitForEnd(0)) {
      ended_ = true;  // as far as this run is concerned; how is not known
      unreadable_ = ErrorCode::kGeneralFailure;
    }
  }

 private:
  HANDLE process_;
  HANDLE job_;
  HANDLE output_;
  bool ended_ = false;
  DWORD code_ = 0;
  ErrorCode unreadable_ = ErrorCode::kNone;
};

HANDLE JobFor(HANDLE process) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job != nullptr && !AssignProcessToJobObject(job, process)) {
    // Already in a job that allows no other (some service hosts): Stop
    // then ends the tool alone.
    CloseHandle(job);
    job = nullptr;
  }
  return job;
}

// The Windows program of a role; the shell and SearchPathA find it in the
// current folder and on the search path.
std::string ProgramOf(ToolRole role, const std::string& named) {
  switch (role) {
    case ToolRole::kArchiver: return "tar.exe";
    case ToolRole::kCompressorPigz: return "pigz.exe";
    case ToolRole::kCompressorZstd: return "zstd.exe";
    case ToolRole::kEncryptor: return "age.exe";
    case ToolRole::kFtpClient: return "ftp.exe";
    case ToolRole::kFetcher: return "wget.exe";
    case ToolRole::kCurl: return "curl.exe";
    case ToolRole::kNamed: break;
  }
  return named;
}

// The argument string as it is; ftp.exe reads its script from "-s:FILE".
std::string Parameters(const ToolStart& start) {
  std::string parameters = start.parameters;
  if (!start.commandFile.empty()) parameters += (parameters.empty() ? "-s:" : " -s:") + start.commandFile;
  return parameters;
}

// The program's name quoted for the command line, then its parameters.
std::string CommandLine(const ToolStart& start) {
  std::string line = "\"" + ProgramOf(start.role, start.program) + "\"";
  const std::string parameters = Parameters(start);
  if (!parameters.empty()) line += " " + parameters;
  return line;
}

// A start hands the new tool every inheritable handle of the process: while
// one thread's pipe ends are inheritable, no other thread starts a tool,
// which would hold them open and keep their reader from the end.
std::mutex& StartLock() {
  static std::mutex lock;
  return lock;
}

std::unique_ptr<ToolProcess> StartCapturing(const ToolStart& start, ErrorCode& whyNot) {
  const std::lock_guard lock(StartLock());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    whyNot = win32::FileErrorCode(GetLastError());
    return nullptr;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  std::string commandLine = CommandLine(start);
  // Suspended until it is in its job, so nothing it starts escapes.
  const BOOL ok = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                 CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  const DWORD err = GetLastError();
  CloseHandle(writeEnd);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!ok) {
    CloseHandle(readEnd);
    whyNot = win32::FileErrorCode(err);
    return nullptr;
  }
  HANDLE job = JobFor(pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  return std::make_unique<WindowsToolProcess>(pi.hProcess, job, readEnd);
}

// A duplicate of handle that the next tool started inherits; the caller
// closes it once the tool has started. Null when handle is not usable.
HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

class WindowsToolPipeline final : public ToolPipeline {
 public:
  WindowsToolPipeline(std::vector<std::unique_ptr<WindowsToolProcess>> tools, HANDLE output,
                      HANDLE errors = nullptr)
      : tools_(std::move(tools)), output_(output), errors_(errors) {}
  ~WindowsToolPipeline() override {
    CloseIfOpen(output_);
    CloseIfOpen(errors_);
  }

  std::size_t Count() const override { return tools_.size(); }
  ToolProcess& Tool(std::size_t index) override { return *tools_.at(index); }

  bool ReadOutput(std::string& into, int milliseconds) override {
    if (output_ == nullptr) {
      tools_.back()->WaitForEnd(milliseconds);
      return false;
    }
    // Enough a call to keep the copy cheap, little enough that the caller
    // still looks for a terminate request often.
    constexpr std::size_t kMostPerCall = 4 * 1024 * 1024;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(milliseconds, 0));
    for (;;) {
      const PipeState state = ReadWhatIsThere(output_, into, kMostPerCall);
      if (state == PipeState::kBroken) {
        CloseIfOpen(output_);
        return false;
      }
      if (state == PipeState::kRead) return true;
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return true;
      // An anonymous pipe cannot be waited on: short waits on its writer.
      WaitForSingleObject(tools_.back()->Handle(), static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 10)));
    }
  }

  bool ReadErrors(std::string& into) override {
    if (errors_ == nullptr) return false;
    if (ReadWhatIsThere(errors_, into, std::string::npos) != PipeState::kBroken) return true;
    CloseIfOpen(errors_);
    return false;
  }

  void Stop(int graceMilliseconds) override {
    // Each job ends at once; the grace time is not needed.
    for (auto& tool : tools_) tool->Stop(graceMilliseconds);
    CloseIfOpen(output_);
  }

 private:
  std::vector<std::unique_ptr<WindowsToolProcess>> tools_;
  HANDLE output_;
  HANDLE errors_;
};

}  // namespace

std::unique_ptr<ToolPipeline> StartPipeline(const std::vector<ToolStart>& tools, ErrorCode& whyNot,
                                            std::size_t& failedIndex, bool captureErrors) {
  const std::lock_guard lock(StartLock());
  whyNot = ErrorCode::kNone;
  failedIndex = 0;
  std::vector<std::unique_ptr<WindowsToolProcess>> started;
  // One pipe for every tool's standard error, handed out like the others.
  HANDLE errorsRead = nullptr, errorsWrite = nullptr;
  if (captureErrors && !CreatePipe(&errorsRead, &errorsWrite, nullptr, 64 * 1024)) {
    whyNot = win32::FileErrorCode(GetLastError());
    if (whyNot == ErrorCode::kNone) whyNot = ErrorCode::kGeneralFailure;
    return nullptr;
  }
  // The pipes are made not inheritable; each tool gets inheritable copies
  // of its own ends only, closed here right after its start, so no tool
  // holds another's pipe open (which would keep its reader from the end).
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
  for (std::size_t i = 0; i < tools.size(); ++i) {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    DWORD err = ERROR_SUCCESS;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 1024 * 1024)) err = GetLastError();
    PROCESS_INFORMATION pi{};
    if (err == ERROR_SUCCESS) {
      HANDLE error = captureErrors ? errorsWrite : GetStdHandle(STD_ERROR_HANDLE);
      HANDLE nul = nullptr;
      if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        // A window program without a console: the tools' complaints go nowhere.
        nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
        error = nul;
      }
      STARTUPINFOA si{};
      si.cb = sizeof si;
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = Inheritable(input);
      si.hStdOutput = Inheritable(writeEnd);
      si.hStdError = Inheritable(error);
      std::string commandLine = CommandLine(tools[i]);
      // Suspended until it is in its job, so nothing it starts escapes.
      if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                          nullptr, nullptr, &si, &pi)) {
        err = GetLastError();
      }
      CloseIfOpen(si.hStdInput);
      CloseIfOpen(si.hStdOutput);
      CloseIfOpen(si.hStdError);
      CloseIfOpen(nul);
    }
    CloseIfOpen(writeEnd);
    CloseIfOpen(input);
    input = readEnd;
    if (err != ERROR_SUCCESS) {
      CloseIfOpen(input);
      CloseIfOpen(errorsRead);
      CloseIfOpen(errorsWrite);
      // Those started find their reader gone; they are ended and collected.
      WindowsToolPipeline(std::move(started), nullptr).Stop(0);
      whyNot = win32::FileErrorCode(err);
      if (whyNot == ErrorCode::kNone) whyNot = ErrorCode::kGeneralFailure;
      failedIndex = i;
      return nullptr;
    }
    HANDLE job = JobFor(pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    started.push_back(std::make_unique<WindowsToolProcess>(pi.hProcess, job, nullptr));
  }
  // Only the tools hold the write end now: its end is theirs.
  CloseIfOpen(errorsWrite);
  return std::make_unique<WindowsToolPipeline>(std::move(started), input, errorsRead);
}

std::unique_ptr<ToolProcess> StartTool(const ToolStart& start, ErrorCode& whyNot) {
  whyNot = ErrorCode::kNone;
  if (start.captureOutput) return StartCapturing(start, whyNot);
  // The shell takes one command line: the argument string goes as it is.
  SHELLEXECUTEINFOA info;
  ZeroMemory(&info, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = win32::OwnerWindow();
  info.lpVerb = nullptr;
  const std::string program = ProgramOf(start.role, start.program);
  const std::string parameters = Parameters(start);
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = "";
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) {
    whyNot = win32::FileErrorCode(GetLastError());
    if (whyNot == ErrorCode::kNone) whyNot = ErrorCode::kFileNotFound;
    return nullptr;
  }
  // A start through a document handler may give no process to wait for.
  if (info.hProcess == nullptr) {
    whyNot = ErrorCode::kGeneralFailure;
    return nullptr;
  }
  return std::make_unique<WindowsToolProcess>(info.hProcess, JobFor(info.hProcess), nullptr);
}

bool ToolAvailable(ToolRole role) {
  char found[MAX_PATH];
  return SearchPathA(nullptr, ProgramOf(role, "").c_str(), ".exe", sizeof found, found, nullptr) > 0;
}

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

// ftp.exe -s: reads the script as typed input: no escapes (paths hold
// backslashes), "user NAME" alone prompts for the password on the next
// line, its own complaints start "> ftp: " and its byte count "ftp: " ("ftp:
// 300000 bytes sent in 0.02Seconds ..."). It prints the server's replies
// unless given -v.
ArchiverTraits SystemArchiver() { return {.exitOneIsWarning = false, .escapesNames = false}; }

FtpClientTraits SystemFtpClient() {
  return {.takesEscapes = false,
          .promptsForEmptyPassword = true,
          .errorPrefix = "> ftp: ",
          .usagePrefix = "",
          .sentCountPrefix = "ftp: ",
          .nameListCommand = "ls"};
}

}  // namespace kvd::platform
