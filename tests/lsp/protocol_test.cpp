#include "lsp/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kavor::lsp {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

template <class T>
std::string encode(const T& v) {
  return platform::writeJSON(toJSON(v));
}

TEST(ProtocolReading, KeysInAnyCaseAndTheLaterDuplicateWins) {
  platform::Result<Diagnostic> d = platform::decodeJSON<Diagnostic>(
      R"({"RANGE":{"Start":{"LINE":1,"character":2},"end":{"Line":3,"CHARACTER":4}},)"
      R"("message":"first","Message":"second","SEVERITY":2,"source":"ignored","tags":[1]})");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->Range, (Range{{1, 2}, {3, 4}}));
  EXPECT_EQ(d->Message, "second");
  EXPECT_EQ(d->Severity, 2);
}

TEST(ProtocolReading, StrictMembersFailTheWholeMessage) {
  struct Case {
    std::string name;
    std::string json;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"integer severity", R"({"severity":1})", true},
      {"severity 1.0", R"({"severity":1.0})", false},
      {"severity 1e3", R"({"severity":1e3})", false},
      {"severity as text", R"({"severity":"1"})", false},
      {"severity null", R"({"severity":null})", true},
      {"line beyond 64 bits", R"({"range":{"start":{"line":9223372036854775808}}})", false},
      {"data as a list", R"({"data":[1]})", false},
      {"data as text", R"({"data":"x"})", false},
      {"data null", R"({"data":null})", true},
      {"message as a number", R"({"message":1})", false},
      {"range as a list", R"({"range":[]})", false},
      {"code as an object", R"({"code":{"a":1}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::decodeJSON<Diagnostic>(c.json).has_value(), c.ok);
  }
}

TEST(ProtocolReading, ErrorsNameTheMemberPath) {
  platform::Result<ModelResult> m =
      platform::decodeJSON<ModelResult>(R"({"elements":[{"children":[{"range":{"start":{"line":"x"}}}]}]})");
  ASSERT_FALSE(m);
  EXPECT_THAT(m.error().message(), HasSubstr("elements[0].children[0].range.start.line"));
}

TEST(ProtocolReading, ListsKeepTheirThreeStates) {
  platform::Result<ModelResult> m = platform::decodeJSON<ModelResult>(
      R"({"version":2,"elements":[{"type":"package","name":"P"},{"type":"part","children":[]}],"relationships":null})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, 2);
  EXPECT_FALSE(m->Relationships);
  EXPECT_FALSE(m->SequenceDiagrams);
  ASSERT_TRUE(m->Elements);
  ASSERT_EQ(m->Elements->size(), 2u);
  EXPECT_FALSE((*m->Elements)[0].Children);
  ASSERT_TRUE((*m->Elements)[1].Children);
  EXPECT_TRUE((*m->Elements)[1].Children->empty());
  EXPECT_EQ(encode(*m),
            R"({"version":2,"elements":[)"
            R"({"type":"package","name":"P","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},)"
            R"("children":null,"attributes":null,"relationships":null},)"
            R"({"type":"part","name":"","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},)"
            R"("children":[],"attributes":null,"relationships":null}],"relationships":null,"sequenceDiagrams":null})");
}

TEST(ProtocolReading, JsonValuesHoldNumbersAsDoubles) {
  platform::Result<ModelElement> e = platform::decodeJSON<ModelElement>(
      R"({"attributes":{"n":3,"list":[1,{"x":2}],"s":"t","b":true,"f":1.5}})");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_TRUE(e->Attributes["n"].is_number_float());
  EXPECT_TRUE(e->Attributes["list"][0].is_number_float());
  EXPECT_TRUE(e->Attributes["list"][1]["x"].is_number_float());
  EXPECT_EQ(e->Attributes["n"].get<double>(), 3.0);
  EXPECT_THAT(encode(*e), HasSubstr(R"("attributes":{"n":3,"list":[1,{"x":2}],"s":"t","b":true,"f":1.5})"));
  EXPECT_FALSE(platform::decodeJSON<ModelElement>(R"({"attributes":[1]})"));
}

