/*
 * Byte-level helpers for text that goes into settings, URLs, logs and messages. Nothing here keeps
 * state between calls: arguments are copied or only viewed, and the result is a new value. Trim
 * builds on TrimLeft, and the two base64 functions share one alphabet table, so a digit's place in
 * it is its value in both directions.
 */
#include "utils/text_utils.h"

#include <algorithm>
#include <sstream>

namespace kvd {

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return IsControl(c); });
}

std::string ControlShown(std::string text) {
  for (char& c : text) {
    if (IsControl(c)) c = '?';
  }
  return text;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string TrimLeft(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && IsTrimmedChar(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string Trim(std::string_view s) {
  // The end is cut first; a text of blanks alone shrinks to an empty view here, and TrimLeft then
  // returns an empty string.
  std::size_t e = s.size();
  while (e > 0 && IsTrimmedChar(s[e - 1])) --e;
  return TrimLeft(s.substr(0, e));
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string UrlEncoded(std::string_view text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Unsigned, so that a byte above 127 gives table indexes from 0 to 15: 0xE9 becomes "%E9",
    // where a negative char would index before the table.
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

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string Base64Of(const std::uint8_t* data, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    // Three bytes make 24 bits, read as four digits of 6 bits. Missing bytes count as 0 and their
    // digits become "=": the single byte 77 gives 19, 16 and two pads, "TQ==".
    const std::uint32_t n = std::uint32_t(data[i]) << 16 | (i + 1 < size ? std::uint32_t(data[i + 1]) << 8 : 0) |
                            (i + 2 < size ? data[i + 2] : 0);
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += i + 1 < size ? kBase64[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kBase64[n & 63] : '=';
  }
  return out;
}

std::string FromBase64(std::string_view text) {
  std::string out;
  // count is how many low bits of bits are not yet written; older bits above them are masked off
  // on output. For "TQ==", 19 and 16 make 1232 with 12 bits, and 1232 >> 4 is 77.
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    // The length 64 leaves out the table's closing NUL, so a NUL in the text is no digit.
    const char* at = std::char_traits<char>::find(kBase64, 64, c);
    if (!at) return {};
    bits = bits << 6 | static_cast<std::uint32_t>(at - kBase64);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

std::string WithoutSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  // The search goes on behind the three stars just written. Otherwise a secret such as "*" would
  // be found in its own replacement for ever.
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace kvd
