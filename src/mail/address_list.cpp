#include "mail/address_list.h"

#include <algorithm>
#include <cstddef>

#include "utils/text_utils.h"

namespace kvd {
namespace {

bool IsAtomChar(char c) {
  static const std::string atoms =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~";
  return c != '\0' && atoms.find(c) != std::string::npos;
}

std::string Escaped(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string UpperCase(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool NeedsEncoding(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 32 || b > 126;
  });
}

// An entry that formats to nothing (or to "<>" alone) names no mailbox.
bool FormatsEmpty(const AddressItem& item) {
  std::string text = Trim(item.Text());
  return text.empty() || text == "<>";
}

}  // namespace

std::string AddressItem::QuotedAddress() const {
  if (address_.empty()) return name_.empty() ? std::string() : std::string("<>");
  std::size_t at = address_.rfind('@');
  std::string local = at == std::string::npos ? address_ : address_.substr(0, at);
  std::string domain = at == std::string::npos ? std::string() : address_.substr(at);
  auto odd = std::find_if(local.begin(), local.end(), [](char c) { return !IsAtomChar(c); });
  if (odd == local.end() || *odd == '.') {
    return name_.empty() ? local + domain : "<" + local + domain + ">";
  }
  return "<\"" + Escaped(local) + "\"" + domain + ">";
}

std::string AddressItem::Text() const {
  if (name_.empty() || name_ == UpperCase(address_)) return QuotedAddress();
  bool phrase = std::all_of(name_.begin(), name_.end(), [](char c) { return c == ' ' || IsAtomChar(c); });
  if (phrase) return name_ + " " + QuotedAddress();
  return "\"" + Escaped(name_) + "\" " + QuotedAddress();
}

void AddressItem::SetText(const std::string& text) {
  address_.clear();
  name_.clear();
  const std::string r = Trim(text);
  if (r.empty()) return;
  // Checked on the text, not only on the result: the parser trims pieces,
  // and "u@\rh" must fail, not quietly become u@h.
  CheckTextCharacters(r);

  static const char* const kStart = "(\"< @\t";
  std::size_t p = r.find_first_of(kStart);
  if (p == std::string::npos) {
    address_ = r;
    CheckAddressCharacters(address_);
    return;
  }
  int depth = 0;
  bool inAddress = false, angle = false, inQuote = false, afterAt = false;
  // What is left of the text starts at s; the head is r[s, p) and the
  // character found is r[p]. Consumed text is skipped, never erased, so a
  // long text costs linear time.
  std::size_t s = 0;
  while (p != std::string::npos) {
    const std::string head = r.substr(s, p - s);
    const std::size_t next = p + 1;  // past the character found
    switch (r[p]) {
      case ' ':
      case '\t':
        if (p == s) {
        } else if (afterAt) {
          address_ += Trim(head);
        } else {
          name_ += head;
          name_ += r[p];
        }
        s = next;
        break;
      case '(':
        ++depth;
        // Text before a comment belongs to the address or the name; text
        // before a nested comment is comment text and goes with it.
        if (p > s && depth == 1) (inAddress ? address_ : name_) += inAddress ? Trim(head) : head;
        s = next;
        break;
      case ')':
        --depth;
        s = next;  // the comment's text is not kept
        break;
      case '"':
        if (inQuote) {
          (angle ? address_ : name_) += Trim(head);
          inQuote = false;
        } else {
          // A quote straight after other characters (ab"cd"): keep those
          // characters and read the quoted string as if it stood apart,
          // so the text reads as abcd.
          if (p > s) (angle ? address_ : name_) += angle ? Trim(head) : head;
          inQuote = true;
        }
        s = next;
        break;
      case '<':
        name_ += head;
        name_ = Trim(name_);
        angle = inAddress = true;
        s = next;
        break;
      case '>':
        inAddress = afterAt = false;
        address_ += Trim(head);
        s = next;
        break;
      case '@':
        if (!inAddress) {
          if (angle) throw AddressParseError("@ Outside address");
          inAddress = true;
        }
        afterAt = true;
        address_ += head;
        address_ += '@';
        s = next;
        break;
      case '.':
        if (angle) {
          address_ += Trim(head);
          address_ += '.';
          s = next;
          while (s < r.size() && IsTrimmedChar(r[s])) ++s;
        } else {
          address_ += head;
          address_ += '.';
          s = next;
        }
        break;
      case '\\':
        // A backslash ending the text escapes nothing and is dropped.
        if (inQuote) (inAddress ? address_ : name_) += head + r.substr(next, 1);
        s = std::min(next + 1, r.size());
        break;
    }
    const char* set = depth > 0 ? "()\\"
                      : inQuote ? "\"\\"
                      : afterAt && angle ? ".>("
                      : afterAt ? ".( "
                      : inAddress ? "\"(@>"
                                  : kStart;
    p = r.find_first_of(set, s);
  }
  if (inAddress && !angle) address_ += Trim(r.substr(s));
  CheckAddressCharacters(address_);
}

bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 32 || b == 127;
  });
}

