/*
 * Parses SysML and KerML text and checks the answers derived from it: the model elements, the
 * outline symbols and the diagnostics. Tests get a read-only document from parseText or
 * parseFixture and then ask for each answer separately, so no state passes from one test to
 * another. Expected results are compared as whole JSON, as single fields, or as the indented text
 * that outline and symbolOutline make from the JSON. Beside these, expectValidModel and
 * expectSoundSymbols check rules that hold for any input, which lets the corpus test use them
 * without expected results.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "analysis/analysis.h"
#include "support/corpus.h"
#include "support/engine_rules.h"
#include "support/schema_check.h"

namespace sysmlls::analysis {
namespace {

using testing::SchemaChecker;

// The URI's extension selects the grammar, so the default parses as SysML and a test that wants
// KerML must pass a .kerml URI.
std::shared_ptr<const ParsedDocument> parseText(const std::string& text, const std::string& uri = "file:///t.sysml") {
  return parseDocument(uri, languageForUri(uri), text);
}

std::shared_ptr<const ParsedDocument> parseFixture(const std::string& name) {
  std::string text = testing::readWhole(testing::fixturePath(name));
  // Not fatal: an empty or missing fixture is reported here and then parsed as empty text, so
  // later failures in the same test may only follow from this one.
  EXPECT_FALSE(text.empty()) << name;
  return parseText(text, "file:///fixtures/" + name);
}

// One line per element: type "name" start-end {key=value; …}, children indented.
std::string outline(const Json& model) {
  // Elements must carry type, name, range, attributes and children, since the walk reads them
  // without looking first. That is why callers run expectValidModel before this, which names the
  // missing field more clearly.
  std::string out;
  // A lambda cannot refer to itself by name, so it receives itself as `self`. The explicit return
  // type is needed for the recursive call to compile.
  auto walk = [&](auto&& self, const Json& e, int indent) -> void {
    const Json& r = e["range"];
    out += std::string(static_cast<std::size_t>(indent), ' ') + e["type"].get<std::string>() + " \"" +
           e["name"].get<std::string>() + "\" " + std::to_string(r["start"]["line"].get<std::int64_t>()) + ":" +
           std::to_string(r["start"]["character"].get<std::int64_t>()) + "-" +
           std::to_string(r["end"]["line"].get<std::int64_t>()) + ":" +
           std::to_string(r["end"]["character"].get<std::int64_t>()) + " {";
    bool first = true;
    for (auto it = e["attributes"].begin(); it != e["attributes"].end(); ++it) {
      if (!first) out += "; ";
      first = false;
      // Attribute values are strings even when they look like numbers, as in value=60.0; a JSON
      // number here would throw.
      out += it.key() + "=" + it.value().get<std::string>();
    }
    out += "}\n";
    for (const Json& c : e["children"]) self(self, c, indent + 2);
  };
  for (const Json& e : model["elements"]) walk(walk, e, 0);
  return out;
}

std::string symbolOutline(const Json& symbols) {
  std::string out;
  // A line is name, detail and numeric kind, as in "P Package 4", with two more spaces for each
  // level.
  auto walk = [&](auto&& self, const Json& s, int indent) -> void {
    out += std::string(static_cast<std::size_t>(indent), ' ') + s["name"].get<std::string>() + " " +
           s["detail"].get<std::string>() + " " + std::to_string(s["kind"].get<std::int64_t>()) + "\n";
    // A symbol without children has no such key, whereas a model element has an empty array.
    if (s.contains("children"))
      for (const Json& c : s["children"]) self(self, c, indent + 2);
  };
  for (const Json& s : symbols) walk(walk, s, 0);
  return out;
}

void expectValidModel(const Json& model) {
  // One failure per problem and none of them fatal, so a single run shows everything wrong with
  // the answer.
  for (const auto& problem : SchemaChecker::modelResult().check(model)) ADD_FAILURE() << problem;
}

// Every symbol has a name, and its selection lies inside its range.
void expectSoundSymbols(const Json& symbols) {
  // Equal positions count as ordered, so a selection may begin or end exactly where its range
  // does. Columns matter only when the lines are equal.
  auto before = [](const Json& a, const Json& b) {
    auto al = a["line"].get<std::int64_t>(), bl = b["line"].get<std::int64_t>();
    return al < bl || (al == bl && a["character"].get<std::int64_t>() <= b["character"].get<std::int64_t>());
  };
  auto walk = [&](auto&& self, const Json& s) -> void {
    EXPECT_FALSE(s["name"].get<std::string>().empty());
    EXPECT_TRUE(before(s["range"]["start"], s["selectionRange"]["start"])) << s["name"];
    EXPECT_TRUE(before(s["selectionRange"]["end"], s["range"]["end"])) << s["name"];
    if (s.contains("children")) {
      // A leaf must leave the key out; an empty list is a failure.
      EXPECT_FALSE(s["children"].empty());
      for (const Json& c : s["children"]) self(self, c);
    }
  };
  for (const Json& s : symbols) walk(walk, s);
}

// The rows come from the included file and are initialized by position, so the order of these
// fields must match it. The two expected texts are in the formats of outline and symbolOutline.
struct FixtureCase {
  const char* file;
  const char* model;
  const char* symbols;
};

TEST(Model, Fixtures) {
  const FixtureCase cases[] = {
#include "model/fixture_cases.inc"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = parseFixture(c.file);
    // Fixtures in this table must parse without a syntax error; broken input is tested with inline
    // text instead.
    EXPECT_EQ(syntaxDiagnostics(*doc), Json::array());
    Json model = modelAnswer(*doc);
    expectValidModel(model);
    EXPECT_EQ(outline(model), c.model);
    Json symbols = documentSymbols(*doc);
    expectSoundSymbols(symbols);
    EXPECT_EQ(symbolOutline(symbols), c.symbols);
  }
}

// The members of an exhibited state, parallel or not, are outline entries
// under it, so that each can be found, but no model elements: the engine
// reads them from the text.
TEST(Model, ExhibitedStateMembersAreSymbolsOnly) {
  // Both spellings must give the same outline, down to the state nested inside `left`.
  for (const char* head : {"exhibit state modes parallel {", "exhibit state modes {"}) {
    SCOPED_TRACE(head);
    auto doc = parseText(std::string("package C {\n  part def Ctl {\n    ") + head +
                         "\n      state left { state l1; }\n      state right;\n    }\n  }\n}\n");
    EXPECT_EQ(syntaxDiagnostics(*doc), Json::array());
    Json symbols = documentSymbols(*doc);
    expectSoundSymbols(symbols);
    EXPECT_EQ(symbolOutline(symbols),
              "C Package 4\n  Ctl PartDefinition 5\n    modes ExhibitStateUsage 12\n      left StateUsage 12\n"
              "        l1 StateUsage 12\n      right StateUsage 12\n");
    Json model = modelAnswer(*doc);
    expectValidModel(model);
    // The path is package C, then Ctl, then the exhibited state.
    const Json& modes = model["elements"][0]["children"][0]["children"][0];
    EXPECT_EQ(modes["name"], "modes");
    EXPECT_EQ(modes["children"], Json::array());
  }
}

// The worked example of the model format, in full (no references resolved yet).
TEST(Model, GoldenWorkedExample) {
  auto doc = parseFixture("worked-example.sysml");
  EXPECT_EQ(syntaxDiagnostics(*doc), Json::array());
  EXPECT_EQ(semanticDiagnostics(*doc), Json::array());
  Json golden = Json::parse(testing::readWhole(testing::fixturePath("worked-example.model.json")));
  Json model = modelAnswer(*doc);
  expectValidModel(model);
  // Compares the whole answer, so a new or renamed attribute means updating the golden file as
  // well.
  EXPECT_EQ(model, golden) << model.dump(1);
  Json goldenSymbols = Json::parse(testing::readWhole(testing::fixturePath("worked-example.symbols.json")));
  EXPECT_EQ(documentSymbols(*doc), goldenSymbols);
  // The written JSON is compact and integers stay integers.
  std::string text = model.dump(-1, ' ', false, Json::error_handler_t::replace);
  // An integer stored as a floating-point number would be written as 1.0, which equals 1 in the
  // comparison above and is visible only in the text.
  EXPECT_EQ(text.find(".0"), std::string::npos);
}

// Looks at an element before its children and at those before its next sibling. The result points
// into `elements`, which must therefore outlive it, and is null when nothing matches.
const Json* findElement(const Json& elements, const std::string& type) {
  for (const Json& e : elements) {
    if (e["type"] == type) return &e;
    if (const Json* c = findElement(e["children"], type)) return c;
  }
  return nullptr;
}

TEST(Model, Names) {
  struct NameCase {
    const char* name;
    const char* text;
    const char* type;  // the element to look at (first of this type, depth first)
    const char* want;
    bool engineSplits;  // the engine's short-name rule splits the name back
  };
  // A short name is put before the declared name only when the split rule can take the two apart
  // again: `<V> Vehicle` becomes V::Vehicle. Where the bracket is on another line, is not the
  // first on its line, or a part already contains two colons, the plain name stays. An element
  // with no name of its own takes it from what it redefines, performs or subsets, in the last case
  // `wheels`.
  const NameCase cases[] = {
      {"declared", "part def Vehicle;", "part def", "Vehicle", false},
      {"quoted", "part def 'My \\'Car\\'';", "part def", "My 'Car'", false},
      {"quoted with backslash", "part def 'a\\\\b';", "part def", "a\\b", false},
      {"effective from redefinition", "part def A { ref part :>> driver; }", "ref", "driver", false},
      {"effective from chain", "part def A { perform engine.drive; }", "perform action", "drive", false},
      {"effective from subsetting", "part def A { :> wheels; }", "ref", "wheels", false},
      {"short name only", "part def <V>;", "part def", "V", false},
      {"combined", "part def <V> Vehicle;", "part def", "V::Vehicle", true},
      {"combined quoted short name", "part def <'V 1'> Vehicle;", "part def", "V 1::Vehicle", true},
      {"refused: short name on another line", "part def\n  <V> Vehicle;", "part def", "Vehicle", false},
      {"refused: another bracket earlier on the line", "part def <W> A; part def <V> Vehicle;", "part def", "W::A",
       true},
      {"refused: ':: in a part", "part def <V> 'a::b';", "part def", "a::b", false},
      {"unnamed", "part def A { part : T; }", "part", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parseText(c.text);
    Json model = modelAnswer(*doc);
    expectValidModel(model);
    const Json* e = findElement(model["elements"], c.type);
    ASSERT_NE(e, nullptr);
    std::string name = (*e)["name"].get<std::string>();
    EXPECT_EQ(name, c.want);
    std::string text = c.text;
    // The split rule is given one line of source. Without a line break find returns npos, and
    // substr then takes the whole text.
    std::string firstLine = text.substr(0, text.find('\n'));
    // An empty result means the rule found nothing to split, which is expected of each name that
    // was not combined.
    EXPECT_EQ(!testing::splitShortName(name, firstLine).empty(), c.engineSplits);
  }
  // The second declaration on a line whose first bracket names another element.
  auto doc = parseText("part def <W> A; part def <V> Vehicle;");
  Json model = modelAnswer(*doc);
  EXPECT_EQ(model["elements"][1]["name"], "Vehicle");
  // The short name that could not go into the name is still reported as an attribute.
  EXPECT_EQ(model["elements"][1]["attributes"]["shortName"], "V");
}

TEST(Model, Ranges) {
  struct RangeCase {
    const char* name;
    const char* text;
    int startLine, startChar, endLine, endChar;  // of the first element's first child
  };
  // Lines and columns count from 0 and the end is exclusive. In the first row the statement starts
  // after two spaces and is 19 characters long, giving 2 to 21. In the last row the two non-ASCII
  // characters take 1 and 2 units, so the end is 17, where counting UTF-8 bytes would give 20.
  const RangeCase cases[] = {
      {"starts at visibility", "package P {\n  private part def A;\n}", 1, 2, 1, 21},
      {"starts at prefix metadata", "package P {\n  #Safety part a;\n}", 1, 2, 1, 17},
      {"starts at a prefix word", "package P {\n  in ref x : T;\n}", 1, 2, 1, 15},
      {"ends after the closing brace", "package P {\n  part def A {\n    part b;\n  }\n}", 1, 2, 3, 3},
      {"import covers the statement", "package P {\n  public import A::*;\n}", 1, 2, 1, 21},
      {"non-ASCII columns in UTF-16 units", "package P {\n  part 'é𝄞' : T;\n}", 1, 2, 1, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json model = modelAnswer(*parseText(c.text));
    const Json& r = model["elements"][0]["children"][0]["range"];
    EXPECT_EQ(r["start"]["line"], c.startLine);
    EXPECT_EQ(r["start"]["character"], c.startChar);
    EXPECT_EQ(r["end"]["line"], c.endLine);
    EXPECT_EQ(r["end"]["character"], c.endChar);
  }
}

TEST(Model, ChildrenFilter) {
  auto doc = parseText(
      "part def A {\n"
      "  doc /* d */\n"
      "  comment /* c */\n"
      "  /* bare */\n"
      "  rep language \"x\" /* r */\n"
      "  @M;\n"
      "  @N { x = 1; }\n"
      "  metadata K;\n"
      "  metadata L about b;\n"
      "  part b;\n"
      "}\n");
  Json model = modelAnswer(*doc);
  expectValidModel(model);
  const Json& a = model["elements"][0];
  // Of all these members two become children: the metadata with an `about` clause and the part.
  // The annotations that apply to the owner itself are folded into its attributes.
  ASSERT_EQ(a["children"].size(), 2u);
  EXPECT_EQ(a["children"][0]["type"], "metadata");
  EXPECT_EQ(a["children"][1]["name"], "b");
  // Joined in source order by a comma without a space, unlike the specializes list, which has one
  // after the comma.
  EXPECT_EQ(a["attributes"]["metadataAnnotations"], "M,N,K");
  EXPECT_EQ(a["attributes"]["documentation"], "d");
}

