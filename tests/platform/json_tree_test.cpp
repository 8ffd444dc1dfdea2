// Binding straight from a JsonTree gives what binding from the document
// gives: the same records, the same errors, the same documents of JSON-value
// fields; and text the tree does not read goes the document's way.
#include "platform/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavor::platform {
namespace {

// A record with a field of every building block, nested in itself.
struct Probe {
  std::string text;
  std::int64_t integer = 0;
  // The cases give it 4294967295, its largest value, and then 4294967296 and -1, which lie just
  // outside its range on either side.
  std::uint32_t small = 0;
  double number = 0;
  bool flag = false;
  std::optional<std::string> maybe;
  List<std::int64_t> list;
  std::map<std::string, std::int64_t> counts;
  Json value;
  // A vector may name the type still being declared here, which lets the record nest to any depth.
  // The defaulted comparison below then descends through the children as well.
  std::vector<Probe> children;
  friend bool operator==(const Probe&, const Probe&) = default;
};

// One template serves both ways of binding: V is the document's Json in one and the tree's view in
// the other. The fields and their order are therefore the same for both, and a differing outcome
// comes from the readers or the mapper, not from the record.
template <JsonValue V>
bool fromJSON(const V& v, Probe& p, JsonPath path) {
  BasicObjectMapper<V> o(v, path);
  // The chain stops at the first field that fails, so the error reported belongs to the first bad
  // field in this order, not in the order of the text. This is also the order in which members are
  // looked up, which the cases named "in the asked order" and "reversed" play on.
  return o && o.map("text", p.text) && o.map("integer", p.integer) && o.map("small", p.small) &&
         o.map("number", p.number) && o.map("flag", p.flag) && o.map("maybe", p.maybe) && o.map("list", p.list) &&
         o.map("counts", p.counts) && o.map("value", p.value) && o.map("children", p.children);
}

// The outcome of one way of binding, comparable with the other.
struct Outcome {
  bool ok = false;
  Probe probe;
  std::string error;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Flattens a result so that two of them compare with one equality. A failure carries an empty
// Probe, so whatever fields were filled before the error do not count, only the message does.
Outcome outcome(const Result<Probe>& r) {
  if (r) return {true, *r, ""};
  return {false, {}, r.error().message()};
}

// The reference the other ways are held against. A text that does not parse and a document that
// does not bind both end as a failed Outcome with their message, so callers need not tell the two
// stages apart.
Outcome fromDocument(std::string_view text) {
  Result<Json> doc = parseJSON(text);
  if (!doc) return {false, {}, doc.error().message()};
  return outcome(bindJSON<Probe>(*doc));
}

TEST(JsonTree, BindsWhatTheDocumentBinds) {
  // Each text here must be valid JSON, as the loop dereferences parseJSON's result unchecked; what
  // may fail is the binding. Values sit on both sides of a limit, such as 9223372036854775807 and
  // 9223372036854775808 for the signed field, and keys are repeated in one case and in several.
  const std::vector<std::string> cases = {
      R"({})",
      R"(null)",
      R"({"text":"plain","integer":-42,"small":7,"number":1.5,"flag":true,"maybe":"","list":[1,2,3]})",
      R"({"text":"esc \" \\ \/ \b\f\n\r\t \u00e9 \ud83d\ude00 \u0000 end","maybe":null,"list":null})",
      R"({"TEXT":"upper","Text":"mixed","text":"last"})",
      R"({"text":"a","Text":"b","text":"c"})",
      R"({"Text":"a","text":"b","Text":"c"})",
      R"({"text":"caf\u00e9","TEXT":"x","text":"y"})",
      "{\"text\":\"raw \xc3\xa9 \xf0\x9f\x98\x80\"}",
      R"({"integer":9223372036854775807,"small":4294967295})",
      R"({"integer":-9223372036854775808})",
      R"({"integer":9223372036854775808})",
      R"({"integer":-9223372036854775809})",
      R"({"integer":18446744073709551616})",
      R"({"integer":1e3})",
      R"({"integer":1.0})",
      R"({"integer":1e19})",
      R"({"integer":"7"})",
      R"({"small":4294967296})",
      R"({"small":-1})",
      R"({"number":7,"flag":false})",
      R"({"number":-0.0})",
      R"({"number":1e-400})",
      R"({"number":18446744073709551615})",
      R"({"number":"x"})",
      R"({"flag":1})",
      R"({"list":{}})",
      R"({"list":[1,"two"]})",
      R"({"counts":{"a":1,"b":2,"a":3}})",
      R"({"counts":{"a":"x","a":1}})",
      R"({"counts":[]})",
      R"({"value":{"k":[1,-2,3.5,true,null,"s"],"k":{"z":1,"a":2},"K":0}})",
      R"({"value":18446744073709551615})",
      R"({"children":[{"text":"c1","children":[{"integer":2}]},{"children":[{"list":[true]}]}]})",
      R"({"children":[{},{"text":3}]})",
      R"([])",
      R"("text")",
      R"( { "text" : "spaced" , "integer" : 1 } )",
      // Longer strings, stopping at escapes and multi-byte characters.
      R"({"text":"0123456\"89abcdef","maybe":"01234567\\9abcdef0123"})",
      "{\"text\":\"0123456789abc\xc3\xa9" "fghijklmnop\xe2\x82\xac\",\"maybe\":\"abcdefgh\"}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Result<JsonTree> tree = JsonTree::read(text);
    // The tree itself has to read every case. Were a refusal let through, there would be no view
    // to bind from and nothing to compare.
    ASSERT_TRUE(tree) << tree.error().message();
    Outcome viaTree = outcome(bindJSON<Probe>(tree->root()));
    Outcome viaDocument = fromDocument(text);
    EXPECT_EQ(viaTree, viaDocument) << viaTree.error << " | " << viaDocument.error;
    // The whole document is rebuilt from the tree and compared as text, which also covers members
    // that no field of Probe asks for, such as "TEXT" beside "text".
    EXPECT_EQ(writeJSON(tree->root().document()), writeJSON(*parseJSON(text)));
    // decodeJSON starts from the text and chooses its own way of reading, so it is held to the
    // same outcome as the two explicit ways.
    EXPECT_EQ(outcome(decodeJSON<Probe>(text)), viaDocument);
  }
}

