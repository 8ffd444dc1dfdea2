/*
 * Fixes how YAML text is read into Json, written from Json and edited in place. parseYAML gives a
 * value together with the line of each part, writeYAML turns a Json into text, and editYAMLText
 * changes the tokens that a path names and leaves the other bytes alone. Results are tested for
 * success before their value is used. The harder writer tests close the circle: each text is read
 * back by parseYAML and also collected, so that a second reader can go over the whole batch at the
 * end and be compared with the same documents.
 */
#include "platform/yaml.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/format.h"
#include "support/second_reader.h"

namespace kavor::platform {
namespace {

// A refused text adds a test failure and gives null, and the caller runs on. A row that wants null
// is therefore still reported when its text does not parse.
Json readOrDie(std::string_view text) {
  auto doc = parseYAML(text);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
  return doc ? doc->value : Json();
}

TEST(YamlRead, ResolvesScalarsByTheCoreSchema) {
  struct Row {
    std::string text;
    Json want;
  };
  // A leading zero does not make a number octal: `017` is 17 and only `0o17` is 15. Quotes make a
  // string unless a tag says otherwise, so `'12'` is text while `!!int "12"` is 12. The last row
  // is above the signed 64-bit range and has to come back unsigned.
  const std::vector<Row> rows = {
      {"v: ~", Json(nullptr)},
      {"v: null", Json(nullptr)},
      {"v:", Json(nullptr)},
      {"v: true", Json(true)},
      {"v: False", Json(false)},
      {"v: yes", Json("yes")},  // a YAML 1.1 boolean is a string here
      {"v: On", Json("On")},
      {"v: 12", Json(12)},
      {"v: -7", Json(-7)},
      {"v: 0x10", Json(16)},
      {"v: 0o17", Json(15)},
      {"v: 017", Json(17)},
      {"v: 1_000", Json("1_000")},
      {"v: 1.5", Json(1.5)},
      {"v: 1e3", Json(1000.0)},
      {"v: .5", Json(0.5)},
      {"v: 1:20", Json("1:20")},
      {"v: '12'", Json("12")},
      {"v: \"true\"", Json("true")},
      {"v: !!str 12", Json("12")},
      {"v: !!int \"12\"", Json(12)},
      {"v: !!float 2", Json(2.0)},
      {"v: !!bool \"true\"", Json(true)},
      {"v: !!null ''", Json(nullptr)},
      {"12: a", Json(nullptr)},  // the key stays text; checked below
      {"v: 18446744073709551615", Json(std::uint64_t{18446744073709551615ULL})},
  };
  for (const Row& r : rows) {
    Json doc = readOrDie(r.text);
    // This row has no `v` to look up, so its whole document is compared and its `want` is not
    // used.
    if (r.text == "12: a") {
      EXPECT_EQ(doc, Json::parse(R"({"12":"a"})"));
      continue;
    }
    ASSERT_TRUE(doc.is_object()) << r.text;
    EXPECT_EQ(doc["v"], r.want) << r.text;
    // Numbers of different kinds can compare equal, so the kind is checked too: `!!float 2` has to
    // be a double, not the integer 2.
    EXPECT_EQ(doc["v"].type(), r.want.type()) << r.text;
  }
}

// NaN does not equal itself, so these values cannot stand in the table of rows above and are
// probed by their properties.
TEST(YamlRead, NonFiniteNumbersReadAsDoubles) {
  Json doc = readOrDie("a: .inf\nb: -.Inf\nc: .nan\n");
  EXPECT_TRUE(std::isinf(doc["a"].get<double>()));
  EXPECT_LT(doc["b"].get<double>(), 0);
  EXPECT_TRUE(std::isnan(doc["c"].get<double>()));
}

TEST(YamlRead, RefusesWithTheLine) {
  struct Row {
    std::string text;
    std::string want;  // a part of the message
  };
  const std::vector<Row> rows = {
      {"a: 1\nb:\n  c: 1\n  c: 2\n", "line 4: key \"c\" repeated in one mapping"},
      {"a: [1, 2\n", "line 2"},
      {"a: !!int x\n", "line 1: value \"x\" does not fit its tag !!int"},
      {"? [a]\n: 1\n", "a mapping key must be a scalar"},
      {"a: &m {b: 1}\n*m : 2\n", "line 1: a mapping key must be a scalar"},
      {"a: &k b\nb: 1\n*k : 2\n", "key \"b\" repeated in one mapping"},
      // An alias inside the node it names would expand for ever.
      {"&a [*a]\n", "line 1: too many values"},
      {"a: &a {b: [1, *a]}\n", "line 1: too many values"},
  };
  for (const Row& r : rows) {
    auto doc = parseYAML(r.text);
    ASSERT_FALSE(doc) << r.text;
    EXPECT_NE(doc.error().message().find(r.want), std::string::npos) << doc.error().message();
  }
}

TEST(YamlRead, AliasesReadAsCopiesOfTheirAnchor) {
  struct Row {
    std::string text;
    Json want;
  };
  // In the third row the key `!!int 12` is the text "12", while `*k` gives the number 12. In the
  // fifth the anchored key is empty: as a key it is the empty string, and as the value of `b` it
  // is null.
  const std::vector<Row> rows = {
      {"a: &x [1, {c: 2}]\nb: *x\n", Json::parse(R"({"a":[1,{"c":2}],"b":[1,{"c":2}]})")},
      {"a: &x 1\nb: [*x, *x]\n", Json::parse(R"({"a":1,"b":[1,1]})")},
      // A scalar anchored as a key is its text as a key, its value as a value.
      {"? &k !!int 12\n: x\ny: *k\n", Json::parse(R"({"12":"x","y":12})")},
      {"&k a: *k\n", Json::parse(R"({"a":"a"})")},
      {"? &n\n: 1\nb: *n\n", Json::parse(R"({"":1,"b":null})")},
      {"a: &x {k: v}\nb: &y [*x]\nc: *y\n", Json::parse(R"({"a":{"k":"v"},"b":[{"k":"v"}],"c":[{"k":"v"}]})")},
  };
  for (const Row& r : rows) EXPECT_EQ(readOrDie(r.text), r.want) << r.text;
  // A copy's values have the lines of the anchored values (a node starts
  // at its anchor).
  auto doc = parseYAML("a: &x\n    - 1\n    - 2\nb: *x\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->lineOf(doc->value["b"]), 1);
  EXPECT_EQ(doc->lineOf(doc->value["b"][1]), 3);
}

// Texts whose aliases stand for far more than the text itself (one large
// anchored value, or anchors of anchors) are refused with the limit, in
// either reading; texts that only look large, or use anchors modestly, read.
TEST(YamlRead, AliasesExpandOnlyWithinABudgetOfTheTextsSize) {
  auto aliases = [](std::string_view anchored, int count) {
    std::string text = "big: &big " + std::string(anchored) + "\ncopies:\n";
    for (int i = 0; i < count; ++i) text += "    - *big\n";
    return text;
  };
  // Each level lists the one below ten times, so the size grows tenfold per level while the text
  // gains one short line: six levels stand for a million `x`, three for a thousand.
  auto nested = [](int levels) {
    std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < levels; ++i) {
      text += format("l%d: &l%d [", i, i);
      for (int j = 0; j < 10; ++j) text += format("%s*l%d", j ? ", " : "", i - 1);
      text += "]\n";
    }
    return text;
  };
  // Keys without a colon in a flow mapping have null values, so this makes 50,000 empty values
  // from a text that has no alias at all.
  std::string flowOfNulls = "{";
  for (int i = 0; i < 50'000; ++i) flowOfNulls += format("%sk%d", i ? ", " : "", i);
  flowOfNulls += "}\n";
  struct Row {
    std::string name;
    std::string text;
    bool refused;
  };
  // The same 256 KiB scalar falls on both sides of the limit: 100 aliases stand for 25 MiB, while
  // two aliases and the anchored value come to 768 KiB.
  const std::vector<Row> rows = {
      {"one large scalar, many aliases", aliases(std::string(256 << 10, 'x'), 100), true},
      {"one large list, many aliases", aliases("[" + std::string(64 << 10, 'y') + ", z]", 40), true},
      {"anchors of anchors", nested(6), true},
      {"a small text's anchors", nested(3), false},
      {"a large text aliased a few times", aliases(std::string(256 << 10, 'x'), 2), false},
      {"many empty values without aliases", flowOfNulls, false},
  };
  for (const Row& r : rows) {
    for (bool asText : {false, true}) {
      auto doc = parseYAML(r.text, {.scalarsAsText = asText});
      if (!r.refused) {
        EXPECT_TRUE(doc) << r.name << ": " << (doc ? "" : doc.error().message());
        continue;
      }
      ASSERT_FALSE(doc) << r.name;
      // The message names both the limit and the size of the text, so the expected words are built
      // from yamlExpansionLimit itself and follow it if it changes.
      const std::string limit = format("aliases expand the document past %d bytes, the limit for a text of %d bytes",
                                       yamlExpansionLimit(r.text.size()), r.text.size());
      EXPECT_NE(doc.error().message().find(limit), std::string::npos) << r.name << ": " << doc.error().message();
    }
  }
  // A text of 1 MiB may expand to four times its size, while one of ten bytes is still given 64
  // KiB, so that small files can use anchors freely.
  EXPECT_EQ(yamlExpansionLimit(1 << 20), std::size_t{4} << 20);
  EXPECT_EQ(yamlExpansionLimit(10), std::size_t{64} << 10);
}

// A text without a document is a successful read with a null value, so callers cannot take success
// to mean that there is content.
TEST(YamlRead, EmptyAndCommentOnlyTextsHoldNoDocument) {
  for (std::string text : {"", "# only a comment\n", "\n\n"}) {
    auto doc = parseYAML(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_TRUE(doc->value.is_null()) << text;
  }
}

TEST(YamlRead, KnowsTheLineOfEveryValue) {
  auto doc = parseYAML("a: 1\nb:\n    c: [1, 2]\n    d: x\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->lineOf(doc->value["a"]), 1);
  EXPECT_EQ(doc->lineOf(doc->value["b"]["c"]), 3);
  EXPECT_EQ(doc->lineOf(doc->value["b"]["d"]), 4);
  // Equal to the value of `a`, yet without a line: lineOf goes by which value it is handed, not by
  // what that value holds. Ask it about the document's own values, not about copies.
  Json elsewhere = 1;
  EXPECT_EQ(doc->lineOf(elsewhere), 0);
}

// Numbers and booleans keep their spelling, so `1.50` does not lose its zero and `!!int 12` stays
// text. Null is the exception: `~`, `null` and an empty value still read as null, inside lists
// too.
TEST(YamlRead, ScalarsAsTextKeepWhatWasWritten) {
  struct Row {
    std::string text;
    Json want;
  };
  const std::vector<Row> rows = {
      {"v: true", Json("true")},   {"v: 0x10", Json("0x10")},  {"v: 1.50", Json("1.50")},
      {"v: yes", Json("yes")},     {"v: 'q'", Json("q")},      {"v: \"1\"", Json("1")},
      {"v: !!int 12", Json("12")}, {"v: ~", Json(nullptr)},    {"v: null", Json(nullptr)},
      {"v:", Json(nullptr)},       {"v: [1, ~]", Json::parse(R"(["1",null])")},
      {"12: a", Json::parse(R"({"12":"a"})")},
  };
  for (const Row& r : rows) {
    auto doc = parseYAML(r.text, {.scalarsAsText = true});
    ASSERT_TRUE(doc) << r.text;
    const Json& got = r.text.starts_with("12") ? doc->value : doc->value["v"];
    EXPECT_EQ(got, r.want) << r.text;
  }
  // Shapes and refusals are those of every read.
  EXPECT_FALSE(parseYAML("a: 1\na: 2\n", {.scalarsAsText = true}));
  EXPECT_FALSE(parseYAML("a: [\n", {.scalarsAsText = true}));
}

TEST(YamlWrite, QuotesEveryStringThatAnotherReaderWouldTakeForSomethingElse) {
  struct Row {
    std::string text;
    bool plain;
  };
  // The test is stricter than parseYAML needs. `yes`, `1_000` and `1:20` read as strings here, but
  // a YAML 1.1 reader takes them for a boolean and numbers, so they count as unsafe without
  // quotes. `a,b` would break apart inside a flow collection, and `<<` is the merge key.
  const std::vector<Row> rows = {
      {"Pump", true},
      {"internal structure:Pkg::Car.p1", true},
      {"Pkg::'Fuel Tank'", true},
      {"définition", true},
      {"x-modeler-draft-1", true},
      {"yes", false},
      {"On", false},
      {"n", false},
      {"true", false},
      {"~", false},
      {"null", false},
      {"12", false},
      {"1e3", false},
      {"0x10", false},
      {"1_000", false},
      {"1:20", false},
      {"2024-01-02", false},
      {".5", false},
      {"-", false},
      {"a: b", false},
      {"#x", false},
      {"a #x", false},
      {" lead", false},
      {"trail ", false},
      {"", false},
      {"x\ny", false},
      {"a,b", false},
      {"[a]", false},
      {"<<", false},
      {"---", false},
  };
  for (const Row& r : rows) EXPECT_EQ(yamlPlainSafe(r.text), r.plain) << r.text;
}

TEST(YamlWrite, NumbersUseTheShortestFormThatStaysAFloat) {
  struct Row {
    Json value;
    std::string text;
  };
  // A YAML 1.1 reader wants a point in a float with an exponent, hence `1.0e-7` and not `1e-7`. A
  // whole double of modest size is written without a point, so 10.0 becomes `10`.
  const std::vector<Row> rows = {
      {Json(12), "12"},         {Json(-3), "-3"},          {Json(0.1), "0.1"},
      {Json(1e-7), "1.0e-7"},   {Json(1e21), "1.0e+21"},   {Json(1.5e300), "1.5e+300"},
      {Json(10.0), "10"},       {Json(-0.0), "-0"},
  };
  for (const Row& r : rows) {
    auto text = yamlNumberText(r.value);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, r.text);
  }
  // NaN is refused rather than written, so callers have to check the result.
  EXPECT_FALSE(yamlNumberText(Json(std::nan(""))));
}

TEST(YamlWrite, NaturalKeyOrder) {
  // Runs of digits compare by their value, so a2 comes before a10. When the values are equal,
  // fewer leading zeros come first: a1 before a01, a0 before a00. A digit sorts before a letter,
  // which puts a10 before ab.
  const std::vector<std::string> sorted = {"", "a", "a0", "a00", "a1", "a01", "a2", "a10", "ab", "b", "n2", "n10", "n10x"};
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    for (std::size_t j = 0; j < sorted.size(); ++j) {
      // Each pair is tried in both orders, and a key with itself, where the answer must be false;
      // a sort needs such a strict order.
      EXPECT_EQ(naturalKeyLess(sorted[i], sorted[j]), i < j) << sorted[i] << " vs " << sorted[j];
    }
  }
  // Digit runs longer than any integer type compare without overflow.
  EXPECT_TRUE(naturalKeyLess("k99999999999999999999999", "k100000000000000000000000"));
}

// keepTopLevelOrder holds for the outermost keys alone: z stays before a, but inside a the keys
// are sorted and n2 moves before n10. The string "yes" is quoted so that it does not turn into a
// boolean elsewhere.
TEST(YamlWrite, BlockStyleWithFourSpacesAndOurScalarTexts) {
  Json doc = Json::parse(R"({"z":1,"a":{"n10":"yes","n2":[1,"x"]},"e":{}})");
  auto text = writeYAML(doc, {.keepTopLevelOrder = true});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "z:  1\n"
            "a:\n"
            "    n2:\n"
            "        -   1\n"
            "        -   x\n"
            "    n10: \"yes\"\n"
            "e:\n"
            "    {}\n");
  // Without the option the outermost keys are sorted as well, so a now comes first.
  auto sorted = writeYAML(doc);
  ASSERT_TRUE(sorted);
  EXPECT_TRUE(sorted->starts_with("a:\n")) << *sorted;
}

TEST(YamlWrite, EmptyCollectionsInlineStayOnTheirKeysLine) {
  // The items list has `name` before `map`, and the text below has them the other way round, since
  // keys under the top level are sorted even with keepTopLevelOrder. The inline form applies to
  // empty collections; the map that holds `k` is still written as a block.
  Json doc = Json::parse(R"({"version":1,"list":[],"items":[{"name":"a","map":{}},{"name":"b","map":{"k":[]}}]})");
  auto text = writeYAML(doc, {.keepTopLevelOrder = true, .emptyInline = true});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "version: 1\n"
            "list: []\n"
            "items:\n"
            "    -   map: {}\n"
            "        name: a\n"
            "    -   map:\n"
            "            k:  []\n"  // yaml-cpp pads a short key to the indentation
            "        name: b\n");
  auto top = writeYAML(Json::object(), {.emptyInline = true});
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, "{}\n");
}

