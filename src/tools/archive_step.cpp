#include "tools/archive_step.h"

#include <thread>

#include "platform/application.h"
#include "platform/file_system.h"
#include "tools/run_tool.h"

namespace kvd {

std::string ArchiveArguments(const std::string& archiveName, const std::string& listFileName,
                             const std::string& compression) {
  return "--create --file=" + archiveName + " " + compression + " --files-from=" + listFileName;
}

std::string CompressionOption(const std::string& compressor, unsigned cores) {
  std::string name;
  for (char c : compressor) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name == "gzip") return kGzipOption;
  if (name != "pigz" && name != "auto" && !name.empty()) {
    throw ToolStepError("Archiving failed: unknown compressor \"" + compressor +
                        "\" (auto, gzip or pigz)");
  }
  if (!platform::ToolAvailable("pigz")) {
    if (name == "pigz") throw ToolStepError("Archiving failed: the compressor pigz was not found");
    return kGzipOption;
  }
  // gzip packs on one core while the others wait; pigz writes the same
  // format on all of them. tar hands the text to /bin/sh; it is ours alone.
  std::string program = "pigz";
  if (cores > 0) program += " -p " + std::to_string(cores);
  return "\"--use-compress-program=" + program + "\"";
}

void ArchiveFiles(const std::string& archiveName, const std::string& listFileName,
                  const std::string& compressor) {
  const std::string compression = CompressionOption(compressor, std::thread::hardware_concurrency());
  // Whether the archiver then replaces a file that would not go is its own
  // affair; its exit status tells.
  platform::RemoveFile(archiveName);
  const ToolRun tar = RunTool("tar.exe", ArchiveArguments(archiveName, listFileName, compression));
  const bool endKnown = tar.started && !Failed(tar.end.unreadable);
  if (endKnown && !tar.end.signalled && tar.end.code == 1) {
    // GNU tar: some files changed while being read. The archive is whole;
    // those files may be inconsistent inside it.
    platform::ShowWarning("the archiver reports files that changed while being read (exit status 1)");
    return;
  }
  if (!endKnown || tar.end.signalled || tar.end.code != 0) {
    throw ToolStepError("Archiving failed: the archiver " + DescribeEnd(tar));
  }
}

}  // namespace kvd
