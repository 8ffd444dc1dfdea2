#include "server/handlers/modeler_commands_rename.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/json.h"
#include "server/handlers/project.h"
#include "support/annotated.h"
#include "support/checking_analyzer.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::Annotated;

lsp::Position lspPos(const test::Position& p) { return {p.line, p.character}; }
lsp::Range lspRange(const test::PositionRange& r) { return {lspPos(r.start), lspPos(r.end)}; }

// The texts the ranges cover, in order.
std::vector<std::string> covered(const std::string& text, const std::vector<lsp::Range>& ranges) {
  std::vector<std::string> out;
  for (const lsp::Range& r : ranges) {
    auto a = lspPositionOffset(text, {r.Start.Line, r.Start.Character});
    auto b = lspPositionOffset(text, {r.End.Line, r.End.Character});
    out.push_back(a && b ? text.substr(*a, *b - *a) : "<bad>");
  }
  return out;
}

std::vector<std::string> tokens(const std::string& text, const std::string& name) {
  auto end = offsetSourcePosition(text, text.size());
  return covered(text, modelerNameTokensIn(text, {0, 0}, *end, name, sourceTextSpansOf(text)));
}

TEST(ModelerSourceSpans, CommentsAndQuotedRuns) {
  struct Case {
    const char* text;
    std::vector<sourceSpan> comments;
    std::size_t quotedRuns;
  };
  const Case cases[] = {
      {"a // c\nb", {{2, 6}}, 0},
      {"a /* c */ b", {{2, 9}}, 0},
      {"a /* never closed\nb c", {{2, 21}}, 0},
      {"s = \"// no comment\"; // yes", {{21, 27}}, 1},
      {"'a /* b' /* c */", {{9, 16}}, 1},
      {"\"esc \\\" // still string\" x", {}, 1},
      {"/* 'quote' */ 'q'", {{0, 13}}, 1},
      {"'cut\n// comment", {{5, 15}}, 1},
      {"a //* note\n'b' */ c", {{2, 17}}, 0},
      {"a //* never closed\nb", {{2, 20}}, 0},
  };
  for (const Case& c : cases) {
    sourceTextSpans spans = sourceTextSpansOf(c.text);
    EXPECT_EQ(spans.comments, c.comments) << c.text;
    EXPECT_EQ(sourceCommentSpans(c.text), c.comments) << c.text;
    EXPECT_EQ(spans.quoted.size(), c.quotedRuns) << c.text;
  }
}

TEST(ModelerNameTokens, FindsTheNameAsATokenInCodeOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"part x : Foo;", {"Foo"}},
      {"part x : FooBar; part _Foo; part Foo2;", {}},
      {"part x : 'Foo';", {"'Foo'"}},
      // Another element's quoted name and a string are not the name.
      {"part 'Foo Bar'; attribute s = \"Foo\";", {}},
      {"part x : Foo; /* Foo */ // Foo", {"Foo"}},
      {"part x : Foo; /* never closed Foo", {"Foo"}},
      {"s = \"// \"; part Foo;", {"Foo"}},
      {"Foo::Foo", {"Foo", "Foo"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text, "Foo"), c.found) << c.text;
}

TEST(ModelerNameTokens, StaysInsideTheRange) {
  auto a = Annotated::parse("part Foo; [[part x : Foo;]] part Foo;");
  auto found = modelerNameTokensIn(a.text(), lspPos(a.rangePosition().start), lspPos(a.rangePosition().end), "Foo",
                                   sourceTextSpansOf(a.text()));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Start.Character, 19);
  // A start not before the end, or a position the text lacks: nothing.
  EXPECT_TRUE(modelerNameTokensIn(a.text(), {0, 9}, {0, 9}, "Foo", {}).empty());
  EXPECT_TRUE(modelerNameTokensIn(a.text(), {0, 0}, {4, 0}, "Foo", {}).empty());
}

TEST(ModelerOffsetPosition, CountsUTF16Units) {
  const std::string pair = "a\xF0\x9F\x9A\x97" "b";  // U+1F697 takes two units
  const std::string invalid = "a\xFF" "b\nc";
  struct Case {
    const std::string* text;
    std::size_t offset;
    std::int64_t line, character;
  };
  const Case cases[] = {{&pair, 5, 0, 3}, {&pair, 6, 0, 4}, {&invalid, 2, 0, 2}, {&invalid, 5, 1, 1}};
  for (const Case& c : cases) {
    auto p = offsetSourcePosition(*c.text, c.offset);
    ASSERT_TRUE(p) << c.offset;
    EXPECT_EQ(p->Line, c.line) << c.offset;
    EXPECT_EQ(p->Character, c.character) << c.offset;
  }
  EXPECT_FALSE(offsetSourcePosition(pair, 7));
}

