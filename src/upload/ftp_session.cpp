#include "upload/ftp_session.h"

#include "platform/file_system.h"
#include "upload/ftp_replies.h"
#include "upload/ftp_script.h"
#include "upload/remote_path.h"
#include "tools/run_tool.h"
#include "utils/errors.h"
#include "utils/secret_files.h"
#include "utils/text_file.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

struct Transcript {
  std::vector<std::string> replies;  // first line of each complete reply, in order
  // Lines between the last preliminary reply and the final one after it.
  std::vector<std::string> data;
  bool dataClosed = false;  // the final reply after the last preliminary came
  std::string dataEnd;      // that reply
  std::string localError, refusal;
};

Transcript Read(const std::string& output, const platform::FtpClientTraits& client) {
  Transcript t;
  FtpTranscriptReader reader(output, client);
  FtpPrintedLine line;
  bool inData = false;
  // With an empty password the client prompts for it without a line end
  // and the login's reply runs into the prompt; a listing's names are
  // taken as they stand.
  while (reader.Next(line, inData)) {
    if (line.kind == FtpPrintedLine::Kind::kClientError) {
      if (t.localError.empty()) t.localError = line.text;
      continue;
    }
    if (line.kind == FtpPrintedLine::Kind::kRefusedCommand) {
      if (t.refusal.empty()) t.refusal = "the FTP client refused a command: " + line.text;
      continue;
    }
    if (line.kind != FtpPrintedLine::Kind::kReply) {
      if (inData) t.data.push_back(line.text);
      continue;
    }
    const std::string& reply = line.text;
    t.replies.push_back(reply);
    if (reply[0] == '1') {
      inData = true;
      t.data.clear();
      t.dataClosed = false;
    } else if (inData) {
      inData = false;
      t.dataClosed = true;
      t.dataEnd = reply;
    }
    if ((reply[0] == '4' || reply[0] == '5') && t.refusal.empty()) t.refusal = reply;
  }
  return t;
}

bool HasCode(const std::string& reply, const char* code) { return reply.compare(0, 3, code) == 0; }

// The script of one session: login, the given commands, bye.
std::vector<std::string> SessionScript(const FtpSessionTarget& target, const std::vector<std::string>& commands) {
  std::vector<std::string> lines{"open " + target.server};
  for (std::string& line : FtpLoginLines(target.user, target.password, platform::SystemFtpClient())) {
    lines.push_back(std::move(line));
  }
  lines.insert(lines.end(), commands.begin(), commands.end());
  lines.push_back("bye");
  return lines;
}

FtpSessionVerdict RunSession(const char* scriptBase, const FtpSessionTarget& target,
                             const std::vector<std::string>& commands, FtpSessionKind kind) {
  const SecretFile script(scriptBase, SessionScript(target, commands));
  const FtpClientRun ftp = RunFtpClient(script.Name(), target.timeoutSeconds);
  FtpSessionVerdict verdict;
  if (!ftp.failure.empty()) {
    verdict.reason = ftp.failure;
  } else {
    verdict = JudgeFtpSession(ftp.tool.output, kind, !target.folder.empty(), platform::SystemFtpClient());
    // A transcript may be cut short where the client's end is not known.
    if (Failed(ftp.tool.end.unreadable)) {
      verdict.ok = false;
      if (verdict.reason.empty()) verdict.reason = "the FTP client " + DescribeEnd(ftp.tool);
    }
  }
  // The client's messages may quote what the script said.
  verdict.reason = WithoutSecret(verdict.reason, target.password);
  return verdict;
}

// A rename session's replies: the login's, TYPE's, RNFR's 350, RNTO's 250,
// SIZE's, the goodbye. SIZE may be refused (a server without it); nothing else may.
FtpSessionVerdict JudgeRename(const Transcript& t) {
  FtpSessionVerdict v;
  const std::size_t n = t.replies.size();
  if (n == 0) {
    v.reason = t.localError.empty() ? "the FTP client reported no reply from the server" : t.localError;
    return v;
  }
  if (!HasCode(t.replies[n - 1], "221") || n < 4) {
    v.reason = !t.refusal.empty() ? t.refusal
                                  : "the session ended before the server's goodbye (last reply: " +
                                        t.replies[n - 1] + ")";
    return v;
  }
  bool loggedIn = false;
  for (std::size_t i = 0; i + 2 < n; ++i) {
    const std::string& r = t.replies[i];
    if (r[0] == '4' || r[0] == '5') {
      v.reason = loggedIn ? "the server refused the rename: " + r : r;
      return v;
    }
    loggedIn |= HasCode(r, "230") || HasCode(r, "202");
  }
  if (t.refusal.starts_with("the FTP client refused")) {
    v.reason = t.refusal;
    return v;
  }
  if (!t.localError.empty()) {
    v.reason = t.localError;
    return v;
  }
  if (!loggedIn || !HasCode(t.replies[n - 4], "350") || !HasCode(t.replies[n - 3], "250")) {
    v.reason = "the server did not confirm the rename (last reply: " + t.replies[n - 2] + ")";
    return v;
  }
  v.sizeReply = t.replies[n - 2];
  v.ok = true;
  return v;
}

}  // namespace

