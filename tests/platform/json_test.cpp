/*
 * Checks JSON text in four stages: writing values, reading text, binding members to records, and
 * carrying raw tokens through untouched. The nested records Position, Range and Note supply
 * fromJSON and toJSON overloads. decodeJSON runs text through the first kind, and encodeJSON runs
 * a record through the second, so one set of records covers both directions. A binding failure
 * travels with a JsonPath, and the tests compare that path as well as the message. Tables of cases
 * drive the larger tests, with SCOPED_TRACE naming the row that failed.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/unicode.h"

namespace kavor::platform {
namespace {

// A Position-like record with two integer fields and a text field, and a
// record around it with the three-state and optional fields.
struct Position {
  // The zero defaults are what a caller sees when a member is missing or null, so the binding
  // tests compare against them.
  std::int64_t line = 0;
  std::int64_t character = 0;
  std::string uri;
};

// The `&&` chain stops at the first member that fails, so the fields after it keep their defaults
// and the first problem is the one reported.
bool fromJSON(const Json& v, Position& p, JsonPath path) {
  ObjectMapper o(v, path);
  return o && o.map("line", p.line) && o.map("character", p.character) && o.map("uri", p.uri);
}

// line and character are written even when zero, while an empty uri is left out: Position{} gives
// {"line":0,"character":0}.
Json toJSON(const Position& p) {
  return ObjectWriter().field("line", p.line).field("character", p.character).field("uri", p.uri, omitEmpty).take();
}

struct Range {
  Position start;
  Position end;
};

// Mapping start and end goes on into Position's own fromJSON with a longer path, which is how an
// error comes to name range.start.line.
bool fromJSON(const Json& v, Range& r, JsonPath path) {
  ObjectMapper o(v, path);
  return o && o.map("start", r.start) && o.map("end", r.end);
}

Json toJSON(const Range& r) { return ObjectWriter().field("start", r.start).field("end", r.end).take(); }

// The three member kinds differ when nothing was given: code becomes nullopt and is left out on
// writing, tags becomes nullopt and is written as null, and related is an empty vector written as
// [].
struct Note {
  Range range;
  std::optional<std::string> code;
  List<std::string> tags;
  std::vector<Range> related;
};

bool fromJSON(const Json& v, Note& n, JsonPath path) {
  ObjectMapper o(v, path);
  return o && o.map("range", n.range) && o.map("code", n.code) && o.map("tags", n.tags) &&
         o.map("related", n.related);
}

// omitEmpty stands on code alone. On an optional it drops nullopt but keeps a given empty text, so
// "code":"" survives a round trip.
Json toJSON(const Note& n) {
  return ObjectWriter()
      .field("range", n.range)
      .field("code", n.code, omitEmpty)
      .field("tags", n.tags)
      .field("related", n.related)
      .take();
}

// Default options mean no indentation, no final newline, and HTML characters escaped.
std::string compactText(const Json& v) { return writeJSON(v); }

// ---------------------------------------------------------------------------
// Writing

TEST(JsonWrite, Strings) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {R"(<a href="x">&</a>)", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"a\tb\nc\x01\x7f", "\"a\\tb\\nc\\u0001\x7f\""},
      {"\r\x1f\\", R"("\r\u001f\\")"},
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},
      {"\xff\xc0\x80", R"("\ufffd\ufffd\ufffd")"},  // a stray byte and an overlong NUL
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
      {"é😀", "\"é😀\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(compactText(Json(c.input)), c.output);
  }
}

// Whatever bytes a text holds, the writer's output reads back as the text
// with each invalid byte replaced, and holds no raw control character.
TEST(JsonWrite, EveryTextReadsBackAsItsValidForm) {
  std::vector<std::string> texts;
  // The x after each byte shows that a lead byte such as c3 does not swallow the character behind
  // it: c3 is replaced and x is still read.
  for (int b = 0; b < 256; ++b) texts.push_back(std::string(1, static_cast<char>(b)) + "x");
  texts.insert(texts.end(), {"\xF0\x9F\x98", "\xF4\x90\x80\x80", "\xC3", "a\\u0041\"", "</script>", "\u2029\u00e9"});
  for (const std::string& t : texts) {
    for (bool html : {true, false}) {
      std::string out;
      appendJSONString(out, t, html);
      SCOPED_TRACE(out);
      // The cast matters where char is signed: byte c3 would be -61 there, less than 0x20, and
      // valid non-ASCII text would count as control characters.
      EXPECT_EQ(std::count_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }), 0);
      EXPECT_EQ(out.find_first_of(html ? "<>&" : ""), std::string::npos);
      Result<Json> back = parseJSON(out);
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(back->get<std::string>(), toValidUTF8(t));
    }
  }
}

TEST(JsonWrite, HtmlEscapingCanBeSwitchedOffButLineSeparatorsStayEscaped) {
  std::string out;
  appendJSONString(out, "<&>\u2028", /*escapeHtml=*/false);
  EXPECT_EQ(out, R"("<&>\u2028")");
}

