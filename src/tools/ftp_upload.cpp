#include "tools/ftp_upload.h"

#include "platform/file_system.h"
#include "tools/ftp_script.h"
#include "tools/run_tool.h"

namespace kvd {

void RemoveLeftoverFtpScript() { platform::RemoveFile(kFtpScriptName); }

FtpUpload::FtpUpload(const std::string& server, const std::string& user,
                     const std::string& password, const std::string& folder,
                     const std::string& archive) {
  WriteFtpScript(kFtpScriptName, server, user, password, folder, archive);
}

FtpUpload::~FtpUpload() { platform::RemoveFile(kFtpScriptName); }

void FtpUpload::RunClient() const { RunTool("ftp.exe", kFtpParameters); }

}  // namespace kvd
