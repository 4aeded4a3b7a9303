// Trimming as this program means it: leading and trailing characters with
// codes 0 to 32 go.
#pragma once

#include <string>
#include <string_view>

namespace kvd {

inline bool IsTrimmedChar(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);

}  // namespace kvd
