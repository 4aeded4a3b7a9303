// Trimming as this program means it (leading and trailing characters with
// codes 0 to 32 go), and hiding a secret in a text that is shown or logged.
#pragma once

#include <string>
#include <string_view>

namespace kvd {

inline bool IsTrimmedChar(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);

// text as one piece of a URL: every byte but letters, digits and "-._~"
// as %XX, upper-case (RFC 3986's unreserved characters stay); "/" stays
// too when keepSlash.
std::string UrlEncoded(std::string_view text, bool keepSlash = false);

// text with every occurrence of secret replaced by "***": a tool's message
// may quote the password it was given. An empty secret hides nothing.
std::string WithoutSecret(std::string text, const std::string& secret);

}  // namespace kvd
