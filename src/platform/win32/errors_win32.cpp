#include "platform/win32/errors_win32.h"

#include "platform/win32/windows_win32.h"

namespace kvd::platform::win32 {

ErrorCode FileErrorCode(unsigned long err) {
  switch (err) {
    case ERROR_SUCCESS: return ErrorCode::kNone;
    // What the text-file layer calls a bad name: the folder on the way is
    // missing, or the name cannot be one.
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE: return ErrorCode::kPathNotFound;
    case ERROR_WRITE_PROTECT: return ErrorCode::kAccessDenied;
    case ERROR_LOCK_VIOLATION: return ErrorCode::kSharingViolation;  // a locked range
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return ErrorCode::kDiskFull;
    default: return static_cast<ErrorCode>(err);  // 2, 3, 4, 5, 32 ... as they are
  }
}

ErrorCode SocketErrorCode(int err) { return static_cast<ErrorCode>(err); }

}  // namespace kvd::platform::win32

namespace kvd::platform {

std::string NativeErrorText(int native) { return win32::SystemMessage(static_cast<unsigned long>(native)); }

}  // namespace kvd::platform

namespace kvd::platform::win32 {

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
