#include "mail/header_encoding.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/locale.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

using ByteSet = std::array<bool, 256>;

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

std::string Normalized(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '-' || c == '_') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

bool IsWhitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// True where a reader would take part of value for an encoded word:
// "=?", a charset, "?", the letter, "?", the text, "?=", with no whitespace
// anywhere in it. Any charset counts, not only the ones this program writes,
// because a reader decodes them all and would change the text.
bool ContainsEncodedWord(const std::string& value) {
  const std::size_t n = value.size();
  std::size_t start = value.find("=?");
  while (start != std::string::npos) {
    std::size_t p = start + 2;
    // The charset must not be empty.
    if (p >= n || value[p] == '?' || IsWhitespace(value[p])) {
      start = value.find("=?", start + 1);
      continue;
    }
    int marks = 0;  // '?' after the charset, then after the letter
    for (; p < n && !IsWhitespace(value[p]); ++p) {
      if (value[p] != '?') continue;
      if (marks < 2) {
        ++marks;
      } else if (p + 1 < n && value[p + 1] == '=') {
        return true;
      }
    }
    // A later start before this whitespace sees a subset of the same marks,
    // so the search goes on after it; that keeps the test linear.
    if (p >= n) return false;
    start = value.find("=?", p);
  }
  return false;
}

