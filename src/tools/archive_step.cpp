#include "tools/archive_step.h"

#include "platform/file_system.h"
#include "tools/run_tool.h"

namespace kvd {

std::string ArchiveArguments(const std::string& archiveName, const std::string& listFileName) {
  return "--create --file=" + archiveName + " --gzip --files-from=" + listFileName;
}

void ArchiveFiles(const std::string& archiveName, const std::string& listFileName) {
  // Whether the archiver then replaces a file that would not go is its own
  // affair; the digest step notices a missing archive.
  platform::RemoveFile(archiveName);
  RunTool("tar.exe", ArchiveArguments(archiveName, listFileName));
}

}  // namespace kvd
