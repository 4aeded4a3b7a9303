// A known_hosts file straight into the host key lookup: whatever the lines
// hold, the answer is nothing or one SHA-256 fingerprint in curl's base64
// form, and never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "upload/curl_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  // The first byte picks the host and the port looked for.
  const bool otherPort = (data[0] & 1) != 0;
  const std::string host = (data[0] & 2) != 0 ? "backup.example" : "10.0.0.5";
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string fingerprint = kvd::KnownHostKeySha256(text, host, otherPort ? 2222 : 22);
  if (!fingerprint.empty() && fingerprint.size() != 43) std::abort();
  if (fingerprint.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") !=
      std::string::npos) {
    std::abort();
  }
  return 0;
}
