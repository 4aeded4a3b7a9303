// An FTP client's output straight into the judge of the list, remove and
// check sessions: whatever was printed, the verdict is a success without a
// reason or a failure with one, names come only with a successful listing,
// and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/ftp_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) return 0;
  // The first byte picks the client, the kind of session and a folder.
  const bool windows = (data[0] & 1) != 0;
  const auto kind = static_cast<kvd::FtpSessionKind>((data[0] >> 1) % 3);
  const bool withFolder = (data[0] & 8) != 0;
  const std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);
  kvd::platform::FtpClientTraits client{.takesEscapes = !windows,
                                        .promptsForEmptyPassword = true,
                                        .errorPrefix = windows ? "> ftp: " : "ftp: ",
                                        .usagePrefix = windows ? "" : "usage: ",
                                        .sentCountPrefix = windows ? "ftp: " : ""};
  const kvd::FtpSessionVerdict v = kvd::JudgeFtpSession(output, kind, withFolder, client);
  if (v.ok != v.reason.empty()) std::abort();
  if (!v.names.empty() && (!v.ok || kind != kvd::FtpSessionKind::kList)) std::abort();
  for (const std::string& name : v.names) {
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  return 0;
}
