// Mail addresses: the recipient setting parsed into an ordered list of
// items, and items written back as list text, bare address and the header
// form of the "From" and "To" lines.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "mail/net_errors.h"
#include "mail/header_encoding.h"

namespace kvd {

class AddressItem {
 public:
  AddressItem() = default;
  // Parses text as SetText does.
  explicit AddressItem(const std::string& text) { SetText(text); }

  // The mailbox, without angle brackets or quotes; may be empty.
  const std::string& Address() const { return address_; }
  void SetAddress(const std::string& address) { address_ = address; }
  // The display name; may be empty.
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }

  // The item as one text ("Name <u@h>", "u@h", "\"A, B\" <u@h>").
  std::string Text() const;
  // Parses one address into Address and Name. Throws AddressParseError
  // "@ Outside address" for an "@" after an angle-bracketed address, and
  // "Control character in address" for a text that holds one (a TAB
  // between words aside).
  void SetText(const std::string& text);

  // The address part of Text: quoted where the local part needs it, in
  // angle brackets when there is a name or a quoted local part.
  std::string QuotedAddress() const;

  // The header form: the bare address, or the quoted (or encoded) name and
  // the address in angle brackets. With useAddressAsName an item without a
  // name takes its address as its name, and keeps it.
  std::string HeaderAddress(const HeaderEncodingSettings& settings, bool useAddressAsName);

 private:
  std::string address_;
  std::string name_;
};

// Bytes 0 to 31 and 127: none of them may stand in an address on the wire,
// where a CR or LF would end the command it is part of.
bool HasControlCharacter(const std::string& text);

// Raise AddressParseError "Control character in address" when an address
// holds a control character, or an address text one other than TAB.
void CheckTextCharacters(const std::string& text);
void CheckAddressCharacters(const std::string& address);

class AddressList {
 public:
  std::size_t Count() const { return items_.size(); }
  AddressItem& operator[](std::size_t index) { return *items_[index]; }
  const AddressItem& operator[](std::size_t index) const { return *items_[index]; }
  // A new empty item at the end; the reference stays valid while it is listed.
  AddressItem& Add();
  void Delete(std::size_t index);
  void Clear() { items_.clear(); }

  // The items' texts joined by ", ".
  std::string ListText() const;
  // Replaces the whole content by parsing text. Throws AddressParseError
  // from an entry that cannot be parsed; the items before it stay. A text
  // with a control character (TAB aside) inside fails before any entry.
  void SetListText(const std::string& text);

  // The header forms of the items joined by ", " (an empty item still
  // gives its separator).
  std::string HeaderAddressList(const HeaderEncodingSettings& settings, bool useAddressAsName);

 private:
  std::vector<std::unique_ptr<AddressItem>> items_;
};

}  // namespace kvd