// The records and JSON-value fields read straight from the text are those
// read from the document.
TEST(ProtocolReading, TheTextAndTheDocumentReadAlike) {
  const std::vector<std::string> cases = {
      R"({"version":3,"elements":[{"type":"part","name":"p","range":{"start":{"line":1,"character":2},)"
      R"("end":{"line":3,"character":4}},"children":[{"name":"c","type":"attribute"}],)"
      R"("attributes":{"n":3,"u":18446744073709551615,"i":-4,"f":0.5,"l":[1,{"x":2}],"n":5,"N":6},)"
      R"("relationships":[{"target":"t","type":"typing","source":"s","name":""}]}],"relationships":[],)"
      R"("sequenceDiagrams":[{"name":"s","messages":[{"occurrence":2,"from":"a","to":"b"}]}]})",
      R"({"Elements":[{"RANGE":{"END":{"Line":1},"start":{"character":9}},"Name":"x","name":"y"}],"VERSION":1})",
      R"({"elements":[{"type":"a\u00e9\n","name":"\u00e9"}],"relationships":[{"type":"x","TYPE":"y"}]})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    platform::Result<ModelResult> viaText = platform::decodeJSON<ModelResult>(text);
    platform::Result<platform::Json> document = platform::parseJSON(text);
    ASSERT_TRUE(document);
    platform::Result<ModelResult> viaDocument = platform::bindJSON<ModelResult>(*document);
    ASSERT_TRUE(viaText) << viaText.error().message();
    ASSERT_TRUE(viaDocument) << viaDocument.error().message();
    EXPECT_EQ(*viaText, *viaDocument);
    EXPECT_EQ(encode(*viaText), encode(*viaDocument));
  }
  const std::string diagnostic = R"({"message":"m","code":42,"data":{"a":[1,2.5],"b":{"c":-3}}})";
  platform::Result<Diagnostic> viaText = platform::decodeJSON<Diagnostic>(diagnostic);
  platform::Result<Diagnostic> viaDocument = platform::bindJSON<Diagnostic>(*platform::parseJSON(diagnostic));
  ASSERT_TRUE(viaText);
  ASSERT_TRUE(viaDocument);
  EXPECT_EQ(*viaText, *viaDocument);
  EXPECT_TRUE(viaText->Code.is_number_float());
  EXPECT_TRUE(viaText->Data["b"]["c"].is_number_float());
}

// Ranges and positions however they are written: the records and errors
// read straight from the text are those read from the document.
TEST(ProtocolReading, RangesReadAsTheDocumentReadsThem) {
  const std::vector<std::string> positions = {
      R"({"line":1,"character":2})",
      R"({"line":0,"character":0})",
      R"({"character":2,"line":1})",
      R"({"Line":1,"character":2})",
      R"({"\u006cine":1,"character":2})",
      R"({"line":1})",
      R"({"line":1,"character":2,"line":3})",
      R"({"line":1,"character":2,"extra":3})",
      R"({"line":-1,"character":2})",
      R"({"line":1,"character":9223372036854775807})",
      R"({"line":1,"character":9223372036854775808})",
      R"({"line":1,"character":18446744073709551616})",
      R"({"line":null,"character":2})",
      R"({"line":1.0,"character":2})",
      R"({"line":"1","character":2})",
      R"({"line":1,"character":true})",
      R"({})",
      R"(null)",
      R"([1,2])",
      R"("x")",
  };
  for (const std::string& position : positions) {
    for (const std::string& text :
         {R"({"start":)" + position + R"(,"end":{"line":7,"character":8}})",
          R"({"start":{"line":5,"character":6},"end":)" + position + "}",
          R"({"end":)" + position + R"(,"start":)" + position + "}",
          R"({"START":)" + position + R"(,"end":)" + position + "}"}) {
      SCOPED_TRACE(text);
      platform::Result<Range> viaText = platform::decodeJSON<Range>(text);
      platform::Result<platform::Json> document = platform::parseJSON(text);
      ASSERT_TRUE(document);
      platform::Result<Range> viaDocument = platform::bindJSON<Range>(*document);
      ASSERT_EQ(viaText.has_value(), viaDocument.has_value());
      if (viaDocument) {
        EXPECT_EQ(*viaText, *viaDocument);
      } else {
        EXPECT_EQ(viaText.error().message(), viaDocument.error().message());
      }
    }
  }
}

