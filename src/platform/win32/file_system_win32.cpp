#include "platform/win32/windows_win32.h"
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/file_system.h"
#include "platform/win32/errors_win32.h"

namespace kvd::platform {
namespace {

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

ErrorCode LastFileError() { return win32::FileErrorCode(GetLastError()); }

// A protected access list that grants the current user alone full access
// (inherited by what is made inside, for a folder). The caller frees it.
DWORD OwnerOnlyAcl(PACL& acl, bool inheritable) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  DWORD err = ERROR_SUCCESS;
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    err = GetLastError();
  }
  CloseHandle(token);
  if (err != ERROR_SUCCESS) return err;
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;

  EXPLICIT_ACCESSA access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = inheritable ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = static_cast<LPSTR>(user);
  acl = nullptr;
  return SetEntriesInAclA(1, &access, nullptr, &acl);
}

// Gives the open file (or folder) that list, whatever its folder would
// pass on. Returns a system error.
DWORD RestrictToOwner(HANDLE handle, bool inheritable) {
  PACL acl = nullptr;
  DWORD err = OwnerOnlyAcl(acl, inheritable);
  if (err != ERROR_SUCCESS) return err;
  err = SetSecurityInfo(handle, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, acl, nullptr);
  LocalFree(acl);
  return err;
}

// The owner-only list as creation attributes: a file or folder made with
// them is never open to others, not even for the moment between its
// creation and a later narrowing (a handle opened then would stay valid).
class OwnerOnlySecurity {
 public:
  explicit OwnerOnlySecurity(bool inheritable) {
    error_ = OwnerOnlyAcl(acl_, inheritable);
    if (error_ != ERROR_SUCCESS) return;
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      error_ = GetLastError();
    }
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  ~OwnerOnlySecurity() {
    if (acl_ != nullptr) LocalFree(acl_);
  }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  DWORD Error() const { return error_; }
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  PACL acl_ = nullptr;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

const char kPathDelim = '\\';
const char* const kLineEnd = "\r\n";
const bool kNamesIgnoreCase = true;

std::string ProgramPath() {
  std::string buf(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);  // cut short: try a larger buffer
  }
}

bool ChangeCurrentDirectory(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != 0; }

std::string CurrentDirectory() {
  const DWORD need = GetCurrentDirectoryA(0, nullptr);
  if (need == 0) return {};
  std::string buf(need, '\0');
  const DWORD n = GetCurrentDirectoryA(need, buf.data());
  if (n == 0 || n >= need) return {};
  buf.resize(n);
  return buf;
}

bool FileExists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool EntryExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDirectory(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

// What the tools make inside (tar's archive) inherits the owner-only list.
// A new folder has it from its creation; one already there is narrowed.
bool MakeOwnerOnlyDirectory(const std::string& path) {
  OwnerOnlySecurity security(true);
  if (security.Error() != ERROR_SUCCESS) return false;
  if (CreateDirectoryA(path.c_str(), security.Attributes())) return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS || !DirectoryExists(path)) return false;
  HANDLE h = CreateFileA(path.c_str(), READ_CONTROL | WRITE_DAC,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = RestrictToOwner(h, true) == ERROR_SUCCESS;
  CloseHandle(h);
  return ok;
}

bool MakeNewOwnerOnlyDirectory(const std::string& path) {
  OwnerOnlySecurity security(true);
  return security.Error() == ERROR_SUCCESS && CreateDirectoryA(path.c_str(), security.Attributes());
}

bool RealDirectoryExists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

// The running user's own SID, copied out of its token; empty when unknown.
std::string TokenUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  const bool ok = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!ok) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != 0; }

// The system itself, the administrators and the owner stand in for the
// running user; everyone else may change nothing.
bool MayChange(PSID sid, PSID user) {
  return !(EqualSid(sid, user) || IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnown(sid, WinCreatorOwnerSid));
}

}  // namespace

// The folders above are not judged here: their access lists decide who may
// rename below them, and the system's are the administrators' alone.
std::string PrivateFolderRefusal(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return "cannot be examined: " + ErrorText(LastFileError());
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return "is a link (a reparse point)";
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return "is no folder";
  std::string userSid = TokenUserSid();
  if (userSid.empty()) return "cannot be judged: the running user is unknown";
  PSID user = static_cast<PSID>(userSid.data());
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "cannot be examined: its access list cannot be read";
  }
  std::string why;
  if (owner == nullptr || !(EqualSid(owner, user) || IsWellKnown(owner, WinBuiltinAdministratorsSid))) {
    why = "belongs to another user than the one running kvd";
  } else if (dacl == nullptr) {
    why = "has no access list: anyone may change it";
  } else {
    constexpr DWORD kChanges = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount && why.empty(); ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(ace);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      if ((allowed->Mask & kChanges) && MayChange(reinterpret_cast<PSID>(&allowed->SidStart), user)) {
        why = "may be changed by other users";
      }
    }
  }
  LocalFree(descriptor);
  return why;
}

