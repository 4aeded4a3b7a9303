// Address parsing and the three written forms of an address.
#include "mail/address_list.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kvd {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;  // name, address

Items ItemsOf(const AddressList& list) {
  Items items;
  for (std::size_t i = 0; i < list.Count(); ++i) items.emplace_back(list[i].Name(), list[i].Address());
  return items;
}

Items Parse(const std::string& text) {
  AddressList list;
  list.SetListText(text);
  return ItemsOf(list);
}

// What the SMTP session sends RCPT TO for: the list written out and read in again.
std::vector<std::string> Envelope(const AddressList& list) {
  AddressList fresh;
  fresh.SetListText(list.ListText());
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < fresh.Count(); ++i) addresses.push_back(fresh[i].Address());
  return addresses;
}

const HeaderEncodingSettings kWestern{HeaderTransfer::Plain, 'Q', "ISO-8859-1"};

TEST(AddressItem, ParsesOneAddress) {
  struct Case {
    std::string text, name, address;
  } cases[] = {
      {"u@h", "", "u@h"},
      {"Ops Desk <u@h>", "Ops Desk", "u@h"},
      {"\"Desk, Ops\" <u@h>", "Desk, Ops", "u@h"},
      {"u@h (backup)", "", "u@h"},
      {"<\"ops desk\"@h>", "", "ops desk@h"},
      {"postmaster", "", "postmaster"},
      {"Ops Desk", "Ops ", ""},
      {"  u@h  ", "", "u@h"},
      {"<>", "", ""},
      {"Ops (night shift) <u@h>", "Ops", "u@h"},
      {"<u@h . example>", "", "u@h.example"},
      // Text of a nested comment stays out of the address.
      {"u@h (a (b) c)", "", "u@h"},
      {"\"A \\\"B\\\\\" <u@h>", "A \"B\\", "u@h"},
      // A quote straight after other characters joins them: the name reads abcd.
      {"ab\"cd\" <u@h>", "abcd", "u@h"},
      {"<ab\"c d\"@h>", "", "abc d@h"},
      // A lone backslash at the end of a quoted name escapes nothing.
      {"\"Ops\\", "Ops", ""},
  };
  for (const Case& c : cases) {
    AddressItem item(c.text);
    EXPECT_EQ(item.Name(), c.name) << c.text;
    EXPECT_EQ(item.Address(), c.address) << c.text;
  }
}

TEST(AddressItem, AtAfterAngleAddressFails) {
  AddressItem item;
  try {
    item.SetText("Ops <u@h> v@h");
    FAIL() << "no error";
  } catch (const AddressParseError& e) {
    EXPECT_STREQ(e.what(), "@ Outside address");
  }
  static_assert(std::is_base_of_v<NetError, AddressParseError>);
}

// A CR or LF inside an address would end the SMTP command it goes into.
TEST(AddressItem, ControlCharacterInTheAddressFails) {
  for (const std::string& text : std::vector<std::string>{"u@\rh", "u\n@h", "Ops <u@h\r\nRCPT TO:<x@y>>", "u@h\x7f.x",
                                 std::string("u\0@h", 4), "post\x01master"}) {
    AddressList list;
    try {
      list.SetListText(text);
      FAIL() << "no error for " << text;
    } catch (const AddressParseError& e) {
      EXPECT_STREQ(e.what(), "Control character in address");
    }
  }
  // Blanks around an entry are trimmed as always; a TAB separates words.
  EXPECT_EQ(Parse("\r\nu@h, Ops\tDesk <v@h>\r\n"), (Items{{"", "u@h"}, {"Ops\tDesk", "v@h"}}));
}

TEST(AddressItem, FormatsText) {
  struct Case {
    std::string name, address, text, quotedAddress;
  } cases[] = {
      {"", "u@h", "u@h", "u@h"},
      {"Ops", "u@h", "Ops <u@h>", "<u@h>"},
      {"Ops Desk", "u@h", "Ops Desk <u@h>", "<u@h>"},
      {"Desk, Ops", "u@h", "\"Desk, Ops\" <u@h>", "<u@h>"},
      {"say \"hi\" \\o/", "u@h", "\"say \\\"hi\\\" \\\\o/\" <u@h>", "<u@h>"},
      {"", "ops desk@h", "<\"ops desk\"@h>", "<\"ops desk\"@h>"},
      {"", "a\"b@h", "<\"a\\\"b\"@h>", "<\"a\\\"b\"@h>"},
      // A local part whose first odd character is a dot is never quoted.
      {"", "a.b c@h", "a.b c@h", "a.b c@h"},
      {"", "postmaster", "postmaster", "postmaster"},
      {"Ops", "", "Ops <>", "<>"},
      {"", "", "", ""},
      // A name that is the address in capitals is not written.
      {"U@H", "u@h", "<u@h>", "<u@h>"},
  };
  for (const Case& c : cases) {
    AddressItem item;
    item.SetName(c.name);
    item.SetAddress(c.address);
    EXPECT_EQ(item.Text(), c.text) << c.name << " / " << c.address;
    EXPECT_EQ(item.QuotedAddress(), c.quotedAddress) << c.name << " / " << c.address;
  }
}

