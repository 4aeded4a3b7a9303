#include "upload/ftp_fetch.h"

#include <optional>

#include "platform/file_system.h"
#include "upload/fetch_tail.h"
#include "upload/remote_path.h"
#include "upload/ftp_replies.h"
#include "upload/ftp_script.h"
#include "utils/secret_files.h"
#include "utils/text_file.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

// The size in "213 NNN"; nothing when there is none or it has more digits
// than any file has bytes.
std::optional<std::int64_t> SizeOf(const std::string& reply) {
  // Starts behind the code and its separator, so "213 300000" is read from the 3 at index 4.
  std::size_t at = 4;
  while (at < reply.size() && reply[at] == ' ') ++at;
  const std::size_t first = at;
  std::int64_t value = 0;
  for (; at < reply.size() && reply[at] >= '0' && reply[at] <= '9'; ++at) {
    // Eighteen digits always fit in 64 bits; a nineteenth gives up before the multiplication could
    // overflow.
    if (at - first >= 18) return std::nullopt;
    value = value * 10 + (reply[at] - '0');
  }
  // The number must end at a blank, a tab or the line's end: "213 300abc" gives no size rather
  // than 300.
  if (at == first || (at < reply.size() && reply[at] != ' ' && reply[at] != '\t')) return std::nullopt;
  return value;
}

// "[prefix]300000 bytes received in ...", the client's own report of a
// fetch, which would pass for a reply of code 300.
bool IsReceivedCount(const std::string& line, const std::string& prefix) {
  if (!line.starts_with(prefix)) return false;
  std::size_t at = prefix.size();
  const std::size_t first = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  return at > first && line.compare(at, 15, " bytes received") == 0;
}

// Less room than this after a failed fetch: the client's write failed for
// want of space (its writes are smaller), and the server's word that the
// transfer was aborted (426) only follows from that.
constexpr std::uint64_t kFullDiskBytes = 64 * 1024;

// The folder the fetched file goes to, when its disk is full by now.
std::optional<std::string> FullFolderOf(const std::string& file) {
  const std::size_t cut = file.find_last_of(std::string("/") + platform::kPathDelim);
  const std::string folder = cut == std::string::npos ? "." : file.substr(0, cut == 0 ? 1 : cut);
  const std::optional<std::uint64_t> free = platform::FreeBytesIn(folder);
  if (!free || *free >= kFullDiskBytes) return std::nullopt;
  return folder;
}

}  // namespace

FtpFetchVerdict JudgeFtpFetch(const std::string& output, const platform::FtpClientTraits& client,
                              std::int64_t received) {
  // A complete fetch with the replies 150, 226 and "213 300" goes through all four phases in
  // order; login replies such as 220 and 230 leave it at kBefore.
  enum class Phase { kBefore, kReceiving, kReceived, kSized } phase = Phase::kBefore;
  std::string refusal, ownError, receiveError, lastReply, sizeReply;
  FtpUnansweredAsk needsAnswer;
  bool loggedIn = false, refusalAfterLogin = false;
  FtpReplyReader replies;
  for (const std::string& printed : FtpOutputLines(output)) {
    const std::string line = WithoutFtpPrompt(printed);
    if (line.empty()) continue;
    // Must come before Take: "224 bytes received" has the shape of a 224 reply and, after the
    // completion, would be taken for the answer to SIZE. Inside an open multi-line reply the line
    // belongs to the server's text and is left to the reader.
    if (!replies.InsideReply() && IsReceivedCount(line, client.sentCountPrefix)) continue;
    const FtpReplyReader::Line read = replies.Take(line);
    if (read == FtpReplyReader::Line::kInsideReply) continue;
    if (read == FtpReplyReader::Line::kOwn) {
      if (!client.errorPrefix.empty() && line.starts_with(client.errorPrefix)) {
        const std::string message = line.substr(client.errorPrefix.size());
        if (ownError.empty()) ownError = message;
        // Kept apart from ownError because an error during the transfer spoils the fetch even when
        // 226 follows, while ownError only explains a completion that never came.
        if (phase == Phase::kReceiving && receiveError.empty()) receiveError = message;
      }
      continue;
    }
    const std::string& reply = replies.Reply();
    lastReply = reply;
    const std::string code = reply.substr(0, 3);
    needsAnswer.Take(reply);
    loggedIn |= code == "230" || code == "202";

    // Replies after the size answer, such as the one to bye, no longer move the phase, but
    // needsAnswer has already seen them above.
    if (phase == Phase::kSized) continue;
    // The first reply after completion is taken as the size answer whatever its code. Testing this
    // before the refusals keeps a 502 to SIZE from being recorded as a refused fetch.
    if (phase == Phase::kReceived) {
      sizeReply = replies.ReplyEnd();
      phase = Phase::kSized;
    } else if (reply[0] == '4' || reply[0] == '5') {
      if (refusal.empty()) {
        refusal = reply;
        // Frozen with the first refusal, so that a login succeeding later cannot turn an earlier
        // 550 into a missing file.
        refusalAfterLogin = loggedIn;
      }
      phase = Phase::kBefore;
    } else if (reply[0] == '1') {
      phase = Phase::kReceiving;
    } else if (phase == Phase::kReceiving && (code == "226" || code == "250")) {
      phase = Phase::kReceived;
    } else {
      // Also reached by a 226 or 250 with no 1xx just before it, which therefore completes
      // nothing.
      phase = Phase::kBefore;
    }
  }

  FtpFetchVerdict v;
  // Checked first because replies after an unanswered request prove nothing, not even a 226.
  if (!needsAnswer.Found().empty()) {
    v.reason = needsAnswer.Found();
  } else if (!refusal.empty()) {
    v.missing = refusalAfterLogin && refusal.starts_with("550");
    v.reason = v.missing ? "not found on the server (" + refusal + ")" : refusal;
  } else if (phase != Phase::kReceived && phase != Phase::kSized) {
    v.reason = !ownError.empty()    ? ownError
               : !lastReply.empty() ? "the server did not complete the transfer (last reply: " + lastReply + ")"
                                    : "the FTP client reported no reply from the server";
  } else if (!receiveError.empty()) {
    v.reason = receiveError;
  } else {
    const std::string sizeCode = sizeReply.substr(0, 3);
    const std::optional<std::int64_t> size = sizeCode == "213" ? SizeOf(sizeReply) : std::nullopt;
    if (size && *size != received) {
      v.reason = std::to_string(received) + " of the " + std::to_string(*size) + " bytes the server holds arrived";
    } else if (size || sizeCode == "500" || sizeCode == "502" || sizeCode == "504") {
      // Reached with a matching size, or with 500, 502 or 504, where the completion reply stands
      // alone. Any other answer, such as a 550 to SIZE or a 213 without a readable number, fails
      // the fetch.
      v.fetched = true;
    } else {
      v.reason = "the server did not report the file's size" + (sizeReply.empty() ? "" : ": " + sizeReply);
    }
  }
  return v;
}