// A look-up starts where the last one ended and stops at the first match
// only while no two keys of the object can fold equal; members out of
// order, repeated, alike in shape or in other scripts bind as from the
// document.
TEST(JsonTree, FindsMembersInAnyOrderAsTheDocumentDoes) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string many = "{";
  // Adds k0 to k19, each followed by a comma, so the piece appended next can close the object
  // without one of its own. The object ends with 22 members, and the two that Probe asks for come
  // last, behind twenty it does not know.
  for (int i = 0; i < 20; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += R"("text":"after twenty","integer":20})";
  const std::vector<Case> cases = {
      {"in the asked order", R"({"text":"t","integer":1,"small":2,"number":3.5,"flag":true,"maybe":"m"})"},
      {"reversed", R"({"maybe":"m","flag":true,"number":3.5,"small":2,"integer":1,"text":"t"})"},
      {"unknown members between", R"({"x":0,"text":"t","yy":1,"integer":1,"zzz":2,"small":2})"},
      {"asked ones missing", R"({"small":2,"maybe":"m"})"},
      {"a key again after others", R"({"text":"a","integer":1,"small":2,"text":"b"})"},
      {"a key again in another case", R"({"text":"a","integer":1,"small":2,"TEXT":"b"})"},
      {"a key again in another case first", R"({"TeXt":"a","integer":1,"text":"b","small":2})"},
      {"an unknown key alike in shape", R"({"text":"a","tixt":"b","integer":1})"},
      {"a key alike in shape after the asked one", R"({"integer":1,"text":"a","teXt":"b","tent":"c"})"},
      {"keys in another case only", R"({"TEXT":"a","INTEGER":1,"Small":2})"},
      {"an escaped key", R"({"te\u0078t":"a","integer":1})"},
      {"an escaped key again", R"({"text":"a","integer":1,"\u0074ext":"b"})"},
      {"a long s folding to s", "{\"small\":1,\"\xc5\xbfmall\":2}"},
      {"a long s first", "{\"\xc5\xbfmall\":2,\"small\":1}"},
      {"an escaped long s", R"({"small":1,"\u017fmall":2,"integer":3})"},
      {"a Kelvin sign among the keys", "{\"\xe2\x84\xaa" "ey\":1,\"text\":\"t\",\"integer\":2}"},
      {"an empty key", R"({"":1,"text":"t","":2})"},
      {"more members than the index holds inline", many},
      {"nested records out of order",
       R"({"children":[{"integer":1,"text":"c"},{"text":"d","TEXT":"e"}],"text":"p","Children":[{"small":1}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<JsonTree> tree = JsonTree::read(c.text);
    ASSERT_TRUE(tree) << tree.error().message();
    Outcome viaTree = outcome(bindJSON<Probe>(tree->root()));
    Outcome viaDocument = fromDocument(c.text);
    EXPECT_EQ(viaTree, viaDocument) << viaTree.error << " | " << viaDocument.error;
    // One look-up after another on the same object, in any order.
    const Result<Json> document = parseJSON(c.text);
    // The document is dereferenced for every key below, so a failed parse must end the test here.
    ASSERT_TRUE(document);
    // One index serves all seven look-ups, so whatever position an earlier one leaves behind is
    // carried into the next. A fresh index for each key would not exercise that.
    const JsonMemberIndex index(tree->root());
    // The keys jump back and forth, ask again for "text" and "small" after a miss, and include
    // "TEXT", so a look-up has to come round to members it has already passed.
    for (const char* key : {"small", "text", "integer", "TEXT", "missing", "text", "small"}) {
      std::optional<JsonView> viaIndex = index.find(key);
      const Json* viaDoc = findJSONMember(&*document, key);
      // Presence is settled first and ends the test on a mismatch, because the next step
      // dereferences both results.
      ASSERT_EQ(viaIndex.has_value(), viaDoc != nullptr) << key;
      if (viaDoc != nullptr) {
        EXPECT_EQ(viaIndex->document(), *viaDoc) << key;
      }
    }
  }
}

// Numbers as doubles: what the document holds with each number made a
// double, built in one pass.
TEST(JsonTree, BuildsDocumentsWithNumbersAsDoubles) {
  const std::vector<std::string> cases = {
      R"(7)", R"(-7)", R"(18446744073709551615)", R"(-9223372036854775808)", R"(1.5)", R"("s")", R"(null)",
      R"([1,-2,3.5,true,null,"s",[4],{"x":5}])",
      R"({"a":1,"b":{"c":[2,{"d":3}]},"a":4})",
      R"({"k":1,"K":2})",
  };
  // Computes the expected document the slow way: parse first, then walk the result and replace
  // each number. A lambda has no name to call itself by, so it receives itself as the first
  // argument. For [1,[4]] the outer call turns 1 into 1.0 and recurses into [4], which gives 4.0.
  auto doubles = [](auto&& self, const Json& v) -> Json {
    // Large integers lose precision here, and the tree must lose it alike: 18446744073709551615
    // becomes the double 18446744073709551616.
    if (v.is_number()) return Json(v.get<double>());
    Json out = v;
    if (out.is_array() || out.is_object()) {
      for (auto& item : out) item = self(self, item);
    }
    return out;
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Result<JsonTree> tree = JsonTree::read(text);
    ASSERT_TRUE(tree) << tree.error().message();
    // The argument asks for numbers as doubles; the other tests call document() without it and
    // expect the kinds the parser gives.
    const Json got = tree->root().document(true);
    const Json want = doubles(doubles, *parseJSON(text));
    EXPECT_EQ(got, want);
    // The text is compared besides the value, so a difference that equality passes over but
    // writing shows still fails.
    EXPECT_EQ(writeJSON(got), writeJSON(want));
  }
}

// What the tree does not read is read as a document: repairs, errors and
// limits stay the document reader's.
TEST(JsonTree, LeavesAnythingButPlainJsonToTheDocument) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"invalid UTF-8 in a string", "{\"text\":\"a\xff\xfe b\"}"},
      {"a lone high surrogate", R"({"text":"\ud800 x"})"},
      {"a lone low surrogate", R"({"text":"\udc00"})"},
      {"a byte order mark", "\xEF\xBB\xBF{}"},
      {"a float beyond double", R"({"number":1e400})"},
      {"a control character", "{\"text\":\"a\tb\"}"},
      {"a control character further on", "{\"text\":\"0123456789\nb\"}"},
      {"invalid UTF-8 further on", "{\"text\":\"0123456789abcdef\xc3(\"}"},
      {"a bad escape", R"({"text":"\x"})"},
      {"a trailing comma", R"({"text":"a",})"},
      {"a second value", R"({} {})"},
      {"a leading zero", R"({"integer":01})"},
      {"nothing", ""},
      {"deep nesting", std::string(1000, '[') + std::string(1000, ']')},
      {"too deep", std::string(1001, '[') + std::string(1001, ']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refusal is expected even where the document reader may cope, and at 1000 levels of nesting
    // as well as at 1001: the tree need not read everything, but must not accept what it would
    // read differently.
    EXPECT_FALSE(JsonTree::read(c.text));
    // Only agreement is asked for, not success or failure, so a case holds whether the document
    // reader repairs the text or rejects it.
    EXPECT_EQ(outcome(decodeJSON<Probe>(c.text)), fromDocument(c.text));
  }
}

