/*
 * Sends the archive through the system's FTP client and decides from the replies it printed, not
 * from its exit status, whether it arrived. The constructor writes the script, RunClient needs it
 * on disk while the client runs, and the destructor deletes it. RunClient passes the captured
 * output to JudgeFtpTranscript and masks the password in any reason before throwing.
 */
#include "tools/ftp_upload.h"

#include "platform/file_system.h"
#include "tools/ftp_script.h"
#include "tools/run_tool.h"

namespace kvd {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "DDD text" ends a reply, "DDD-text" opens a multi-line one.
bool StartsReply(const std::string& line) {
  return line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
         (line[3] == ' ' || line[3] == '-') && line[0] >= '1' && line[0] <= '5';
}

std::string WithoutPassword(std::string text, const std::string& password) {
  // An empty password would be found at every position.
  if (password.empty()) return text;
  for (std::size_t at = text.find(password); at != std::string::npos;
       at = text.find(password, at + 3)) {
    // The search resumes after the three stars, so a password that is itself "*" is not found
    // again in its own mask, which would never end.
    text.replace(at, password.size(), "***");
  }
  return text;
}

}  // namespace

FtpVerdict JudgeFtpTranscript(const std::string& output, const platform::FtpClientTraits& client) {
  std::string refusal, localError, lastReply, multiCode, multiFirst;
  bool preliminary = false;
  std::size_t pos = 0;
  while (pos < output.size()) {
    // Either character ends a line, so a CR LF pair yields an empty line, which is skipped.
    std::size_t end = output.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;

    std::string reply;  // the first line of a complete reply
    if (!multiCode.empty()) {
      // Inside a multi-line reply only "DDD " with the same code ends it.
      if (line.size() < 4 || line.compare(0, 3, multiCode) != 0 || line[3] != ' ') continue;
      reply = multiFirst;
      multiCode.clear();
    } else if (StartsReply(line)) {
      if (line[3] == '-') {
        multiCode = line.substr(0, 3);
        multiFirst = line;
        continue;
      }
      reply = line;
    } else {
      // A local error is kept only as a possible reason and does not prevent success; a refusal
      // does.
      if (localError.empty() && !client.errorPrefix.empty() && line.starts_with(client.errorPrefix)) {
        localError = line.substr(client.errorPrefix.size());
      }
      if (refusal.empty() && !client.usagePrefix.empty() && line.starts_with(client.usagePrefix)) {
        // A command of ours that never reached the server (a cd the client
        // would not send leaves the store in the wrong folder).
        refusal = "the FTP client refused a command: " + line;
      }
      continue;
    }

    lastReply = reply;
    const char kind = reply[0];
    const std::string code = reply.substr(0, 3);
    if (kind == '4' || kind == '5') {
      // A refusal stays for the rest of the output: after "530 Login incorrect", a later 150 and
      // 226 no longer count as an upload.
      if (refusal.empty()) refusal = reply;
      preliminary = false;
    } else if (kind == '1') {
      preliminary = true;
    } else {
      // A 250 that answers a cd has no 1xx reply before it, so it is not taken for the store. With
      // "150 ..." and then "226 ..." the verdict is final at once, and later lines, such as the
      // answer to bye, are not looked at.
      if (preliminary && refusal.empty() && (code == "226" || code == "250")) return {true, {}};
      preliminary = false;
    }
  }
  if (!refusal.empty()) return {false, refusal};
  if (!localError.empty()) return {false, localError};
  if (!lastReply.empty()) {
    return {false, "the server did not confirm the store (last reply: " + lastReply + ")"};
  }
  return {false, "the FTP client reported no reply from the server"};
}

void RemoveLeftoverFtpScript() { platform::RemoveFile(kFtpScriptName); }

FtpUpload::FtpUpload(const std::string& server, const std::string& user,
                     const std::string& password, const std::string& folder,
                     const std::string& archive)
    : password_(password) {
  // If this throws, the destructor does not run, so removing a partly written script is left to
  // WriteFtpScript.
  WriteFtpScript(kFtpScriptName, server, user, password, folder, archive);
}

FtpUpload::~FtpUpload() { platform::RemoveFile(kFtpScriptName); }

void FtpUpload::RunClient(int timeoutSeconds) const {
  ToolWatch watch;
  watch.captureOutput = true;
  // Zero or less turns the stall bound off in RunTool.
  watch.stallSeconds = timeoutSeconds;
  const ToolRun ftp = RunTool("ftp.exe", kFtpParameters, watch);
  std::string reason;
  if (!ftp.started) {
    reason = "the FTP client " + DescribeEnd(ftp);
  } else if (ftp.stalled) {
    reason = "no reply or progress from the FTP server for " + std::to_string(timeoutSeconds) +
             " seconds; the FTP client was stopped";
  } else {
    const FtpVerdict verdict = JudgeFtpTranscript(ftp.output, platform::SystemFtpClient());
    // A client ended by a signal after the server confirmed the store still counts as a success;
    // the signal is only added to a failure's reason.
    if (verdict.uploaded) return;
    reason = verdict.reason;
    if (ftp.end.signalled) reason += " (the FTP client " + DescribeEnd(ftp) + ")";
  }
  // The client's messages may quote what the script said.
  throw ToolStepError("Upload failed: " + WithoutPassword(reason, password_));
}

}  // namespace kvd
