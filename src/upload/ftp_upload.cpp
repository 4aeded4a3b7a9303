#include "upload/ftp_upload.h"

#include <optional>
#include <string>

#include "platform/file_system.h"
#include "upload/ftp_replies.h"
#include "upload/ftp_script.h"
#include "tools/run_tool.h"
#include "upload/upload_proof.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number a reply "213 NNN" gives; nothing when there is none.
std::optional<std::int64_t> ReplyNumber(const std::string& reply) {
  std::size_t at = 4;
  while (at < reply.size() && reply[at] == ' ') ++at;
  const std::size_t first = at;
  std::int64_t value = 0;
  for (; at < reply.size() && IsDigit(reply[at]); ++at) {
    if (at - first >= 18) return std::nullopt;  // no archive is that big
    value = value * 10 + (reply[at] - '0');
  }
  if (at == first || (at < reply.size() && reply[at] != ' ' && reply[at] != '\t')) return std::nullopt;
  return value;
}

// The byte count of "[prefix]300000 bytes sent in ...", the client's own
// report of a transfer.
std::optional<std::int64_t> SentCount(const std::string& line, const std::string& prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::size_t first = prefix.size();
  std::size_t at = first;
  std::int64_t value = 0;
  for (; at < line.size() && IsDigit(line[at]); ++at) {
    if (at - first >= 18) return std::nullopt;
    value = value * 10 + (line[at] - '0');
  }
  if (at == first || line.compare(at, 11, " bytes sent") != 0) return std::nullopt;
  return value;
}

}  // namespace

FtpVerdict JudgeFtpTranscript(const std::string& output, const platform::FtpClientTraits& client,
                              std::int64_t localSize) {
  // Where the transcript is: before our store's preliminary reply, inside
  // the store, after its completion (the next reply is SIZE's), past that.
  enum class Phase { kBefore, kStoring, kStored, kSized } phase = Phase::kBefore;
  std::string needsAnswer, refusal, usage, ownError, storeError, lastReply, sizeReply, previousCode;
  std::optional<std::int64_t> sentCount;
  FtpTranscriptReader reader(output, client,
                             [&client](const std::string& line) { return SentCount(line, client.sentCountPrefix); });
  FtpPrintedLine line;
  while (reader.Next(line)) {
    switch (line.kind) {
      case FtpPrintedLine::Kind::kSentCount:
        if ((phase == Phase::kStoring || phase == Phase::kStored) && !sentCount) sentCount = line.count;
        continue;
      case FtpPrintedLine::Kind::kClientError:
        if (ownError.empty()) ownError = line.text;
        // Its own trouble with our data (a local read error, a connection
        // reset): the server may still say 226 for the part it got.
        if (phase == Phase::kStoring && storeError.empty()) storeError = line.text;
        continue;
      case FtpPrintedLine::Kind::kRefusedCommand:
        // A command of ours that never reached the server.
        if (usage.empty()) usage = "the FTP client refused a command: " + line.text;
        continue;
      case FtpPrintedLine::Kind::kOther:
        continue;
      case FtpPrintedLine::Kind::kReply:
        break;
    }

    const std::string& reply = line.text;  // the first line of a complete reply
    lastReply = reply;
    const char kind = reply[0];
    const std::string code = reply.substr(0, 3);
    // The client reads the answer to these from the script, which has only
    // its empty guard line for them: whatever follows never counts.
    if (needsAnswer.empty() && code == "332") {
      needsAnswer = "the server asks for an account, which kvd does not give: " + reply;
    } else if (needsAnswer.empty() && code == "331" && previousCode == "331") {
      needsAnswer = "the server asks for a password again after the password: " + reply;
    }
    previousCode = code;

    if (phase == Phase::kSized) continue;
    if (phase == Phase::kStored) {
      sizeReply = line.replyEnd;  // a multi-line reply gives its number last
      phase = Phase::kSized;
    } else if (kind == '4' || kind == '5') {
      if (refusal.empty()) refusal = reply;
      phase = Phase::kBefore;
    } else if (kind == '1') {
      phase = Phase::kStoring;
    } else if (phase == Phase::kStoring && (code == "226" || code == "250")) {
      phase = Phase::kStored;
    } else {
      phase = Phase::kBefore;
    }
  }

  if (!needsAnswer.empty()) return {false, needsAnswer, {}};
  if (!refusal.empty()) return {false, refusal, {}};
  if (!usage.empty()) return {false, usage, {}};
  if (phase != Phase::kStored && phase != Phase::kSized) {
    if (!ownError.empty()) return {false, ownError, {}};
    if (!lastReply.empty()) {
      return {false, "the server did not confirm the store (last reply: " + lastReply + ")", {}};
    }
    return {false, "the FTP client reported no reply from the server", {}};
  }
  const std::string sizeCode = sizeReply.substr(0, 3);
  const std::optional<std::int64_t> stored = sizeCode == "213" ? ReplyNumber(sizeReply) : std::nullopt;
  if (stored && *stored != localSize) return {false, StoredSizeReason(*stored, localSize), {}};
  if (!storeError.empty()) return {false, storeError, {}};
  if (sentCount && *sentCount != localSize) {
    return {false,
            "the FTP client sent " + std::to_string(*sentCount) + " of " + std::to_string(localSize) + " bytes",
            {}};
  }
  if (stored) return {true, {}, {}};
  if (sizeCode == "500" || sizeCode == "502" || sizeCode == "504") return {true, {}, sizeReply};
  if (sizeReply.empty()) return {false, "the server did not report the stored size", {}};
  return {false, "the server did not report the stored size: " + sizeReply, {}};
}

void RemoveLeftoverFtpScript() { platform::RemoveFile(kFtpScriptName); }

FtpUpload::FtpUpload(const std::string& server, const std::string& user,
                     const std::string& password, const std::string& folder,
                     const std::string& archive)
    : password_(password) {
  WriteFtpScript(kFtpScriptName, server, user, password, folder, archive);
}

FtpUpload::~FtpUpload() { platform::RemoveFile(kFtpScriptName); }

void FtpUpload::RunClient(std::int64_t localSize, int timeoutSeconds) const {
  const FtpClientRun ftp = RunFtpClient(kFtpScriptName, timeoutSeconds);
  std::string reason = ftp.failure;
  if (reason.empty()) {
    const FtpVerdict verdict = JudgeFtpTranscript(ftp.tool.output, platform::SystemFtpClient(), localSize);
    const bool endKnown = !Failed(ftp.tool.end.unreadable);
    if (verdict.uploaded && endKnown) {
      if (!verdict.sizeUnchecked.empty()) WarnStoredSizeUnchecked(WithoutSecret(verdict.sizeUnchecked, password_));
      return;
    }
    // The transcript may be cut short where the client was killed or lost.
    if (verdict.uploaded) {
      reason = "the FTP client " + DescribeEnd(ftp.tool);
    } else {
      reason = verdict.reason;
      if (ftp.tool.end.signalled || !endKnown) reason += " (the FTP client " + DescribeEnd(ftp.tool) + ")";
    }
  }
  // The client's messages may quote what the script said.
  throw ToolStepError("Upload failed: " + WithoutSecret(reason, password_));
}

}  // namespace kvd