// Strings are read sixteen or eight bytes at a time up to the block holding
// the first byte that is not taken as it stands: wherever that byte falls in
// its block, and whatever it is, both readers read the string as before.
TEST(JsonTree, ReadsStringsWhereverTheirFirstSpecialByteFalls) {
  struct Stop {
    const char* name;
    std::string bytes;     // as written inside the string
    std::string decoded;   // as read, when the string is valid
    bool valid;
  };
  const std::vector<Stop> stops = {
      {"an escaped quote", R"(\")", "\"", true},
      {"an escaped backslash", R"(\\)", "\\", true},
      {"an escaped line feed", R"(\n)", "\n", true},
      {"a unicode escape", R"(\u00e9)", "\xC3\xA9", true},
      {"two-byte UTF-8", "\xC3\xA9", "\xC3\xA9", true},
      {"four-byte UTF-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"DEL", "\x7F", "\x7F", true},
      {"a space", " ", " ", true},
      {"byte 0x01", "\x01", "", false},
      {"byte 0x1F", "\x1F", "", false},
      {"a tab", "\t", "", false},
      {"invalid UTF-8", "\xFF", "", false},
  };
  for (const Stop& stop : stops) {
    // With blocks of sixteen bytes, lengths 0 to 31 put the special byte at each place of a block
    // twice, and 32 to 41 reach into a third block. Blocks of eight are covered more than five
    // times over.
    for (std::size_t before = 0; before <= 41; ++before) {
      // The closing quote comes directly after the special bytes, a few bytes later, or more than
      // eight bytes later, so the reader resumes with both short and longer remainders.
      for (std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{9}}) {
        SCOPED_TRACE(std::string(stop.name) + " after " + std::to_string(before) + " bytes, " +
                     std::to_string(after) + " after it");
        // With two bytes before, an escaped quote and three after, this gives {"text":"aa\"bbb"}.
        const std::string text = "{\"text\":\"" + std::string(before, 'a') + stop.bytes + std::string(after, 'b') + "\"}";
        const Outcome tree = outcome(decodeJSON<Probe>(text));
        EXPECT_EQ(tree, fromDocument(text));
        // Only acceptance is compared: the scan must take exactly those texts that the parser
        // takes.
        EXPECT_EQ(static_cast<bool>(RawObject::scan(text)), static_cast<bool>(parseJSON(text)));
        if (stop.valid) {
          // Agreement alone would also hold if both ways failed alike, so valid strings must bind
          // and must yield the decoded bytes between the two runs of letters.
          ASSERT_TRUE(tree.ok) << tree.error;
          EXPECT_EQ(tree.probe.text, std::string(before, 'a') + stop.decoded + std::string(after, 'b'));
        } else if (stop.bytes != "\xFF") {
          // Control bytes have to be refused. For the byte 0xFF nothing is asserted beyond the
          // agreement checked above.
          EXPECT_FALSE(tree.ok);
        }
      }
    }
  }
}