// The states of an exhibited state are left to the engine's state pass; the
// members of state and action definitions are reported.
TEST(Model, ExhibitedStatesHaveNoChildren) {
  auto doc = parseText(
      "part def Car {\n"
      "  exhibit state modes : Modes {\n"
      "    state off;\n"
      "    state on;\n"
      "  }\n"
      "}\n"
      "state def Modes { state off; }\n");
  Json model = modelAnswer(*doc);
  expectValidModel(model);
  const Json& exhibit = model["elements"][0]["children"][0];
  EXPECT_EQ(exhibit["type"], "exhibit state");
  EXPECT_EQ(exhibit["name"], "modes");
  EXPECT_EQ(exhibit["children"], Json::array());
  // The contrast to the exhibited state above: a state definition keeps its member.
  EXPECT_EQ(model["elements"][1]["children"].size(), 1u);
}

TEST(Model, ErrorsKeepTheOtherMembers) {
  auto doc = parseText("part def A {\n  part a;\n  part b : ;\n  part c;\n}");
  EXPECT_EQ(syntaxDiagnostics(*doc).size(), 1u);
  Json model = modelAnswer(*doc);
  expectValidModel(model);
  const Json& kids = model["elements"][0]["children"];
  // The faulty part still takes its place as the second child, so the good ones are at 0 and 2.
  // What it contains is left unchecked.
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0]["name"], "a");
  EXPECT_EQ(kids[2]["name"], "c");
}

