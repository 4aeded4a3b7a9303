// Paths on a server, which always separate with "/" whatever the system kvd
// runs on.
#pragma once

#include <string>

namespace kvd {

// The file NAME in the remote folder, as a path from the login folder:
// "folder/NAME", or NAME alone without a folder; a folder given with its
// trailing "/" keeps just that one. RemotePath(folder, "") is the prefix
// every path in the folder starts with.
inline std::string RemotePath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace kvd
