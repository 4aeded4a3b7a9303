#include "tools/tool_steps.h"

#include "platform/file_system.h"
#include "tools/run_tool.h"
#include "utils/kvd_utils.h"

namespace kvd {

std::string ArchiveArguments(const std::string& archiveName, const std::string& listFileName) {
  return "--create --file=" + archiveName + " --gzip --files-from=" + listFileName;
}

void ArchiveFiles(const std::string& archiveName, const std::string& listFileName) {
  // Whether the archiver then replaces a file that would not go is its own
  // affair; the digest step notices a missing archive.
  platform::DeleteFile(archiveName);
  RunTool("tar.exe", ArchiveArguments(archiveName, listFileName));
}

FtpUpload::FtpUpload(const std::string& server, const std::string& user,
                     const std::string& password, const std::string& folder,
                     const std::string& archive) {
  WriteFtpScript(kFtpScriptName, server, user, password, folder, archive);
}

FtpUpload::~FtpUpload() { platform::DeleteFile(kFtpScriptName); }

void FtpUpload::RunClient() const { RunTool("ftp.exe", kFtpParameters); }

void RunCompletionHook(const std::string& wget) {
  if (!wget.empty()) RunTool("wget.exe", wget);
}

}  // namespace kvd