// Length of the UTF-8 character at i; a byte that starts no valid sequence
// stands alone.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  unsigned char c = Byte(s[i]);
  std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((Byte(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

// Writes s[from, to) as encoded words of at most 75 characters.
class RunEncoder {
 public:
  RunEncoder(const HeaderEncodingSettings& settings, const ByteSet& quoted, std::string& out)
      : settings_(settings),
        quoted_(quoted),
        out_(out),
        open_("=?" + settings.Charset + "?" + std::string(1, settings.Letter) + "?"),
        base_(open_.size() + 2),
        wholeChars_(Normalized(settings.Charset) == "UTF8"),
        jis_(settings.Transfer == HeaderTransfer::Iso2022Jp) {}

  void Encode(const std::string& s, std::size_t from, std::size_t to) {
    out_ += open_;
    count_ = base_;
    if (settings_.Letter == 'B' && jis_) {
      EncodeJis(s, from, to);
    } else if (settings_.Letter == 'B') {
      EncodeB(s, from, to);
    } else {
      EncodeQ(s, from, to);
    }
    out_ += "?=";
  }

 private:
  void NextWord() {
    out_ += "?=\r\n ";
    out_ += open_;
    count_ = base_;
  }

  void EncodeQ(const std::string& s, std::size_t from, std::size_t to) {
    static const char hex[] = "0123456789ABCDEF";
    for (std::size_t i = from; i < to;) {
      std::size_t len = wholeChars_ ? Utf8Length(s, i) : 1;
      if (i + len > to) len = to - i;
      std::string piece;
      for (std::size_t k = i; k < i + len; ++k) {
        unsigned char x = Byte(s[k]);
        if (x == ' ') {
          piece += '_';
        } else if (quoted_[x]) {
          piece += '=';
          piece += hex[x >> 4];
          piece += hex[x & 15];
        } else {
          piece += static_cast<char>(x);
        }
      }
      if (count_ + piece.size() > 75 && count_ > base_) NextWord();
      out_ += piece;
      count_ += piece.size();
      i += len;
    }
  }

  void EncodeB(const std::string& s, std::size_t from, std::size_t to) {
    if (!wholeChars_) {
      // Groups of three run on across words; a word ends between groups.
      for (std::size_t i = from; i < to; i += 3) {
        if (count_ + 4 > 75 && count_ > base_) NextWord();
        AppendBase64(out_, s, i, std::min<std::size_t>(3, to - i));
        count_ += 4;
      }
      return;
    }
    // Each word holds whole characters, so it decodes on its own.
    std::size_t start = from;
    for (std::size_t i = from; i < to;) {
      std::size_t len = std::min(Utf8Length(s, i), to - i);
      std::size_t groups = (i + len - start + 2) / 3;
      if (base_ + 4 * groups > 75 && i > start) {
        AppendBase64(out_, s, start, i - start);
        NextWord();
        start = i;
      }
      i += len;
    }
    AppendBase64(out_, s, start, to - start);
  }

  // ISO-2022-JP: a word ends between characters and back in ASCII, and a
  // word that goes on in two-byte mode starts with its escape again, so
  // each word decodes on its own as RFC 2047 asks.
  void EncodeJis(const std::string& s, std::size_t from, std::size_t to) {
    static const std::string toKanji = "\x1B$B", toAscii = "\x1B(B";
    std::string word;
    bool kanji = false, hasText = false;
    auto fits = [&](std::size_t bytes) { return base_ + 4 * ((bytes + 2) / 3) <= 75; };
    for (std::size_t i = from; i < to;) {
      bool after = kanji;
      std::size_t len = kanji ? 2 : 1;
      if (s[i] == '\x1B') {
        len = 3;
        after = i + 1 < to && s[i + 1] == '$';
      }
      len = std::min(len, to - i);
      if (hasText && !fits(word.size() + len + (after ? toAscii.size() : 0))) {
        if (kanji) word += toAscii;
        AppendBase64(out_, word, 0, word.size());
        NextWord();
        word = kanji && s[i] != '\x1B' ? toKanji : std::string();
        hasText = false;
      }
      word.append(s, i, len);
      kanji = after;
      hasText = true;
      i += len;
    }
    if (kanji) word += toAscii;
    AppendBase64(out_, word, 0, word.size());
  }

  const HeaderEncodingSettings& settings_;
  const ByteSet& quoted_;
  std::string& out_;
  const std::string open_;
  const std::size_t base_;
  const bool wholeChars_;
  const bool jis_;
  std::size_t count_ = 0;
};

// Full-width JIS X 0208 codes of the half-width katakana 0xA1..0xDF.
constexpr std::uint16_t kHalfWidthKana[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529,
    0x2563, 0x2565, 0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B,
    0x252D, 0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541,
    0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D, 0x254E, 0x254F, 0x2552, 0x2555,
    0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C};

bool IsSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF); }
bool IsSjisTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

}  // namespace

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendBase64(std::string& out, const std::string& bytes, std::size_t from, std::size_t count) {
  for (std::size_t i = 0; i < count; i += 3) {
    std::uint32_t v = Byte(bytes[from + i]) << 16;
    std::size_t left = count - i;
    if (left > 1) v |= Byte(bytes[from + i + 1]) << 8;
    if (left > 2) v |= Byte(bytes[from + i + 2]);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += left > 1 ? kBase64[(v >> 6) & 63] : '=';
    out += left > 2 ? kBase64[v & 63] : '=';
  }
}

std::string Base64(const std::string& bytes) {
  std::string out;
  AppendBase64(out, bytes, 0, bytes.size());
  return out;
}

HeaderEncodingSettings SelectHeaderEncoding(const std::string& language, const std::string& codeset) {
  const std::string lang = LowerAscii(language);
  const std::string cs = Normalized(codeset);

  HeaderEncodingSettings s;
  if (lang == "ja" && cs == "EUCJP") {
    // The conversion reads Shift_JIS; EUC-JP text is labelled as it is.
    s = {HeaderTransfer::Plain, 'B', "EUC-JP"};
  } else if (lang == "ja") {
    s = {HeaderTransfer::Iso2022Jp, 'B', "ISO-2022-JP"};
  } else if (lang == "ko") {
    s = {HeaderTransfer::Plain, 'B', "csEUCKR"};
  } else if (lang == "zh") {
    // POSIX names no sub-language; the GB codesets are the simplified ones.
    s = {HeaderTransfer::Plain, 'B', cs.rfind("GB", 0) == 0 ? "GB2312" : "Big5"};
  } else if (lang == "ru") {
    s = {HeaderTransfer::Plain, 'B', "KOI8-R"};
  } else if (lang == "uk") {
    s = {HeaderTransfer::Plain, 'B', "windows-1251"};
  }
  if (cs == "UTF8") {
    s.Transfer = HeaderTransfer::Plain;
    s.Charset = "UTF-8";
  }
  return s;
}

