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

}  // namespace
}  // namespace kvd
