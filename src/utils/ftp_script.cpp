#include "platform/file_system.h"
#include "platform/ftp_client.h"
#include "utils/errors.h"
#include "utils/kvd_utils.h"
#include "utils/text_file.h"

namespace kvd {

void WriteFtpScript(const std::string& scriptName, const std::string& server,
                    const std::string& user, const std::string& password,
                    const std::string& folder, const std::string& archive) {
  // A leftover script may be someone else's file with a wider mode.
  platform::DeleteFile(scriptName);
  try {
    TextFile script;
    script.RewriteOwnerOnly(scriptName);
    script.WriteLine("open " + server);
    for (const std::string& line : platform::FtpLoginLines(user, password)) script.WriteLine(line);
    if (!folder.empty()) script.WriteLine("cd " + folder);
    script.WriteLine("binary");
    script.WriteLine(platform::FtpPutLine(archive));
    script.WriteLine("bye");
    script.Close();
  } catch (const EInOutError&) {
    // A part of a script holding the password is of no use to anyone.
    platform::DeleteFile(scriptName);
    throw;
  }
}

}  // namespace kvd