TEST(JsonWrite, Numbers) {
  struct Case {
    Json value;
    std::string output;
  };
  // Doubles use the shortest digits that read back to the same value, so 0.7 * 1.4 shows as
  // 0.9799999999999999. Plain notation runs up to 1e20 and down to 1e-6, and the next power either
  // way switches to an exponent. Both 64-bit integer extremes must print exactly, without passing
  // through a double. JSON has no NaN or infinity, so they become null.
  const Case cases[] = {
      {Json(1000.0), "1000"},
      {Json(0.1), "0.1"},
      {Json(1e20), "100000000000000000000"},
      {Json(1e21), "1e+21"},
      {Json(1e-6), "0.000001"},
      {Json(1e-7), "1e-7"},
      {Json(0.7 * 1.4), "0.9799999999999999"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Json(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Json(std::numeric_limits<double>::infinity()), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(compactText(c.value), c.output);
  }
}

TEST(JsonWrite, KeysKeepInsertionOrderOrSortByBytes) {
  Json v = *parseJSON(R"({"b":1,"B":2,"a":3})");
  EXPECT_EQ(writeJSON(v), R"({"b":1,"B":2,"a":3})");
  // By byte value B (0x42) comes before a (0x61) and b (0x62), so upper case sorts first.
  EXPECT_EQ(writeJSON(v, {.sortKeys = true}), R"({"B":2,"a":3,"b":1})");
  // Non-ASCII keys sort after ASCII ones: bytes compare unsigned.
  Json w = *parseJSON(R"({"é":1,"z":2,"a":{"y":1,"x":2}})");
  // The first byte of é is 0xC3, 195 unsigned, above z at 122; compared as signed it would be -61
  // and come first. The inner object is sorted too, so x precedes y.
  EXPECT_EQ(writeJSON(w, {.sortKeys = true}), R"({"a":{"x":2,"y":1},"z":2,"é":1})");
}

TEST(JsonWrite, Indented) {
  Json v = *parseJSON(R"({"a":[],"b":{},"c":[1]})");
  // Empty containers stay on one line as [] and {}, and the indented form ends in a newline that
  // the compact form does not have.
  EXPECT_EQ(writeJSON(v, {.indent = true}),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(writeJSON(Json(3), {.indent = true}), "3\n");
  EXPECT_EQ(writeJSON(*parseJSON(R"({"k":{"a":"<"}})"), {.indent = true}),
            "{\n  \"k\": {\n    \"a\": \"\\u003c\"\n  }\n}\n");
}

// ---------------------------------------------------------------------------
// Reading and binding

TEST(JsonRead, ExactlyOneValue) {
  struct Case {
    std::string input;
    bool ok;
  };
  // The row with an embedded NUL passes its length, 5, because a string built from the bare
  // literal would end at the NUL and test a different input. 1e400 follows the grammar but
  // overflows a double, so it is refused as well. A byte order mark, a comment and a second value
  // after the first are refused too.
  const Case cases[] = {
      {R"({"a":1})", true},
      {" \t\r\n[1, 2]\n ", true},
      {"null", true},
      {R"({"a":1} x)", false},
      {R"({"a":)", false},
      {"", false},
      {"   ", false},
      {R"({"a":1}{"b":2})", false},
      {"[1,]", false},
      {"{'a':1}", false},
      {"01", false},
      {"1e400", false},
      {std::string("\"a\0b\"", 5), false},
      {"\xEF\xBB\xBF{}", false},
      {"[1] // note", false},
      {"+1", false},
      {".5", false},
      {"1.", false},
      {"\"\x7f\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Json> r = parseJSON(c.input);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
    if (!r) {
      // Every refusal starts with the same words, whatever the cause, so callers can recognise it
      // by its prefix.
      EXPECT_TRUE(r.error().message().starts_with("invalid JSON")) << r.error().message();
    }
  }
}

// Our reader builds objects apart from nlohmann's; it must give the very
// document nlohmann's reader gives, member order and repeated keys included.
TEST(JsonRead, BuildsWhatNlohmannsReaderBuilds) {
  std::string wide = "{";
  // The number modulo 17 makes keys repeat: i = 17, 18 and 19 name k0, k1 and k2 again, so a wide
  // object also meets duplicates far from their first place.
  for (int i = 0; i < 20; ++i) wide += "\"k" + std::to_string(i % 17) + "\":" + std::to_string(i) + ",";
  wide += "\"last\":{\"k1\":[1,{\"z\":null,\"a\":true}]}}";
  const std::vector<std::string> inputs = {
      R"({"b":1,"a":2,"c":{"y":[1,2,{"q":"x"}],"x":{}}})",
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"b":[],"a":{"y":2}})",
      R"([{"k":1,"k":2,"k":3},[],{},[[]],"s",-0.5,18446744073709551615])",
      wide,
      "\"only\"",
      "null",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    Result<Json> ours = parseJSON(input);
    ASSERT_TRUE(ours) << ours.error().message();
    Json theirs = Json::parse(input);
    EXPECT_EQ(*ours, theirs);
    EXPECT_EQ(ours->dump(), theirs.dump());  // the same member order
  }
}

// The kind follows the literal, not the value: 1.0 and 1e3 are whole numbers yet stay floats.
// 9223372036854775808 is one past the signed 64-bit maximum, so it is held as unsigned. nlohmann's
// is_number_integer is also true for unsigned values, hence the separate check that 7 is not a
// float.
TEST(JsonRead, KeepsTheNumberKind) {
  Json v = *parseJSON(R"([7, -7, 1.0, 1e3, 9223372036854775808])");
  EXPECT_TRUE(v[0].is_number_integer() && !v[0].is_number_float());
  EXPECT_TRUE(v[1].is_number_integer());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_EQ(v[4].type(), Json::value_t::number_unsigned);
}

TEST(JsonRead, InvalidUtf8InStringsReadsAsReplacementCharacters) {
  Result<Json> v = parseJSON("[\"a\xe2\x82z\"]");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)[0].get<std::string>(), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(JsonRead, RefusesNestingDeeperThanOneThousand) {
  // The limit is exact: 1000 open brackets pass and 1001 fail. Parsing and validating must agree
  // on it, or text that validates could still fail to parse.
  std::string deep(1001, '[');
  deep += std::string(1001, ']');
  EXPECT_FALSE(parseJSON(deep));
  EXPECT_FALSE(validateJSON(deep));
  std::string ok(1000, '[');
  ok += std::string(1000, ']');
  EXPECT_TRUE(parseJSON(ok));
  EXPECT_TRUE(validateJSON(ok));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parseJSON("\"" + std::string(2000, '[') + "\""));
}

TEST(JsonBind, KeysFoldCaseAndTheLastMatchWins) {
  struct Case {
    std::string input;
    Position want;
  };
  // The last match is judged after folding and in document order, so URI after uri replaces a with
  // b. Unknown members are skipped whatever they hold, and null leaves a field at its default.
  const Case cases[] = {
      {R"({"LINE":3,"Character":4})", {3, 4, ""}},
      {R"({"uri":"a","URI":"b"})", {0, 0, "b"}},
      {R"({"line":1,"line":2})", {2, 0, ""}},
      {R"({"line":7,"unknown":{"deep":[1,2]},"extra":"x"})", {7, 0, ""}},
      {R"({"line":null,"uri":null})", {0, 0, ""}},
      {R"({})", {0, 0, ""}},
      {"null", {0, 0, ""}},
      // U+0130 folds to "i" only under full folding, so this key is unknown.
      {"{\"l\xC4\xB0ne\":1,\"uri\":\"\xC4\xB0\"}", {0, 0, "\xC4\xB0"}},
      {R"({"line":-9223372036854775808})", {std::numeric_limits<std::int64_t>::min(), 0, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Position> p = decodeJSON<Position>(c.input);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->line, c.want.line);
    EXPECT_EQ(p->character, c.want.character);
    EXPECT_EQ(p->uri, c.want.uri);
  }
}

TEST(JsonBind, FoldingIsSimpleNotFull) {
  EXPECT_TRUE(jsonKeyEqual("Safety", "SAFETY"));
  // The Kelvin sign takes three bytes and k takes one, so keys of different byte lengths can still
  // be equal and a length check up front would be wrong.
  EXPECT_TRUE(jsonKeyEqual("\xE2\x84\xAA", "k"));
  // Final sigma and capital sigma both fold to the ordinary small sigma, so they match although
  // neither is the other's direct lower or upper case here.
  EXPECT_TRUE(jsonKeyEqual("ς", "Σ"));
  // Turning ß into ss needs full folding, which changes the number of characters; simple folding
  // maps one character to one.
  EXPECT_FALSE(jsonKeyEqual("straße", "STRASSE"));
  EXPECT_FALSE(jsonKeyEqual("line", "lines"));

  Json v = *parseJSON("{\"\xE2\x84\xAAind\":1,\"\xC5\xBFORT\":2}");
  // The root is where a failure below any path gets recorded, so it is declared before the mapper
  // that works with a path into it.
  JsonPath::Root root;
  ObjectMapper o(v, JsonPath(root));
  ASSERT_NE(o.find("kind"), nullptr);
  EXPECT_EQ(*o.find("kind"), 1);
  ASSERT_NE(o.find("sort"), nullptr);  // U+017F LONG S folds to s
  EXPECT_EQ(*o.find("sort"), 2);
}

TEST(JsonBind, IntegerFieldsTakeOnlyIntegerLiteralsInRange) {
  struct Case {
    std::string member;
    std::string problem;  // empty: accepted
  };
  // Out-of-range numbers have two messages. 9223372036854775808 still fits an unsigned 64-bit
  // integer, so its digits can be quoted; -9223372036854775809 and 18446744073709551616 fit
  // neither integer kind, and the message leaves the digits out.
  const Case cases[] = {
      {"7", ""},
      {"-9223372036854775808", ""},
      {"9223372036854775807", ""},
      {"9223372036854775808", "got 9223372036854775808, outside the 64-bit integer range"},
      {"-9223372036854775809", "got a number outside the 64-bit integer range"},
      {"18446744073709551616", "got a number outside the 64-bit integer range"},
      {"1.0", "expected an integer, got a number with a fraction or exponent"},
      {"1e3", "expected an integer, got a number with a fraction or exponent"},
      {R"("7")", "expected an integer, got a string"},
      {"true", "expected an integer, got a boolean"},
      {"[]", "expected an integer, got an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // The member is spliced in as the line of range.start. Everything else in the Note is missing,
    // which is allowed, so this one literal decides the outcome.
    Result<Note> n = decodeJSON<Note>(R"({"range":{"start":{"line":)" + c.member + "}}}");
    if (c.problem.empty()) {
      EXPECT_TRUE(n) << n.error().message();
      continue;
    }
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message(), "cannot decode JSON member range.start.line: " + c.problem);
    // The path is also kept apart from the message, so code can use it without taking the text to
    // pieces.
    const JsonDecodeError* e = as<JsonDecodeError>(n.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->path, "range.start.line");
  }
}

TEST(JsonBind, NarrowIntegerFieldsCheckTheirOwnRange) {
  struct Small {
    std::int32_t i = 0;
    std::uint8_t u = 0;
  };
  struct Binder {
    // A free fromJSON cannot be defined inside a function body, so for the local Small this static
    // member does that job and the lambda below does the decoding around it.
    static bool bind(const Json& v, Small& s, JsonPath p) {
      ObjectMapper o(v, p);
      return o && o.map("i", s.i) && o.map("u", s.u);
    }
  };
  auto decode = [](std::string_view text) -> Result<Small> {
    // The parse result is used unchecked, so the inputs must be well-formed JSON; only their
    // ranges are on trial.
    Json v = *parseJSON(text);
    JsonPath::Root root;
    Small s;
    // Reading root.error relies on the mapper having recorded an error whenever bind returns
    // false.
    if (!Binder::bind(v, s, JsonPath(root))) return fail(*root.error);
    return s;
  };
  // Both values sit on the edge of their type, and the refused ones lie one step outside:
  // 2147483648, 256 and -1. None may wrap, as -1 would to 255 in a uint8_t.
  EXPECT_TRUE(decode(R"({"i":-2147483648,"u":255})"));
  EXPECT_FALSE(decode(R"({"i":2147483648})"));
  EXPECT_FALSE(decode(R"({"u":256})"));
  EXPECT_FALSE(decode(R"({"u":-1})"));
}

TEST(JsonBind, WrongKindsNameTheMemberPath) {
  struct Case {
    std::string input;
    std::string path;
  };
  // List positions count from zero, so in related the valid empty record is [0] and the bad one is
  // [1]. A wrong kind at the top has no member to name and gives an empty path.
  const Case cases[] = {
      {R"({"range":[]})", "range"},
      {R"({"range":{"end":{"uri":7}}})", "range.end.uri"},
      {R"({"related":[{},{"start":{"character":"x"}}]})", "related[1].start.character"},
      {R"({"tags":["a",3]})", "tags[1]"},
      {R"({"tags":{}})", "tags"},
      {R"({"code":false})", "code"},
      {R"([1])", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Note> n = decodeJSON<Note>(c.input);
    ASSERT_FALSE(n);
    const JsonDecodeError* e = as<JsonDecodeError>(n.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->path, c.path);
  }
}

TEST(JsonBind, OptionalTextKeepsNotGivenApartFromEmpty) {
  struct Case {
    std::string input;
    std::optional<std::string> code;
    std::string written;  // the "code" member as written, or "" when left out
  };
  const Case cases[] = {
      {R"({})", std::nullopt, ""},
      {R"({"code":null})", std::nullopt, ""},
      {R"({"code":""})", std::string(), R"("code":"")"},
      {R"({"code":"E1"})", std::string("E1"), R"("code":"E1")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Note> n = decodeJSON<Note>(c.input);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->code, c.code);
    std::string out = encodeJSON(*n);
    // An empty expectation means the whole member must be absent, so the search is for the key
    // itself and a "code":null would fail too.
    if (c.written.empty()) {
      EXPECT_EQ(out.find("\"code\""), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.written), std::string::npos) << out;
    }
  }
}

TEST(JsonBind, ListsHaveThreeStatesFromReadingToWriting) {
  struct Case {
    std::string input;
    List<std::string> tags;
    std::string written;
  };
  // A missing member and an explicit null read as the same state and are both written as null,
  // while [] stays an empty list.
  const Case cases[] = {
      {R"({})", std::nullopt, R"("tags":null)"},
      {R"({"tags":null})", std::nullopt, R"("tags":null)"},
      {R"({"tags":[]})", std::vector<std::string>{}, R"("tags":[])"},
      {R"({"tags":["a","b"]})", std::vector<std::string>{"a", "b"}, R"("tags":["a","b"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Note> n = decodeJSON<Note>(c.input);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->tags, c.tags);
    std::string out = encodeJSON(*n);
    EXPECT_NE(out.find(c.written), std::string::npos) << out;
    // A plain vector is always written as a list, never null.
    EXPECT_NE(out.find(R"("related":[])"), std::string::npos) << out;
  }
}

TEST(JsonBind, RecordsRoundTrip) {
  Note n;
  n.range = {{1, 2, "file:///a%20b.sysml"}, {3, 4, ""}};
  n.code = "<x>";
  n.tags = std::vector<std::string>{"t"};
  n.related = {n.range};
  std::string text = encodeJSON(n);
  EXPECT_EQ(text,
            R"({"range":{"start":{"line":1,"character":2,"uri":"file:///a%20b.sysml"},"end":{"line":3,"character":4}},)"
            R"("code":"\u003cx\u003e","tags":["t"],"related":[{"start":{"line":1,"character":2,"uri":"file:///a%20b.sysml"},)"
            R"("end":{"line":3,"character":4}}]})");
  Result<Note> back = decodeJSON<Note>(text);
  ASSERT_TRUE(back) << back.error().message();
  // The records have no equality operator, so encoding the decoded note again and comparing the
  // text stands in for comparing field by field.
  EXPECT_EQ(encodeJSON(*back), text);
}

TEST(JsonBind, OmitEmptyLeavesOutZeroValues) {
  // Named rather than a temporary: g++ 12 at -O1 (the asan preset) takes a
  // temporary empty optional for an uninitialised read.
  const std::optional<int> none;
  Json v = ObjectWriter()
               .field("b", false, omitEmpty)
               .field("i", 0, omitEmpty)
               .field("d", 0.0, omitEmpty)
               .field("s", std::string(), omitEmpty)
               .field("o", none, omitEmpty)
               .field("l", std::vector<int>(), omitEmpty)
               .field("n", Json(), omitEmpty)
               .field("r", Position{}, omitEmpty)  // records are never empty
               .field("kept", 1, omitEmpty)
               .take();
  // The seven empty values b, i, d, s, o, l and n disappear. r stays, and inside it Position's own
  // toJSON drops the empty uri but writes both zeros.
  EXPECT_EQ(writeJSON(v), R"({"r":{"line":0,"character":0},"kept":1})");
}

// A fromJSON that forgets to stop on a non-object still fails the decode.
struct Careless {
  std::string name;
};
// Returns true whatever happened, so the failure recorded through the path is the one thing that
// can make the decode fail.
bool fromJSON(const Json& v, Careless& c, JsonPath path) {
  ObjectMapper o(v, path);
  o.map("name", c.name);
  return true;
}

TEST(JsonBind, ARecordedFailureFailsTheDecodeEvenIfIgnored) {
  Result<Careless> c = decodeJSON<Careless>(R"("text")");
  ASSERT_FALSE(c);
  // With no member on the path, the message says "value" instead of "member" and a path.
  EXPECT_EQ(c.error().message(), "cannot decode JSON value: expected an object, got a string");
}

// ---------------------------------------------------------------------------
// Raw members and compact

TEST(JsonRaw, MembersKeepTheirBytes) {
  const std::string text = R"({ "id" : 7 , "result" : { "a" : [1, 2.50] }, "params": null, "s":"}\"{" })";
  Result<RawObject> o = RawObject::scan(text);
  ASSERT_TRUE(o) << o.error().message();
  struct Case {
    std::string key;
    std::string raw;
  };
  // Space around a value is dropped but space inside it is kept, and 2.50 keeps its last zero. The
  // braces and the escaped quote inside the text of s must not end a member early. Looking up ID
  // finds id, since lookups fold case.
  const Case cases[] = {
      {"id", "7"},
      {"result", R"({ "a" : [1, 2.50] })"},
      {"params", "null"},
      {"s", R"("}\"{")"},
      {"error", ""},
      {"ID", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(o->get(c.key), c.raw);
  }
  // get gives empty text for a member that is not there, so has is how to ask whether one exists;
  // a member holding null does count as present.
  EXPECT_TRUE(o->has("params"));
  EXPECT_FALSE(o->has("error"));
  ASSERT_EQ(o->members().size(), 4u);
  EXPECT_EQ(o->members()[3].key, "s");
}

TEST(JsonRaw, KeysAreUnescapedAndTheLastWins) {
  Result<RawObject> o = RawObject::scan(R"({"\u0069d":1,"i\"d":2,"Id":3,"\ud83d\ude00":4})");
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->get("id"), "3");
  EXPECT_EQ(o->get("i\"d"), "2");
  EXPECT_EQ(o->get("😀"), "4");
}

