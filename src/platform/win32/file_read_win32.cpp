/*
 * Reads a file front to back through one handle, and answers questions about a path's size and
 * last byte without that object. An InputFile holds one file at a time: Open has to succeed before
 * Read, and Close has to come before another Open. The destructor closes whatever is still open.
 */
#include "platform/win32/windows_win32.h"

#include "platform/file_read.h"
#include "platform/win32/errors_win32.h"

namespace kvd::platform {
namespace {

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

InputFile::~InputFile() {
  if (IsOpen()) CloseHandle(AsHandle(handle_));
}

ErrorCode InputFile::Open(const std::string& path) {
  if (IsOpen()) return ErrorCode::kTooManyOpenFiles;
  // Other readers are welcome; a file held open for writing is not read.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::FileErrorCode(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return ErrorCode::kNone;
}

// Keeps reading until size bytes have arrived or the file ends, so success with count below size
// means the end was reached. After an error, count still tells how many bytes were stored before
// it.
ErrorCode InputFile::Read(void* data, std::size_t size, std::size_t& count) {
  count = 0;
  if (!IsOpen()) return ErrorCode::kFileNotOpen;
  auto* out = static_cast<char*>(data);
  while (count < size) {
    const std::size_t left = size - count;
    // ReadFile takes a 32-bit length, so a 2.5 GiB request goes out as 1, 1 and 0.5 GiB.
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!ReadFile(AsHandle(handle_), out + count, chunk, &n, nullptr)) {
      return win32::FileErrorCode(GetLastError());
    }
    if (n == 0) break;
    count += n;
  }
  return ErrorCode::kNone;
}

ErrorCode InputFile::Close() {
  if (!IsOpen()) return ErrorCode::kFileNotOpen;
  HANDLE h = AsHandle(handle_);
  // Cleared before the close, so even a failed CloseHandle is not repeated by the destructor.
  handle_ = kNoHandle;
  return CloseHandle(h) ? ErrorCode::kNone : win32::FileErrorCode(GetLastError());
}

std::optional<std::int64_t> EntrySize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  // The high half is widened before the shift: high 1 and low 5 give 4294967301.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                   data.nFileSizeLow);
}

std::optional<char> LastByte(const std::string& path) {
  // Unlike Open, this shares writing, so a file another program is still writing can be examined.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{}, at{};
  char c = 0;
  DWORD got = 0;
  bool read = GetFileSizeEx(file, &size) && size.QuadPart > 0;
  // For an empty file this is -1, but read is already false and the seek is skipped.
  at.QuadPart = size.QuadPart - 1;
  read = read && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, &c, 1, &got, nullptr) && got == 1;
  CloseHandle(file);
  if (!read) return std::nullopt;
  return c;
}

}  // namespace kvd::platform
