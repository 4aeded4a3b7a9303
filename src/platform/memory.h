// Hints about large blocks of memory that a run walks at random.
#pragma once

#include <cstddef>

namespace kvd::platform {

// Asks that the not yet touched block at data be backed by large pages
// where the system offers them without privileges, so that looking up and
// sorting millions of hashes does not miss the address cache at every
// step, nor take a fault for every 4 KiB first written. Only a hint: where
// it cannot be had, nothing changes.
void PreferLargePages(void* data, std::size_t bytes);

}  // namespace kvd::platform