TEST(JsonRaw, ScanRefusesWhatIsNotOneObject) {
  // [] and 7 are valid JSON but not objects. The rows with 01, tru, -, 1. and 1e show that member
  // values are checked against the grammar during the scan, even though they are kept as bytes.
  const std::string cases[] = {
      "",          "[]",        "7",          R"({"a":1} x)", R"({"a":1)", R"({"a" 1})", R"({"a":01})",
      R"({"a":1,})", R"({a:1})", R"({"a":tru})", R"({"a":"\x"})", "{\"a\":\"\x01\"}", R"({"a":-})",
      R"({"a":1.})", R"({"a":1e})",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    Result<RawObject> o = RawObject::scan(c);
    EXPECT_FALSE(o);
    if (!o) {
      EXPECT_TRUE(o.error().message().starts_with("invalid JSON")) << o.error().message();
    }
  }
}

TEST(JsonRaw, Compact) {
  struct Case {
    std::string input;
    bool escape;
    std::string output;
  };
  const Case cases[] = {
      {R"({ "a" : 1.10 , "b" : "\u00e9 <" })", false, R"({"a":1.10,"b":"\u00e9 <"})"},
      {R"({ "a" : 1.10 , "b" : "\u00e9 <" })", true, R"({"a":1.10,"b":"\u00e9 \u003c"})"},
      {"[ 1E+2 ,\n\t-0.0 , \"a b\\\" c\" , true ]", false, R"([1E+2,-0.0,"a b\" c",true])"},
      {"\"&>\u2028\xff\"", true, R"("\u0026\u003e\u2028\ufffd")"},
      {"\"&>\u2028\"", false, "\"&>\u2028\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<std::string> out = compact(c.input, c.escape);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, c.output);
  }
  EXPECT_FALSE(compact(R"({"a":1} x)"));
  EXPECT_FALSE(compact(""));
}

