#include "upload/ftp_replies.h"

#include <gtest/gtest.h>

namespace kvd {
namespace {

// What the reader makes of a client's output: each complete reply as
// "first line | closing line", each line of the client's own as "own: ...".
std::vector<std::string> Read(const std::string& output) {
  std::vector<std::string> seen;
  FtpReplyReader replies;
  for (const std::string& line : FtpOutputLines(output)) {
    switch (replies.Take(line)) {
      case FtpReplyReader::Line::kReply:
        seen.push_back(replies.Reply() + " | " + replies.ReplyEnd());
        break;
      case FtpReplyReader::Line::kOwn:
        seen.push_back("own: " + line);
        break;
      case FtpReplyReader::Line::kInsideReply:
        break;
    }
  }
  return seen;
}

TEST(FtpReplyReader, PutsMultiLineRepliesTogetherAndLeavesTheClientsLines) {
  using Seen = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string output;
    Seen seen;
  } cases[] = {
      {"one-line replies, CR LF and a lone CR", "220 hi\r\n331 pw\r230 ok\n",
       {"220 hi | 220 hi", "331 pw | 331 pw", "230 ok | 230 ok"}},
      {"multi-line: other codes, a repeated opener and no-blank lines stay inside",
       "230-Welcome\n550 not an answer\n230-still welcome\n230x\n230 Login ok.\n",
       {"230-Welcome | 230 Login ok."}},
      {"not reply lines", "099 low\n600 high\n22 short\n2260 long\n226x\n226\nftp: own\n",
       {"own: 099 low", "own: 600 high", "own: 22 short", "own: 2260 long", "own: 226x", "own: 226",
        "own: ftp: own"}},
      {"output that ends inside a multi-line reply", "220 hi\n213-Size\n213-more\n", {"220 hi | 220 hi"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.output), c.seen) << c.what;
}

// Each line the transcript reader gives, as "kind: text".
std::vector<std::string> Printed(const std::string& output, bool asPrinted) {
  const platform::FtpClientTraits client{.takesEscapes = true,
                                         .promptsForEmptyPassword = true,
                                         .errorPrefix = "ftp: ",
                                         .usagePrefix = "usage: ",
                                         .sentCountPrefix = ""};
  // The judge's own count reader: "N bytes sent ...".
  FtpTranscriptReader reader(output, client, [](const std::string& line) -> std::optional<std::int64_t> {
    const std::size_t end = line.find(" bytes sent");
    if (end == std::string::npos || end == 0) return std::nullopt;
    return std::stoll(line.substr(0, end));
  });
  std::vector<std::string> seen;
  for (FtpPrintedLine line; reader.Next(line, asPrinted);) {
    switch (line.kind) {
      case FtpPrintedLine::Kind::kReply: seen.push_back("reply: " + line.text + " | " + line.replyEnd); break;
      case FtpPrintedLine::Kind::kClientError: seen.push_back("error: " + line.text); break;
      case FtpPrintedLine::Kind::kRefusedCommand: seen.push_back("refused: " + line.text); break;
      case FtpPrintedLine::Kind::kSentCount: seen.push_back("count: " + std::to_string(line.count)); break;
      case FtpPrintedLine::Kind::kOther: seen.push_back("other: " + line.text); break;
    }
  }
  return seen;
}

TEST(FtpTranscriptReader, SortsTheClientsLinesForBothJudges) {
  using Seen = std::vector<std::string>;
  const std::string output =
      "Password:230 ok\n"               // a reply that ran into the prompt
      "ftp: connect: refused\n"         // the client's own error
      "usage: cd remote-directory\n"    // a command it would not send
      "224 bytes sent in 0.01 s\n"      // a count that looks like a reply
      "213-Size\n"
      "300 bytes sent in 1 s\n"         // inside a reply: part of it
      "213 300\n"
      "Password:\n";                    // only a prompt: nothing left
  EXPECT_EQ(Printed(output, false),
            (Seen{"reply: 230 ok | 230 ok", "error: connect: refused", "refused: usage: cd remote-directory",
                  "count: 224", "reply: 213-Size | 213 300"}));
  // A listing's names stand as printed, a prompt at their start included.
  EXPECT_EQ(Printed("Password:x\n", true), (Seen{"other: Password:x"}));
}

}  // namespace
}  // namespace kvd
