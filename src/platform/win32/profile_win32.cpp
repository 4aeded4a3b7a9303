// The configuration reader is the system's own profile-string reader, so
// kvd.ini is read exactly as every other Windows program reads an INI file.
#include "platform/win32/windows_win32.h"

#include <vector>

#include "platform/profile.h"
#include "platform/win32/errors_win32.h"

namespace kvd::platform {
namespace {

class SystemProfile final : public ProfileReader {
 public:
  explicit SystemProfile(std::string path) : path_(std::move(path)) {}
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue, bool* cut) const override {
    // Asked with room for one more character than is handed on, so a value
    // that fills the buffer is known to have been cut.
    std::vector<char> buf(kProfileBufferSize + 1);
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(),
                                             buf.data(), static_cast<DWORD>(buf.size()),
                                             path_.c_str());
    std::string value(buf.data(), n);
    const bool wasCut = value.size() > kProfileBufferSize - 1;
    if (wasCut) value.resize(kProfileBufferSize - 1);
    if (cut != nullptr) *cut = wasCut;
    return value;
  }

 private:
  std::string path_;
};

}  // namespace

std::string ProfileFileRefusal(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is a folder, not a file";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string refusal;
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    refusal = "is a device or pipe, not a regular file";
  } else if (GetFileSizeEx(h, &size) && static_cast<unsigned long long>(size.QuadPart) > kMostProfileBytes) {
    refusal = "is larger than 1 MiB";
  }
  CloseHandle(h);
  return refusal;
}

ErrorCode OpenProfile(const std::string& path, std::unique_ptr<ProfileReader>& out) {
  // The system reader yields defaults for a file it cannot read; find out
  // now, so that such a file stops the run instead.
  // A folder of that name is no configuration file either.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return ErrorCode::kAccessDenied;
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::FileErrorCode(GetLastError());
  CloseHandle(h);
  out = std::make_unique<SystemProfile>(path);
  return ErrorCode::kNone;
}

}  // namespace kvd::platform
