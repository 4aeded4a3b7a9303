// A JSON text written in one pass, for the commands' --json output: values
// are added in document order and the writer puts the commas, the quotes
// and the escapes. Strings are bytes: a valid UTF-8 sequence passes as it
// is; control bytes, '"' and '\' are escaped; any other byte (text in a
// single-byte code page, a broken sequence) becomes \u00XX of that byte,
// so the document is always valid UTF-8 and a Latin-1 name reads as itself.
//
//   JsonWriter json;
//   json.BeginObject();
//   json.Key("archives"); json.BeginArray(); ... json.EndArray();
//   json.EndObject();
//   std::fputs(json.Text().c_str(), stdout);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvd {

// text as a JSON string, with its quotes.
std::string JsonString(std::string_view text);

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The name of the next value inside an object.
  void Key(std::string_view name);
  void String(std::string_view text);
  void Number(std::int64_t value);
  void Bool(bool value);
  void Null();

  // The document so far; whole once every object and array is ended.
  const std::string& Text() const { return text_; }

 private:
  void BeforeValue();

  std::string text_;
  // Per open object or array: whether a value is in it yet.
  std::vector<bool> filled_;
  bool afterKey_ = false;
};

}  // namespace kvd
