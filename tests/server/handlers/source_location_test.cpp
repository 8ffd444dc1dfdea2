/*
 * Checks the way from a symbol name in a query to a place in a source file, first on the search
 * and excerpt functions alone and then through the two handlers. The search tests build symbol
 * trees by hand and compare the path found as text. The endpoint tests write a real file into a
 * temporary project and script the analyzer with symbols for it, so an answer joins the two. The
 * text and its scripted positions therefore have to be changed together.
 */
#include "server/handlers/source_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/unicode.h"
#include "support/checking_analyzer.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using platform::Json;

// A leaf keeps Children unset instead of holding an empty list. The ranges are invented columns on
// one line, so with the default line the symbols of a tree share one position and the search has
// to tell them apart by path and detail.
lsp::DocumentSymbol sym(std::string name, std::vector<lsp::DocumentSymbol> children = {}, std::string detail = "",
                        std::int64_t line = 0) {
  lsp::DocumentSymbol s;
  s.Name = std::move(name);
  s.Detail = std::move(detail);
  s.Range = {{line, 0}, {line, 20}};
  s.SelectionRange = {{line, 2}, {line, 8}};
  if (!children.empty()) s.Children = std::move(children);
  return s;
}

std::string pathOf(const std::optional<sourceSymbolCandidate>& c) {
  if (!c) return "<none>";
  std::string out;
  for (const std::string& p : c->path) out += (out.empty() ? "" : "/") + p;
  return out + (c->referring ? " (referring)" : "");
}

