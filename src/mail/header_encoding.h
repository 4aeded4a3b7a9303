// Encoded header words: header values holding bytes outside printable ASCII
// are written as "=?charset?letter?text?=" words. The charset and the letter
// follow the user's locale, not the text; on a Japanese Shift_JIS system the
// text is converted to ISO-2022-JP first (the body lines as well).
#pragma once

#include <cstddef>
#include <string>

namespace kvd {

enum class HeaderTransfer {
  Plain,      // text goes out as it is
  Iso2022Jp,  // text is converted from Shift_JIS to ISO-2022-JP first
};

// Chosen once per header block and again before the body is written.
struct HeaderEncodingSettings {
  HeaderTransfer Transfer = HeaderTransfer::Plain;
  char Letter = 'Q';                 // 'B' (base64) or 'Q' (quoted form)
  std::string Charset = "ISO-8859-1";  // the label of every encoded word
};

// The thirteen RFC 822 specials; display names pass them as the extra
// characters that force encoding.
inline constexpr const char* kRfc822Specials = "()<>@,;:\\\".[]";

// The settings for a locale's primary language (lower-case ISO 639 code:
// "ja", "ru", ...) and codeset ("UTF-8", "ISO-8859-1", "GB2312", ...).
// A UTF-8 codeset labels the words "UTF-8" and never converts; the letter
// still follows the language.
HeaderEncodingSettings SelectHeaderEncoding(const std::string& language, const std::string& codeset);

// The settings for the user's locale (platform::UserLocale()).
HeaderEncodingSettings SelectHeaderEncoding();

// The header value to write for value: unchanged while every byte is
// printable ASCII and no encoded word is already in it; otherwise the words
// that need it become encoded words of at most 75 characters, consecutive
// words of one run separated by CR LF space. extraSpecials are further
// characters that force a word to be encoded. UTF-8 and ISO-2022-JP words
// hold whole characters, so each decodes on its own. Never fails.
std::string EncodeHeaderWords(const std::string& value, const std::string& extraSpecials,
                              const HeaderEncodingSettings& settings);

// count bytes of bytes from from on, in base64 with "=" padding.
void AppendBase64(std::string& out, const std::string& bytes, std::size_t from, std::size_t count);
std::string Base64(const std::string& bytes);

// Shift_JIS text as ISO-2022-JP; half-width katakana become their
// full-width forms, bytes that cannot be converted are dropped.
std::string ToIso2022Jp(const std::string& text);

}  // namespace kvd