// Model replies of every shape, large enough to be bound by several threads
// and not: the records read straight from the text are those read from the
// document (which is bound serially), and a bad reply fails with the error
// the document gives, naming the first bad member in binding order.
class ModelReply {
 public:
  // An element with `children` elements of its own; `bad` spoils its name.
  std::string element(const std::string& children, bool bad = false) {
    const std::string n = std::to_string(next_++);
    return R"({"type":"attribute","name":)" + (bad ? std::string("5") : "\"a" + n + "\"") +
           R"(,"range":{"start":{"line":)" + n + R"(,"character":4},"end":{"line":)" + n +
           R"(,"character":20}},"children":)" + children + R"(,"attributes":{"partType":"Real","n":)" + n +
           R"(,"l":[1,{"x":"y"}]},"relationships":[{"type":"typing","source":"s)" + n +
           R"(","target":"Real","name":""}]})";
  }
  // `count` elements side by side; those listed in `bad` spoiled.
  std::string elements(std::size_t count, const std::vector<std::size_t>& bad = {}) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += ",";
      out += element(i % 3 == 0 ? "[]" : (i % 3 == 1 ? "null" : "[" + element("[]") + "]"),
                     std::find(bad.begin(), bad.end(), i) != bad.end());
    }
    return out + "]";
  }
  static std::string model(const std::string& elements, const std::string& version = "1") {
    return R"({"version":)" + version + R"(,"elements":)" + elements +
           R"(,"relationships":[{"type":"connection","source":"a","target":"b","name":""}],"sequenceDiagrams":[]})";
  }

 private:
  std::size_t next_ = 0;
};

std::size_t valuesOf(const std::string& text) {
  platform::Result<platform::JsonTree> tree = platform::JsonTree::read(text);
  return tree ? tree->root().values() : 0;
}

// The number of top-level elements that brings a reply just over the size
// at which it is bound by several threads.
std::size_t elementsToFanOut() {
  std::size_t n = 1;
  while (valuesOf(ModelReply().model(ModelReply().elements(n))) < 2 * kModelValuesPerThread) n *= 2;
  std::size_t low = n / 2;
  while (low + 1 < n) {
    const std::size_t mid = (low + n) / 2;
    (valuesOf(ModelReply().model(ModelReply().elements(mid))) < 2 * kModelValuesPerThread ? low : n) = mid;
  }
  return n;
}

