/*
 * Checks how views, viewpoints and sequences are gathered, and which warnings a view's expose
 * paths cause. Views and sequences come from the semantic model, viewpoints and their links to
 * views from source lines. The collectors return an absent list, not an empty one, when they find
 * nothing. The warning tests share a fixture that maps a model from disk into a Mapper; the two
 * checks then append to the warnings of that mapper's graph, so what an earlier call added is
 * still there for the next.
 */
#include "graph/viewpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/model_mapper.h"
#include "lsp/protocol.h"
#include "model_builder.h"
#include "platform/file.h"
#include "support/files.h"

namespace kavor::graph {
namespace {

using platform::Json;
using testing::el;
using Lines = std::vector<std::string>;
using Texts = std::vector<std::string>;

TEST(CollectViews, ViewsFromExposeTargets) {
  // Expose targets may be one comma-separated string or a JSON array, and a part that has them
  // counts as a view too. Of the five candidates only v1 and v2 remain: one has no name, "blank"
  // holds nothing but a comma, and "none" has no targets at all.
  lsp::ModelResult model = testing::model({el(
      "package", "P", {},
      {testing::at(el("part", "v1",
                      Json{{"exposeTargets", "A::B, 'my part'::C[f], ,"},
                           {"viewFilters", "f1, , f2"},
                           {"viewRendering", " asTree "},
                           {"partType", " VD "}}),
                   9),
       el("package", "", {}, {el("view", "v2", Json{{"exposeTargets", Json::array({"A::B", "'my part'::C[f]"})}})}),
       el("view", "", Json{{"exposeTargets", "X"}}), el("view", "blank", Json{{"exposeTargets", " , "}}),
       el("view", "none")})});
  List<View> views = collectViews(&model);
  ASSERT_TRUE(views);
  ASSERT_EQ(views->size(), 2u);
  const View& v1 = (*views)[0];
  EXPECT_EQ(v1.Name, "v1");
  EXPECT_EQ(v1.FQN, "P::v1");
  EXPECT_EQ(v1.Line, 10);
  // Empty pieces between commas are dropped and the quotes come off, while the bracketed filter
  // stays attached to its path.
  EXPECT_EQ(v1.Exposes, (Texts{"A::B", "my part::C[f]"}));
  EXPECT_EQ(v1.Filters, (Texts{"f1", "f2"}));
  EXPECT_EQ(v1.Rendering, "asTree");
  EXPECT_EQ(v1.Definition, "VD");
  // The collector sees only the model, not its path; the graph of the whole model is where views
  // know their file.
  EXPECT_EQ(v1.File, "");
  const View& v2 = (*views)[1];
  EXPECT_EQ(v2.FQN, "P::v2");  // the unnamed package adds no step
  EXPECT_EQ(v2.Exposes, (Texts{"A::B", "my part::C[f]"}));
  // No filters means an absent list, not an empty one.
  EXPECT_FALSE(v2.Filters);
}

// A view's qualified name is the names of its named owners and its own, as
// written, joined with "::": a sibling's subtree leaves nothing behind, an
// unnamed owner adds no step and a view inside a view is under it.
TEST(CollectViews, QualifiedNamesFollowTheNamedOwners) {
  // Each view gets a target because an element without one would not be collected.
  auto view = [](const char* name, std::vector<lsp::ModelElement> children = {}) {
    return el("view", name, Json{{"exposeTargets", "X"}}, std::move(children));
  };
  lsp::ModelResult model = testing::model(
      {el("package", " P ", {},
          {el("part", "A", {}, {view("inner")}), view("B", {view("C")}), el("package", "", {}, {view("D")})}),
       view("Top")});
  List<View> views = collectViews(&model);
  ASSERT_TRUE(views);
  Texts fqns;
  // The views come in document order, an owner before the views nested in it: B precedes B::C.
  for (const View& v : *views) fqns.push_back(v.FQN);
  EXPECT_EQ(fqns, (Texts{" P ::A::inner", " P ::B", " P ::B::C", " P ::D", "Top"}));
}

TEST(NormalizeExposeTarget, PathsAndFilters) {
  struct Case {
    std::string in, want;
  };
  // Quotes are removed segment by segment, so "'Pkg A'::'x'::*" becomes "Pkg A::x::*". Spaces
  // inside the brackets go as well, but a bracket that is never closed is left as written.
  const std::vector<Case> cases = {
      {" 'my part'::C[f] ", "my part::C[f]"},
      {"'Pkg A'::'x'::*", "Pkg A::x::*"},
      {"A::B::**[ @Safety ]", "A::B::**[@Safety]"},
      {"A[b", "A[b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeExposeTarget(c.in), c.want);
  }
}

TEST(CollectViewpoints, NamesAndConcerns) {
  // The lines hold some near misses: the word "frame" inside a doc comment, and a frame line
  // without "concern" in Plain, whose brace stands on its own line. Neither may yield a concern.
  // "Safety" also must not be confused with 'Safety View'.
  Lines lines = {
      "viewpoint 'Safety View' {",
      "  doc /* frame none */",
      "  frame concern : P::'Safety Concern';",
      "}",
      "abstract viewpoint def Plain",
      "{",
      "  frame c : Ignored;",
      "}",
      "viewpoint Safety {",
      "}",
  };
  List<Viewpoint> vps = collectViewpoints(lines);
  ASSERT_TRUE(vps);
  // The concern keeps its whole path and loses only the quotes, and a viewpoint without one is
  // still listed.
  EXPECT_EQ(*vps, (std::vector<Viewpoint>{{"Safety View", "P::Safety Concern"}, {"Plain", ""}, {"Safety", ""}}));
  // Lines without a viewpoint give an absent list.
  EXPECT_FALSE(collectViewpoints({""}));
}

TEST(LinkViewsToViewpoints, SatisfiedViewpoints) {
  struct Case {
    std::string name;
    Lines lines;
    std::string want;
  };
  // A typed satisfy is matched by the last segment of its type, so "vp : P::Concerns" links to
  // "Concerns". A name not among the known viewpoints leaves the link empty. "view v;" opens no
  // block, so the satisfy line after it does not belong to v.
  const std::vector<Case> cases = {
      {"typed form by last segment", {"view v {", "  satisfy vp : P::Concerns;", "}"}, "Concerns"},
      {"plain form quoted", {"view v {", "  satisfy 'Safety View';", "}"}, "Safety View"},
      {"unknown viewpoint", {"view v {", "  satisfy Other;", "}"}, ""},
      {"header without a brace", {"view v;", "satisfy Concerns;"}, ""},
      {"later block overwrites", {"view v {", "satisfy Concerns;", "}", "view v {", "satisfy 'Safety View';", "}"},
       "Safety View"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    View v;
    v.Name = "v";
    List<View> views = std::vector<View>{v};
    linkViewsToViewpoints(views, c.lines, {"Concerns", "Safety View"});
    EXPECT_EQ((*views)[0].Viewpoint, c.want);
  }
}

TEST(CollectSequences, OrdersMessagesAndDropsEmptyDiagrams) {
  // Trip names one element and Twice names two, in P and in Q, so only Trip can be given a
  // qualified name.
  lsp::ModelResult model = testing::model({el("package", "P", {}, {el("part", "Trip"), el("part", "Twice")}),
                                           el("package", "Q", {}, {el("part", "Twice")})});
  // Each message carries its occurrence number, and the numbers are given in the order the model
  // lists them, which need not be ascending.
  auto diagram = [](std::string name, std::vector<std::int64_t> occurrences) {
    lsp::SequenceDiagram d;
    d.Name = std::move(name);
    d.Participants = std::vector<lsp::SequenceParticipant>{{"a", "A"}};
    std::vector<lsp::SequenceMessage> messages;
    for (std::int64_t o : occurrences) messages.push_back({"m" + std::to_string(o), "a", "a", "", o});
    d.Messages = std::move(messages);
    return d;
  };
  model.SequenceDiagrams = std::vector<lsp::SequenceDiagram>{diagram("Trip", {3, 1, 2}), diagram("Empty", {}),
                                                             diagram("Twice", {1})};
  List<Sequence> seqs = collectSequences(&model);
  ASSERT_TRUE(seqs);
  // The diagram without messages is dropped, which leaves two of three.
  ASSERT_EQ(seqs->size(), 2u);
  EXPECT_EQ((*seqs)[0].FQN, "P::Trip");
  std::vector<std::int64_t> order;
  for (const SequenceMessage& m : *(*seqs)[0].Messages) order.push_back(m.Occurrence);
  EXPECT_EQ(order, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ((*seqs)[1].FQN, "");  // named like two elements
  lsp::ModelResult none;
  // A model without diagrams gives an absent list.
  EXPECT_FALSE(collectSequences(&none));
}

// Holds a mapper whose graph comes from the vehicle fixture, so expose paths are resolved against
// a real model. GoogleTest makes a new instance for each test, and a failed assertion in SetUp
// keeps the test body from running.
class ExposeWarnings : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string source = test::fixturePath("graph/vehicle.sysml");
    platform::Result<std::string> text = platform::readFile(test::fixturePath("graph/vehicle.model.json"));
    ASSERT_TRUE(text);
    platform::Result<lsp::ModelResult> model = platform::decodeJSON<lsp::ModelResult>(*text);
    ASSERT_TRUE(model);
    platform::Result<Graph> g = ModelToGraph(source, &*model);
    ASSERT_TRUE(g);
    m.graph = std::move(*g);
    // Warnings from the mapping itself are cleared so that codes() lists only what the checks
    // under test add.
    m.graph.Warnings.reset();
  }

  // The file name matters: a view with an empty one is not checked at all.
  static View view(std::vector<std::string> exposes, std::string file = "views.sysml") {
    View v;
    v.Name = "overview";
    v.FQN = "P::overview";
    v.Exposes = std::move(exposes);
    v.Rendering = "asTreeDiagram";
    v.File = std::move(file);
    v.Line = 23;
    return v;
  }

  // Joins code and expose path, so one comparison shows both which check fired and for which path.
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    if (m.graph.Warnings) {
      for (const GraphWarning& w : *m.graph.Warnings) out.push_back(w.Code + " " + w.Name);
    }
    return out;
  }

  Mapper m;
};

TEST_F(ExposeWarnings, UnresolvedExpose) {
  List<View> views =
      std::vector<View>{view({"P::Vehicle::*", "Nope", "P::Vehicle::wheels", "P::Vehicle[@Safety]", "Nope[@Safety]"})};
  warnUnresolvedViewExposes(m, views);
  // Members, a part row and a filtered path under Vehicle all resolve. The unknown name is
  // reported once per expose, with its filter as written, so "Nope" and "Nope[@Safety]" are two
  // warnings.
  ASSERT_EQ(codes(), (Texts{"view.expose_resolves_to_nothing Nope", "view.expose_resolves_to_nothing Nope[@Safety]"}));
  const GraphWarning& w = m.graph.Warnings->front();
  EXPECT_EQ(w.Construct, "expose");
  EXPECT_EQ(w.File, "views.sysml");
  EXPECT_EQ(w.Line, 23);
  EXPECT_EQ(w.Details, (std::map<std::string, std::string>{{"view", "overview"}, {"viewFqn", "P::overview"}}));
  // The check leaves the mapper's current source file set to that of the view.
  EXPECT_EQ(m.sourceFile, "views.sysml");
  // A second run must not repeat warnings that are already there.
  warnUnresolvedViewExposes(m, views);
  EXPECT_EQ(codes().size(), 2u);
}

TEST_F(ExposeWarnings, ExposeThatDrawsNothing) {
  // P resolves but draws nothing, being the outermost package. Nope is not reported here since it
  // resolves to nothing, which is the other check's case.
  List<View> views = std::vector<View>{view({"P", "P::Vehicle[@Safety]", "P::Vehicle::*", "Nope"})};
  warnViewExposesThatDrawNothing(m, views);
  EXPECT_EQ(codes(), (Texts{"view.expose_draws_nothing P"}));
  warnViewExposesThatDrawNothing(m, views);
  EXPECT_EQ(codes().size(), 1u);
}

TEST_F(ExposeWarnings, ViewsWithoutFileOrWithFiltersAreNotChecked) {
  View filtered = view({"P"});
  filtered.Filters = std::vector<std::string>{"@Safety"};
  // Both views expose P, which draws nothing, and the first also exposes an unknown name. They
  // would cause warnings if the empty file and the filter did not exempt them.
  List<View> views = std::vector<View>{view({"P", "Nope"}, ""), filtered};
  warnUnresolvedViewExposes(m, views);
  warnViewExposesThatDrawNothing(m, views);
  EXPECT_TRUE(codes().empty());
  // An absent view list is accepted and adds nothing.
  List<View> none;
  warnUnresolvedViewExposes(m, none);
  EXPECT_TRUE(codes().empty());
}

}  // namespace
}  // namespace kavor::graph