HeaderEncodingSettings SelectHeaderEncoding() {
  const platform::Locale& locale = platform::UserLocale();
  return SelectHeaderEncoding(locale.Language(), locale.Codeset());
}

std::string EncodeHeaderWords(const std::string& value, const std::string& extraSpecials,
                              const HeaderEncodingSettings& settings) {
  const std::string s = settings.Transfer == HeaderTransfer::Iso2022Jp ? ToIso2022Jp(value) : value;

  ByteSet forcing{};
  for (int b = 0; b < 256; ++b) forcing[b] = b < 32 || b >= 127;
  for (char c : extraSpecials) forcing[Byte(c)] = true;
  ByteSet quoted = forcing;
  quoted['='] = quoted['?'] = quoted['_'] = true;
  if (ContainsEncodedWord(value)) forcing['='] = true;

  std::string out;
  out.reserve(s.size());
  RunEncoder encoder(settings, quoted, out);
  bool open = false;
  std::size_t runStart = 0;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t w = i;
    while (w < n && IsWhitespace(s[w])) ++w;
    std::size_t v = w;
    bool forces = false;
    for (; v < n && !IsWhitespace(s[v]); ++v) {
      if (forcing[Byte(s[v])]) forces = true;
    }
    if (forces) {
      if (!open) {
        out.append(s, i, w - i);
        runStart = w;
        open = true;
      }
    } else {
      if (open) {
        encoder.Encode(s, runStart, i);
        open = false;
      }
      out.append(s, i, v - i);
    }
    i = v;
  }
  if (open) encoder.Encode(s, runStart, n);
  return out;
}

std::string ToIso2022Jp(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  bool kanji = false;
  auto putPair = [&](unsigned code) {
    if (!kanji) {
      out += "\x1B$B";
      kanji = true;
    }
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
  };
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = Byte(text[i]);
    if (c < 0x80) {
      if (kanji) {
        out += "\x1B(B";
        kanji = false;
      }
      out += static_cast<char>(c);
      ++i;
    } else if (IsSjisLead(c)) {
      if (i + 1 < n && IsSjisTrail(Byte(text[i + 1]))) {
        unsigned s1 = c >= 0xE0 ? c - 0x40 : c;
        unsigned s2 = Byte(text[i + 1]);
        unsigned j1 = (s1 - 0x81) * 2 + 0x21;
        unsigned j2;
        if (s2 >= 0x9F) {
          ++j1;
          j2 = s2 - 0x7E;
        } else {
          j2 = s2 < 0x80 ? s2 - 0x1F : s2 - 0x20;
        }
        putPair(j1 << 8 | j2);
      }
      i += 2;  // a lead byte without its trail byte goes, and the byte after it
    } else if (c >= 0xA1 && c <= 0xDF) {
      unsigned code = kHalfWidthKana[c - 0xA1];
      unsigned char mark = i + 1 < n ? Byte(text[i + 1]) : 0;
      bool voicable = c == 0xB3 || (c >= 0xB6 && c <= 0xC4) || (c >= 0xCA && c <= 0xCE);
      bool semiVoicable = c >= 0xCA && c <= 0xCE;
      if (mark == 0xDE && voicable) {
        code = c == 0xB3 ? 0x2574 : code + 1;
        ++i;
      } else if (mark == 0xDF && semiVoicable) {
        code += 2;
        ++i;
      }
      putPair(code);
      ++i;
    } else if (c >= 0xF0 && c <= 0xFC) {
      i += 2;
    } else {
      ++i;  // 0x80, 0xA0, 0xFD..0xFF
    }
  }
  if (kanji) out += "\x1B(B";
  return out;
}

}  // namespace kvd
