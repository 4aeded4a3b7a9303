// The system-independent part of the directory seam.
#include "platform/directory.h"

#include "platform/file_system.h"

namespace kvd::platform {

std::string JoinPath(const std::string& parent, std::string_view name) {
  std::string result(parent);
  if (result.empty() || result.back() != kPathDelim) result.push_back(kPathDelim);
  result.append(name);
  return result;
}

}  // namespace kvd::platform
