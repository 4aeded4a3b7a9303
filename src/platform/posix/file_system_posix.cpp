#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file_system.h"
#include "platform/posix/errors_posix.h"
#include "platform/posix/tool_command_posix.h"

namespace kvd::platform {

const char kPathDelim = '/';
const char* const kLineEnd = "\n";
const bool kNamesIgnoreCase = false;

bool ChangeCurrentDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

std::string CurrentDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return {};
  buf.resize(buf.find('\0'));
  return buf;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool MakeOwnerOnlyDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & 077) == 0) return true;
  return chmod(path.c_str(), st.st_mode & 07700) == 0;
}

// mkdir never follows a link at the last name: it finds the name taken.
bool MakeNewOwnerOnlyDirectory(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

bool RealDirectoryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

std::string UserText(uid_t uid) { return "user " + std::to_string(uid); }

// Whoever may write a folder may rename what is in it, unless the sticky
// bit keeps each entry to its owner (as in /tmp).
std::string AboveRefusal(const std::string& above) {
  struct stat st;
  if (stat(above.c_str(), &st) != 0) return "lies in " + above + ", which cannot be examined";
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    return "lies in " + above + ", which belongs to " + UserText(st.st_uid) + ", who could move it away";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
    return "lies in " + above + ", which group or others may change";
  }
  return {};
}

}  // namespace

std::string PrivateFolderRefusal(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "cannot be examined: " + ErrorText(posix::FileErrorCode(errno));
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "is no folder";
  if (st.st_uid != geteuid()) {
    return "belongs to " + UserText(st.st_uid) + ", not to the user running kvd (" + UserText(geteuid()) + ")";
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "may be changed by group or others";
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  // The real folders above, not the links on the way to them.
  char* resolved = realpath(parent.c_str(), nullptr);
  if (resolved == nullptr) return "lies in " + parent + ", which cannot be examined";
  std::string above = resolved;
  std::free(resolved);
  for (;;) {
    if (const std::string why = AboveRefusal(above); !why.empty()) return why;
    if (above == "/") return {};
    const std::size_t up = above.find_last_of('/');
    above = up == 0 ? "/" : above.substr(0, up);
  }
}

void WithholdWriteFromGroupAndOthers() {
  const std::lock_guard lock(posix::UmaskLock());
  umask(umask(0) | S_IWGRP | S_IWOTH);
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RemoveEmptyFolder(const std::string& path) { return rmdir(path.c_str()) == 0; }

ErrorCode RenameOver(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? ErrorCode::kNone : posix::FileErrorCode(errno);
}

ErrorCode WriteAccessIn(const std::string& folder) {
  return access(folder.c_str(), W_OK | X_OK) == 0 ? ErrorCode::kNone : posix::FileErrorCode(errno);
}

// The blocks free to an unprivileged writer: root's reserve is no room for
// a backup's files.
std::optional<std::uint64_t> FreeBytesIn(const std::string& folder) {
  struct statvfs st;
  if (statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

namespace {

// Whether the open file is the one the path names now.
bool NamesFile(const std::string& path, int fd) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

FileLock::~FileLock() { Release(); }

ErrorCode FileLock::Take(const std::string& path) {
  Release();
  // A holder removes the file before it lets go; what was opened just then
  // is no longer the lock of that name, so it is opened again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno == ENOENT ? ErrorCode::kPathNotFound : posix::FileErrorCode(errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const ErrorCode code = posix::FileErrorCode(errno);
      close(fd);
      return code;
    }
    if (NamesFile(path, fd)) {
      handle_ = fd;
      return ErrorCode::kNone;
    }
    close(fd);
  }
  return ErrorCode::kSharingViolation;
}

bool FileLock::RemoveWhileHeld(const std::string& path) {
  return Held() && NamesFile(path, static_cast<int>(handle_)) && unlink(path.c_str()) == 0;
}

void FileLock::Release() {
  if (Held()) posix::CloseFileHandle(handle_);
}

OutputFile::~OutputFile() {
  if (IsOpen()) close(static_cast<int>(handle_));
}

ErrorCode OutputFile::Open(const std::string& path, OpenMode mode) {
  if (IsOpen()) return ErrorCode::kTooManyOpenFiles;
  const bool ownerOnly = mode == OpenMode::kCreateOwnerOnly || mode == OpenMode::kCreateNewOwnerOnly;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  // With O_EXCL a link at the path is refused, not followed; O_NOFOLLOW
  // says so again for systems that would.
  const bool createNew = mode == OpenMode::kCreateNewOwnerOnly || mode == OpenMode::kCreateNewShared;
  if (createNew) flags |= O_EXCL | O_NOFOLLOW;
  int fd = open(path.c_str(), flags, ownerOnly ? 0600 : 0666);
  if (fd < 0) {
    // With O_CREAT a missing entry can only be a missing folder on the way.
    if (errno == ENOENT) return ErrorCode::kPathNotFound;
    if (errno == ELOOP && createNew) return ErrorCode::kFileExists;
    return posix::FileErrorCode(errno);
  }
  // Others may read while we write, but a second writer is turned away
  // rather than interleaving its lines with ours.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const ErrorCode code = posix::FileErrorCode(errno);
    close(fd);
    return code;
  }
  int rc = 0;
  if (mode == OpenMode::kAppend) {
    if (lseek(fd, 0, SEEK_END) < 0) rc = errno;
  } else {
    if (ftruncate(fd, 0) != 0) rc = errno;
    // An existing file keeps its old mode through open(); narrow it.
    if (rc == 0 && mode == OpenMode::kCreateOwnerOnly && fchmod(fd, 0600) != 0) rc = errno;
    // Readable by all whatever the umask: the readers are other programs.
    if (rc == 0 && mode == OpenMode::kCreateNewShared && fchmod(fd, 0644) != 0) rc = errno;
  }
  if (rc != 0) {
    close(fd);
    return posix::FileErrorCode(rc);
  }
  handle_ = fd;
  return ErrorCode::kNone;
}

ErrorCode OutputFile::Write(const char* data, std::size_t size, std::size_t* written) {
  if (written != nullptr) *written = 0;
  if (!IsOpen()) return ErrorCode::kFileNotOpen;
  const int fd = static_cast<int>(handle_);
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::FileErrorCode(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    if (written != nullptr) *written += static_cast<std::size_t>(n);
  }
  return ErrorCode::kNone;
}

ErrorCode OutputFile::Close() { return posix::CloseFileHandle(handle_); }

}  // namespace kvd::platform

namespace kvd::platform {

std::string DefaultRootFolder() { return "/"; }

}  // namespace kvd::platform