// Numbers keep the kind and value the document gives them, however they are
// written: the short integers most replies hold are read apart from the rest.
TEST(JsonTree, ReadsNumbersAsTheDocumentDoes) {
  const std::vector<std::string> numbers = {
      "0", "-0", "7", "-7", "10", "120", "-45", "0.5", "-0.0", "1e3", "1E-3", "12.75e+2", "123456789012345678",
      "-123456789012345678", "1234567890123456789", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "123456789012345678901234567890",
  };
  for (const std::string& n : numbers) {
    // Each number is ended in four ways: by the end of the text, by a closing bracket, by a comma
    // and by a closing brace. A reader that looks past the last digit meets each of them.
    for (const std::string& text : {n, "[" + n + "]", "[" + n + "," + n + "]", R"({"n":)" + n + "}"}) {
      SCOPED_TRACE(text);
      Result<JsonTree> tree = JsonTree::read(text);
      Result<Json> doc = parseJSON(text);
      ASSERT_TRUE(tree) << tree.error().message();
      ASSERT_TRUE(doc);
      const Json got = tree->root().document();
      EXPECT_EQ(got, *doc);
      EXPECT_EQ(writeJSON(got), writeJSON(*doc));
      // Finds the number again in whichever form it was wrapped: a bare number is the document
      // itself, while for an array or an object front() gives the first element or member value.
      const Json& want = doc->is_primitive() ? *doc : doc->front();
      const Json& read = got.is_primitive() ? got : got.front();
      // The kind is checked on its own, since an integer and a floating-point number can compare
      // equal by value.
      EXPECT_EQ(read.type(), want.type());
    }
  }
  // Both readers must refuse these, so a number cut short, such as "1." or "1e", is not taken for
  // the valid digits it begins with.
  for (const char* bad : {"-", "01", "1.", ".5", "1e", "--1", "1-", "[1,]", "[-]", "1.5.5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(JsonTree::read(bad));
    EXPECT_FALSE(parseJSON(bad));
  }
}

TEST(JsonTree, ViewsKeepTheBytesOfTheirValues) {
  const std::string text = R"({"a": [1, 2.50, "x\u0041"], "b" : {"c":null}})";
  Result<JsonTree> tree = JsonTree::read(text);
  ASSERT_TRUE(tree);
  // Asked for as "A" though written "a": the look-up ignores case.
  std::optional<JsonView> a = tree->root().member("A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->raw(), R"([1, 2.50, "x\u0041"])");
  EXPECT_EQ(a->size(), 3u);
  std::vector<std::string> items;
  for (JsonView item : *a) items.emplace_back(item.raw());
  // The items come without the commas and spaces around them, and the string keeps its quotes and
  // its escape.
  EXPECT_EQ(items, (std::vector<std::string>{"1", "2.50", R"("x\u0041")"}));
  EXPECT_EQ((*a->begin()).get<std::int64_t>(), 1);
  std::optional<JsonView> b = tree->root().member("b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->raw(), R"({"c":null})");
  // An absent member gives an empty optional, not a view of null.
  EXPECT_FALSE(tree->root().member("missing"));
}

}  // namespace
}  // namespace kavor::platform
