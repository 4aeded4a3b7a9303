#include "utils/work_folders.h"

#include "platform/file_system.h"

namespace kvd {

void CreateWorkFolders(const std::string& programFolder) {
  // The archive holds the contents of files that may be private to their
  // owners, so no one else may enter its folder. A failure shows later,
  // when the list file cannot be written.
  platform::MakeOwnerOnlyDirectory(programFolder + "archive");
  // A failure shows later, when the log cannot be opened.
  const std::string log = programFolder + "log";
  if (!platform::DirectoryExists(log)) platform::MakeDirectory(log);
}

}  // namespace kvd
