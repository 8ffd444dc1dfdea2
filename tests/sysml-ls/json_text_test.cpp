// JSON text written without the JSON library's dump must be that dump, byte
// for byte: clients and the engine compare answers as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/json_text.h"

namespace sysmlls::text {
namespace {

using Json = nlohmann::ordered_json;

std::string libraryDump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string written(const Json& j) {
  std::string out = "prefix";  // appended to, never replaced
  appendJson(out, j);
  return out;
}

TEST(JsonText, StringsAreEscapedAsTheLibraryEscapesThem) {
  std::vector<std::string> strings = {
      "",
      "plain name",
      "quote \" and backslash \\",
      "line\nbreak\r\ttab\b\f",
      std::string("nul \0 inside", 12),
      "\x01\x1f\x7f",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x97",  // valid UTF-8, two to four bytes
      "bad \xff byte",                                // invalid UTF-8: replaced
      "cut \xe2\x82",                                 // a truncated sequence at the end
      "\xc3\xa9 then \" quote",
  };
  std::string every;
  for (int c = 0; c < 128; ++c) every += static_cast<char>(c);
  strings.push_back(every);
  for (const std::string& s : strings) {
    std::string out = "prefix";
    appendJsonString(out, s);
    EXPECT_EQ(out, "prefix" + libraryDump(Json(s))) << s;
  }
}

TEST(JsonText, ValuesAreWrittenAsTheLibraryDumpsThem) {
  const std::vector<Json> values = {
      Json(nullptr),
      Json(true),
      Json(false),
      Json(0),
      Json(-9223372036854775807LL - 1),
      Json(18446744073709551615ULL),
      Json(1.5),
      Json(1e300),
      Json::object(),
      Json::array(),
      Json::parse(R"({"b":1,"a":[1,"x",{"k\n":null}],"c":{"d":{}},"e":[],"f":-2.25})"),
      Json::binary({1, 2, 3}, 7),
      Json::object({{"key \xff", "value \xfe"}, {"n", Json::array({Json::array(), Json::object()})}}),
  };
  for (const Json& v : values) EXPECT_EQ(written(v), "prefix" + libraryDump(v)) << libraryDump(v);
}

TEST(JsonText, WriterPutsSeparatorsBetweenMembers) {
  std::string out;
  JsonWriter w(out);
  w.open('{');
  w.member("a", std::int64_t{-3});
  w.key(std::string_view("b \"quoted\""));
  w.open('[');
  w.value("x");
  w.open('{');
  w.close('}');
  w.value(std::int64_t{7});
  w.close(']');
  w.member("c", "d");
  w.close('}');
  EXPECT_EQ(out, R"({"a":-3,"b \"quoted\"":["x",{},7],"c":"d"})");
  EXPECT_EQ(out, libraryDump(Json::parse(out)));
}

}  // namespace
}  // namespace sysmlls::text