TEST(AddressItem, QuotedLocalPartRoundTrips) {
  AddressItem item;
  item.SetAddress("ops desk@h");
  ASSERT_EQ(item.Text(), "<\"ops desk\"@h>");
  AddressItem back(item.Text());
  EXPECT_EQ(back.Address(), "ops desk@h");
  EXPECT_EQ(back.Name(), "");
}

TEST(AddressList, ParsesRecipientSettings) {
  struct Case {
    std::string text;
    Items items;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"u@h", {{"", "u@h"}}},
      {"u@h, v@h", {{"", "u@h"}, {"", "v@h"}}},
      {"u@h; v@h", {{"", "u@h"}, {"", "v@h"}}},
      {"u@h,,v@h", {{"", "u@h"}, {"", "v@h"}}},
      {"u@h;;v@h", {{"", "u@h"}, {"", "v@h"}}},
      {"u@h;<>;v@h", {{"", "u@h"}, {"", ""}, {"", "v@h"}}},
      {"u@h,<>,v@h", {{"", "u@h"}, {"", "v@h"}}},
      {"team: u@h, v@h;", {{"", "u@h"}, {"", "v@h"}}},
      {"Desk, Ops <u@h>", {{"", "Desk"}, {"Ops", "u@h"}}},
      {"\"Desk, Ops\" <u@h>", {{"Desk, Ops", "u@h"}}},
      {"u@h (a, b)", {{"", "u@h"}}},
      {"u@h (a; (b, c)), v@h", {{"", "u@h"}, {"", "v@h"}}},
      {"\"a;b\\\"c\" <u@h>, v@h", {{"a;b\"c", "u@h"}, {"", "v@h"}}},
      {"Ops Desk", {{"Ops ", ""}}},
      {"Ops <u@h>, Desk <v@h>", {{"Ops", "u@h"}, {"Desk", "v@h"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.items) << c.text;
}

TEST(AddressList, FailingEntryKeepsTheEntriesBeforeIt) {
  AddressList list;
  EXPECT_THROW(list.SetListText("a@h, Ops <u@h> v@h, b@h"), AddressParseError);
  EXPECT_EQ(ItemsOf(list), (Items{{"", "a@h"}}));
  // Setting the text again starts from an empty list.
  list.SetListText("c@h");
  EXPECT_EQ(ItemsOf(list), (Items{{"", "c@h"}}));
}

TEST(AddressList, ListTextRoundTripsForTheEnvelope) {
  AddressList list;
  list.SetListText("\"Desk, Ops\" <u@h>; <\"ops desk\"@h>, v@h");
  EXPECT_EQ(list.ListText(), "\"Desk, Ops\" <u@h>, <\"ops desk\"@h>, v@h");
  EXPECT_EQ(Envelope(list), (std::vector<std::string>{"u@h", "ops desk@h", "v@h"}));

  // The empty item of a ";" entry shows in the header and leaves the envelope.
  list.SetListText("u@h;<>;v@h");
  EXPECT_EQ(list.HeaderAddressList(kWestern, false), "u@h, , v@h");
  EXPECT_EQ(Envelope(list), (std::vector<std::string>{"u@h", "v@h"}));

  // A bare two-word name keeps an item with an empty address.
  list.SetListText("Ops Desk");
  EXPECT_EQ(list.ListText(), "Ops  <>");
  AddressList fresh;
  fresh.SetListText(list.ListText());
  EXPECT_EQ(ItemsOf(fresh), (Items{{"Ops", ""}}));
}

TEST(AddressList, HeaderForms) {
  AddressList list;
  list.SetListText("u@h, Ops <v@h>");
  EXPECT_EQ(list.HeaderAddressList(kWestern, false), "u@h, \"Ops\" <v@h>");
  EXPECT_EQ(AddressList().HeaderAddressList(kWestern, true), "");

  // The sender's form: the address becomes the name and stays so.
  AddressList from;
  from.Add().SetAddress("u@h");
  EXPECT_EQ(from.HeaderAddressList(kWestern, true), "\"u@h\" <u@h>");
  EXPECT_EQ(from[0].Name(), "u@h");

  struct Case {
    std::string name, header;
  } cases[] = {
      {"a\"b\\c", "\"a\\\"b\\\\c\" <u@h>"},
      // Outside printable ASCII the name is encoded, with special characters forcing it too.
      {"Caf\xE9, Ops", "=?ISO-8859-1?Q?Caf=E9=2C?= Ops <u@h>"},
      {"Ops (\xE9)", "Ops =?ISO-8859-1?Q?=28=E9=29?= <u@h>"},
  };
  for (const Case& c : cases) {
    AddressItem item;
    item.SetName(c.name);
    item.SetAddress("u@h");
    EXPECT_EQ(item.HeaderAddress(kWestern, false), c.header) << c.name;
  }
}

}  // namespace
}  // namespace kvd
