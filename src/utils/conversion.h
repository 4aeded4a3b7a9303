// Text to number as the settings need it.
#pragma once

#include <cstdint>
#include <string>

namespace kvd {

// Leading blanks, then an optional sign and decimal digits, or "$", "x" or
// "X" and at most eight hexadecimal digits; the whole text must be used and
// the value must fit 32 bits. False on anything else.
bool TryStrToInt(const std::string& text, std::int32_t& value);

}  // namespace kvd