// Names are split at "::" outside quotes, and empty segments are dropped, so "A::::B" gives two
// segments and blanks give none. Quotes are taken off but protect their content: 'a::b' stays one
// segment, and a backslash keeps a quote inside the name.
TEST(SourceSymbolSearch, SplitsQualifiedNamesIntoTrimmedSegments) {
  EXPECT_EQ(splitFQN("  A :: B  "), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(splitFQN("A::::B"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(splitFQN("P::'Mk 2'"), (std::vector<std::string>{"P", "Mk 2"}));
  EXPECT_EQ(splitFQN("'2a-Parts Interconnection'::Definitions::Engine"),
            (std::vector<std::string>{"2a-Parts Interconnection", "Definitions", "Engine"}));
  EXPECT_EQ(splitFQN("'a::b'::'it\\'s'"), (std::vector<std::string>{"a::b", "it's"}));
  EXPECT_TRUE(splitFQN("   ").empty());
}

// Each row runs through both searches on the same tree. The lenient one may fall back to the
// simple name, or to the last segment when no name is given; the writable one has no such fallback
// once a qualified name is present. For Nope::x with the name Vehicle, the first finds
// Model/Vehicle and the second finds nothing.
TEST(SourceSymbolSearch, FindsOneSymbolOrNothing) {
  auto twoVehicles = std::vector{sym("Model", {sym("Vehicle", {sym("engine")}), sym("Truck", {sym("engine")})})};
  auto twoTails = std::vector{sym("A", {sym("Vehicle", {sym("engine")})}), sym("B", {sym("Vehicle", {sym("engine")})})};
  // Detail is what makes a symbol a referring one. The trees use both "Transition" and
  // "transition", so the test for it must accept either case.
  auto transitionOnly = std::vector{sym("S", {sym("go", {}, "Transition")})};
  // Two top-level symbols are named S, so the path S/go exists twice. The result is still unique
  // because one of the two is a transition and steps back behind the declaration.
  auto transitionAndDeclaration = std::vector{sym("S", {sym("go", {}, "Transition")}), sym("S", {sym("go")})};
  auto nested = std::vector{sym("Model", {sym("Vehicle")})};
  auto engineAndSuccession = std::vector{sym("P", {sym("engine"), sym("engine", {}, "succession")})};
  auto twoEngines = std::vector{sym("P", {sym("engine")}), sym("Q", {sym("engine")})};
  // The inner symbol has no detail of its own; it counts as referring because its parent is a
  // transition.
  auto underTransition = std::vector{sym("t", {sym("inner")}, "transition")};
  // Satisfy and verify usages appear under the name of the requirement they point to, which
  // doubles the path. This tree lists the requirement first and the next one lists it second, so
  // the choice may not depend on the order of siblings.
  auto satisfied = std::vector{sym("Drone", {sym("Endurance", {}, "RequirementDefinition"),
                                             sym("Endurance", {}, "SatisfyRequirementUsage")})};
  auto verified = std::vector{sym("T", {sym("Range", {}, "VerifyRequirementUsage"), sym("Range", {}, "RequirementUsage")})};
  // The query P::modes::left::l1 skips the owner Ctl, which is accepted while just one path fits.
  // In the next tree P::modes::left could skip either A or B, so nothing is returned.
  auto exhibited = std::vector{sym("P", {sym("Ctl", {sym("modes", {sym("left", {sym("l1")})})})})};
  auto twoExhibited = std::vector{sym("P", {sym("A", {sym("modes", {sym("left")})}), sym("B", {sym("modes", {sym("left")})})})};
  auto quotedPackage = std::vector{sym("2a-Parts Interconnection", {sym("Definitions", {sym("Engine")})})};
  struct Case {
    const char* what;
    std::vector<lsp::DocumentSymbol> symbols;
    const char* fqn;
    const char* name;
    std::string lenient;
    std::string strict;
  };
  // For the two tails, Vehicle::engine fits below both A and B, and the fallback to engine finds
  // two symbols again, so even the lenient search ends empty. Root::Model::Vehicle works the other
  // way round: the query is longer than the outline, whose outermost symbol is Model.
  const Case cases[] = {
      {"suffix test", twoVehicles, "Vehicle::engine", "", "Model/Vehicle/engine", "Model/Vehicle/engine"},
      {"two tails, then the same name: nothing", twoTails, "Vehicle::engine", "", "<none>", "<none>"},
      {"referring-only exact match", transitionOnly, "S::go", "", "S/go (referring)", "S/go (referring)"},
      {"a declaration wins over a referring one", transitionAndDeclaration, "S::go", "", "S/go", "S/go"},
      {"outermost symbol under a longer name", nested, "Root::Model::Vehicle", "", "Model/Vehicle", "Model/Vehicle"},
      {"a declaration beside a succession", engineAndSuccession, "", "engine", "P/engine", "P/engine"},
      {"two declarations of the name", twoEngines, "", "engine", "<none>", "<none>"},
      {"a wrong qualified name", twoEngines, "Nope::x", "engine", "<none>", "<none>"},
      {"a wrong qualified name, unique simple name", nested, "Nope::x", "Vehicle", "Model/Vehicle", "<none>"},
      {"the last segment stands for a missing name", nested, "Nope::Vehicle", "", "Model/Vehicle", "<none>"},
      {"everything under a transition refers", underTransition, "t::inner", "", "t/inner (referring)",
       "t/inner (referring)"},
      {"byte for byte", nested, "model::vehicle", "", "<none>", "<none>"},
      {"a requirement beside a satisfy named after it", satisfied, "Drone::Endurance", "", "Drone/Endurance",
       "Drone/Endurance"},
      {"a requirement beside a verify named after it", verified, "", "Range", "T/Range", "T/Range"},
      {"a diagram's name that leaves out an owner", exhibited, "P::modes::left::l1", "", "P/Ctl/modes/left/l1",
       "P/Ctl/modes/left/l1"},
      {"two owners it could leave out: nothing", twoExhibited, "P::modes::left", "", "<none>", "<none>"},
      {"a quoted qualified name", quotedPackage, "'2a-Parts Interconnection'::Definitions::'Engine'", "",
       "2a-Parts Interconnection/Definitions/Engine", "2a-Parts Interconnection/Definitions/Engine"},
      {"the same unquoted", quotedPackage, "2a-Parts Interconnection::Definitions::Engine", "",
       "2a-Parts Interconnection/Definitions/Engine", "2a-Parts Interconnection/Definitions/Engine"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pathOf(findSourceSymbolCandidate(c.symbols, c.fqn, c.name)), c.lenient) << c.what;
    EXPECT_EQ(pathOf(findWritableSourceSymbolCandidate(c.symbols, c.fqn, c.name)), c.strict) << c.what;
  }
}

// A feature named only after what it redefines or subsets shares its path
// with the declaration of that name once its unnamed owner is left out of
// the outline: with the file's text it refers, and the declaration is found.
TEST(SourceSymbolSearch, AnImpliedNameDoesNotHideTheDeclaration) {
  // Places the selection exactly on the written name, because the verdict depends on the text at
  // that position. The width of three characters fits "req", the name used in this test.
  auto at = [](std::string name, std::int64_t line, std::int64_t character, std::string detail) {
    lsp::DocumentSymbol s = sym(std::move(name), {}, std::move(detail), line);
    s.SelectionRange = {{line, character}, {line, character + 3}};
    return s;
  };
  struct Case {
    const char* what;
    std::string text;
    std::int64_t line, character;  // where the second symbol's name is written
    std::string strict;            // with the text
  };
  const std::string head = "package C {\n    requirement req;\n";
  // In the first three rows an operator stands before req, so that symbol refers and the
  // requirement is the single declaration left. In the last row req is declared a second time,
  // which leaves two declarations of C::req and no result.
  const Case cases[] = {
      {"a derivation's end", head + "    connection {\n        end #derive ::> req;\n    }\n}\n", 3, 24, "C/req@1"},
      {"a redefinition", head + "    interface {\n        ref :>> req = x;\n    }\n}\n", 3, 16, "C/req@1"},
      {"a word operator", head + "    interface {\n        ref redefines req;\n    }\n}\n", 3, 22, "C/req@1"},
      {"a declared name stays a declaration", head + "    interface {\n        ref req;\n    }\n}\n", 3, 12, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Guards the columns counted by hand: in the first row eight blanks, "end ", "#derive " and
    // "::> " put the name at column 24. With a wrong column the search would judge some other
    // piece of text.
    ASSERT_EQ(platform::splitLines(c.text)[3].substr(static_cast<std::size_t>(c.character), 3), "req");
    auto symbols = std::vector{sym("C", {at("req", 1, 16, "RequirementUsage"), at("req", c.line, c.character, "Usage")})};
    auto found = findWritableSourceSymbolCandidate(symbols, "C::req", "", c.text);
    // Both symbols have the path C/req, so the start line is added to show which one was found;
    // "@1" is the requirement.
    EXPECT_EQ(found ? pathOf(found) + "@" + std::to_string(found->symbol.SelectionRange.Start.Line) : "<none>", c.strict);
    // Without the text nothing shows that the second symbol refers, so the two count as rival
    // declarations.
    EXPECT_EQ(pathOf(findWritableSourceSymbolCandidate(symbols, "C::req", "")), "<none>") << "without the text";
  }
}

TEST(SourceSymbolSearch, AnAmbiguousExactMatchEndsTheSearch) {
  // Two declarations at A::B, and a unique tail match at X::A::B: the exact
  // test is ambiguous, so the suffix test is not tried.
  auto symbols = std::vector{sym("A", {sym("B")}), sym("A", {sym("B")}), sym("X", {sym("A", {sym("B")})})};
  // The matcher is called directly on the flattened candidates, so a fallback to the simple name
  // cannot influence the result.
  EXPECT_EQ(pathOf(matchQualifiedSymbolPath(sourceSymbolCandidates(symbols), {"A", "B"})), "<none>");
}

// Each line carries its own index, so the first line of an excerpt shows where the cut began.
std::vector<std::string> numbered(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back("l" + std::to_string(i));
  return lines;
}

TEST(SourceExcerpt, CutsFifteenLinesAroundTheLine) {
  struct Case {
    int lines;
    int line;
    std::int64_t start;
    std::size_t count;
  };
  const Case cases[] = {{100, 3, 0, 15}, {100, 95, 85, 15}, {100, 50, 43, 15}, {10, 9, 0, 10}, {10, 0, 0, 10}};
  for (const Case& c : cases) {
    auto e = sourceExcerptOf(numbered(c.lines), c.line, false);
    ASSERT_TRUE(e) << c.line;
    EXPECT_EQ(e->excerpt.startLine, c.start) << c.lines << ":" << c.line;
    EXPECT_EQ(e->excerpt.lines.size(), c.count) << c.lines << ":" << c.line;
    EXPECT_EQ(e->excerpt.lines.front(), "l" + std::to_string(c.start));
    EXPECT_FALSE(e->document);
  }
  // The third argument asks for the full document in addition to the excerpt.
  auto whole = sourceExcerptOf(numbered(100), 50, true);
  ASSERT_TRUE(whole && whole->document);
  EXPECT_EQ(whole->document->lines.size(), 100u);
  auto outside = sourceExcerptOf(numbered(10), 10, false);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "source selection line 11 is outside the 10-line document");
}

TEST(SourceExcerpt, ReadsLinesAsTheEditorShowsThem) {
  test::TempDir tmp;
  struct Case {
    const char* bytes;
    std::vector<std::string> lines;
  };
  // A carriage return is removed only directly before a newline, so "a\rb" stays one line. A final
  // newline opens an empty last line, and an empty file has one empty line.
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b", ""}},
      {"a\nb", {"a", "b"}},
      {"a\rb\n", {"a\rb", ""}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    std::string path = tmp.write("f.sysml", c.bytes);
    auto lines = readSourceDocument(path);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, c.lines) << c.bytes;
  }
  // A missing file is an error and not an empty document.
  EXPECT_FALSE(readSourceDocument(tmp.join("none.sysml")));
}

constexpr const char* kVehicle =
    "package Demo {\n  part def Vehicle {\n    part engine : Engine;\n  }\n  part def Engine;\n}\n";

std::vector<lsp::DocumentSymbol> vehicleSymbols() {
  lsp::DocumentSymbol engine = sym("engine", {}, "part", 2);
  engine.Range = {{2, 4}, {2, 25}};
  engine.SelectionRange = {{2, 9}, {2, 15}};
  return {sym("Demo", {sym("Vehicle", {engine}, "part def", 1), sym("Engine", {}, "part def", 4)}, "package", 0)};
}

// Members are initialized in the order they are declared, so tmp has to come before file and
// project, which use it. The symbols are scripted in the constructor body, when both the file path
// and the analyzer exist.
struct SourceLocationEndpoint : ::testing::Test {
  test::TempDir tmp;
  std::string file = tmp.write("demo/vehicle.sysml", kVehicle);
  std::shared_ptr<test::CheckingAnalyzer> analyzer = std::make_shared<test::CheckingAnalyzer>();
  std::shared_ptr<Project> project = std::make_shared<Project>(tmp.path());
  SourceLocationEndpoint() { analyzer->scriptSymbols(file, vehicleSymbols()); }

  // Builds a new handler for each call; what lasts between calls is the shared analyzer and
  // project.
  server::Response get(std::vector<server::QueryParam> query) {
    return test::callHandler(SourceLocation(analyzer, project), "GET", std::move(query));
  }
};

// The answer has to be valid JSON, as the parse result is dereferenced directly.
Json body(const server::Response& res) { return *platform::parseJSON(res.body); }

TEST_F(SourceLocationEndpoint, AnswersTheDeclarationAndItsExcerpt) {
  // The full name and its tail must give the same answer.
  for (const char* fqn : {"Demo::Vehicle::engine", "Vehicle::engine"}) {
    auto res = get({{"file", file}, {"fqn", fqn}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.headers.get("Content-Type"), "application/json");
    Json b = body(res);
    EXPECT_EQ(b["relativePath"], "demo/vehicle.sysml");
    EXPECT_EQ(b["absolutePath"], file);
    EXPECT_EQ(b["locator"], "demo/vehicle.sysml:3");
    EXPECT_EQ(b["declaration"], "part engine : Engine;");
    EXPECT_EQ(platform::writeJSON(b["range"]),
              R"({"start":{"line":2,"character":9},"end":{"line":2,"character":15}})");
    EXPECT_EQ(platform::writeJSON(b["excerpt"]),
              R"({"startLine":0,"lines":["package Demo {","  part def Vehicle {","    part engine : Engine;","  }",)"
              R"("  part def Engine;","}",""]})");
    EXPECT_FALSE(b.contains("document"));
    // The order of the keys is part of the expected answer. It is not alphabetical, so it also
    // relies on the JSON type keeping the order of the text.
    std::vector<std::string> keys;
    for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"uri", "range", "declarationRange", "relativePath", "absolutePath",
                                              "locator", "declaration", "excerpt"}));
  }
  // The include value is trimmed and compared without regard to case. An unknown value such as
  // "all" is ignored, not refused.
  auto whole = get({{"file", file}, {"fqn", "Vehicle::engine"}, {"include", " DOCUMENT "}});
  Json b = body(whole);
  ASSERT_TRUE(b.contains("document"));
  EXPECT_EQ(b["document"], b["excerpt"]);
  EXPECT_FALSE(body(get({{"file", file}, {"fqn", "Vehicle::engine"}, {"include", "all"}})).contains("document"));
}