FtpSessionVerdict JudgeFtpSession(const std::string& output, FtpSessionKind kind, bool withFolder,
                                  const platform::FtpClientTraits& client) {
  const Transcript t = Read(output, client);
  if (kind == FtpSessionKind::kRename) return JudgeRename(t);
  FtpSessionVerdict v;
  bool loggedIn = false;
  for (const std::string& r : t.replies) loggedIn |= HasCode(r, "230") || HasCode(r, "202");
  if (!t.refusal.empty()) {
    v.reason = t.refusal;
    if (kind == FtpSessionKind::kCheck) {
      v.reason = (loggedIn ? std::string(withFolder ? "the remote folder cannot be entered: "
                                                    : "the server refused a command: ")
                           : std::string("the login was refused: ")) +
                 t.refusal;
    }
    return v;
  }
  if (!t.localError.empty()) {
    v.reason = t.localError;
    return v;
  }
  if (t.replies.empty()) {
    v.reason = "the FTP client reported no reply from the server";
    return v;
  }
  // Each command waits for its reply, so the one before the goodbye is the
  // reply to our last command; without the goodbye the session broke off.
  const std::size_t n = t.replies.size();
  if (!HasCode(t.replies[n - 1], "221") || n < 2) {
    v.reason = "the session ended before the server's goodbye (last reply: " + t.replies[n - 1] + ")";
    return v;
  }
  const std::string& last = t.replies[n - 2];
  if (!loggedIn) {
    v.reason = "the server did not confirm the login (last reply: " + last + ")";
    return v;
  }
  switch (kind) {
    case FtpSessionKind::kList:
      if (!t.dataClosed || !(HasCode(t.dataEnd, "226") || HasCode(t.dataEnd, "250")) ||
          t.dataEnd != last) {
        v.reason = "the server did not complete the listing (last reply: " + last + ")";
        return v;
      }
      v.names = t.data;
      break;
    case FtpSessionKind::kRemove:
      if (!HasCode(last, "250")) {
        v.reason = "the server did not confirm the removal (last reply: " + last + ")";
        return v;
      }
      break;
    case FtpSessionKind::kRename:
      break;  // judged above
    case FtpSessionKind::kCheck:
      if (withFolder && !HasCode(last, "250")) {
        v.reason = "the server did not confirm the remote folder (last reply: " + last + ")";
        return v;
      }
      break;
  }
  v.ok = true;
  return v;
}

std::vector<std::string> FtpListNames(const FtpSessionTarget& target) {
  const platform::FtpClientTraits client = platform::SystemFtpClient();
  std::string command = client.nameListCommand;
  if (!target.folder.empty()) command += " " + FtpArgument(target.folder, client);
  FtpSessionVerdict v = RunSession(kFtpSessionScriptBase, target, {command}, FtpSessionKind::kList);
  if (!v.ok) throw ToolStepError("Listing the remote folder failed: " + v.reason);
  // A server may answer a listing of a folder with paths through it.
  const std::string prefix = RemotePath(target.folder, "");
  for (std::string& name : v.names) {
    if (!prefix.empty() && name.starts_with(prefix)) name.erase(0, prefix.size());
  }
  return v.names;
}

void FtpRemoveName(const FtpSessionTarget& target, const std::string& name) {
  const platform::FtpClientTraits client = platform::SystemFtpClient();
  const std::string command = "delete " + FtpArgument(RemotePath(target.folder, name), client);
  const FtpSessionVerdict v =
      RunSession(kFtpSessionScriptBase, target, {command}, FtpSessionKind::kRemove);
  if (!v.ok) throw ToolStepError("Removing " + name + " failed: " + v.reason);
}

FtpSessionVerdict FtpRenameStored(const FtpSessionTarget& target, const std::string& from,
                                  const std::string& to) {
  const platform::FtpClientTraits client = platform::SystemFtpClient();
  const std::string remote = RemotePath(target.folder, to);
  // Binary first: some servers answer SIZE only in binary mode.
  const std::vector<std::string> commands{
      "binary", "rename " + FtpArgument(RemotePath(target.folder, from), client) + " " + FtpArgument(remote, client),
      FtpSizeLine(remote, client)};
  FtpSessionVerdict v = RunSession(kFtpSessionScriptBase, target, commands, FtpSessionKind::kRename);
  if (!v.ok) throw ToolStepError("Upload failed: " + v.reason);
  return v;
}

void FtpCheckAccess(const FtpSessionTarget& target) {
  std::vector<std::string> commands;
  if (!target.folder.empty()) commands.push_back(FtpCdLine(target.folder, platform::SystemFtpClient()));
  const FtpSessionVerdict v = RunSession(kFtpCheckScriptBase, target, commands, FtpSessionKind::kCheck);
  if (!v.ok) throw ToolStepError(v.reason);
}

}  // namespace kvd