TEST(JsonRaw, RawValuesAreSplicedIntoWrittenDocuments) {
  Result<Json> id = rawJSON(R"( { "n" : 1.50, "s" : "<\u0041>" } )");
  ASSERT_TRUE(id) << id.error().message();
  ASSERT_TRUE(rawJSONText(*id));
  // An ordinary text value is not taken for raw JSON, so it would be written with quotes rather
  // than spliced in.
  EXPECT_FALSE(rawJSONText(Json("x")));
  Json envelope = ObjectWriter().field("jsonrpc", "2.0").field("id", *id).take();
  EXPECT_EQ(writeJSON(envelope), R"({"jsonrpc":"2.0","id":{"n":1.50,"s":"\u003c\u0041\u003e"}})");
  EXPECT_EQ(writeJSON(envelope, {.escapeHtml = false}), R"({"jsonrpc":"2.0","id":{"n":1.50,"s":"<\u0041>"}})");
  EXPECT_EQ(writeJSON(envelope, {.indent = true}),
            "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": {\n    \"n\": 1.5,\n    \"s\": \"\\u003cA\\u003e\"\n  }\n}\n");
  EXPECT_EQ(writeJSON(envelope, {.indent = true, .keepRawTokens = true}),
            "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": {\n    \"n\": 1.50,\n    \"s\": \"\\u003c\\u0041\\u003e\"\n  }\n}\n");
  Result<Json> nested = rawJSON(R"({"a":[],"b":{},"c":[1.0,{"d":"x,y:{"}]})");
  ASSERT_TRUE(nested);
  // The comma, colon and brace inside "x,y:{" are text, so they must not start a new line or
  // deepen the indent.
  EXPECT_EQ(writeJSON(*nested, {.indent = true, .keepRawTokens = true}),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1.0,\n    {\n      \"d\": \"x,y:{\"\n    }\n  ]\n}\n");
  // Bad text is refused when the raw value is made, before it can be spliced into a document.
  EXPECT_FALSE(rawJSON("{"));
  EXPECT_FALSE(rawJSON(""));
}

}  // namespace
}  // namespace kavor::platform