TEST_F(SourceLocationEndpoint, RefusesWhatItCannotAnswer) {
  std::string other = tmp.write("x.txt", "x");
  struct Case {
    std::vector<server::QueryParam> query;
    int status;
    std::string answer;
  };
  // An empty answer means that the body is not compared word for word; the loop then checks its
  // status code instead.
  const Case cases[] = {
      {{{"fqn", "A"}}, 400, R"({"message":"query parameter 'file' is required","status":"missing_file"})"},
      {{{"file", file}, {"fqn", " "}}, 400,
       R"({"message":"query parameter 'fqn' or 'name' is required","status":"missing_symbol"})"},
      {{{"file", other}, {"name", "A"}}, 400,
       R"({"message":"path must point to a .sysml or .kerml file","status":"invalid_file"})"},
      {{{"file", "http://h/x.sysml"}, {"name", "A"}}, 400, ""},
      {{{"file", file}, {"fqn", "Nope::x"}}, 404,
       R"({"message":"the language server did not expose a unique source symbol","status":"source_not_found"})"},
      {{{"file", tmp.join("gone.sysml")}, {"name", "A"}}, 502, ""},
  };
  for (const Case& c : cases) {
    auto res = get(c.query);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(res.headers.get("Content-Type"), "application/json");
    if (!c.answer.empty()) {
      EXPECT_EQ(res.body, c.answer + "\n");
    }
    if (c.status == 502) {
      EXPECT_EQ(body(res)["status"], "analysis_failed");
      // The failure message must not reveal where the folder lies on disk.
      EXPECT_EQ(res.body.find(tmp.path()), std::string::npos) << res.body;
    }
    if (c.answer.empty() && c.status == 400) {
      EXPECT_EQ(body(res)["status"], "invalid_file");
    }
  }
}

