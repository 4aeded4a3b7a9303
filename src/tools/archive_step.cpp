#include "tools/archive_step.h"

#include "platform/application.h"
#include "platform/file_system.h"
#include "tools/run_tool.h"

namespace kvd {

std::string ArchiveArguments(const std::string& archiveName, const std::string& listFileName) {
  return "--create --file=" + archiveName + " --gzip --files-from=" + listFileName;
}

void ArchiveFiles(const std::string& archiveName, const std::string& listFileName) {
  // Whether the archiver then replaces a file that would not go is its own
  // affair; its exit status tells.
  platform::RemoveFile(archiveName);
  const ToolRun tar = RunTool("tar.exe", ArchiveArguments(archiveName, listFileName));
  if (tar.started && !tar.end.signalled && tar.end.code == 1) {
    // GNU tar: some files changed while being read. The archive is whole;
    // those files may be inconsistent inside it.
    platform::ShowWarning("the archiver reports files that changed while being read (exit status 1)");
    return;
  }
  if (!tar.started || tar.end.signalled || tar.end.code != 0) {
    throw ToolStepError("Archiving failed: the archiver " + DescribeEnd(tar));
  }
}

}  // namespace kvd
