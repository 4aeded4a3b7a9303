#include "upload/ftp_upload.h"

#include <optional>
#include <string>

#include "platform/file_system.h"
#include "upload/ftp_replies.h"
#include "upload/ftp_script.h"
#include "upload/ftp_session.h"
#include "tools/run_tool.h"
#include "upload/upload_proof.h"
#include "utils/bounded_number.h"
#include "utils/secret_files.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

// The number a reply "213 NNN" gives, read by the bounded parser: blanks
// after the code, then the digits, then nothing or a blank.
BoundedNumber ReplyNumber(const std::string& reply) {
  std::size_t at = 4;
  while (at < reply.size() && reply[at] == ' ') ++at;
  BoundedNumber n = ReadBoundedNumber(reply, at);
  if (n.value && n.end < reply.size() && reply[n.end] != ' ' && reply[n.end] != '\t') {
    n.value.reset();
    n.refusal = "not a whole number";
  }
  return n;
}

// The byte count of "[prefix]300000 bytes sent in ...", the client's own
// report of a transfer.
std::optional<std::int64_t> SentCount(const std::string& line, const std::string& prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  const BoundedNumber n = ReadBoundedNumber(line, prefix.size());
  if (n.end == prefix.size() || line.compare(n.end, 11, " bytes sent") != 0) return std::nullopt;
  return n.value;
}

// What the reply to SIZE after the store says about the stored file.
FtpVerdict JudgeSizeReply(const std::string& sizeReply, std::int64_t localSize) {
  const std::string sizeCode = sizeReply.substr(0, 3);
  const BoundedNumber sized = sizeCode == "213" ? ReplyNumber(sizeReply) : BoundedNumber{};
  if (sized.value) {
    if (*sized.value != localSize) return {false, StoredSizeReason(*sized.value, localSize), {}};
    return {true, {}, {}};
  }
  if (sizeCode == "500" || sizeCode == "502" || sizeCode == "504") return {true, {}, sizeReply};
  if (sizeReply.empty()) return {false, "the server did not report the stored size", {}};
  if (sizeCode == "213" && sized.refusal != "no number") {
    return {false, "the server's size is refused (" + sized.refusal + "): " + sizeReply, {}};
  }
  return {false, "the server did not report the stored size: " + sizeReply, {}};
}

}  // namespace

FtpVerdict JudgeFtpTranscript(const std::string& output, const platform::FtpClientTraits& client,
                              std::int64_t localSize) {
  // Where the transcript is: before our store's preliminary reply, inside
  // the store, after its completion (the next reply is SIZE's), past that.
  enum class Phase { kBefore, kStoring, kStored, kSized } phase = Phase::kBefore;
  std::string refusal, usage, ownError, storeError, lastReply, sizeReply;
  FtpUnansweredAsk needsAnswer;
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
    needsAnswer.Take(reply);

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

  if (!needsAnswer.Found().empty()) return {false, needsAnswer.Found(), {}};
  if (!refusal.empty()) return {false, refusal, {}};
  if (!usage.empty()) return {false, usage, {}};
  if (phase != Phase::kStored && phase != Phase::kSized) {
    if (!ownError.empty()) return {false, ownError, {}};
    if (!lastReply.empty()) {
      return {false, "the server did not confirm the store (last reply: " + lastReply + ")", {}};
    }
    return {false, "the FTP client reported no reply from the server", {}};
  }
  // A size that differs says the most, also where the client complained too.
  const BoundedNumber stored = sizeReply.starts_with("213") ? ReplyNumber(sizeReply) : BoundedNumber{};
  if (stored.value && *stored.value != localSize) return {false, StoredSizeReason(*stored.value, localSize), {}};
  if (!storeError.empty()) return {false, storeError, {}};
  if (sentCount && *sentCount != localSize) {
    return {false,
            "the FTP client sent " + std::to_string(*sentCount) + " of " + std::to_string(localSize) + " bytes",
            {}};
  }
  return JudgeSizeReply(sizeReply, localSize);
}

FtpUpload::FtpUpload(const std::string& server, const std::string& user,
                     const std::string& password, const std::string& folder,
                     const std::string& archive)
    : target_{server, user, password, folder, kDefaultFtpTimeoutSeconds},
      scriptName_(OwnSecretFileName(kFtpScriptBase)) {
  const std::size_t delim = archive.rfind(platform::kPathDelim);
  name_ = delim == std::string::npos ? archive : archive.substr(delim + 1);
  WriteFtpScript(scriptName_, server, user, password, folder, archive);
}

FtpUpload::~FtpUpload() { platform::RemoveFile(scriptName_); }

CopyProof FtpUpload::RunClient(std::int64_t localSize, int timeoutSeconds) const {
  const FtpClientRun ftp = RunFtpClient(scriptName_, timeoutSeconds);
  std::string reason = ftp.failure;
  if (reason.empty()) {
    const FtpVerdict verdict = JudgeFtpTranscript(ftp.tool.output, platform::SystemFtpClient(), localSize);
    const bool endKnown = !Failed(ftp.tool.end.unreadable);
    if (verdict.uploaded && endKnown) return Rename(localSize, timeoutSeconds);
    // The transcript may be cut short where the client was killed or lost.
    if (verdict.uploaded) {
      reason = "the FTP client " + DescribeEnd(ftp.tool);
    } else {
      reason = verdict.reason;
      if (ftp.tool.end.signalled || !endKnown) reason += " (the FTP client " + DescribeEnd(ftp.tool) + ")";
    }
  }
  // The client's messages may quote what the script said.
  throw ToolStepError("Upload failed: " + WithoutSecret(reason, target_.password));
}

CopyProof FtpUpload::Rename(std::int64_t localSize, int timeoutSeconds) const {
  FtpSessionTarget target = target_;
  target.timeoutSeconds = timeoutSeconds;
  const FtpSessionVerdict renamed = FtpRenameStored(target, FtpPartName(name_), name_);
  const FtpVerdict sized = JudgeSizeReply(renamed.sizeReply, localSize);
  if (!sized.uploaded) throw ToolStepError("Upload failed: " + WithoutSecret(sized.reason, target_.password));
  if (sized.sizeUnchecked.empty()) return CopyProof::kSize;
  WarnStoredSizeUnchecked(WithoutSecret(sized.sizeUnchecked, target_.password));
  return CopyProof::kServerWord;
}

}  // namespace kvd