// Characters a YAML reader refuses raw (or folds as line breaks) are written
// escaped, in keys and values alike, and every reader reads them back.
TEST(YamlWrite, EscapesWhatYamlDoesNotAllowRaw) {
  struct Row {
    const char* name;
    std::string text;
    std::string written;  // the scalar as it stands in the file
  };
  // The second column holds the characters themselves, while the escaped forms in the third are
  // raw strings, so their backslashes are the ones that stand in the file.
  const std::vector<Row> rows = {
      {"delete", "a\x7f", R"("a\x7F")"},
      {"noncharacter FFFE", "n\xEF\xBF\xBE", R"("n\uFFFE")"},
      {"noncharacter FFFF", "\xEF\xBF\xBF", R"("\uFFFF")"},
      {"line separator", "a\u2028b", R"("a\Lb")"},
      {"paragraph separator", "a\u2029b", R"("a\Pb")"},
      {"next line", "a\u0085b", R"("a\x85b")"},
      {"C1 control", "a\u0090b", R"("a\x90b")"},
      {"byte order mark", "a\ufeffb", R"("a\ufeffb")"},
      {"printable stays raw", "a\u00e9\ufffd\U0001F600", "a\u00e9\ufffd\U0001F600"},
  };
  std::vector<std::string> texts;
  std::vector<Json> docs;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Json doc = Json::object();
    // The same text is both key and value, so one document checks the spelling in both places.
    doc[r.text] = r.text;
    auto text = writeYAML(doc);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, r.written + ": " + r.written + "\n");
    auto back = parseYAML(*text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->value, doc);
    // A key put in by an edit has to be spelled as writeYAML spells it, or an edited file could
    // hold characters that a reader refuses.
    auto edited = editYAMLText("k: 1\n", {{YamlTextEdit::Kind::replaceKey, {"k"}, r.text}});
    ASSERT_TRUE(edited) << edited.error().message();
    EXPECT_EQ(*edited, r.written + ": 1\n");
    texts.push_back(*text);
    docs.push_back(doc);
  }
  auto readings = test::readWithSecondReader(texts);
  ASSERT_TRUE(readings) << readings.error();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ((*readings)[i].error, "") << texts[i];
    // The document goes through its JSON text to become the type that the second reader's values
    // are compared as. That type keeps its keys sorted, so the order of keys does not matter here.
    EXPECT_EQ((*readings)[i].value, nlohmann::json::parse(docs[i].dump())) << texts[i];
  }
}

