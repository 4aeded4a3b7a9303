/*
 * Turns the client's raw output into typed lines. The text is split, a prompt stuck to a line's
 * start is taken off, and the reply reader separates server replies from the client's own lines,
 * remembering the code of a multi-line reply while it is open. The transcript reader drives these
 * steps and sorts what remains by the client's prefixes. Lines have to be fed in order, since the
 * meaning of one can depend on those before it.
 */
#include "upload/ftp_replies.h"

namespace kvd {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "224 bytes sent" passes this test too, so byte counts must be sorted out beforehand; "300000
// bytes" fails, its fourth character being a digit.
bool StartsReply(const std::string& line) {
  return line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
         (line[3] == ' ' || line[3] == '-') && line[0] >= '1' && line[0] <= '5';
}

}  // namespace

std::vector<std::string> FtpOutputLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = output.size();
    if (end > pos) lines.push_back(output.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::string WithoutFtpPrompt(std::string line) {
  // Tried in this order, so "Password: Account: 230 ok" loses both prompts.
  for (const char* prompt : {"Password:", "Account:"}) {
    if (!line.starts_with(prompt)) continue;
    line.erase(0, std::char_traits<char>::length(prompt));
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
  }
  return line;
}

FtpReplyReader::Line FtpReplyReader::Take(const std::string& line) {
  if (InsideReply()) {
    if (line.size() < 4 || line.compare(0, 3, openCode_) != 0 || line[3] != ' ') return Line::kInsideReply;
    openCode_.clear();
    // first_ keeps the opening line, so Reply still gives "230-Welcome" when "230 Login
    // successful." closes it.
    last_ = line;
    return Line::kReply;
  }
  if (!StartsReply(line)) return Line::kOwn;
  first_ = last_ = line;
  if (line[3] == '-') {
    openCode_ = line.substr(0, 3);
    return Line::kInsideReply;
  }
  return Line::kReply;
}

void FtpUnansweredAsk::Take(const std::string& reply) {
  const std::string code = reply.substr(0, 3);
  if (found_.empty() && code == "332") {
    // Only two 331 replies in direct succession count: 331, 230, 331 is a new login and not a
    // repeated request.
    found_ = "the server asks for an account, which kvd does not give: " + reply;
  } else if (found_.empty() && code == "331" && previousCode_ == "331") {
    found_ = "the server asks for a password again after the password: " + reply;
  }
  previousCode_ = code;
}

// The output is copied into lines, but client is kept by reference and must outlive the reader.
FtpTranscriptReader::FtpTranscriptReader(const std::string& output, const platform::FtpClientTraits& client,
                                         SentCount sentCount)
    : lines_(FtpOutputLines(output)), client_(client), sentCount_(std::move(sentCount)) {}

bool FtpTranscriptReader::Next(FtpPrintedLine& out, bool asPrinted) {
  while (next_ < lines_.size()) {
    const std::string& printed = lines_[next_++];
    std::string line = asPrinted ? printed : WithoutFtpPrompt(printed);
    if (line.empty()) continue;
    if (sentCount_ && !replies_.InsideReply()) {
      if (const std::optional<std::int64_t> count = sentCount_(line)) {
        out = {FtpPrintedLine::Kind::kSentCount, std::move(line), {}, *count};
        return true;
      }
    }
    switch (replies_.Take(line)) {
      case FtpReplyReader::Line::kInsideReply:
        continue;
      case FtpReplyReader::Line::kReply:
        out = {FtpPrintedLine::Kind::kReply, replies_.Reply(), replies_.ReplyEnd(), 0};
        return true;
      case FtpReplyReader::Line::kOwn:
        break;
    }
    // An empty prefix has to be ruled out first, since every line starts with it.
    if (!client_.errorPrefix.empty() && line.starts_with(client_.errorPrefix)) {
      out = {FtpPrintedLine::Kind::kClientError, line.substr(client_.errorPrefix.size()), {}, 0};
    } else if (!client_.usagePrefix.empty() && line.starts_with(client_.usagePrefix)) {
      out = {FtpPrintedLine::Kind::kRefusedCommand, std::move(line), {}, 0};
    } else {
      out = {FtpPrintedLine::Kind::kOther, std::move(line), {}, 0};
    }
    return true;
  }
  return false;
}

}  // namespace kvd
