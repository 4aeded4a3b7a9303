// The system ftp client (tnftp and its relatives) reads the script on
// standard input.
#include "platform/file_system.h"
#include "platform/ftp_client.h"

namespace kvd::platform {
namespace {

// The client splits a command at blanks and takes quotes and backslashes as
// its own; escaped, a name or password reaches the server as configured.
std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> FtpLoginLines(const std::string& user, const std::string& password) {
  std::vector<std::string> lines{"user " + Escaped(user) + " " + Escaped(password)};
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
