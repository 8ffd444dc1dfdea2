// The readings the recovery passes take from a file's text, made ahead of
// the mapping (as the file graph makes them while the language server
// analyses the file), give the graph the passes give when they make them
// as they go; and a reading made over other lines than the mapper reads is
// not taken.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/feature_relationships.h"
#include "graph/mapper.h"
#include "graph/model_mapper.h"
#include "graph/recovery.h"
#include "graph/recovery_behaviour.h"
#include "graph/source_text.h"
#include "support/sysml_ls_model.h"
#include "support/temp_dir.h"

#ifndef KAVOR_SYSML_LS_BINARY
#define KAVOR_SYSML_LS_BINARY ""
#endif

namespace kavor::graph {
namespace {

// Texts that exercise each reading the passes share: nested and quoted
// packages, comments of both kinds (markers inside strings and names too),
// braces inside quoted text, behaviour blocks, relation words and symbols,
// metadata, imports, port definitions, connections and usage statements.
struct Text {
  const char* name;
  const char* source;
};
const Text kTexts[] = {
    {"nested packages",
     "package Outer {\n  package 'In ner' {\n    part def A;\n    part def B :> A;\n  }\n  part def C;\n}\n"
     "package Next { part def D; }\n"},
    {"comments",
     "package P {\n  // part def Hidden;\n  /* part def AlsoHidden;\n     } still a comment */\n"
     "  part def Seen; /* } */ part def Too;\n  part def Tail; // {\n  doc /* the doc */\n}\n"},
    {"strings with braces",
     "package P {\n  attribute def Label { attribute text : String = \"{ not a block\"; }\n"
     "  part def 'odd { name';\n  part p : 'odd { name';\n}\n"},
    {"behaviour blocks",
     "package P {\n  state def Machine {\n    entry; then idle;\n    state idle;\n    state busy {\n"
     "      state inner;\n    }\n    transition first idle then busy;\n    transition busy then idle;\n  }\n"
     "  action def Work {\n    action a; action b;\n    first a then b;\n    fork f; then a; then b;\n  }\n"
     "  part def M { exhibit state s : Machine; perform action w : Work; }\n}\n"},
    {"relation words",
     "package P {\n  part def Base { attribute mass : Real; part wheel; }\n"
     "  part def Car specializes Base {\n    attribute redefines mass = 10;\n    part front subsets wheel;\n"
     "    ref part owner references wheel;\n    part engine defined by Base;\n    attribute m2 :>> mass;\n"
     "    part w2 :> wheel;\n    part e2 : Base;\n  }\n}\n"},
    {"metadata and annotations",
     "package P {\n  metadata def Tag { attribute level : Integer; }\n"
     "  part def Tagged {\n    metadata Tag { level = 2; }\n    @Tag;\n  }\n"
     "  comment about Tagged /* a note */\n  doc /* package doc */\n}\n"},
    {"imports and usages",
     "package Lib { part def L; port def Pt { in item x; out item y; } }\n"
     "package Use {\n  private import Lib::*;\n  part def Sys {\n    part a : L { port p : Pt; }\n"
     "    part b : L { port q : ~Pt; }\n    connect a.p to b.q;\n    flow of Real from a.p.y to b.q.x;\n"
     "    interface a.p to b.q;\n  }\n  requirement def R;\n  satisfy requirement R by Sys;\n"
     "  dependency Sys to Lib;\n  connection def Link { end part x; end part y; }\n}\n"},
    {"relationship blocks and analysis definitions",
     "package P {\n  part def A;\n  part def B;\n  part def C;\n"
     "  connection def Pair {\n    end a : A;\n    end b : B [0..1];\n  }\n"
     "  connection def Three {\n    end a : A;\n    end b : B;\n    end c : C;\n  }\n"
     "  connection def Lonely {\n    end a : A;\n  }\n  connection Late\n  {\n    end a : A;\n  }\n"
     "  dependency A to B;\n  dependency uses from A, C to B;\n  dependency Deps {\n    end x : A;\n    end y : C;\n  }\n"
     "  requirement def R {\n    doc /* The requirement. */\n    subject s : A;\n"
     "    require constraint { s.mass < 5 }\n  }\n"
     "  use case def U {\n    actor driver : A;\n  }\n  calc def Mass {\n    in x : Real;\n    return m : Real;\n  }\n"
     "  calc total : Mass;\n  package Inner {\n    requirement def Deeper;\n  }\n"
     "  verification def V {\n    verify requirement r : R;\n  }\n"
     "  part def Sys {\n    part a : A;\n    part b : B;\n    message m of Real from a to b;\n"
     "    satisfy requirement s : R by a;\n  }\n}\n"},
};

// The graph of a file as its JSON: what an answer carries.
std::string mapped(const std::string& path, const lsp::ModelResult& model, ReadAheadSource* ahead) {
  platform::Result<Graph> g = ModelToGraph(path, &model, platform::Context(), ahead);
  if (!g) {
    ADD_FAILURE() << g.error().message();
    return "";
  }
  return writeGraphJSON(*g);
}

class RecoveryReadAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(KAVOR_SYSML_LS_BINARY).empty()) GTEST_SKIP() << "sysml-ls is not built; test skipped";
  }

  std::optional<lsp::ModelResult> model(const std::string& path) {
    std::optional<lsp::ModelResult> m = test::sysmlLsModel(KAVOR_SYSML_LS_BINARY, path, "");
    if (!m) ADD_FAILURE() << "sysml-ls gave no model of " << path;
    return m;
  }
};