TEST(ProtocolReading, LargeModelsReadAsTheDocumentReadsThem) {
  const std::size_t over = elementsToFanOut();
  const std::size_t many = 3 * over;
  auto deep = [](std::size_t depth, std::size_t siblings, std::size_t badAt) {
    ModelReply r;
    std::string inner = r.elements(siblings);
    for (std::size_t level = 0; level < depth; ++level) {
      inner = "[" + r.element(inner, level == badAt) + "," + r.element(r.elements(siblings)) + "]";
    }
    return inner;
  };
  auto package = [](const std::string& children, const std::string& attributes = R"({"k":"v"})") {
    return R"([{"type":"package","name":"P","range":{"start":{"line":0,"character":0},"end":{"line":9,"character":1}},"children":)" +
           children + R"(,"attributes":)" + attributes + R"(,"relationships":[]}])";
  };
  const std::size_t none = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"one package holding everything", ModelReply::model(package(ModelReply().elements(many))), true},
      {"a package in a package", ModelReply::model(package(package(ModelReply().elements(many)))), true},
      {"many top-level elements", ModelReply::model(ModelReply().elements(many)), true},
      {"deep nesting", ModelReply::model(deep(120, over / 60, none)), true},
      {"no elements", ModelReply::model("[]"), true},
      {"elements null", ModelReply::model("null"), true},
      {"just under the fan-out size", ModelReply::model(ModelReply().elements(over - 1)), true},
      {"just over the fan-out size", ModelReply::model(ModelReply().elements(over)), true},
      {"keys in any case, written twice",
       ModelReply::model(R"([{"Children":[],"children":)" + ModelReply().elements(many) + R"(,"NAME":"x"}])"), true},
      {"a bad element first", ModelReply::model(ModelReply().elements(many, {0})), false},
      {"a bad element last", ModelReply::model(ModelReply().elements(many, {many - 1})), false},
      {"bad elements in several shares", ModelReply::model(ModelReply().elements(many, {many / 2, many / 5, many - 2})), false},
      {"a bad element in a package", ModelReply::model(package(ModelReply().elements(many, {many / 3}))), false},
      {"a bad package after its good children",
       ModelReply::model(package(ModelReply().elements(many), R"([1])")), false},
      {"a bad package after a bad child",
       ModelReply::model(package(ModelReply().elements(many, {many - 1}), R"([1])")), false},
      {"a bad version before a bad element", ModelReply::model(ModelReply().elements(many, {many / 2}), R"("7")"), false},
      {"a bad element deep down", ModelReply::model(deep(120, over / 60, 60)), false},
      {"an element that is not an object", ModelReply::model(ModelReply().elements(many).insert(1, "7,")), false},
      {"children that are not a list", ModelReply::model(package(R"({"a":1})")), false},
      {"elements that are not a list", ModelReply::model(R"({"a":1})"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Result<ModelResult> viaText = platform::decodeJSON<ModelResult>(c.text);
    platform::Result<platform::Json> document = platform::parseJSON(c.text);
    ASSERT_TRUE(document) << document.error().message();
    platform::Result<ModelResult> viaDocument = platform::bindJSON<ModelResult>(*document);
    ASSERT_EQ(viaDocument.has_value(), c.ok) << (viaDocument ? "" : viaDocument.error().message());
    ASSERT_EQ(viaText.has_value(), c.ok) << (viaText ? "" : viaText.error().message());
    if (c.ok) {
      EXPECT_EQ(*viaText, *viaDocument);
    } else {
      EXPECT_EQ(viaText.error().message(), viaDocument.error().message());
    }
  }
}