std::vector<std::string> FtpFetchScript(const FtpSessionTarget& target, const std::string& name,
                                        const std::string& localFile,
                                        const platform::FtpClientTraits& client) {
  std::vector<std::string> lines{"open " + target.server};
  for (std::string& line : FtpLoginLines(target.user, target.password, client)) lines.push_back(std::move(line));
  // The folder is part of the name, not a cd: a client goes on after a
  // refused cd and would fetch a file of the same name from elsewhere.
  const std::string remote = RemotePath(target.folder, name);
  // Binary type keeps the bytes unconverted, and a server may count SIZE by the current type, so
  // this has to precede both the get and the size request.
  lines.push_back("binary");
  lines.push_back("get " + FtpArgument(remote, client) + " " + FtpArgument(localFile, client));
  lines.push_back(FtpSizeLine(remote, client));
  lines.push_back("bye");
  return lines;
}

std::int64_t FtpFetch(const FtpSessionTarget& target, const std::string& name, const FetchSink& sink) {
  const std::string failure = "Fetching " + name + " failed: ";
  const platform::FtpClientTraits client = platform::SystemFtpClient();
  // The script holds the password: it lives only while the client runs,
  // under a name of this process's own, so that a run after a kill removes
  // it with the other leftovers.
  FtpClientRun ftp;
  FetchTail tail(sink);
  std::int64_t received = 0;
  {
    const SecretFile script(kFtpFetchScriptBase, FtpFetchScript(target, name, sink.file, client));
    ftp = RunFtpClient(script.Name(), target.timeoutSeconds, [&tail] { tail.CatchUp(); });
  }
  std::string reason = ftp.failure;
  bool missing = false;
  if (reason.empty()) {
    received = tail.Finish();
    const FtpFetchVerdict verdict = JudgeFtpFetch(ftp.tool.output, client, received);
    if (verdict.missing) {
      reason = verdict.reason;
      missing = true;
    } else if (received < 0) {
      reason = "the fetched file cannot be read";
    } else if (!verdict.fetched) {
      reason = verdict.reason;
    } else if (Failed(ftp.tool.end.unreadable) || ftp.tool.end.signalled) {
      // The transcript may be cut short where the client was killed.
      reason = "the FTP client " + DescribeEnd(ftp.tool);
    }
  }
  if (reason.empty()) return received;
  if (!missing) {
    if (const std::optional<std::string> full = FullFolderOf(sink.file)) {
      reason = "the disk is full while fetching " + name + " into " + *full + " (" + reason + ")";
    }
  }
  reason = failure + WithoutSecret(reason, target.password);
  if (missing) throw RemoteFileMissing(reason);
  throw ToolStepError(reason);
}

}  // namespace kvd