TEST_F(SourceLocationEndpoint, WithoutAnAnalyserAnswers503BeforeReadingTheQuery) {
  // The query is empty, so checking parameters first would give 400 with missing_file. The 503
  // proves that the analyzer is looked at before them.
  auto res = test::callHandler(SourceLocation(nullptr, project), "GET", {});
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.body, "{\"status\":\"lsp_unavailable\"}\n");
  EXPECT_EQ(res.headers.get("Content-Type"), "application/json");
}

TEST_F(SourceLocationEndpoint, ReadsFilesOutsideTheProject) {
  test::TempDir elsewhere;
  std::string outside = elsewhere.write("v.sysml", kVehicle);
  analyzer->scriptSymbols(outside, vehicleSymbols());
  auto res = get({{"file", outside}, {"fqn", "Demo::Engine"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(body(res)["locator"], "v.sysml:5");
}

TEST_F(SourceLocationEndpoint, SourceFileServesProjectFilesOnly) {
  test::TempDir elsewhere;
  std::string outside = elsewhere.write("x.sysml", "package X;");
  tmp.mkdir("demo/folder.sysml");
  tmp.write("demo/secret.txt", "root:x:0:0\nroot:1\nroot:2\nroot:3\nroot:4\n");
  ASSERT_EQ(::symlink("secret.txt", tmp.join("demo/pw.sysml").c_str()), 0);
  // Opening a pipe for reading normally blocks until a writer appears. The handler has to turn it
  // down without waiting, or this test would hang.
  ASSERT_EQ(::mkfifo(tmp.join("demo/pipe.sysml").c_str(), 0600), 0);
  auto call = [&](std::string target) { return test::callHandler(SourceFile(project), "GET", {{"file", target}}); };

  auto ok = call(file);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.headers.get("Content-Type"), "application/json");
  Json b = body(ok);
  EXPECT_EQ(b["relativePath"], "demo/vehicle.sysml");
  EXPECT_EQ(b["absolutePath"], file);
  EXPECT_EQ(b["document"]["startLine"], 0);
  EXPECT_EQ(b["document"]["lines"].size(), 7u);

  struct Case {
    std::string target;
    int status;
    std::string code;
    std::string message;
  };
  // The .txt path does not exist, yet it gets 400, so the extension is checked before the file is
  // looked up. A folder with a .sysml name gets the same 404 as a missing file.
  const Case cases[] = {
      {"", 400, "missing_file", "query parameter 'file' is required"},
      {tmp.join("x.txt"), 400, "invalid_file", "path must point to a .sysml or .kerml file"},
      {"http://h/x.sysml", 400, "invalid_file", "a valid file is required"},
      {tmp.join("demo/none.sysml"), 404, "source_not_found", "that file is not in this model's folder"},
      {tmp.join("demo/folder.sysml"), 404, "source_not_found", "that file is not in this model's folder"},
      {outside, 403, "outside_project", ""},
      {tmp.join("demo/pw.sysml"), 400, "invalid_file", ""},
      {tmp.join("demo/pipe.sysml"), 400, "invalid_file", ""},
  };
  for (const Case& c : cases) {
    auto res = call(c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_EQ(res.headers.get("Content-Type"), "application/json") << c.target;
    Json r = body(res);
    EXPECT_EQ(r["status"], c.code) << c.target;
    if (!c.message.empty()) {
      EXPECT_EQ(r["message"], c.message) << c.target;
    }
    // A refusal may contain neither the path of the other folder nor text from the linked file.
    EXPECT_EQ(res.body.find(elsewhere.path()), std::string::npos) << res.body;
    EXPECT_EQ(res.body.find("root:"), std::string::npos) << res.body;
  }
  // The whole document of a location answer is read the same way.
  analyzer->scriptSymbols(tmp.join("demo/pw.sysml"), vehicleSymbols());
  auto located = get({{"file", tmp.join("demo/pw.sysml")}, {"fqn", "Vehicle::engine"}, {"include", "document"}});
  EXPECT_NE(located.status, 200) << located.body;
  EXPECT_EQ(located.body.find("root:"), std::string::npos) << located.body;
}

}  // namespace
}  // namespace kavor::handlers
