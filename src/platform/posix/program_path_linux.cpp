// The program's own path, as Linux's proc file system names it.
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/file_system.h"

namespace kvd::platform {

std::string ProgramPath() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace kvd::platform