// Free-form values drawn from the strings and numbers that trip YAML
// writers: what reads back equals what was written, and writing that again
// gives the same bytes.
TEST(YamlWrite, RoundTripsHardValues) {
  const std::vector<Json> atoms = {
      Json("true"), Json("Yes"), Json("~"),    Json("null"), Json("12"),   Json("1e3"), Json("0x10"),
      Json("-"),    Json("a: b"), Json("#x"),  Json(" lead"), Json("trail "), Json("''"), Json("\"q\""),
      Json("x\ny"), Json("é ü"), Json("internal structure:Pkg::Car.p1"), Json("Pkg::'Fuel Tank'"),
      Json(0),      Json(-5),    Json(0.1),    Json(1e-7),   Json(1e21),   Json(-0.0),  Json(true),
      Json(nullptr), Json(""),   Json("\t"),   Json("a\\b"), Json("\x01"), Json("- x"), Json("? x"),
      Json("a\x7f"), Json("\xEF\xBF\xBE"), Json("a\u2028b"), Json("\u2029"), Json("\u0085x"), Json("\u009f"),
      Json("\xEF\xBF\xBFz"),
  };
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 rng(7);
  // Gives an index from 0 to n - 1. n must not be 0, as n - 1 would wrap round to the largest
  // value.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // Builds a random value of atoms, lists and objects. It is a std::function so that the lambda
  // can call itself by name.
  std::function<Json(int)> make = [&](int depth) -> Json {
    // From depth 3 on only atoms are made, which ends the recursion. With at most three children
    // to a list or object, one value holds no more than 27 atoms.
    std::size_t shape = depth > 2 ? 0 : pick(3);
    if (shape == 0) return atoms[pick(atoms.size())];
    if (shape == 1) {
      Json a = Json::array();
      for (std::size_t i = 0, n = pick(4); i < n; ++i) a.push_back(make(depth + 1));
      return a;
    }
    Json o = Json::object();
    for (std::size_t i = 0, n = pick(4); i < n; ++i) {
      const Json& k = atoms[pick(atoms.size())];
      // An atom that is not a string becomes a key through its JSON text, so `true` and "true"
      // name the same key, and the later value replaces the earlier one.
      o[k.is_string() ? k.get<std::string>() : k.dump()] = make(depth + 1);
    }
    return o;
  };
  std::vector<std::string> texts;
  std::vector<Json> docs;
  for (int round = 0; round < 300; ++round) {
    Json doc = Json::object();
    doc["root"] = make(0);
    auto text = writeYAML(doc);
    ASSERT_TRUE(text) << text.error().message();
    texts.push_back(*text);
    docs.push_back(doc);
    auto back = parseYAML(*text);
    ASSERT_TRUE(back) << *text << "\n" << back.error().message();
    // Keys come back in natural order; compare as unordered maps.
    EXPECT_EQ(nlohmann::json::parse(back->value.dump()), nlohmann::json::parse(doc.dump())) << *text;
    // The value read back has its keys in the order they were written, while doc has them as they
    // were drawn. The same bytes from both show that the text does not depend on the order of
    // insertion.
    auto again = writeYAML(back->value);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *text);
  }
  // A YAML 1.1 reader, as many editors and scripts use, reads the same.
  auto readings = test::readWithSecondReader(texts);
  ASSERT_TRUE(readings) << readings.error();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ((*readings)[i].error, "") << texts[i];
    EXPECT_EQ((*readings)[i].value, nlohmann::json::parse(docs[i].dump())) << texts[i];
  }
}

