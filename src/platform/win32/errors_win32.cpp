#include "platform/win32/errors_win32.h"

#include "platform/win32/windows_win32.h"

namespace kvd::platform::win32 {

int FileErrorCode(unsigned long err) {
  switch (err) {
    case ERROR_SUCCESS: return 0;
    // What the text-file layer calls a bad name: the folder on the way is
    // missing, or the name cannot be one.
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE: return 3;
    case ERROR_TOO_MANY_OPEN_FILES: return 4;
    case ERROR_WRITE_PROTECT: return 5;
    case ERROR_LOCK_VIOLATION: return 32;  // a locked range: another writer
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return 101;
    default: return static_cast<int>(err);  // 2, 3, 5, 32 ... as they are
  }
}

int SocketErrorCode(int err) { return err; }

std::string SystemMessage(unsigned long err) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "System error " + std::to_string(err);
  return message;
}

}  // namespace kvd::platform::win32
