#include "platform/file_read.h"
#include "digest/file_size.h"

namespace kvd {

// The whole 64-bit size: archives pass 4 GiB, and a size cut to 32 bits
// would report a wrong (even negative) figure.
std::int64_t GetFileSize(const std::string& path) {
  return platform::EntrySize(path).value_or(0);
}

}  // namespace kvd
