// Reading the FTP server's replies out of what the system's FTP client
// prints. The client mixes them with lines of its own (messages, prompts, a
// listing's names, byte counts), and a reply may run over several lines
// ("230-Welcome" ... "230 Login successful."); the upload's judge and the
// session judge both read the client's output through this, so that both
// see the same replies.
//
// Contract:
//   - FtpOutputLines splits the output at every CR and every LF and drops
//     the empty lines.
//   - A reply line is three digits, the first of them 1 to 5, then a blank
//     (the reply ends there) or a '-' (a multi-line reply starts).
//   - FtpReplyReader takes the lines in order and says of each whether it
//     completes a reply, lies inside an open multi-line reply, or is the
//     client's own. Once a multi-line reply is open only a line of its code
//     followed by a blank closes it; every other line, whatever it looks
//     like, is inside it. Output that ends inside one completes no reply.
//   - WithoutFtpPrompt takes off a prompt the client printed without a line
//     end ("Password:", "Account:"), so the reply that ran into it is seen.
//   - FtpTranscriptReader is the one walk over the output that both judges
//     make: the replies put together, and the client's own lines sorted by
//     what the client's traits say they are.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kvd {

std::vector<std::string> FtpOutputLines(const std::string& output);

std::string WithoutFtpPrompt(std::string line);

class FtpReplyReader {
 public:
  enum class Line { kReply, kInsideReply, kOwn };

  // Takes the next non-empty line of the output.
  Line Take(const std::string& line);

  // After kReply: the reply's first line (code and text) and its closing
  // line, which is the same line for a one-line reply.
  const std::string& Reply() const { return first_; }
  const std::string& ReplyEnd() const { return last_; }

  // A multi-line reply is open: the next lines belong to it.
  bool InsideReply() const { return !openCode_.empty(); }

 private:
  std::string openCode_, first_, last_;
};

// A reply that asks for what the script cannot give: an account (332), or
// the password again after the password (a second 331). The client reads
// the answer to these from the script, which has only its empty guard line
// for them: whatever follows never counts. Both judges feed it every
// complete reply's first line in order.
class FtpUnansweredAsk {
 public:
  void Take(const std::string& reply);
  // The first such reply, as the judges report it; empty while none came.
  const std::string& Found() const { return found_; }

 private:
  std::string previousCode_, found_;
};

// A line of the client's output that is not inside a reply.
struct FtpPrintedLine {
  enum class Kind {
    kReply,           // text: the reply's first line; replyEnd: its closing line
    kClientError,     // text: the client's own error, its prefix taken off
    kRefusedCommand,  // the client would not send a command of ours (its usage)
    kSentCount,       // the client's byte count of a transfer: count
    kOther,           // any other line of the client's own (a listing's names)
  };
  Kind kind = Kind::kOther;
  std::string text;
  std::string replyEnd;
  std::int64_t count = 0;
};

class FtpTranscriptReader {
 public:
  // sentCount reads the client's byte count out of a line of its own, where
  // the judge wants it: "224 bytes sent in ..." would pass for a reply.
  using SentCount = std::function<std::optional<std::int64_t>(const std::string&)>;
  FtpTranscriptReader(const std::string& output, const platform::FtpClientTraits& client,
                      SentCount sentCount = nullptr);

  // The next line that is not inside a reply; false at the end. asPrinted
  // keeps a prompt at a line's start (a listing's names stand as printed).
  bool Next(FtpPrintedLine& line, bool asPrinted = false);

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  const platform::FtpClientTraits& client_;
  SentCount sentCount_;
  FtpReplyReader replies_;
};

}  // namespace kvd
