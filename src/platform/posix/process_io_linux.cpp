// A tool's I/O counters: rchar and wchar count every read and write call's
// bytes, sockets included, which is what tells a moving upload from a
// stalled one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/tool_command_posix.h"

namespace kvd::platform::posix {

std::optional<std::uint64_t> ProcessTransferCount(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/io";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  std::uint64_t total = 0;
  int found = 0;
  for (const char* key : {"rchar: ", "wchar: "}) {
    const char* at = std::strstr(text, key);
    if (at == nullptr) continue;
    total += std::strtoull(at + std::strlen(key), nullptr, 10);
    ++found;
  }
  if (found == 0) return std::nullopt;
  return total;
}

}  // namespace kvd::platform::posix