// New files take the owner-only list of the folder kvd made them in.
void WithholdWriteFromGroupAndOthers() {}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool RemoveEmptyFolder(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }

ErrorCode RenameOver(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? ErrorCode::kNone
             : LastFileError();
}

ErrorCode WriteAccessIn(const std::string& folder) {
  // Access lists decide, not attributes: only making a file there tells.
  const std::string probe = folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + "kvd-write-probe-" +
                            std::to_string(GetCurrentProcessId()) + ".tmp";
  HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    return err == ERROR_FILE_EXISTS ? ErrorCode::kNone : win32::FileErrorCode(err);
  }
  CloseHandle(h);
  return ErrorCode::kNone;
}

std::optional<std::uint64_t> FreeBytesIn(const std::string& folder) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

FileLock::~FileLock() { Release(); }

ErrorCode FileLock::Take(const std::string& path) {
  Release();
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastFileError();
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    return err == ERROR_LOCK_VIOLATION ? ErrorCode::kSharingViolation : win32::FileErrorCode(err);
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return ErrorCode::kNone;
}

// Through the handle: the file removed is the one held, whatever the path
// names.
bool FileLock::RemoveWhileHeld(const std::string&) {
  FILE_DISPOSITION_INFO removal{};
  removal.DeleteFile = TRUE;
  return Held() && SetFileInformationByHandle(AsHandle(handle_), FileDispositionInfo, &removal, sizeof removal);
}

void FileLock::Release() {
  if (!Held()) return;
  CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
}

OutputFile::~OutputFile() {
  if (IsOpen()) CloseHandle(AsHandle(handle_));
}

ErrorCode OutputFile::Open(const std::string& path, OpenMode mode) {
  if (IsOpen()) return ErrorCode::kTooManyOpenFiles;
  // Others may read while we write; a second writer (another run) is
  // turned away with a sharing violation, 32.
  const bool ownerOnly = mode == OpenMode::kCreateOwnerOnly || mode == OpenMode::kCreateNewOwnerOnly;
  DWORD disposition = mode == OpenMode::kAppend ? OPEN_ALWAYS : CREATE_ALWAYS;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (mode == OpenMode::kCreateNewOwnerOnly || mode == OpenMode::kCreateNewShared) {
    // CREATE_NEW refuses anything at the path; with OPEN_REPARSE_POINT a
    // link there is refused as itself, never followed.
    disposition = CREATE_NEW;
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  DWORD access = GENERIC_WRITE;
  if (ownerOnly) access |= WRITE_DAC | READ_CONTROL;
  // A new file gets the owner-only list as it is created.
  OwnerOnlySecurity security(false);
  if (ownerOnly && security.Error() != ERROR_SUCCESS) return win32::FileErrorCode(security.Error());
  HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ, ownerOnly ? security.Attributes() : nullptr,
                         disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return ErrorCode::kFileExists;
    return win32::FileErrorCode(err);
  }
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  DWORD err = ERROR_SUCCESS;
  if (mode == OpenMode::kAppend) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) err = GetLastError();
  } else if (ownerOnly && existed) {
    // An existing file keeps its old security through CREATE_ALWAYS; set it.
    err = RestrictToOwner(h, false);
  }
  if (err != ERROR_SUCCESS) {
    CloseHandle(h);
    return win32::FileErrorCode(err);
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return ErrorCode::kNone;
}

ErrorCode OutputFile::Write(const char* data, std::size_t size, std::size_t* total) {
  if (total != nullptr) *total = 0;
  if (!IsOpen()) return ErrorCode::kFileNotOpen;
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    const BOOL ok = WriteFile(AsHandle(handle_), data, chunk, &written, nullptr);
    if (total != nullptr) *total += written;
    if (!ok) return LastFileError();
    if (written == 0) return ErrorCode::kDiskFull;  // nothing taken
    data += written;
    size -= written;
  }
  return ErrorCode::kNone;
}

ErrorCode OutputFile::Close() {
  if (!IsOpen()) return ErrorCode::kFileNotOpen;
  HANDLE h = AsHandle(handle_);
  handle_ = kNoHandle;
  return CloseHandle(h) ? ErrorCode::kNone : LastFileError();
}

std::string DefaultRootFolder() { return "C:\\"; }

}  // namespace kvd::platform
