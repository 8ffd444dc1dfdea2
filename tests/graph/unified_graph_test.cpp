// The graph of a whole model, from hand-written file models.
#include "graph/unified_graph.h"

#include <gtest/gtest.h>

#include <memory>

#include "graph/model_mapper.h"
#include "model_builder.h"
#include "platform/context.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::graph {
namespace {

using namespace testing;
using kavor::test::TempDir;
using platform::Result;

// The model is taken by value and moved into the shared pointer, so a caller passing an lvalue
// keeps its own. Several tests count on that: they hand the same model to ModelToGraph by address
// as well.
lsp::FileModel file(std::string path, lsp::ModelResult m) {
  return {std::move(path), std::make_shared<lsp::ModelResult>(std::move(m))};
}

// An absent warning list gives an empty vector, so the codes can be printed in a failed
// assertion's message without a check beforehand.
std::vector<std::string> warningCodes(const Graph& g) {
  std::vector<std::string> out;
  if (g.Warnings) {
    for (const GraphWarning& w : *g.Warnings) out.push_back(w.Code);
  }
  return out;
}

// Returns the first warning with the code, or nullptr when the list is absent or has no such code.
// The pointer reaches into g, so g has to outlive it.
const GraphWarning* warning(const Graph& g, const std::string& code) {
  if (!g.Warnings) return nullptr;
  for (const GraphWarning& w : *g.Warnings) {
    if (w.Code == code) return &w;
  }
  return nullptr;
}

lsp::ModelElement view(std::string name, std::vector<std::string> exposes, std::int64_t line) {
  return el("view", std::move(name), Json::object({{"exposeTargets", exposes}}), {}, line);
}

TEST(UnifiedGraph, RelationshipsResolveAcrossFiles) {
  TempDir tmp;
  std::string a = tmp.write("a.sysml", "package P {\n  part def A;\n}\npackage Q {\n  part def A;\n}\n");
  std::string b = tmp.write("b.sysml", "package P {\n  part def B;\n}\n");
  // Two elements are named A, one in P and one in Q, so the relationship end "A" is ambiguous by
  // name alone. B is declared in the other file, which means the ends can be resolved only once
  // both files are mapped. The relationship itself comes three times: here as "uses" and "needs",
  // and in the second model as "uses" again.
  lsp::ModelResult ma = model({el("package", "P", Json::object(), {at(el("part def", "A"), 1)}),
                               at(el("package", "Q", Json::object(), {at(el("part def", "A"), 4)}), 3)},
                              {rel("dependency", "A", "B", "uses"), rel("dependency", "A", "B", "needs")});
  lsp::ModelResult mb = model({el("package", "P", Json::object(), {at(el("part def", "B"), 1)})},
                              {rel("dependency", "A", "B", "uses")});
  Result<Graph> g = ModelToUnifiedGraph({file(a, ma), file(b, mb)});
  ASSERT_TRUE(g) << g.error().message();
  std::vector<std::string> deps;
  for (const Edge& e : g->Edges) {
    // The ID reads source, kind, target and label joined by colons, so comparing IDs checks the
    // chosen A, the dropped label and the removal of duplicates in one go.
    if (e.Kind == "dependency") deps.push_back(e.ID);
  }
  // Listed twice and named twice: one unlabelled edge, to the A that shares
  // B's package.
  EXPECT_EQ(deps, std::vector<std::string>{"P::A:dependency:P::B:"});
}

TEST(UnifiedGraph, FilesWithoutModelsAndUnreadableSources) {
  TempDir tmp;
  // When no file brings a model the result is an error and not an empty graph; an empty file list
  // below fails as well.
  Result<Graph> none = ModelToUnifiedGraph({{tmp.join("a.sysml"), nullptr}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no semantic models to assemble");
  EXPECT_FALSE(ModelToUnifiedGraph({}));

  // A file whose source is gone is still mapped; a file without a model is
  // left out silently.
  Result<Graph> g = ModelToUnifiedGraph({{tmp.join("x.sysml"), nullptr},
                                         file(tmp.join("gone.sysml"), model({el("part def", "Gone")}))});
  ASSERT_TRUE(g) << g.error().message();
  // The entry without a model adds neither a node nor an error. With no package around it, Gone
  // has its bare name as both ID and qualified name.
  EXPECT_EQ(nodeIDs(*g), std::vector<std::string>{"Gone"});
  EXPECT_EQ(findNode(*g, "Gone")->FQN, "Gone");
}

// Graph building stops once its request's context has ended (the deadline
// passed or the client left) instead of mapping on for no one.
TEST(UnifiedGraph, StopsOnceTheContextEnds) {
  TempDir tmp;
  const std::string a = tmp.write("a.sysml", "package P {\n  part def A;\n}\n");
  const lsp::ModelResult ma = model({el("package", "P", Json::object(), {at(el("part def", "A"), 1)})});
  // The context is cancelled before either mapping starts, so the outcome does not depend on
  // timing.
  auto [ended, cancel] = platform::withCancel(platform::background());
  cancel();
  struct Case {
    const char* name;
    platform::Context ctx;
    bool stops;
  };
  // The running row shows that the same call succeeds while its context lives; without it, a build
  // that failed for every context would pass.
  const Case cases[] = {{"ended", ended, true}, {"running", platform::background(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Graph> whole = ModelToUnifiedGraph({file(a, ma)}, c.ctx);
    Result<Graph> one = ModelToGraph(a, &ma, c.ctx);
    EXPECT_EQ(!whole, c.stops);
    EXPECT_EQ(!one, c.stops);
    // EXPECT_EQ does not end the test, so this condition keeps error() from being called on a
    // result that holds a graph.
    if (c.stops && !whole && !one) {
      EXPECT_EQ(whole.error().message(), platform::errCanceled().message());
      EXPECT_EQ(one.error().message(), platform::errCanceled().message());
    }
  }
}

// The two views have different qualified names, P::Overview and R::Overview, and still count as
// one. The view from the first file listed is the one kept, along with its path.
TEST(UnifiedGraph, ViewsAreDeduplicatedAndKnowTheirFile) {
  TempDir tmp;
  std::string a = tmp.write("a.sysml", "package P {\n  part def A;\n  view Overview { expose P::A; }\n}\n");
  std::string b = tmp.write("b.sysml", "package R {\n  part def B;\n  view Overview { expose R::B; }\n}\n");
  lsp::ModelResult ma = model({el("package", "P", Json::object(), {at(el("part def", "A"), 1), view("Overview", {"P::A"}, 2)})});
  lsp::ModelResult mb = model({el("package", "R", Json::object(), {at(el("part def", "B"), 1), view("Overview", {"R::B"}, 2)})});
  Result<Graph> g = ModelToUnifiedGraph({file(a, ma), file(b, mb)});
  ASSERT_TRUE(g) << g.error().message();
  // Asserted, not expected, because the list is dereferenced right after and the elements are read
  // by index.
  ASSERT_TRUE(g->Views);
  ASSERT_EQ(g->Views->size(), 1u);
  EXPECT_EQ((*g->Views)[0].File, a);
  EXPECT_EQ((*g->Views)[0].FQN, "P::Overview");
}

TEST(UnifiedGraph, ViewExposeWarnings) {
  TempDir tmp;
  std::string a = tmp.write("a.sysml", "package P {\n  part def Vehicle;\n  view gone { expose P::Deleted; }\n"
                                       "  view whole { expose P; }\n}\n");
  // Each view is meant for one warning. "gone" exposes a name that no element of the model has,
  // and "whole" exposes P, which exists but is the outermost package and is not drawn as a box.
  lsp::ModelResult ma = model({el("package", "P", Json::object(),
                                  {at(el("part def", "Vehicle"), 1), view("gone", {"P::Deleted"}, 2),
                                   view("whole", {"P"}, 3)})});
  kavor::test::LogCapture log;
  Result<Graph> g = ModelToUnifiedGraph({file(a, ma)});
  ASSERT_TRUE(g) << g.error().message();
  const GraphWarning* nothing = warning(*g, "view.expose_resolves_to_nothing");
  ASSERT_NE(nothing, nullptr) << ::testing::PrintToString(warningCodes(*g));
  EXPECT_EQ(nothing->File, a);
  EXPECT_EQ(nothing->Line, 3);
  EXPECT_NE(warning(*g, "view.expose_draws_nothing"), nullptr) << ::testing::PrintToString(warningCodes(*g));

  // The graph of the one file runs neither.
  Result<Graph> single = ModelToGraph(a, &ma);
  ASSERT_TRUE(single);
  EXPECT_EQ(warning(*single, "view.expose_resolves_to_nothing"), nullptr);
  EXPECT_EQ(warning(*single, "view.expose_draws_nothing"), nullptr);
}

TEST(UnifiedGraph, DiffersFromTheGraphOfOneFile) {
  TempDir tmp;
  std::string a = tmp.write("a.sysml", "package P {\n  part def Base;\n  part def Car;\n"
                                       "  view v { expose P::Car; }\n}\n");
  lsp::ModelResult ma = model({el("package", "P", Json::object(),
                                  {at(el("part def", "Base"), 1), at(el("part def", "Car"), 2), view("v", {"P::Car"}, 3)})},
                              {rel("subclassification", "Car", "Base", "kind of"), rel("dependency", "Car", "Base", "uses")});
  Result<Graph> single = ModelToGraph(a, &ma);
  Result<Graph> unified = ModelToUnifiedGraph({file(a, ma)});
  ASSERT_TRUE(single);
  ASSERT_TRUE(unified);

  auto labelOf = [](const Graph& g, const std::string& kind) {
    for (const Edge& e : g.Edges) {
      if (e.Kind == kind) return e.Label;
    }
    return std::string("<none>");
  };
  struct Row {
    const char* aspect;
    std::string single, unified;
  } rows[] = {
      {"dependency label", labelOf(*single, "dependency"), labelOf(*unified, "dependency")},
      {"view file", (*single->Views)[0].File, (*unified->Views)[0].File},
  };
  // One relationship, two results: the graph of one file keeps the label "uses", the whole-model
  // graph drops it.
  EXPECT_EQ(rows[0].single, "uses");
  EXPECT_EQ(rows[0].unified, "");
  EXPECT_EQ(rows[1].single, "");
  EXPECT_EQ(rows[1].unified, a);

  const Node* carSingle = findNode(*single, "P::Car");
  const Node* carUnified = findNode(*unified, "P::Car");
  ASSERT_NE(carSingle, nullptr);
  ASSERT_NE(carUnified, nullptr);
  // Looks for the name as written in the relationship, "Base" and not "P::Base". A node without a
  // Specializes list counts as not having it.
  auto has = [](const Node* n, const std::string& name) {
    return n->Specializes && std::find(n->Specializes->begin(), n->Specializes->end(), name) != n->Specializes->end();
  };
  EXPECT_TRUE(has(carSingle, "Base"));
  // The relationship step of the whole-model graph adds no rows.
  EXPECT_FALSE(has(carUnified, "Base"));
}

TEST(UnifiedGraph, NoSkipSetAndNoActorPackages) {
  TempDir tmp;
  std::string a = tmp.write("a.sysml", "// hand-written model\n");
  // E names T twice over: it specializes T through its own Relationships, and the model lists a
  // dependency from E to T. That dependency is the edge on which the two graphs disagree.
  lsp::ModelElement propagating = el("part def", "E", {}, {el("part", "x", Json{{"note", "T"}})});
  propagating.Relationships = std::vector<lsp::ModelRelationship>{rel("specializes", "E", "T")};
  lsp::ModelResult ma = model({propagating, el("part def", "T"),
                               el("package", "P", {}, {el("use case", "uc", {}, {el("actor", "driver")})})},
                              {rel("dependency", "E", "T")});
  Result<Graph> single = ModelToGraph(a, &ma);
  Result<Graph> unified = ModelToUnifiedGraph({file(a, ma)});
  ASSERT_TRUE(single);
  ASSERT_TRUE(unified);
  // The relationship is made without a label, so one ID with an empty last part can be looked up
  // in both graphs.
  auto hasEdge = [](const Graph& g, const std::string& id) {
    for (const Edge& e : g.Edges) {
      if (e.ID == id) return true;
    }
    return false;
  };
  // The propagated specialization is skipped only in the graph of one file.
  EXPECT_FALSE(hasEdge(*single, "E:dependency:T:"));
  EXPECT_TRUE(hasEdge(*unified, "E:dependency:T:"));
  // Actors are placed in their use case's package only there too.
  ASSERT_NE(findNode(*single, "driver"), nullptr);
  ASSERT_NE(findNode(*unified, "driver"), nullptr);
  // The actor sits in uc, which sits in P. The graph of one file names P as its parent, passing
  // over the use case; the whole-model graph leaves the parent empty.
  EXPECT_EQ(findNode(*single, "driver")->ParentID, "P");
  EXPECT_EQ(findNode(*unified, "driver")->ParentID, "");
}

}  // namespace
}  // namespace kavor::graph
