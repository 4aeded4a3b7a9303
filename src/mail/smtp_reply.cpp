/*
 * Reads SMTP replies off a transport, splits them into code, text and enhanced code, and turns an
 * unaccepted code into an exception. SendCommand chains the steps: it writes the line, ReadReply
 * collects lines up to the final one and has Parse fill the caller's reply, then JudgeReply
 * compares the number. A caller that batches commands can use ReadReply and JudgeReply directly,
 * one pair per command in sending order. The reply is filled before it is judged, so after a
 * refusal the caller's object still holds the server's answer.
 */
#include "mail/smtp_reply.h"

#include <algorithm>

#include "utils/text_utils.h"

namespace kvd {
namespace {

// An empty string is no number, which is why IsValid turns down a word such as "5..1".
bool IsWholeNumber(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a run of digits, 0 when it is not one; saturates instead of
// overflowing on absurd lengths.
unsigned NumberOr0(const std::string& s) {
  if (!IsWholeNumber(s)) return 0;
  unsigned long long v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so v stays near ten times 2^32 at most and the 64-bit sum cannot
    // wrap.
    if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<unsigned>(v);
}

// A line ends the reply when it has no fourth character or a blank there.
bool IsFinalLine(const std::string& line) { return line.size() < 4 || line[3] == ' '; }

}  // namespace

std::string SmtpEnhancedCode::ReplyAsStr() const {
  if (!Available) return {};
  return std::to_string(StatusClass).substr(0, 1) + "." + std::to_string(Subject).substr(0, 3) +
         "." + std::to_string(Details).substr(0, 3);
}

bool SmtpEnhancedCode::IsValid(const std::string& word) {
  std::size_t first = word.find('.');
  if (first == std::string::npos) return false;
  std::size_t second = word.find('.', first + 1);
  if (second == std::string::npos) return false;
  std::string cls = word.substr(0, first);
  if (cls.empty() || (cls[0] != '2' && cls[0] != '4' && cls[0] != '5')) return false;
  return IsWholeNumber(word.substr(first + 1, second - first - 1)) &&
         IsWholeNumber(word.substr(second + 1));
}

int SmtpReply::ReplyNumber() const {
  // Nine digits fit an int; a longer run could make std::stoi throw.
  if (!IsWholeNumber(Code) || Code.size() > 9) return 0;
  return std::stoi(Code);
}

void SmtpReply::Parse(const std::vector<std::string>& lines) {
  Text.clear();
  Code.clear();
  if (lines.empty()) return;
  std::string code = Trim(lines[0].substr(0, 4));
  // "250-first" gives "250-" here and loses the dash; "2500" keeps its four digits and fails the
  // range check below.
  if (code.size() == 4 && code.back() == '-') code.pop_back();
  if (!code.empty()) {
    int n = IsWholeNumber(code) ? std::stoi(code) : 0;
    if (n < 100 || n > 999) throw NetError("Reply Code is not valid: " + code);
  }
  Code = code;
  for (const auto& line : lines) {
    std::string text = line.size() > 4 ? line.substr(4) : std::string();
    std::size_t blank = text.find(' ');
    std::string word = text.substr(0, blank);
    // For "250 2.1.0 Ok" the word is "2.1.0": the text becomes "Ok" and the enhanced code 2, 1, 0.
    // An empty word means the text is empty or starts with a blank, which is dropped.
    if (word.empty() || SmtpEnhancedCode::IsValid(word)) {
      text.erase(0, blank == std::string::npos ? text.size() : blank + 1);
      if (word.empty()) {
        EnhancedCode.Available = false;
      } else {
        std::size_t first = word.find('.');
        std::size_t second = word.find('.', first + 1);
        EnhancedCode.StatusClass = NumberOr0(word.substr(0, first));
        EnhancedCode.Subject = NumberOr0(word.substr(first + 1, second - first - 1));
        EnhancedCode.Details = NumberOr0(word.substr(second + 1));
        EnhancedCode.Available = true;
      }
    }
    Text.push_back(text);
  }
}

namespace {

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& line : lines) s += line + "\r\n";
  return s;
}

}  // namespace

SmtpReplyError::SmtpReplyError(const SmtpReply& reply)
    : NetError(JoinLines(reply.Text)),
      replyNumber_(reply.ReplyNumber()),
      enhancedCode_(reply.EnhancedCode),
      text_(reply.Text) {}

void ReadReply(StackIoHandler* io, SmtpReply& reply) {
  if (!io) throw NotConnected();
  // Built before StartReplyWait, so the wait is ended on every way out, a throwing read included.
  struct ReplyWait {
    StackIoHandler* io;
    ~ReplyWait() { io->EndReplyWait(); }
  } wait{io};
  io->StartReplyWait();
  std::vector<std::string> lines{io->ReadFirstLine()};
  // A first line without a valid code fails now, with its code named,
  // instead of waiting for continuation lines that may never come.
  if (!IsFinalLine(lines[0])) SmtpReply().Parse(lines);
  while (!IsFinalLine(lines.back())) lines.push_back(io->ReadLine());
  reply.Parse(lines);
}

void JudgeReply(const SmtpReply& reply, const ReplyCodes& accepted) {
  if (accepted.empty()) return;
  // A reply without a code counts as 0, so it fails any list that does not name 0.
  if (std::find(accepted.begin(), accepted.end(), reply.ReplyNumber()) == accepted.end()) {
    throw SmtpReplyError(reply);
  }
}

int SendCommand(StackIoHandler* io, SmtpReply& reply, const std::string& command,
                const ReplyCodes& accepted) {
  if (!io) throw NotConnected();
  io->WriteLine(command);
  ReadReply(io, reply);
  JudgeReply(reply, accepted);
  return reply.ReplyNumber();
}

}  // namespace kvd
