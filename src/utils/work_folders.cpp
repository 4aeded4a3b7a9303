#include "utils/work_folders.h"

#include "platform/file_system.h"

namespace kvd {

void CreateWorkFolders(const std::string& programFolder) {
  for (const char* name : {"archive", "log"}) {
    const std::string path = programFolder + name;
    // A failure shows later, when the log cannot be opened.
    if (!platform::DirectoryExists(path)) platform::MakeDirectory(path);
  }
}

}  // namespace kvd
