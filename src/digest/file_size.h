// The archive's size as the upload notification reports it.
#pragma once

#include <cstdint>
#include <string>

namespace kvd {

// The size of the file at path; 0 when there is none. Never raises.
std::int64_t GetFileSize(const std::string& path);

}  // namespace kvd
