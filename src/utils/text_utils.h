// Trimming as this program means it (leading and trailing characters with
// codes 0 to 32 go), case folding of words that are ASCII by definition
// (setting words, header names, host names), base64 and URL encoding, and
// hiding a secret in a text that is shown or logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvd {

inline bool IsTrimmedChar(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);

// A byte below 32 or DEL. Whether text holds one: such a value would break
// a line of a script or a configuration it is written into.
inline bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }
bool HasControl(std::string_view text);

// text with each control byte as '?', for a line that must stay one line
// and show no control byte (a log line, a terminal).
std::string ControlShown(std::string text);

// The blank-separated words of text.
std::vector<std::string> Words(const std::string& text);

// A-Z to a-z; every other byte stays, whatever the code page.
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string LowerAscii(std::string_view s);

// A word as a setting is compared: trimmed, then folded.
inline std::string FoldedWord(std::string_view s) { return LowerAscii(Trim(s)); }

// Base64 (RFC 4648, with padding) of bytes; FromBase64 is empty for text
// that is not base64.
std::string Base64Of(const std::uint8_t* data, std::size_t size);
std::string FromBase64(std::string_view text);

// text as one piece of a URL: every byte but letters, digits and "-._~"
// as %XX, upper-case (RFC 3986's unreserved characters stay); "/" stays
// too when keepSlash.
std::string UrlEncoded(std::string_view text, bool keepSlash = false);

// text with every occurrence of secret replaced by "***": a tool's message
// may quote the password it was given. An empty secret hides nothing.
std::string WithoutSecret(std::string text, const std::string& secret);

}  // namespace kvd
