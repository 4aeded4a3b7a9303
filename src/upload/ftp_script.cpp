#include "upload/ftp_script.h"

#include "platform/file_system.h"
#include "upload/remote_path.h"
#include "utils/text_file.h"

namespace kvd {
namespace {

// A client that splits a command at blanks and takes quotes and backslashes
// as its own gets them escaped, so a name, folder or password reaches the
// server as configured.
std::string Escaped(const std::string& value, const platform::FtpClientTraits& client) {
  if (!client.takesEscapes) return value;
  std::string out;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string FtpArgument(const std::string& value, const platform::FtpClientTraits& client) {
  return Escaped(value, client);
}

std::vector<std::string> FtpLoginLines(const std::string& user, const std::string& password,
                                       const platform::FtpClientTraits& client) {
  std::vector<std::string> lines{"user " + Escaped(user, client) + " " + Escaped(password, client)};
  // A client that prompts for a missing password, having no terminal, reads
  // the prompt's answer from the next script line: an empty one is the empty
  // password. A server that needs none takes it as an empty command.
  if (password.empty() && client.promptsForEmptyPassword) lines.emplace_back();
  // Without it a server's 332 makes the client send "ACCT binary" (the
  // store then goes in ASCII) or "ACCT cd kvd".
  lines.emplace_back();
  return lines;
}

std::string FtpPartName(const std::string& name) { return name + ".part"; }

std::string FtpPutLine(const std::string& archive, const std::string& remotePath,
                       const platform::FtpClientTraits& client) {
  return "put " + Escaped(archive, client) + " " + Escaped(remotePath, client);
}

std::string FtpSizeLine(const std::string& remotePath, const platform::FtpClientTraits& client) {
  return "quote SIZE " + Escaped(remotePath, client);
}

std::string FtpCdLine(const std::string& folder, const platform::FtpClientTraits& client) {
  return "cd " + Escaped(folder, client);
}

void WriteFtpScript(const std::string& scriptName, const std::string& server,
                    const std::string& user, const std::string& password,
                    const std::string& folder, const std::string& archive,
                    const platform::FtpClientTraits& client) {
  std::vector<std::string> lines{"open " + server};
  for (std::string& line : FtpLoginLines(user, password, client)) lines.push_back(std::move(line));
  // The folder is part of the stored name, not a cd: a client goes on
  // after a refused cd and would store in the login folder; a store to the
  // path lands in the folder or nowhere.
  const std::size_t delim = archive.rfind(platform::kPathDelim);
  const std::string remote =
      RemotePath(folder, FtpPartName(delim == std::string::npos ? archive : archive.substr(delim + 1)));
  lines.push_back("binary");
  lines.push_back(FtpPutLine(archive, remote, client));
  lines.push_back(FtpSizeLine(remote, client));
  lines.push_back("bye");
  WriteSecretFile(scriptName, lines);
}

// -g: globbing off, so a name holding "[", "*" or "{" is taken as it
// stands and never matches another local file.
ToolCall FtpClientCall(const std::string& scriptName) {
  return ToolCall(platform::ToolRole::kFtpClient, "-n -g", scriptName);
}

FtpClientRun RunFtpClient(const std::string& scriptName, int timeoutSeconds,
                          std::function<void()> eachCycle) {
  ToolWatch watch;
  watch.eachCycle = std::move(eachCycle);
  watch.captureOutput = true;
  watch.stallSeconds = timeoutSeconds;
  FtpClientRun ftp{RunTool(FtpClientCall(scriptName), watch), {}};
  if (!ftp.tool.started) {
    ftp.failure = "the FTP client " + DescribeEnd(ftp.tool);
  } else if (ftp.tool.stalled) {
    ftp.failure = "no reply or progress from the FTP server for " + std::to_string(timeoutSeconds) +
                  " seconds; the FTP client was stopped";
  }
  return ftp;
}

}  // namespace kvd
