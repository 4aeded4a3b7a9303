// Tools start through the shell, which finds "tar.exe" and its kind in the
// current folder and on the search path. SEE_MASK_FLAG_NO_UI keeps the shell
// from showing an error box for a tool it cannot start: nobody would close
// it, and the unattended run would wait for ever.
#include "platform/win32/windows_win32.h"
#include <shellapi.h>

#include "platform/process.h"
#include "platform/win32/window_win32.h"

namespace kvd::platform {
namespace {

class WindowsToolProcess final : public ToolProcess {
 public:
  explicit WindowsToolProcess(HANDLE process) : process_(process) {}
  ~WindowsToolProcess() override { CloseHandle(process_); }

  bool WaitForEnd(int milliseconds) override {
    // The wait result decides, not the exit code: a tool may end with 259
    // (STILL_ACTIVE), and a handle that cannot be waited on ends the wait.
    const DWORD r = WaitForSingleObject(process_, static_cast<DWORD>(milliseconds));
    return r != WAIT_TIMEOUT;
  }

 private:
  HANDLE process_;
};

}  // namespace

// The shell takes one command line: the argument string goes as it is.
std::unique_ptr<ToolProcess> StartTool(const ToolStart& start) {
  SHELLEXECUTEINFOA info;
  ZeroMemory(&info, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = win32::OwnerWindow();
  info.lpVerb = nullptr;
  info.lpFile = start.program.c_str();
  info.lpParameters = start.parameters.c_str();
  info.lpDirectory = "";
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) return nullptr;
  // A start through a document handler may give no process to wait for.
  if (info.hProcess == nullptr) return nullptr;
  return std::make_unique<WindowsToolProcess>(info.hProcess);
}

// ftp.exe -s: reads the script as typed input: no escapes (paths hold
// backslashes), "put LOCAL" stores under the local path as given, and
// "user NAME" alone prompts for the password on the next line.
FtpClientTraits SystemFtpClient() { return {false, true, true}; }

}  // namespace kvd::platform