// A record written with its own keys in its own order is bound by stepping
// along the keys; every other way of writing it by searching the members.
// Either way, the records and the first error are those the document gives.
TEST(ProtocolReading, RecordsReadAsTheDocumentReadsThemHoweverTheirMembersAreWritten) {
  using Members = std::vector<std::pair<std::string, std::string>>;
  const Members relationship = {{"type", R"("typing")"}, {"source", R"("a::b")"}, {"target", R"("c")"}, {"name", R"("")"}};
  auto object = [](const Members& members) {
    std::string out = "{";
    for (const auto& [key, value] : members) out += (out.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
    return out + "}";
  };
  const Members element = {
      {"type", R"("part")"},
      {"name", R"("p")"},
      {"range", R"({"start":{"line":1,"character":2},"end":{"line":3,"character":4}})"},
      {"children", R"([{"type":"attribute","name":"a","attributes":{"k":"v"}}])"},
      {"attributes", R"({"partType":"Real","refs":"Real"})"},
      {"relationships", "[" + object(relationship) + "]"},
  };
  // The ways of writing a record's members, each from the members as its
  // writer writes them.
  struct Shape {
    std::string name;
    std::function<Members(Members)> apply;
  };
  const std::vector<Shape> shapes = {
      {"as written", [](Members m) { return m; }},
      {"reversed", [](Members m) { std::reverse(m.begin(), m.end()); return m; }},
      {"first two swapped", [](Members m) { std::swap(m[0], m[1]); return m; }},
      {"first missing", [](Members m) { m.erase(m.begin()); return m; }},
      {"last missing", [](Members m) { m.pop_back(); return m; }},
      {"only the last", [](Members m) { return Members{m.back()}; }},
      {"none", [](Members) { return Members{}; }},
      {"an unknown one first", [](Members m) { m.insert(m.begin(), {"extra", "[1]"}); return m; }},
      {"an unknown one last", [](Members m) { m.push_back({"extra", R"({"type":5})"}); return m; }},
      {"the first written again last", [](Members m) { m.push_back({m[0].first, R"("again")"}); return m; }},
      {"the first written again at once", [](Members m) { m.insert(m.begin() + 1, {m[0].first, "null"}); return m; }},
      {"the last written again first", [](Members m) { m.insert(m.begin(), {m.back().first, "null"}); return m; }},
      {"the first written again in capitals", [](Members m) {
         std::string upper = m[0].first;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m.push_back({upper, R"("upper")"});
         return m;
       }},
      {"a key in capitals alone", [](Members m) { m[1].first[0] = static_cast<char>(std::toupper(m[1].first[0])); return m; }},
      {"a key with an escape", [](Members m) {
         char escape[8];
         std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(m[0].first[1]));
         m[0].first.replace(1, 1, escape);
         return m;
       }},
      {"a key folding to an ASCII one", [](Members m) {
         // U+017F, a long s, folds to "s"; U+212A, the Kelvin sign, to "k".
         for (auto& [key, value] : m) {
           if (auto s = key.find('s'); s != std::string::npos) {
             key.replace(s, 1, "\xC5\xBF");
             break;
           }
         }
         return m;
       }},
      {"a wrong kind last", [](Members m) { m.back().second = "7"; return m; }},
      {"a wrong kind first", [](Members m) { m.front().second = "[]"; return m; }},
      {"a wrong kind mended by a later duplicate", [](Members m) {
         m.push_back(m.front());
         m.front().second = "{}";
         return m;
       }},
      {"a wrong kind in a later duplicate", [](Members m) { m.push_back({m.front().first, "true"}); return m; }},
      {"every value null", [](Members m) {
         for (auto& member : m) member.second = "null";
         return m;
       }},
  };
  auto readAlike = [](const std::string& text) {
    SCOPED_TRACE(text);
    platform::Result<ModelResult> viaText = platform::decodeJSON<ModelResult>(text);
    platform::Result<platform::Json> document = platform::parseJSON(text);
    ASSERT_TRUE(document) << document.error().message();
    platform::Result<ModelResult> viaDocument = platform::bindJSON<ModelResult>(*document);
    ASSERT_EQ(viaText.has_value(), viaDocument.has_value()) << (viaText ? viaDocument : viaText).error().message();
    if (viaDocument) {
      EXPECT_EQ(*viaText, *viaDocument);
    } else {
      EXPECT_EQ(viaText.error().message(), viaDocument.error().message());
    }
  };
  const Members model = {{"version", "1"},
                         {"elements", "[" + object(element) + "]"},
                         {"relationships", "[" + object(relationship) + "]"},
                         {"sequenceDiagrams", "[]"}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    readAlike(object(shape.apply(model)));
    readAlike(object(Members{{"elements", "[" + object(shape.apply(element)) + "]"}}));
    readAlike(object(Members{{"relationships", "[" + object(shape.apply(relationship)) + "]"}}));
    readAlike(object(Members{{"elements", "[" + object(element) + "," + object(shape.apply(element)) + "]"}}));
  }
}

