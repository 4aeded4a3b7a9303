// One SMTP exchange: a reply of one or more lines read from the transport
// and parsed (code, text lines, enhanced status code), the judging of its
// code against what a step accepts, and the error that reports a refusal.
#pragma once

#include <string>
#include <vector>

#include "mail/net_errors.h"
#include "mail/transport.h"

namespace kvd {

// An RFC 3463 status code such as 5.1.1 carried at the start of a reply text.
struct SmtpEnhancedCode {
  unsigned StatusClass = 2;
  unsigned Subject = 0;
  unsigned Details = 0;
  bool Available = false;

  // "5.1.1"; empty while not available.
  std::string ReplyAsStr() const;
  // Valid: class starting with 2, 4 or 5, then two whole numbers.
  static bool IsValid(const std::string& word);
};

struct SmtpReply {
  std::string Code;               // as read; may be empty
  std::vector<std::string> Text;  // one entry per reply line
  SmtpEnhancedCode EnhancedCode;

  // Code as a number; 0 when empty or not a number.
  int ReplyNumber() const;
  // Fills the reply from its collected lines, the first already trimmed.
  // Raises NetError "Reply Code is not valid: CODE".
  void Parse(const std::vector<std::string>& lines);
};

// A reply whose code the step does not accept. The message is the reply's
// text lines, each followed by CR LF.
class SmtpReplyError : public NetError {
 public:
  explicit SmtpReplyError(const SmtpReply& reply);
  int ReplyNumber() const { return replyNumber_; }
  const SmtpEnhancedCode& EnhancedCode() const { return enhancedCode_; }
  const std::vector<std::string>& TextLines() const { return text_; }

 private:
  int replyNumber_;
  SmtpEnhancedCode enhancedCode_;
  std::vector<std::string> text_;
};

// Accepted codes; empty accepts every reply.
using ReplyCodes = std::vector<int>;

// Reads and parses one reply into reply. io may be null: "Not connected.".
void ReadReply(StackIoHandler* io, SmtpReply& reply);
// Raises SmtpReplyError when the reply's number is not accepted.
void JudgeReply(const SmtpReply& reply, const ReplyCodes& accepted);
// Writes the command, reads its reply and judges it; answers the number.
int SendCommand(StackIoHandler* io, SmtpReply& reply, const std::string& command,
                const ReplyCodes& accepted);

}  // namespace kvd