// An enumerated value may be its value alone; it is a member of its
// enumeration like a named one, with an empty name.
TEST(Model, ValueOnlyEnumeratedValues) {
  auto doc = parseText("enum def Size;\nenum def SizeChoice :> Size {\n  = 60.0;\n  enum = 70.0;\n  large = 80.0;\n}");
  EXPECT_EQ(syntaxDiagnostics(*doc).size(), 0u);
  Json model = modelAnswer(*doc);
  expectValidModel(model);
  // The value is the source text, so 60.0 keeps its decimal. A value without the keyword starts at
  // its equals sign: column 2 plus the 7 characters of `= 60.0;` ends at 9.
  EXPECT_EQ(outline(model),
            "enum def \"Size\" 0:0-0:14 {}\n"
            "enum def \"SizeChoice\" 1:0-5:1 {specializes=Size}\n"
            "  enum \"\" 2:2-2:9 {value=60.0}\n"
            "  enum \"\" 3:2-3:14 {value=70.0}\n"
            "  enum \"large\" 4:2-4:15 {value=80.0}\n");
}

// The answer is written as text: names that need escaping or are not
// ASCII come out as the same strings, and invalid UTF-8 is replaced, as
// in every other answer.
TEST(Model, AnswerTextEscapesNames) {
  struct Case {
    std::string source;  // the quoted name as written
    std::string name;    // the element's name in the answer
  };
  // Some literals are split because a hex escape takes in all hex digits after it: the e after
  // \x9F and the b after \xFF would otherwise join the escape. The bytes EF BF BD are U+FFFD,
  // which stands in for the invalid byte.
  const Case cases[] = {
      {"'say \"hi\"'", "say \"hi\""},
      {"'back\\\\slash'", "back\\slash"},
      {"'it\\'s'", "it's"},
      {"'Gr\xC3\xB6\xC3\x9F" "e'", "Gr\xC3\xB6\xC3\x9F" "e"},
      {"'bad\xFF" "byte'", "bad\xEF\xBF\xBD" "byte"},
  };
  for (const Case& c : cases) {
    auto doc = parseText("part " + c.source + ";\n");
    const std::string text = modelAnswerText(*doc);
    // Parsing the text back checks the escaping and the encoding together, since the parser throws
    // on invalid UTF-8.
    const Json model = Json::parse(text);
    ASSERT_EQ(model["elements"].size(), 1u) << c.source;
    EXPECT_EQ(model["elements"][0]["name"], c.name) << c.source;
  }
}

