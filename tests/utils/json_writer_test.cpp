/*
 * Checks JSON output at two levels: JsonString quotes and escapes a single text, and JsonWriter
 * assembles nested values from a sequence of calls, placing the punctuation itself.
 */
#include "utils/json_writer.h"

#include <gtest/gtest.h>

namespace kvd {
namespace {

// The NUL case passes its length of 9, since the literal would otherwise end at the NUL. The last
// three rows are well-formed in bit pattern but forbidden in UTF-8: "/" in two bytes, U+D800, and
// U+110000, just past the last code point.
TEST(JsonString, EscapesWhatJsonRequiresAndPassesValidUtf8) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain name.txt", "\"plain name.txt\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tline\nret\r", R"("tab\tline\nret\r")"},
      {std::string("nul\0bell\a", 9), R"("nul\u0000bell\u0007")"},
      {"del\x7f", R"("del\u007f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Latin-1 bytes and broken sequences: each byte as the code point it
      // would be in Latin-1.
      {"caf\xe9", R"("caf\u00e9")"},
      {"cut \xe2\x82", R"("cut \u00e2\u0082")"},
      {"overlong \xc0\xaf", R"("overlong \u00c0\u00af")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \u00ed\u00a0\u0080")"},
      {"beyond \xf4\x90\x80\x80", R"("beyond \u00f4\u0090\u0080\u0080")"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

// Closing an inner object or array must bring back the outer level's comma state: the second
// object and the "ok" key each need a comma, while the empty "nights" array gets none.
TEST(JsonWriter, PutsCommasBetweenValuesAtEveryDepth) {
  JsonWriter json;
  json.BeginObject();
  json.Key("archives");
  json.BeginArray();
  json.BeginObject();
  json.Key("name");
  json.String("a");
  json.Key("size");
  json.Number(-1);
  json.Key("index");
  json.Bool(true);
  json.EndObject();
  json.BeginObject();
  json.Key("files");
  json.Null();
  json.Key("nights");
  json.BeginArray();
  json.EndArray();
  json.EndObject();
  json.EndArray();
  json.Key("ok");
  json.Bool(false);
  json.EndObject();
  EXPECT_EQ(json.Text(), R"({"archives":[{"name":"a","size":-1,"index":true},{"files":null,"nights":[]}],"ok":false})");
}

}  // namespace
}  // namespace kvd
