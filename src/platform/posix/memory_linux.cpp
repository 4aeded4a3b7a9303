#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace kvd::platform {

void PreferLargePages(void* data, std::size_t bytes) {
  // Transparent huge pages cover whole aligned 2 MiB stretches only; the
  // rest of the block keeps small pages.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (data == nullptr || end <= begin) return;
  // Refused (an old kernel, huge pages off): small pages, as without it.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace kvd::platform
