// The system ftp client (tnftp and its relatives) reads the script on
// standard input.
#include "platform/file_system.h"
#include "platform/ftp_client.h"

namespace kvd::platform {

std::vector<std::string> FtpLoginLines(const std::string& user, const std::string& password) {
  std::vector<std::string> lines{"user " + user + " " + password};
  // "user NAME" without a password makes the client prompt, and it has no
  // terminal (see process_posix.cpp), so the prompt reads the next script
  // line: an empty one is the empty password. A server that needs none
  // takes it as an empty command.
  if (password.empty()) lines.emplace_back();
  return lines;
}

std::string FtpPutLine(const std::string& archive) {
  // Without a remote name the client would send "archive/NAME" as the
  // remote path, outside the folder the script changed to.
  const std::size_t delim = archive.rfind(kPathDelim);
  if (delim == std::string::npos) return "put " + archive;
  return "put " + archive + " " + archive.substr(delim + 1);
}

}  // namespace kvd::platform
