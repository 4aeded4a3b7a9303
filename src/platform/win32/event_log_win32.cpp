// The Application event log through ReportEventW. The source's message file
// is kvd.exe itself: its message table holds one message, "%1", so the
// event viewer shows each entry's text as it was reported.
#include "platform/win32/windows_win32.h"

#include <string>

#include "platform/event_log.h"
#include "platform/win32/errors_win32.h"

namespace kvd::platform {
namespace {

// Writes single text entries to the Application event log and registers this program as their
// source, so the viewer can find the message table that turns an entry into its text. Registration
// stores the running program's path under a key whose last part must equal the name reporting
// opens, so the two constants change together. Reporting drops an entry silently when the source
// cannot be opened, while registration returns an empty string for success or a readable problem.
constexpr wchar_t kSource[] = L"kvd";
constexpr wchar_t kSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\kvd";
// The message id of the "%1" message in kvd.exe's message table.
constexpr DWORD kTextEventId = 1;
// ReportEventW takes at most 31,839 characters in one string.
constexpr int kMaxTextLength = 31000;

// The first conversion only counts the characters and the second fills the buffer. Empty text
// counts as 0 and gives an empty result.
std::wstring Wide(const std::string& text) {
  std::wstring wide;
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return wide;
  wide.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  if (wide.size() > kMaxTextLength) wide.resize(kMaxTextLength);
  return wide;
}

WORD NativeType(EventType type) {
  switch (type) {
    case EventType::kError: return EVENTLOG_ERROR_TYPE;
    case EventType::kWarning: return EVENTLOG_WARNING_TYPE;
    case EventType::kInformation: break;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

std::string Problem(const char* what, LONG err) {
  return std::string(what) + ": " + win32::SystemMessage(static_cast<unsigned long>(err)) + " (" +
         std::to_string(err) + ")";
}

}  // namespace

void ReportToEventLog(EventType type, const std::string& text) {
  HANDLE source = RegisterEventSourceW(nullptr, kSource);
  if (source == nullptr) return;
  const std::wstring wide = Wide(text);
  // The array only points into wide, which has to live until ReportEventW returns.
  LPCWSTR strings[] = {wide.c_str()};
  ReportEventW(source, NativeType(type), 0, kTextEventId, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

std::string RegisterEventLogSource() {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (n == 0) return Problem("the program's own path is unknown", static_cast<LONG>(GetLastError()));
    // A path that was cut short returns the full buffer size, so only a smaller count proves it
    // whole. Otherwise the buffer doubles, 260 to 520 to 1040, and the call is repeated.
    if (n < program.size()) {
      program.resize(n);
      break;
    }
    program.resize(program.size() * 2);
  }
  HKEY key = nullptr;
  LONG err = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_SET_VALUE, nullptr, &key, nullptr);
  if (err != ERROR_SUCCESS) {
    return Problem("the key HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\kvd "
                   "cannot be written (as an administrator it can)",
                   err);
  }
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // The size is in bytes and includes the ending null: a path of 20 characters is stored as 42
  // bytes.
  err = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                       static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
  if (err == ERROR_SUCCESS) {
    err = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                         sizeof types);
  }
  // The key is closed before err is judged, so success and failure both release it.
  RegCloseKey(key);
  return err == ERROR_SUCCESS ? std::string() : Problem("the source's values cannot be written", err);
}

}  // namespace kvd::platform
