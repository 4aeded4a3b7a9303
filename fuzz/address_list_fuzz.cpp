// Address lists: parse any text as a recipient setting and as one address,
// then write every form; only EIdEmailParseError may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/address_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kvd::HeaderEncodingSettings settings;

  kvd::TIdEMailAddressList list;
  try {
    list.SetListText(text);
  } catch (const kvd::EIdEmailParseError&) {
  }
  // Written out and read in again, as the envelope list is.
  kvd::TIdEMailAddressList envelope;
  try {
    envelope.SetListText(list.ListText());
  } catch (const kvd::EIdEmailParseError&) {
  }
  list.HeaderAddressList(settings, false);
  list.HeaderAddressList(settings, true);

  kvd::TIdEMailAddressItem item;
  try {
    item.SetText(text);
  } catch (const kvd::EIdEmailParseError&) {
  }
  item.QuotedAddress();
  item.Text();
  return 0;
}
