// Reply lines straight into the reply parser: it may refuse a code, but
// never crash, and what it accepts is self-consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail/smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf; (lf = input.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(input.substr(start, lf - start));
  }
  lines.push_back(input.substr(start));

  kvd::SmtpReply reply;
  try {
    reply.Parse(lines);
  } catch (const kvd::NetError&) {
    return 0;
  }
  int n = reply.ReplyNumber();
  if (reply.Text.size() != lines.size()) std::abort();
  if (!(n == 0 || (n >= 100 && n <= 999))) std::abort();
  if (reply.Code.size() > 4) std::abort();
  if (reply.EnhancedCode.ReplyAsStr().size() > 9) std::abort();
  try {
    kvd::JudgeReply(reply, {250, 251});
  } catch (const kvd::SmtpReplyError& e) {
    if (e.ReplyNumber() != n) std::abort();
  }
  return 0;
}
