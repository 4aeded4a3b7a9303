#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_read.h"
#include "platform/posix/errors_posix.h"

namespace kvd::platform {

InputFile::~InputFile() {
  if (IsOpen()) close(static_cast<int>(handle_));
}

ErrorCode InputFile::Open(const std::string& path) {
  if (IsOpen()) return ErrorCode::kTooManyOpenFiles;
  // Non-blocking so that a fifo without a writer cannot stall the open.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return posix::FileErrorCode(errno);
  auto fail = [fd](ErrorCode code) {
    close(fd);
    return code;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(posix::FileErrorCode(errno));
  // Windows refuses to open a folder as a file: access denied.
  if (S_ISDIR(st.st_mode)) return fail(ErrorCode::kAccessDenied);
  // A writer holding the file (our own writers take an exclusive flock)
  // keeps readers out. A file system without locks still lets us read.
  if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return fail(ErrorCode::kSharingViolation);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(posix::FileErrorCode(errno));
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  handle_ = fd;
  return ErrorCode::kNone;
}

ErrorCode InputFile::Read(void* data, std::size_t size, std::size_t& count) {
  count = 0;
  if (!IsOpen()) return ErrorCode::kFileNotOpen;
  const int fd = static_cast<int>(handle_);
  auto* out = static_cast<char*>(data);
  // read() may stop short of the end (signals, pipes); only 0 means the end.
  while (count < size) {
    ssize_t n = read(fd, out + count, size - count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::FileErrorCode(errno);
    }
    if (n == 0) break;
    count += static_cast<std::size_t>(n);
  }
  return ErrorCode::kNone;
}

ErrorCode InputFile::Close() { return posix::CloseFileHandle(handle_); }

std::optional<std::int64_t> EntrySize(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

std::optional<char> LastByte(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  char c = 0;
  const bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                    pread(fd, &c, 1, st.st_size - 1) == 1;
  close(fd);
  if (!read) return std::nullopt;
  return c;
}

}  // namespace kvd::platform
