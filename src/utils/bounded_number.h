// Numbers that come from outside (a size a server reports, a byte count a
// tool prints, a count in a file): plain decimal digits, at most 18 of
// them, so every value taken fits a signed 64-bit integer with room to
// spare. No archive is that big; a longer run of digits is refused with
// its reason rather than wrapped into some other number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvd {

inline constexpr std::size_t kMostNumberDigits = 18;

struct BoundedNumber {
  std::optional<std::int64_t> value;  // set when the digits were taken
  std::size_t end = 0;                // the index just past the digits read
  std::string refusal;                // why not, when value is empty
};

// Reads the run of decimal digits starting at text[at] (no sign, no
// blanks). Refused: no digit there ("no number"), or more than 18 digits
// ("a number of more than 18 digits"). end is past the whole run either
// way, so a caller can tell what follows it.
BoundedNumber ReadBoundedNumber(std::string_view text, std::size_t at = 0);

// The whole text as one such number; anything after the digits is refused
// too ("not a whole number").
BoundedNumber ParseBoundedNumber(std::string_view text);

}  // namespace kvd
