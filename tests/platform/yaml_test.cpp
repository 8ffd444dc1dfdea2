#include "platform/yaml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kavor::platform {
namespace {

TEST(Yaml, PlainOnlyWhenEveryReaderTakesItBackAsText) {
  struct Case {
    const char* text;
    bool plain;
  };
  const Case cases[] = {
      {"petrol", true},   {"x::y", true},     {"Cars::Vehicle::engine", true}, {"é", true},  {"a b", true},
      {"a-b", true},      {"", false},        {"null", false},  {"Null", false},   {"~", false},  {"true", false},
      {"yes", false},     {"On", false},      {"n", false},     {"1", false},      {"1_000", false}, {"1:20", false},
      {"0x10", false},    {"-1", false},      {".5", false},    {".inf", false},   {"-.Inf", false}, {".nan", false},
      {"a: b", false},    {"#x", false},      {"x #y", false},  {" lead", false},  {"trail ", false}, {"'q'", false},
      {"\"q\"", false},   {"-", false},       {"- x", false},   {"?x", false},     {"a,b", false}, {"[a]", false},
      {"{a}", false},     {"*ref", false},    {"&anchor", false}, {"!tag", false}, {"|", false}, {">", false},
      {"%x", false},      {"@x", false},      {"`x", false},    {"end:", false},   {"tab\there", false}, {"line\nbreak", false},
      {"<<", false},      {"=", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(yamlPlainSafe(c.text), c.plain);
    // Whatever the form, yaml-cpp reads the written scalar back as the text.
    YAML::Emitter out;
    out << YAML::BeginSeq;
    emitYAMLString(out, c.text);
    out << YAML::EndSeq;
    auto doc = loadYAMLNode(out.c_str());
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_TRUE(doc->IsSequence());
    EXPECT_EQ((*doc)[0].Scalar(), c.text) << out.c_str();
  }
}

TEST(Yaml, ParseFailuresAndEmptyDocuments) {
  auto bad = loadYAMLNode("configurations: [\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("line ", 0), 0u) << bad.error().message();
  for (const char* text : {"", "# only a comment\n", "\n\n"}) {
    auto doc = loadYAMLNode(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_TRUE(doc->IsNull()) << text;
  }
  auto doc = loadYAMLNode("a: true\nb: ~\nc: 'x'\nd:\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(yamlScalarText((*doc)["a"]), "true");
  EXPECT_EQ(yamlScalarText((*doc)["b"]), "");
  EXPECT_EQ(yamlScalarText((*doc)["c"]), "x");
  EXPECT_EQ(yamlScalarText((*doc)["d"]), "");
}

TEST(Yaml, NaturalKeyOrder) {
  std::vector<std::string> keys = {"n10", "a00", "b", "n2", "a0", "a", "n02", "10", "9", "", "a1b", "a01c"};
  std::sort(keys.begin(), keys.end(), [](const std::string& x, const std::string& y) { return naturalKeyLess(x, y); });
  EXPECT_EQ(keys, (std::vector<std::string>{"", "9", "10", "a", "a0", "a00", "a1b", "a01c", "b", "n2", "n02", "n10"}));
  EXPECT_FALSE(naturalKeyLess("x", "x"));
  EXPECT_TRUE(naturalKeyLess("99999999999999999999998", "99999999999999999999999"));
}

}  // namespace
}  // namespace kavor::platform
