// An FTP client's output for a fetch straight into the fetch's judge: a
// verdict is fetched with no reason, or not fetched with one, and a file
// the server said is missing is never counted as fetched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ftp_fuzz_input.h"
#include "upload/ftp_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<FtpFuzzInput> in = ReadFtpFuzzInput(data, size);
  if (!in) return 0;
  // The first byte also picks how many bytes arrived.
  const std::int64_t received = (in->pick >> 1) * 1000;
  const kvd::FtpFetchVerdict v = kvd::JudgeFtpFetch(in->output, in->client, received);
  if (v.fetched && (!v.reason.empty() || v.missing)) std::abort();
  if (!v.fetched && v.reason.empty()) std::abort();
  return 0;
}
