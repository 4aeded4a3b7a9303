#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

ErrorCode OpenProfile(const std::string& path, std::unique_ptr<ProfileReader>& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posix::FileErrorCode(errno);
  std::string content;
  char buf[8192];
  for (;;) {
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
  out = std::make_unique<FileProfile>(std::move(content));
  return ErrorCode::kNone;
}

}  // namespace kvd::platform