TEST(Model, SymbolsHoistUnnamedMembers) {
  auto doc = parseText("package P {\n  part : T {\n    part inner;\n  }\n  part 'q x';\n}");
  Json symbols = documentSymbols(*doc);
  expectSoundSymbols(symbols);
  // The unnamed part gets no entry, as a symbol needs a name, and `inner` moves up to its place,
  // ahead of the part that follows.
  EXPECT_EQ(symbolOutline(symbols), "P Package 4\n  inner PartUsage 8\n  q x PartUsage 8\n");
  // The selection is the declared name token with its quotes.
  const Json& q = symbols[0]["children"][1];
  // Two spaces and `part ` put the opening quote at column 7; the five characters of the quoted
  // name end at 12, though the symbol's name has no quotes.
  EXPECT_EQ(q["selectionRange"]["start"]["character"], 7);
  EXPECT_EQ(q["selectionRange"]["end"]["character"], 12);
  // The range is the element range of the model.
  Json model = modelAnswer(*doc);
  EXPECT_EQ(q["range"], model["elements"][0]["children"][1]["range"]);
}

TEST(Model, TypedDefinitionIsAWarning) {
  auto doc = parseText("package P {\n  part def N : T :> A;\n}");
  // The type on a definition is accepted by the parser and reported by the semantic pass, so it
  // must not show up among the syntax errors.
  EXPECT_EQ(syntaxDiagnostics(*doc), Json::array());
  Json warnings = semanticDiagnostics(*doc);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["severity"], 2);
  EXPECT_EQ(warnings[0]["code"], "semantic.typed-definition");
  EXPECT_EQ(warnings[0]["message"], "a definition is not typed; ': T' is read as ':> T'");
  EXPECT_EQ(warnings[0]["range"]["start"]["line"], 1);
  Json model = modelAnswer(*doc);
  // The type is listed ahead of the declared specialization, following the order in the source.
  EXPECT_EQ(model["elements"][0]["children"][0]["attributes"]["specializes"], "T, A");
}

