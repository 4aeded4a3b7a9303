#include "platform/memory.h"

namespace kvd::platform {

// Large pages on Windows need the lock-pages privilege, which a backup
// account does not hold: small pages, as asked for nothing.
void PreferLargePages(void*, std::size_t) {}

}  // namespace kvd::platform
