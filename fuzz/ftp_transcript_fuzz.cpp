// An FTP client's output straight into the upload's judge: whatever the
// server and the client printed, the verdict is one of success, success
// with an unchecked size, or failure with a reason, and never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/ftp_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) return 0;
  // The first byte picks the client and the archive's size.
  const bool windows = (data[0] & 1) != 0;
  const std::int64_t localSize = (data[0] >> 1) * 1000;
  const std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);
  kvd::platform::FtpClientTraits client{.takesEscapes = !windows,
                                        .promptsForEmptyPassword = true,
                                        .errorPrefix = windows ? "> ftp: " : "ftp: ",
                                        .usagePrefix = windows ? "" : "usage: ",
                                        .sentCountPrefix = windows ? "ftp: " : ""};
  const kvd::FtpVerdict v = kvd::JudgeFtpTranscript(output, client, localSize);
  if (v.uploaded && !v.reason.empty()) std::abort();
  if (!v.uploaded && (v.reason.empty() || !v.sizeUnchecked.empty())) std::abort();
  if (!v.sizeUnchecked.empty() && !v.sizeUnchecked.starts_with("500") && !v.sizeUnchecked.starts_with("502") &&
      !v.sizeUnchecked.starts_with("504")) {
    std::abort();
  }
  return 0;
}
