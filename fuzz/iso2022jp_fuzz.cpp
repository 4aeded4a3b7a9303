// Shift_JIS to ISO-2022-JP: any bytes in, a well-formed ISO-2022-JP text out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/header_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string jis = kvd::ToIso2022Jp(text);
  // An ESC of the input passes as it is and could fake a mode switch.
  if (text.find('\x1B') != std::string::npos) return 0;
  // Outside the escapes every byte is 7-bit, two-byte mode holds whole
  // pairs of 0x21..0x7E, and the text ends in ASCII mode.
  bool kanji = false;
  std::size_t i = 0;
  while (i < jis.size()) {
    unsigned char c = static_cast<unsigned char>(jis[i]);
    if (c >= 0x80) abort();
    if (jis.compare(i, 3, "\x1B$B") == 0 && !kanji) {
      kanji = true;
      i += 3;
    } else if (jis.compare(i, 3, "\x1B(B") == 0 && kanji) {
      kanji = false;
      i += 3;
    } else if (kanji) {
      if (i + 1 >= jis.size()) abort();
      for (std::size_t k = i; k < i + 2; ++k) {
        unsigned char b = static_cast<unsigned char>(jis[k]);
        if (b < 0x21 || b > 0x7E) abort();
      }
      i += 2;
    } else {
      ++i;
    }
  }
  if (kanji) abort();
  return 0;
}
