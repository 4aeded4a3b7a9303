// The folder listing over FindFirstFileA / FindNextFileA: names in the order
// the file system returns them, attributes as Windows reports them (the
// hidden and system bits included), times from an exact look-up of the entry.
#include "platform/win32/windows_win32.h"

#include <cctype>
#include <cstring>

#include "platform/directory.h"
#include "platform/win32/errors_win32.h"
#include "platform/win32/file_time_win32.h"

namespace kvd::platform {
namespace {

constexpr DWORD kReportedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | kAttrVolumeLabel |
                                      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;

int Attributes(DWORD a) { return static_cast<int>(a & kReportedAttributes); }

bool IsDriveRoot(const std::string& p) {
  return p.size() == 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         p[2] == '\\';
}

}  // namespace

// The identity of a folder: its volume and file index. Directory links
// (junctions, symbolic links) lead to the identity of their target.
bool FolderIdentityOf(const std::string& path, FolderIdentity& identity) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

struct DirectoryReader::Impl {
  HANDLE find = INVALID_HANDLE_VALUE;
  std::string folder;
  WIN32_FIND_DATAA data{};
  bool haveFirst = false;  // data holds the first entry, not yet given out
  bool haveEntry = false;  // data holds the entry Next() gave last
  DWORD readError = ERROR_SUCCESS;  // why the listing stopped before its end
  std::string entryPath;

  const std::string& EntryPath() {
    entryPath = folder;
    if (entryPath.empty() || entryPath.back() != '\\') entryPath.push_back('\\');
    entryPath.append(data.cFileName);
    return entryPath;
  }
};

DirectoryReader::DirectoryReader() : impl_(std::make_unique<Impl>()) {}

DirectoryReader::~DirectoryReader() { Close(); }

ErrorCode DirectoryReader::Open(const std::string& path) {
  Close();
  Impl& d = *impl_;
  d.folder = path;
  d.readError = ERROR_SUCCESS;
  std::string mask = path;
  if (mask.empty() || mask.back() != '\\') mask.push_back('\\');
  mask.push_back('*');
  d.find = FindFirstFileA(mask.c_str(), &d.data);
  if (d.find == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // An empty drive root has not even "." and "..": a folder with nothing.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) {
      d.haveFirst = false;
      d.find = nullptr;
      return ErrorCode::kNone;
    }
    return win32::FileErrorCode(err == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : err);
  }
  d.haveFirst = true;
  d.haveEntry = false;
  return ErrorCode::kNone;
}

ErrorCode DirectoryReader::ReadError() const {
  return impl_->readError == ERROR_SUCCESS ? ErrorCode::kNone : win32::FileErrorCode(impl_->readError);
}

bool DirectoryReader::IsOpen() const { return impl_->find != INVALID_HANDLE_VALUE; }

void DirectoryReader::Close() {
  Impl& d = *impl_;
  if (d.find != INVALID_HANDLE_VALUE && d.find != nullptr) FindClose(d.find);
  d.find = INVALID_HANDLE_VALUE;
  d.haveFirst = d.haveEntry = false;
}

bool DirectoryReader::Next(DirectoryEntry& entry) {
  Impl& d = *impl_;
  d.haveEntry = false;
  if (d.find == INVALID_HANDLE_VALUE || d.find == nullptr) return false;
  if (d.haveFirst) {
    d.haveFirst = false;
  } else if (!FindNextFileA(d.find, &d.data)) {
    // Anything but the end (a network share gone, a disk error) is a
    // listing cut short, not the end of the folder.
    const DWORD err = GetLastError();
    if (err != ERROR_NO_MORE_FILES) d.readError = err;
    return false;
  }
  d.haveEntry = true;
  entry.name = std::string_view(d.data.cFileName, std::strlen(d.data.cFileName));
  entry.attributes = Attributes(d.data.dwFileAttributes);
  return true;
}

ErrorCode DirectoryReader::Status(std::int64_t& lastWriteUnix, int& attributes, std::uint64_t* size) {
  Impl& d = *impl_;
  if (!d.haveEntry) return ErrorCode::kFileNotFound;
  // Looked up afresh and by exact name, so a file gone since the listing
  // is seen as gone.
  WIN32_FILE_ATTRIBUTE_DATA now;
  if (!GetFileAttributesExA(d.EntryPath().c_str(), GetFileExInfoStandard, &now)) {
    const DWORD err = GetLastError();
    return err == ERROR_PATH_NOT_FOUND ? ErrorCode::kFileNotFound : win32::FileErrorCode(err);
  }
  lastWriteUnix = win32::FileTimeToUnixSeconds(now.ftLastWriteTime);
  attributes = Attributes(now.dwFileAttributes);
  if (size != nullptr) {
    const bool link = (now.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    *size = link ? 0 : (static_cast<std::uint64_t>(now.nFileSizeHigh) << 32) | now.nFileSizeLow;
  }
  return ErrorCode::kNone;
}

// Windows has no folders that show the running system, and no link count
// that proves a folder empty of subfolders.
bool DirectoryReader::SubfolderStatus(FolderInfo& info) {
  Impl& d = *impl_;
  if (!d.haveEntry || (d.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  info.mayHaveSubfolders = true;
  info.systemView = false;
  return FolderIdentityOf(d.EntryPath(), info.identity);
}

bool DirectoryReader::OpenFolderStatus(FolderInfo& info) {
  if (!IsOpen()) return false;
  info.mayHaveSubfolders = true;
  info.systemView = false;
  return FolderIdentityOf(impl_->folder, info.identity);
}

bool ResolveFolderRoot(const std::string& text, std::string& rootText, std::string& path) {
  rootText = text;
  if (!rootText.empty() && rootText.back() == ':') rootText.push_back('\\');
  const std::string& t = rootText;
  // Absolute paths only: with a drive letter, or a UNC path.
  const bool drive = t.size() >= 3 && std::isalpha(static_cast<unsigned char>(t[0])) &&
                     t[1] == ':' && (t[2] == '\\' || t[2] == '/');
  const bool unc = t.size() > 2 && (t[0] == '\\' || t[0] == '/') && (t[1] == '\\' || t[1] == '/');
  if (!drive && !unc) return false;
  if (t.find_first_of("*?") != std::string::npos) return false;
  const DWORD need = GetFullPathNameA(t.c_str(), 0, nullptr, nullptr);
  if (need == 0) return false;
  std::string full(need, '\0');
  const DWORD n = GetFullPathNameA(t.c_str(), need, full.data(), nullptr);
  if (n == 0 || n >= need) return false;
  full.resize(n);
  if (GetFileAttributesA(full.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  while (full.size() > 1 && full.back() == '\\' && !IsDriveRoot(full)) full.pop_back();
  path = full;
  return true;
}

}  // namespace kvd::platform
