// Address lists: parse any text as a recipient setting and as one address,
// then write every form; only AddressParseError may come out.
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
  list.HeaderAddressList(settings, false);
  list.HeaderAddressList(settings, true);

  kvd::AddressItem item;
  try {
    item.SetText(text);
  } catch (const kvd::AddressParseError&) {
  }
  item.QuotedAddress();
  item.Text();
  return 0;
}
