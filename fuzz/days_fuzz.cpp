// Feeds bytes to the days conversion and checks it against a slow reference
// for plain decimal text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/settings.h"
#include "utils/conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::int32_t value = 0;
  const bool ok = kvd::TryStrToInt(text, value);
  (void)kvd::DaysFromText(text);
  bool decimal = !text.empty() && text.size() <= 18;
  for (char c : text) decimal = decimal && c >= '0' && c <= '9';
  if (decimal) {
    const long long expected = std::stoll(text);
    const bool fits = expected <= 2147483647LL;
    if (ok != fits || (fits && value != expected)) __builtin_trap();
  }
  return 0;
}