void CheckTextCharacters(const std::string& text) {
  // A TAB separates words like a space.
  if (std::any_of(text.begin(), text.end(), [](char c) { return c != '\t' && HasControlCharacter({c}); })) {
    throw AddressParseError("Control character in address");
  }
}

void CheckAddressCharacters(const std::string& address) {
  if (HasControlCharacter(address)) throw AddressParseError("Control character in address");
}

std::string AddressItem::HeaderAddress(const HeaderEncodingSettings& settings, bool useAddressAsName) {
  if (useAddressAsName && name_.empty()) name_ = address_;
  if (name_.empty()) return address_;
  std::string namePart = NeedsEncoding(name_) ? EncodeHeaderWords(name_, kRfc822Specials, settings)
                                              : "\"" + Escaped(name_) + "\"";
  return namePart + " <" + address_ + ">";
}

AddressItem& AddressList::Add() {
  items_.push_back(std::make_unique<AddressItem>());
  return *items_.back();
}

void AddressList::Delete(std::size_t index) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index)); }

std::string AddressList::ListText() const {
  std::string out;
  for (const auto& item : items_) {
    if (!out.empty()) out += ", ";
    out += item->Text();
  }
  return out;
}

void AddressList::SetListText(const std::string& text) {
  Clear();
  if (Trim(text).empty()) return;
  // Whole, before any entry: a group name or a comment is dropped without
  // a look at its characters.
  CheckTextCharacters(Trim(text));

  static const char* const kDelimiters = ":;(\", \t";
  std::size_t p = text.find_first_of(kDelimiters);
  if (p == std::string::npos) {
    Add().SetText(TrimLeft(text));
    return;
  }
  // Each entry is parsed before it is listed, so a failing entry adds
  // nothing while the entries before it stay.
  auto addParsed = [this](const std::string& entry, bool dropEmpty) {
    AddressItem item(entry);
    if (dropEmpty && FormatsEmpty(item)) return;
    Add() = item;
  };
  // The entry gathered so far, and whether it holds more than blanks (kept
  // as a flag: a long run of blank entries must not be rescanned each time).
  std::string acc;
  bool accHasText = false;
  auto gather = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) accHasText = accHasText || !IsTrimmedChar(text[k]);
    acc.append(text, from, to - from);
  };
  auto restart = [&] {
    acc.clear();
    accHasText = false;
  };
  std::size_t s = 0;  // start of the text not yet taken
  int depth = 0;
  bool quoted = false;
  while (p != std::string::npos) {
    const std::size_t next = p + 1;
    switch (text[p]) {
      case '"':
        quoted = !quoted;
        gather(s, next);
        s = next;
        break;
      case '(':
        ++depth;
        gather(s, next);
        s = next;
        break;
      case ')':
        --depth;
        gather(s, next);
        s = next;
        break;
      case '\\':
        gather(s, std::min(next + 1, text.size()));
        s = std::min(next + 1, text.size());
        break;
      case ':':  // a group name is dropped
        restart();
        s = next;
        break;
      case ';':
        gather(s, p);
        s = next;
        if (accHasText) {
          addParsed(TrimLeft(acc), false);
          restart();
        }
        break;
      case ',':
        gather(s, p);
        s = next;
        addParsed(acc, true);
        restart();
        break;
      default:  // space or TAB
        gather(s, next);
        s = next;
        break;
    }
    p = text.find_first_of(depth > 0 ? "(\\)" : quoted ? "\"\\" : kDelimiters, s);
  }
  const std::string rest = text.substr(s);
  if (accHasText || !Trim(rest).empty()) addParsed(TrimLeft(acc + rest), true);
}

std::string AddressList::HeaderAddressList(const HeaderEncodingSettings& settings, bool useAddressAsName) {
  std::string out;
  for (auto& item : items_) {
    out += ", ";
    out += item->HeaderAddress(settings, useAddressAsName);
  }
  return out.erase(0, 2);
}

}  // namespace kvd
