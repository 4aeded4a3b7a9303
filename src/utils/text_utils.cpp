#include "utils/text_utils.h"

namespace kvd {

std::string TrimLeft(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && IsTrimmedChar(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string Trim(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && IsTrimmedChar(s[e - 1])) --e;
  return TrimLeft(s.substr(0, e));
}

std::string UrlEncoded(std::string_view text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || (keepSlash && c == '/')) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string WithoutSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace kvd
