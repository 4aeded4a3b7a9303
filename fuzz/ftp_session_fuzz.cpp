// An FTP client's output straight into the judge of the list, remove and
// check sessions: whatever was printed, the verdict is a success without a
// reason or a failure with one, names come only with a successful listing,
// and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ftp_fuzz_input.h"
#include "upload/ftp_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<FtpFuzzInput> in = ReadFtpFuzzInput(data, size);
  if (!in) return 0;
  // The first byte also picks the kind of session and a folder.
  const auto kind = static_cast<kvd::FtpSessionKind>((in->pick >> 1) % 3);
  const bool withFolder = (in->pick & 8) != 0;
  const kvd::FtpSessionVerdict v = kvd::JudgeFtpSession(in->output, kind, withFolder, in->client);
  if (v.ok != v.reason.empty()) std::abort();
  if (!v.names.empty() && (!v.ok || kind != kvd::FtpSessionKind::kList)) std::abort();
  for (const std::string& name : v.names) {
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  return 0;
}
