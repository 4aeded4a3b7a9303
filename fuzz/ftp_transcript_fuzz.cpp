// An FTP client's output straight into the upload's judge: whatever the
// server and the client printed, the verdict is one of success, success
// with an unchecked size, or failure with a reason, and never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ftp_fuzz_input.h"
#include "upload/ftp_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<FtpFuzzInput> in = ReadFtpFuzzInput(data, size);
  if (!in) return 0;
  // The first byte also picks the archive's size.
  const std::int64_t localSize = (in->pick >> 1) * 1000;
  const kvd::FtpVerdict v = kvd::JudgeFtpTranscript(in->output, in->client, localSize);
  if (v.uploaded && !v.reason.empty()) std::abort();
  if (!v.uploaded && (v.reason.empty() || !v.sizeUnchecked.empty())) std::abort();
  if (!v.sizeUnchecked.empty() && !v.sizeUnchecked.starts_with("500") && !v.sizeUnchecked.starts_with("502") &&
      !v.sizeUnchecked.starts_with("504")) {
    std::abort();
  }
  return 0;
}