TEST(YamlEdit, SplicesOnlyTheEditedTokens) {
  using K = YamlTextEdit::Kind;
  struct Row {
    std::string name;
    std::string in;
    std::vector<YamlTextEdit> edits;
    std::string out;  // empty: refused
  };
  // A path names keys by their decoded text, so `PA` finds the key written with an escape, and
  // list items by their index, so `1` is the second item. New text goes in as a string and is
  // quoted when it would read as something else: `yes` and the tagged `13` both get quotes. Paths
  // refer to the text as it was given, whatever the order of the edits. Removing `b` takes the
  // comment inside its block along and leaves the one above `e`.
  const std::vector<Row> rows = {
      {"comments and unsorted keys stay",
       "# header\nz: 1 # after z\n\n# between\nPkg::A: {x: 1}\nb: 2\n# end\n",
       {{K::replaceKey, {"Pkg::A"}, "Pkg::B"}},
       "# header\nz: 1 # after z\n\n# between\nPkg::B: {x: 1}\nb: 2\n# end\n"},
      {"single-quoted key", "'Pkg::A': 1\n", {{K::replaceKey, {"Pkg::A"}, "Pkg::C"}}, "Pkg::C: 1\n"},
      {"double-quoted key with escapes", "\"P\\u0041\": 1\nb: 2\n", {{K::replaceKey, {"PA"}, "Q"}}, "Q: 1\nb: 2\n"},
      {"a key that needs quotes after the change", "a: 1\n", {{K::replaceKey, {"a"}, "a: b"}}, "\"a: b\": 1\n"},
      {"a value", "n:\n    x: 10 # pinned\n", {{K::replaceValue, {"n", "x"}, "yes"}}, "n:\n    x: \"yes\" # pinned\n"},
      {"flow map and sequence", "m: {a: 1, b: [x, y]}\n", {{K::replaceKey, {"m", "a"}, "c"}, {K::replaceValue, {"m", "b", "1"}, "z"}},
       "m: {c: 1, b: [x, z]}\n"},
      {"edits given out of text order", "a: 1\nb: 2\nc: 3\n",
       {{K::replaceKey, {"c"}, "z"}, {K::replaceValue, {"b"}, "two words"}, {K::replaceKey, {"a"}, "w"}},
       "w: 1\nb: two words\nz: 3\n"},
      {"CR LF", "a: 1\r\nb: 2\r\n", {{K::replaceKey, {"b"}, "c"}}, "a: 1\r\nc: 2\r\n"},
      {"byte-order mark", "\xEF\xBB\xBF" "a: 1\nb: 2\n", {{K::replaceKey, {"b"}, "c"}}, "\xEF\xBB\xBF" "a: 1\nc: 2\n"},
      {"anchor and alias", "a: &x v\nb: 1\n", {{K::replaceKey, {"b"}, "c"}}, "a: &x v\nc: 1\n"},
      {"an anchored value is shared, so it is not changed alone", "a: &x v\nb: *x\n", {{K::replaceValue, {"a"}, "w"}}, ""},
      {"a tag", "a: !!str 12\n", {{K::replaceValue, {"a"}, "13"}}, "a: !!str \"13\"\n"},
      {"a plain scalar folded over two lines", "a: one\n  two\nb: 1\n", {{K::replaceValue, {"a"}, "x"}}, ""},
      {"removing an entry with a nested block and a trailing comment",
       "a: 1\nb:\n    c: 1\n    # inside\n    d: [1,\n        2]\n# about e\ne: 3\n",
       {{K::removeEntry, {"b"}, ""}},
       "a: 1\n# about e\ne: 3\n"},
      {"removing from a flow map", "m: {a: 1, b: 2}\n", {{K::removeEntry, {"m", "a"}, ""}}, ""},
      {"renaming onto an existing key", "a: 1\nb: 2\n", {{K::replaceKey, {"a"}, "b"}}, ""},
      {"a path that names nothing", "a: 1\n", {{K::replaceKey, {"x"}, "y"}}, ""},
  };
  for (const Row& r : rows) {
    auto out = editYAMLText(r.in, r.edits);
    // An empty `out` marks a refusal, so a row cannot ask for an edit that leaves an empty text.
    if (r.out.empty()) {
      EXPECT_FALSE(out) << r.name << ": " << (out ? *out : "");
      continue;
    }
    ASSERT_TRUE(out) << r.name << ": " << out.error().message();
    EXPECT_EQ(*out, r.out) << r.name;
  }
}

// A caller that read the text already hands its reading over; a reading
// made without the token places cannot be edited from.
TEST(YamlEdit, FromAReadingOfTheText) {
  const std::string text = "# kept\nnodes:\n  Pkg::A: {x: 1}\n";
  const std::vector<YamlTextEdit> edits = {{YamlTextEdit::Kind::replaceKey, {"nodes", "Pkg::A"}, "Pkg::B"}};
  // `tokens` asks the reader to note where each token stands, which the edit needs to find the
  // bytes it replaces.
  auto read = parseYAML(text, {.scalarsAsText = true, .tokens = true});
  ASSERT_TRUE(read) << read.error().message();
  // The reading is moved into the edit, so `read` must not be used after this line.
  auto out = editYAMLText(text, std::move(*read), edits);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "# kept\nnodes:\n  Pkg::B: {x: 1}\n");

  // The same text and edits as above, read without `tokens`: the reading itself succeeds, and it
  // is the edit that is refused.
  auto untracked = parseYAML(text, {.scalarsAsText = true});
  ASSERT_TRUE(untracked);
  EXPECT_FALSE(untracked->tokens);
  EXPECT_FALSE(editYAMLText(text, std::move(*untracked), edits));
}

}  // namespace
}  // namespace kavor::platform
