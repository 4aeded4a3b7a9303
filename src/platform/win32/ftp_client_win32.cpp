// The script lines for the Windows command-line FTP client (ftp.exe -s:).
#include "platform/ftp_client.h"

namespace kvd::platform {

std::vector<std::string> FtpLoginLines(const std::string& user, const std::string& password) {
  return {"user " + user + " " + password};
}

std::string FtpPutLine(const std::string& archive) {
  // ftp.exe would store the file under the whole local name, backslash and
  // folder included; name the remote file so it lands in the remote folder.
  const std::size_t delim = archive.find_last_of("\\/:");
  if (delim == std::string::npos) return "put " + archive;
  return "put " + archive + " " + archive.substr(delim + 1);
}

}  // namespace kvd::platform