// A text long enough that its mapping reads the relations its declarations
// write beside the model walk: the relation-word text in many packages.
std::string manyPackages() {
  std::string text;
  for (int k = 0; k < 80; ++k) {
    std::string copy = kTexts[4].source;
    copy.replace(copy.find("package P"), 9, "package P" + std::to_string(k));
    text += copy;
  }
  return text;
}

// A text long enough for the same, whose packages each import one package
// of the file and type their features by what it declares.
std::string manyImportingPackages() {
  std::string text = "package Lib { part def L; port def Pt { in item x; } }\n";
  for (int k = 0; k < 80; ++k) {
    const std::string n = std::to_string(k);
    text += "package Use" + n + " {\n  private import Lib::*;\n  public import Lib::L;\n  part def Sys" + n +
            " {\n    part a : L { port p : Pt; }\n    part b : L { port q : ~Pt; }\n    part c subsets a;\n"
            "    connect a.p to b.q;\n  }\n  part s : Sys" + n + ";\n}\n";
  }
  return text;
}

TEST_F(RecoveryReadAhead, ReadingsMadeAheadMapAsReadingsMadeOnUse) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const Text& t : kTexts) texts.emplace_back(t.name, t.source);
  texts.emplace_back("many packages", manyPackages());
  texts.emplace_back("many importing packages", manyImportingPackages());
  for (const auto& [name, source] : texts) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const std::string path = dir.write("model.sysml", source);
    std::optional<lsp::ModelResult> m = model(path);
    if (!m) continue;
    std::unique_ptr<ReadAheadSource> ahead = readSourceAhead(path, platform::Context());
    ASSERT_NE(ahead, nullptr);
    const std::string made = mapped(path, *m, nullptr);
    EXPECT_EQ(mapped(path, *m, ahead.get()), made);
    EXPECT_EQ(ahead->text, nullptr) << "the reading made ahead was not taken";
  }
}