TEST(Model, DiagnosticsJson) {
  auto doc = parseText("package part {}\n");
  Json d = syntaxDiagnostics(*doc);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]["severity"], 1);
  // The comparison above would also accept 1.0, so the integer type is checked separately.
  EXPECT_TRUE(d[0]["severity"].is_number_integer());
  EXPECT_EQ(d[0]["code"], "syntax.reserved-name");
  EXPECT_EQ(d[0]["source"], "sysml");
  // The range covers just the reserved word, four characters from column 8.
  EXPECT_EQ(d[0]["range"]["start"]["character"], 8);
  EXPECT_EQ(d[0]["range"]["end"]["character"], 12);
  EXPECT_FALSE(d[0].contains("data"));
}

TEST(Model, LanguageByUri) {
  // The extension is matched without regard to case and needs its dot: a file named plain `kerml`
  // is taken as SysML.
  EXPECT_EQ(languageForUri("file:///a/b.kerml"), Language::KerML);
  EXPECT_EQ(languageForUri("file:///a/b.KerML"), Language::KerML);
  EXPECT_EQ(languageForUri("file:///a/b.sysml"), Language::SysML);
  EXPECT_EQ(languageForUri("file:///a/kerml"), Language::SysML);
  // `feature` is a keyword in KerML and a name in SysML.
  auto kerml = parseText("feature x : T;", "file:///a.kerml");
  EXPECT_EQ(modelAnswer(*kerml)["elements"][0]["type"], "feature");
  auto sysml = parseText("feature x : T;", "file:///a.sysml");
  EXPECT_FALSE(syntaxDiagnostics(*sysml).empty());
}

// Every answer over the corpus keeps to the model format, whatever the
// parser does not know yet.
TEST(Model, CorpusAnswersKeepTheFormat) {
  auto files = testing::corpusFiles();
  // Without this the loop would run zero times and the test would pass having checked nothing.
  if (files.empty()) GTEST_SKIP() << "corpus folder shared/corpus/sysml-v2-release not found";
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    auto doc = parseText(testing::readWhole(f), "file://" + f.string());
    // Syntax errors are not looked at here; the format has to hold for files that parse only in
    // part as well.
    expectValidModel(modelAnswer(*doc));
    expectSoundSymbols(documentSymbols(*doc));
  }
}

}  // namespace
}  // namespace sysmlls::analysis
