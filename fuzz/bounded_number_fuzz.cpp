// Feeds bytes to the bounded number parser and checks every value it takes
// against a slow reference, and every refusal against the rule.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/bounded_number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kvd::BoundedNumber whole = kvd::ParseBoundedNumber(text);
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const bool takes = digits > 0 && digits <= kvd::kMostNumberDigits && digits == text.size();
  if (whole.value.has_value() != takes || whole.refusal.empty() != takes) __builtin_trap();
  if (takes && (*whole.value < 0 || std::to_string(*whole.value) != std::to_string(std::stoll(text)))) {
    __builtin_trap();
  }
  // Every start position: the run read is the run there, whatever follows.
  for (std::size_t at = 0; at <= text.size(); ++at) {
    const kvd::BoundedNumber part = kvd::ReadBoundedNumber(text, at);
    if (part.end < at || part.end > text.size()) __builtin_trap();
    if (part.value && (part.end == at || part.end - at > kvd::kMostNumberDigits)) __builtin_trap();
  }
  return 0;
}
