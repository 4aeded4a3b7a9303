// Feeds one line of tar's verbose listing to the member reader: it never
// reads past the line, and a name it reads holds no more bytes than the
// line did.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/unpack_step.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string line(reinterpret_cast<const char*>(data), size);
  if (const std::optional<kvd::ListedMember> m = kvd::ParseListedMember(line)) {
    if (m->name.size() + m->target.size() > line.size() || m->mode.size() != 9) __builtin_trap();
  }
  return 0;
}
