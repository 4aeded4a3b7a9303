/*
 * Judges a profile file and then reads it whole into memory for key lookups. ProfileFileRefusal
 * returns the reason a file must not be used, or an empty string when it has no objection.
 * OpenProfile opens the path anew, copies the content into a FileProfile and closes the
 * descriptor, so lookups no longer touch the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/posix/errors_posix.h"
#include "platform/profile.h"

namespace kvd::platform {
namespace {

class FileProfile final : public ProfileReader {
 public:
  explicit FileProfile(std::string content) : content_(std::move(content)) {}
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue, bool* cut) const override {
    return ProfileLookup(content_, section, key, defaultValue, kProfileBufferSize, cut);
  }

 private:
  std::string content_;
};

}  // namespace

std::string ProfileFileRefusal(const std::string& path) {
  // Non-blocking: opening a FIFO for reading would wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A file that cannot be opened gets no refusal text here; OpenProfile meets the same failure and
  // returns it as an error code.
  if (fd < 0) return {};
  struct stat st {};
  const bool known = fstat(fd, &st) == 0;
  close(fd);
  if (!known) return {};
  if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
  if (!S_ISREG(st.st_mode)) {
    return std::string("is ") + (S_ISFIFO(st.st_mode)                          ? "a FIFO"
                                 : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                              : "no regular file") +
           ", not a regular file";
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMostProfileBytes) return "is larger than 1 MiB";
  // Whoever may change it decides what kvd runs, as root too.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    return "may be changed by group or others; make it the owner's alone: chmod 600 " + path;
  }
  // Root's files pass for every user, and otherwise the owner must match the effective user id,
  // not the real one.
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    return "belongs to user " + std::to_string(st.st_uid) + ", who is neither root nor the user running kvd (" +
           std::to_string(geteuid()) + "): chown " + std::to_string(geteuid()) + " " + path;
  }
  return {};
}

ErrorCode OpenProfile(const std::string& path, std::unique_ptr<ProfileReader>& out) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return posix::FileErrorCode(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ErrorCode::kAccessDenied;
  }
  // Only the open had to be non-blocking. The loop below treats every read error but EINTR as
  // final, EAGAIN included.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string content;
  char buf[8192];
  // A file that grew past the bound since it was judged is read no further.
  while (content.size() <= kMostProfileBytes) {
    // The size is checked before each read, so content can pass the bound by at most one buffer,
    // 8192 bytes.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const ErrorCode code = posix::FileErrorCode(errno);
      close(fd);
      return code;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  // Set only on success; every error return leaves out as the caller passed it.
  out = std::make_unique<FileProfile>(std::move(content));
  return ErrorCode::kNone;
}

}  // namespace kvd::platform