// An element's attributes of every kind, bound straight from the text, are
// the value the document gives, every number a double; anything but an
// object or null fails with the error the document gives.
TEST(ProtocolReading, AttributesReadAsTheDocumentReadsThem) {
  const std::vector<std::string> attributes = {
      R"({})",
      R"(null)",
      R"({"partType":"Real","refs":"Vehicle::Signal1"})",
      R"({"long":"a value well beyond the length kept inside a string","e":"tab\tquote\"\u00e9\ud83d\ude00"})",
      R"({"t":true,"f":false,"n":null})",
      R"({"u":7,"i":-7,"z":0,"f":0.25,"e":1e300,"big":18446744073709551616,"max":18446744073709551615})",
      R"({"list":[],"obj":{},"nested":{"a":[1,[2,{"b":null}],"c"],"d":{"e":{}}}})",
      R"({"k":"first","K":"other","k":"last"})",
      R"({"\u006b":"escaped","k":"plain"})",
      R"({"":"empty key"})",
      R"([])",
      R"([1,2])",
      R"("text")",
      R"(3)",
      R"(true)",
  };
  for (const std::string& value : attributes) {
    const std::string text = R"({"elements":[{"type":"part","name":"p","range":{"start":{"line":1,"character":2},)"
                             R"("end":{"line":3,"character":4}},"children":[],"attributes":)" +
                             value + R"(,"relationships":[]}]})";
    SCOPED_TRACE(text);
    platform::Result<ModelResult> viaText = platform::decodeJSON<ModelResult>(text);
    platform::Result<platform::Json> document = platform::parseJSON(text);
    ASSERT_TRUE(document) << document.error().message();
    platform::Result<ModelResult> viaDocument = platform::bindJSON<ModelResult>(*document);
    ASSERT_EQ(viaText.has_value(), viaDocument.has_value());
    if (!viaDocument) {
      EXPECT_EQ(viaText.error().message(), viaDocument.error().message());
      continue;
    }
    EXPECT_EQ(*viaText, *viaDocument);
    const platform::Json& got = (*viaText->Elements)[0].Attributes;
    const platform::Json& want = (*viaDocument->Elements)[0].Attributes;
    EXPECT_EQ(got.type(), want.type());
    EXPECT_EQ(platform::writeJSON(got), platform::writeJSON(want));
  }
}

TEST(ProtocolReading, CodeKeepsItsKind) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"message":"m","code":"E1"})", R"("message":"m","code":"E1"})"},
      {R"({"message":"m","code":"42"})", R"("message":"m","code":"42"})"},
      {R"({"message":"m","code":42})", R"("message":"m","code":42})"},
      {R"({"message":"m","code":-7.5})", R"("message":"m","code":-7.5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    platform::Result<Diagnostic> d = platform::decodeJSON<Diagnostic>(c.in);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_THAT(encode(*d), ::testing::EndsWith(c.want));
  }
}