TEST_F(RecoveryReadAhead, AFileRewrittenAfterItWasReadAheadMapsAsItIsNow) {
  // Each rewrite changes what one reading made ahead takes from the text: a
  // graph mapped with the first text's readings would carry the old one.
  const std::string blocks =
      "package P {\n  part def A;\n  part def B;\n  connection def Link {\n    end a : A;\n    end b : B;\n  }\n"
      "  dependency A to B;\n  requirement def R {\n    subject s : A;\n  }\n"
      "  requirement def Q;\n  verification def V {\n    verify requirement r : R;\n  }\n}\n";
  struct Rewrite {
    const char* name;
    std::string before;
    std::string from, to;
  };
  const Rewrite rewrites[] = {
      {"a relation", kTexts[4].source, "part front subsets wheel;", "part front : Base;"},
      {"a connection's end", blocks, "end b : B;", "end b : A;"},
      {"a dependency", blocks, "dependency A to B;", "dependency B to A;"},
      {"a requirement", blocks, "requirement def R {", "requirement def S {"},
      {"a verification", blocks, "verify requirement r : R;", "verify requirement r : Q;"},
  };
  for (const Rewrite& r : rewrites) {
    SCOPED_TRACE(r.name);
    std::string after = r.before;
    ASSERT_NE(after.find(r.from), std::string::npos);
    after.replace(after.find(r.from), r.from.size(), r.to);
    test::TempDir dir;
    const std::string path = dir.write("model.sysml", r.before);
    std::optional<lsp::ModelResult> old = model(path);
    ASSERT_TRUE(old);
    const std::string oldGraph = mapped(path, *old, nullptr);
    std::unique_ptr<ReadAheadSource> ahead = readSourceAhead(path, platform::Context());
    ASSERT_NE(ahead, nullptr);
    dir.write("model.sysml", after);
    std::optional<lsp::ModelResult> m = model(path);
    ASSERT_TRUE(m);
    const std::string made = mapped(path, *m, nullptr);
    ASSERT_NE(made, oldGraph);
    EXPECT_EQ(mapped(path, *m, ahead.get()), made);
    EXPECT_NE(ahead->text, nullptr) << "a reading of other lines was taken";
  }
}

// What the feature-relationship pass reads beside the model walk serves
// only the mapping of the model and file it was read for: another mapping
// over the same lines reads its own and maps as it would on use.
TEST_F(RecoveryReadAhead, DeclarationsReadForAnotherModelOrFileAreNotTaken) {
  test::TempDir dir;
  const std::string path = dir.write("model.sysml", manyPackages());
  std::optional<lsp::ModelResult> m = model(path);
  ASSERT_TRUE(m);
  std::optional<lsp::ModelResult> other = model(dir.write("other.sysml", kTexts[4].source));
  ASSERT_TRUE(other);
  auto graph = [&](const lsp::ModelResult* readFor, const std::string& fileFor) {
    Mapper mapper;
    mapper.model = &*m;
    mapper.sourceFile = path;
    platform::Result<std::vector<std::string>> lines = readSourceLines(path);
    EXPECT_TRUE(lines);
    mapper.lines = lines ? *lines : std::vector<std::string>();
    mapModelBeforeRecovery(mapper);
    std::unique_ptr<SourceText> text;
    if (readFor) {
      text = std::make_unique<SourceText>(mapper.lines);
      readDeclaredRelationsAhead(*text, *readFor, fileFor);
    }
    EXPECT_TRUE(recoverFromSource(mapper, platform::Context(), std::move(text)));
    return writeGraphJSON(mapper.graph);
  };
  const std::string onUse = graph(nullptr, "");
  struct Case {
    const char* name;
    const lsp::ModelResult* model;
    std::string file;
  };
  const Case cases[] = {
      {"this model and file", &*m, path},
      {"another model", &*other, path},
      {"another file", &*m, dir.join("other.sysml")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(graph(c.model, c.file), onUse);
  }
}

TEST(RecoveryReadAheadFile, AFileThatCannotBeReadGivesNoReading) {
  test::TempDir dir;
  EXPECT_EQ(readSourceAhead(dir.join("absent.sysml"), platform::Context()), nullptr);
}

TEST(RecoveryReadAheadFile, AnEndedContextLeavesTheReadingsToThePasses) {
  test::TempDir dir;
  const std::string path = dir.write("model.sysml", kTexts[3].source);
  auto [ctx, cancel] = platform::withCancel(platform::Context());
  cancel();
  std::unique_ptr<ReadAheadSource> ahead = readSourceAhead(path, ctx);
  ASSERT_NE(ahead, nullptr);
  ASSERT_NE(ahead->text, nullptr);
  // The passes make on use what was left, as it would have been made ahead.
  const SourceText fresh(ahead->lines);
  primeSourceText(fresh, platform::Context());
  EXPECT_EQ(ahead->text->stripped(), fresh.stripped());
  EXPECT_EQ(activityBlocks(*ahead->text).size(), activityBlocks(fresh).size());
}

}  // namespace
}  // namespace kavor::graph
