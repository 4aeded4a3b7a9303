#include "utils/bounded_number.h"

namespace kvd {

BoundedNumber ReadBoundedNumber(std::string_view text, std::size_t at) {
  BoundedNumber read;
  std::size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  read.end = end;
  if (end == at) {
    read.refusal = "no number";
  } else if (end - at > kMostNumberDigits) {
    read.refusal = "a number of more than " + std::to_string(kMostNumberDigits) + " digits";
  } else {
    std::int64_t value = 0;
    for (std::size_t i = at; i < end; ++i) value = value * 10 + (text[i] - '0');
    read.value = value;
  }
  return read;
}

BoundedNumber ParseBoundedNumber(std::string_view text) {
  BoundedNumber read = ReadBoundedNumber(text);
  if (read.value && read.end != text.size()) {
    read.value.reset();
    read.refusal = "not a whole number";
  }
  return read;
}

}  // namespace kvd