TEST(ModelerSourceURI, ComparesTheDecodedPath) {
  EXPECT_TRUE(sameSourceURI("file:///m/a%20b.sysml", "/m/a b.sysml"));
  EXPECT_TRUE(sameSourceURI("file:///m/./a.sysml", "/m/a.sysml"));
  EXPECT_FALSE(sameSourceURI("file:///m/a.sysml", "/m/b.sysml"));
  EXPECT_FALSE(sameSourceURI("file:///m/a.sysml", "m/a.sysml"));
}

TEST(ModelerRenameInFile, KeepsTheServersTrustworthyEdits) {
  test::TempDir tmp;
  struct Case {
    const char* what;
    const char* text;
    bool script = true;
    bool fail = false;
    std::vector<std::string> want;  // "line:character" of each edit kept
  };
  const Case cases[] = {
      {"every edit at a token of the name", "part def $n[[Foo]]; part x : $e[[Foo]];", true, false, {"0:23", "0:9"}},
      {"an edit inside a comment is left out", "part def $n[[Foo]]; /* $e[[Foo]] */", true, false, {"0:9"}},
      {"an edit inside a string is left out", "part def $n[[Foo]]; attribute s = \"$e[[Foo]]\";", true, false,
       {"0:9"}},
      {"an edit inside another quoted name is left out", "part def $n[[Foo]]; part '$e[[Foo]] Bay';", true, false,
       {"0:9"}},
      {"an edit of another token is left out", "part def $n[[Foo]]; part $e[[Baz]];", true, false, {"0:9"}},
      // " Foo" still reads as the name; the edit inside it and the repeated
      // one go.
      {"a nested and a duplicated edit are dropped", "part def $n[[Foo]]; part x :$e[[ $e[[Foo]]]];", true, false,
       {"0:22", "0:9"}},
      {"no edit at the name: the name alone", "part def $m[[Foo]]; part x : $e[[Foo]];", true, false, {"0:9"}},
      {"an error: the name alone", "part def $n[[Foo]]; part x : $e[[Foo]];", true, true, {"0:9"}},
      {"no server: the name alone", "part def $n[[Foo]]; part x : $e[[Foo]];", false, false, {"0:9"}},
  };
  for (const Case& c : cases) {
    auto a = Annotated::parse(c.text);
    std::string path = tmp.write("m.sysml", a.text());
    bool atName = !a.ranges("n").empty();
    lsp::Range name = lspRange(a.rangePosition(atName ? "n" : "m"));
    std::vector<lsp::TextEdit> serverEdits;
    if (atName) serverEdits.push_back({name, "Bar"});
    for (const auto& r : a.rangePositions("e")) serverEdits.push_back({lspRange(r), "Bar"});
    serverEdits.push_back({lspRange(a.rangePositions("e").front()), "Bar"});  // duplicated
    test::CheckingAnalyzer analyzer;
    if (c.fail) {
      analyzer.failRenameWith("server gone");
    } else {
      analyzer.scriptRename({{"file://" + path, serverEdits}, {"file:///other.sysml", {{name, "Bar"}}}});
    }
    auto edits = renameEditsInFile(platform::background(), c.script ? &analyzer : nullptr, path, a.text(), name,
                                   "Bar");
    std::vector<std::string> got;
    for (const lsp::TextEdit& e : edits) {
      got.push_back(std::to_string(e.Range.Start.Line) + ":" + std::to_string(e.Range.Start.Character));
      EXPECT_EQ(e.NewText, "Bar") << c.what;
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(ModelerRenameInFile, QuotesANameThatNeedsIt) {
  auto a = Annotated::parse("part def [[Foo]];");
  auto edits = renameEditsInFile(platform::background(), nullptr, "/m.sysml", a.text(), lspRange(a.rangePosition()),
                                 "Fuel Pump");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].NewText, "'Fuel Pump'");
}

lsp::ModelElement element(const Annotated& a, const std::string& range, std::string name, platform::Json attributes,
                          std::vector<lsp::ModelElement> children = {}) {
  lsp::ModelElement e;
  e.Name = std::move(name);
  e.Range = lspRange(a.rangePosition(range));
  e.Attributes = std::move(attributes);
  if (!children.empty()) e.Children = std::move(children);
  return e;
}

TEST(ModelerElementRefersTo, ReadsReferenceAttributesOnly) {
  struct Case {
    platform::Json attributes;
    const char* oldName;
    bool refers;
  };
  const Case cases[] = {
      {{{"partType", "Other, Defs::Engine"}}, "Engine", true},
      {{{"partType", "Defs::Engine"}}, "Defs", false},
      {{{"multiplicity", 4}}, "4", false},
      {{{"partType", "Defs::'Mk.2'"}}, "Mk.2", true},
      {{{"refs", "'Fuel Pump'"}}, "Fuel Pump", true},
      {{{"documentation", "Engine"}}, "Engine", false},
      {{{"shortName", "Engine"}}, "Engine", false},
  };
  for (const Case& c : cases) {
    lsp::ModelElement e;
    e.Attributes = c.attributes;
    EXPECT_EQ(modelerElementRefersTo(c.oldName, e), c.refers) << c.attributes.dump() << " " << c.oldName;
  }
}

struct CrossFileModel : ::testing::Test {
  test::TempDir tmp;
  Project project{tmp.path()};
  test::CheckingAnalyzer analyzer;
  std::string declaring;
  std::string other;
  ModelerFileLoader loader = [](const std::string& path) -> std::expected<std::string, SourceTransactionFailure> {
    auto bytes = platform::readFile(path);
    if (!bytes) return std::unexpected(transactionFailure(404, "source_read_failed", bytes.error()));
    return *bytes;
  };

  void model(const Annotated& otherText, std::vector<lsp::ModelElement> elements) {
    tmp.write("kavor.manifest.json", R"({"modelName":"M","version":"1","rootFile":"a.sysml","entryPackage":"A"})");
    declaring = tmp.write("a.sysml", "package A { part def Power; part def power; }\n");
    other = tmp.write("b.sysml", otherText.text());
    lsp::ModelResult m;
    m.Elements = std::move(elements);
    analyzer.scriptModel(declaring, lsp::ModelResult{});
    analyzer.scriptModel(other, m);
  }

  std::vector<std::string> edits(const std::string& oldName) {
    auto found = modelerCrossFileReferenceEdits(platform::background(), &analyzer, &project, declaring,
                                                "A::" + oldName, oldName, "Renamed", loader);
    EXPECT_TRUE(found);
    std::vector<std::string> out;
    if (!found || found->empty()) return out;
    std::string text = tmp.read("b.sysml");
    for (const modelerReferenceEdit& e : *found) {
      EXPECT_EQ(e.file, other);
      EXPECT_EQ(e.text, "Renamed");
      out.push_back(covered(text, {e.range}).front() + "@" + std::to_string(e.range.Start.Character));
    }
    return out;
  }
};

TEST_F(CrossFileModel, RewritesReferencesButNotTheElementsOwnName) {
  auto a = Annotated::parse(
      "package B { $t[[part def T { $p[[part power : power { /* power */ attribute s = \"power\"; }]] "
      "$r[[:>> power = 3;]] }]] }");
  model(a, {element(a, "t", "T", platform::Json::object(),
                    {element(a, "p", "power", {{"partType", "power"}}), element(a, "r", "power", {{"refs", "power"}})})});
  // The element named power that is typed by power keeps its own name; the
  // redefinition is a reference and is rewritten.
  const std::string& text = a.text();
  EXPECT_EQ(edits("power"), (std::vector<std::string>{"power@" + std::to_string(text.find(" : power") + 3),
                                                      "power@" + std::to_string(text.find(":>> power") + 4)}));
}

TEST_F(CrossFileModel, DocumentationIsNotAReference) {
  auto a = Annotated::parse("package B { $d[[part def D { doc /* Power */ part Power; }]] }");
  model(a, {element(a, "d", "D", {{"documentation", "Power"}})});
  EXPECT_TRUE(edits("Power").empty());
}

TEST_F(CrossFileModel, NoEditsWhenTheAnalysisCannotHelp) {
  auto a = Annotated::parse("package B { $p[[part x : Power;]] }");
  model(a, {element(a, "p", "x", {{"partType", "Power"}})});
  EXPECT_EQ(edits("Power"), (std::vector<std::string>{"Power@21"}));

  analyzer.leaveOut("b.sysml");
  EXPECT_TRUE(edits("Power").empty());

  analyzer.failModelWith("server gone");
  EXPECT_TRUE(edits("Power").empty());
}

TEST_F(CrossFileModel, OneFileAndNoManifestAskNothing) {
  auto a = Annotated::parse("package B { $p[[part x : Power;]] }");
  model(a, {element(a, "p", "x", {{"partType", "Power"}})});
  tmp.write("kavor.manifest.json", R"({"modelName":"M","version":"1","rootFile":"a.sysml"})");
  std::remove(other.c_str());
  EXPECT_TRUE(edits("Power").empty());
  std::remove(tmp.join("kavor.manifest.json").c_str());
  tmp.write("b.sysml", a.text());
  EXPECT_TRUE(edits("Power").empty());
  for (const auto& call : analyzer.calls()) EXPECT_NE(call.kind, "analyse");
}

TEST_F(CrossFileModel, PassesOnTheLoadersRefusal) {
  auto a = Annotated::parse("package B { $p[[part x : Power;]] }");
  model(a, {element(a, "p", "x", {{"partType", "Power"}})});
  ModelerFileLoader refusing = [](const std::string&) -> std::expected<std::string, SourceTransactionFailure> {
    return std::unexpected(transactionFailure(404, "source_read_failed", "gone"));
  };
  auto found = modelerCrossFileReferenceEdits(platform::background(), &analyzer, &project, declaring, "A::Power",
                                              "", "Renamed", refusing);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().status, "source_read_failed");
}

}  // namespace
}  // namespace kavor::handlers
