// Address lists: parse any text as a recipient setting and as one address,
// then write every form; only AddressParseError may come out, and no
// address that was taken holds a control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/address_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kvd::HeaderEncodingSettings settings;

  kvd::AddressList list;
  try {
    list.SetListText(text);
  } catch (const kvd::AddressParseError&) {
  }
  // Written out and read in again, as the envelope list is.
  kvd::AddressList envelope;
  try {
    envelope.SetListText(list.ListText());
  } catch (const kvd::AddressParseError&) {
  }
  for (const kvd::AddressList* l : {&list, &envelope}) {
    for (std::size_t i = 0; i < l->Count(); ++i) {
      if (kvd::HasControlCharacter((*l)[i].Address())) std::abort();
    }
  }
  // Names are quoted or encoded: a line break comes only between encoded
  // words, as CR LF and a blank, so nothing can end the header line.
  for (bool asName : {false, true}) {
    const std::string h = list.HeaderAddressList(settings, asName);
    for (std::size_t at = h.find_first_of("\r\n"); at != std::string::npos; at = h.find_first_of("\r\n", at + 3)) {
      if (h.compare(at, 3, "\r\n ") != 0) std::abort();
    }
  }

  kvd::AddressItem item;
  try {
    item.SetText(text);
    if (kvd::HasControlCharacter(item.Address())) std::abort();
  } catch (const kvd::AddressParseError&) {
  }
  item.QuotedAddress();
  item.Text();
  return 0;
}
