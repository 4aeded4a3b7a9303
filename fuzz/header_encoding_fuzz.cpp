// Encoded header words: the first byte picks the settings and whether the
// display-name specials force encoding; the rest is the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/header_encoding.h"

namespace {

const kvd::HeaderEncodingSettings kSettings[] = {
    {kvd::HeaderTransfer::Plain, 'Q', "ISO-8859-1"},
    {kvd::HeaderTransfer::Plain, 'B', "KOI8-R"},
    {kvd::HeaderTransfer::Iso2022Jp, 'B', "ISO-2022-JP"},
    {kvd::HeaderTransfer::Plain, 'Q', "UTF-8"},
    {kvd::HeaderTransfer::Plain, 'B', "UTF-8"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const kvd::HeaderEncodingSettings& settings = kSettings[data[0] % 5];
  const std::string extras = (data[0] & 0x80) ? kvd::kRfc822Specials : "";
  const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string written = kvd::EncodeHeaderWords(value, extras, settings);
  // Encoded words are at most 75 characters; between them stands CR LF space.
  // (A value that holds "=?" itself could fake one, so those are skipped.)
  if (value.find("=?") != std::string::npos) return 0;
  const std::string open = "=?" + settings.Charset + "?" + settings.Letter + "?";
  for (std::size_t at = written.find(open); at != std::string::npos; at = written.find(open, at + 1)) {
    std::size_t close = written.find("?=", at + open.size());
    if (close == std::string::npos || close + 2 - at > 75) abort();
  }
  return 0;
}