TEST(ProtocolWriting, OmitRules) {
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  };
  const std::string zero = R"({"start":{"line":0,"character":0},"end":{"line":0,"character":0}})";
  Diagnostic full;
  full.Range = {{1, 2}, {1, 5}};
  full.Severity = 1;
  full.Message = "bad <thing>";
  full.Code = "E1";
  full.Data = platform::Json::object({{"k", 1.0}});
  full.Hint = "write it so";
  DocumentSymbol withChildren{.Name = "P", .Kind = 2, .Children = std::vector<DocumentSymbol>{{.Name = "c"}}};
  ModelElement element{.Type = "part", .Name = "x", .ShortName = "never written"};
  AnalysisResult analysis{.URI = "file:///a", .Model = std::make_shared<ModelResult>()};
  const std::vector<Case> cases = {
      {"bare diagnostic", encode(Diagnostic{.Message = "m"}), R"({"range":)" + zero + R"(,"message":"m"})"},
      {"data without members is left out", encode(Diagnostic{.Data = platform::Json::object()}),
       R"({"range":)" + zero + R"(,"message":""})"},
      {"code given as empty text is still written", encode(Diagnostic{.Code = ""}),
       R"({"range":)" + zero + R"(,"message":"","code":""})"},
      {"full diagnostic", encode(full),
       R"({"range":{"start":{"line":1,"character":2},"end":{"line":1,"character":5}},"severity":1,)"
       R"("message":"bad \u003cthing\u003e","code":"E1","data":{"k":1},"hint":"write it so"})"},
      {"symbol without children", encode(DocumentSymbol{.Name = "P", .Kind = 2}),
       R"({"name":"P","kind":2,"range":)" + zero + R"(,"selectionRange":)" + zero + "}"},
      {"symbol with empty children", encode(DocumentSymbol{.Name = "P", .Children = std::vector<DocumentSymbol>{}}),
       R"({"name":"P","kind":0,"range":)" + zero + R"(,"selectionRange":)" + zero + "}"},
      {"symbol with children", encode(withChildren),
       R"({"name":"P","kind":2,"range":)" + zero + R"(,"selectionRange":)" + zero +
           R"(,"children":[{"name":"c","kind":0,"range":)" + zero + R"(,"selectionRange":)" + zero + "}]}"},
      {"relationship writes all four keys", encode(ModelRelationship{}),
       R"({"type":"","source":"","target":"","name":""})"},
      {"element never writes its short name", encode(element),
       R"({"type":"part","name":"x","range":)" + zero +
           R"(,"children":null,"attributes":null,"relationships":null})"},
      {"analysis never writes its model", encode(analysis),
       R"({"uri":"file:///a","diagnostics":null,"symbols":null})"},
      {"text edit", encode(TextEdit{.NewText = "x"}), R"({"range":)" + zero + R"(,"newText":"x"})"},
      {"file diagnostics", encode(FileDiagnostics{.Path = "a.sysml", .URI = "file:///a.sysml",
                                                  .Diagnostics = std::vector<Diagnostic>{}}),
       R"({"path":"a.sysml","uri":"file:///a.sysml","diagnostics":[]})"},
      {"sequence diagram", encode(SequenceDiagram{.Name = "s", .Messages = std::vector<SequenceMessage>{{}}}),
       R"({"name":"s","participants":null,"messages":[{"name":"","from":"","to":"","payload":"","occurrence":0}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(ProtocolReading, ShortNameIsNeverRead) {
  platform::Result<ModelElement> e = platform::decodeJSON<ModelElement>(R"({"name":"x","shortName":"s"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ShortName, "");
}

TEST(ProtocolReading, WorkspaceEdit) {
  platform::Result<WorkspaceEdit> w = platform::decodeJSON<WorkspaceEdit>(
      R"({"changes":{"file:///a":[{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":3}},"newText":"B"}]},)"
      R"("documentChanges":[{"textDocument":{"uri":"file:///b","version":3},"edits":[{"newText":"C"}]}]})");
  ASSERT_TRUE(w) << w.error().message();
  ASSERT_TRUE(w->Changes);
  ASSERT_EQ(w->Changes->size(), 1u);
  ASSERT_TRUE(w->Changes->at("file:///a"));
  EXPECT_EQ(w->Changes->at("file:///a")->at(0).NewText, "B");
  ASSERT_TRUE(w->DocumentChanges);
  EXPECT_EQ(w->DocumentChanges->at(0).URI, "file:///b");
  EXPECT_EQ(w->DocumentChanges->at(0).Edits->at(0).NewText, "C");
  platform::Result<WorkspaceEdit> none = platform::decodeJSON<WorkspaceEdit>("{}");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Changes);
  EXPECT_FALSE(none->DocumentChanges);
}

TEST(RpcEnvelope, RawMembersKeepTheirBytes) {
  struct Case {
    std::string name;
    std::string message;
    RpcEnvelope want;
  };
  const std::vector<Case> cases = {
      {"response with inner blanks",
       R"({"jsonrpc":"2.0","id": 7 ,"result":{ "a" : [1, 2.50, "x\u0041"] }})",
       {.JSONRPC = "2.0", .ID = "7", .Result = R"({ "a" : [1, 2.50, "x\u0041"] })"}},
      {"notification", R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri" :"u"}})",
       {.JSONRPC = "2.0", .Method = "textDocument/publishDiagnostics", .Params = R"({"uri" :"u"})"}},
      {"null members", R"({"id":null,"result":null,"params":null,"error":null})",
       {.ID = "null", .Params = "null", .Result = "null"}},
      {"text id", R"({"id":"abc"})", {.ID = R"("abc")"}},
      {"error present", R"({"id":3,"error":{"code":-32601,"message":"no such method","data":{"x":1}}})",
       {.ID = "3", .Error = RpcError{-32601, "no such method"}}},
      {"keys in any case", R"({"JSONRPC":"2.0","Id":1,"RESULT":[]})", {.JSONRPC = "2.0", .ID = "1", .Result = "[]"}},
      {"later duplicate wins", R"({"id":1,"ID":2})", {.ID = "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Result<RpcEnvelope> env = decodeRpcEnvelope(c.message);
    ASSERT_TRUE(env) << env.error().message();
    EXPECT_EQ(*env, c.want);
  }
}

TEST(RpcEnvelope, MalformedMessagesFail) {
  for (const char* bad : {R"([1])", R"({"id":1)", R"({"method":5})", R"({"jsonrpc":true})",
                                 R"({"error":{"code":1.5}})", R"({"error":"x"})", R"({"id":1} x)"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeRpcEnvelope(bad));
  }
}

// The read task reads a message once, into the tree its result is bound
// from later, and falls back to the envelope's own scan for anything that
// tree does not take: either way it decodes what decodeRpcEnvelope decodes,
// refuses what it refuses with the same words, and hands on the result's
// exact bytes, which bind as decodeJSON binds them.
TEST(RpcEnvelope, TheReadTaskDecodesAsTheEnvelopeDecoder) {
  std::string deep;
  for (int i = 0; i < 999; ++i) deep += "[";
  for (int i = 0; i < 999; ++i) deep += "]";
  const std::vector<std::string> messages = {
      R"({"jsonrpc":"2.0","id": 7 ,"result":{ "a" : [1, 2.50, "x\u0041"] }})",
      R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri" :"u"}})",
      R"({"id":null,"result":null,"params":null,"error":null})",
      R"({"id":3,"error":{"code":-32601,"message":"no such method","data":{"x":1}}})",
      R"({"JSONRPC":"2.0","Id":1,"RESULT":[]})",
      R"({"id":1,"result":"first","ID":2,"Result":"second","id":3,"result":"third"})",
      R"({"\u0069d":4,"re\u0073ult":{"version":1,"elements":[]}})",
      " \n{\"id\":5,\"result\":{\"version\":2}} \t",
      R"({"id":6,"result":{"version":1,"elements":[{"type":"part","name":"p","attributes":{"n":2}}]}})",
      R"({"id":7,"result":"\ud800 alone"})",            // taken by the scan only
      "{\"id\":8,\"result\":\"bad \xff byte\"}",        // taken by the scan only
      R"({"id":9,"result":[1e400]})",                    // taken by the scan only
      R"({"id":10,"result":)" + deep + "}",             // taken by the scan only
      R"([1])",
      R"({"id":1)",
      R"({"method":5})",
      R"({"jsonrpc":true,"result":[]})",
      R"({"error":{"code":1.5}})",
      R"({"error":"x"})",
      R"({"id":1} x)",
      R"({"id":1,"result":[1,]})",
      R"({"id":1,"result":{"a":tru}})",
      "{\"id\":1,\"result\":\"tab\there\"}",
      "",
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(message.substr(0, 80));
    platform::Result<RpcEnvelope> want = decodeRpcEnvelope(message);
    platform::Result<IncomingMessage> got = readRpcMessage(message);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) {
      EXPECT_EQ(got.error().message(), want.error().message());
      continue;
    }
    EXPECT_EQ(std::string(got->result.text()), want->Result);
    RpcEnvelope rest = *want;
    rest.Result.clear();
    EXPECT_EQ(got->envelope, rest);
    if (got->result.value()) {
      EXPECT_EQ(got->result.value()->raw(), got->result.text());
    }
    if (want->Result.empty()) continue;
    platform::Result<Json> boundWant = platform::decodeJSON<Json>(want->Result);
    platform::Result<Json> boundGot = decodeRpcResult<Json>(got->result);
    ASSERT_EQ(boundGot.has_value(), boundWant.has_value());
    if (boundWant) {
      EXPECT_EQ(platform::writeJSON(*boundGot), platform::writeJSON(*boundWant));
    }
    platform::Result<ModelResult> modelWant = platform::decodeJSON<ModelResult>(want->Result);
    platform::Result<ModelResult> modelGot = decodeRpcResult<ModelResult>(got->result);
    ASSERT_EQ(modelGot.has_value(), modelWant.has_value());
    if (modelWant) {
      EXPECT_EQ(*modelGot, *modelWant);
    } else {
      EXPECT_EQ(modelGot.error().message(), modelWant.error().message());
    }
  }
}

}  // namespace
}  // namespace kavor::lsp
