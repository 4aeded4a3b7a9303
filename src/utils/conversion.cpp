#include "utils/conversion.h"

namespace kvd {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool TryStrToInt(const std::string& text, std::int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;

  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
    ++i;
    const std::size_t digits = text.size() - i;
    if (digits == 0 || digits > 8) return false;
    std::uint32_t v = 0;
    for (; i < text.size(); ++i) {
      int h = HexValue(text[i]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    // Eight hex digits name the 32-bit pattern itself, so $FFFFFFFF is -1.
    std::int32_t bits = static_cast<std::int32_t>(v);
    value = negative ? static_cast<std::int32_t>(0u - v) : bits;
    return true;
  }

  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace kvd
