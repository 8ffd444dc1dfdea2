/*
 * Runs hand-built model trees through the collection of graph nodes and checks which elements
 * become nodes, where they hang and what they carry. A tree is made with el and testing::model and
 * goes to collect, which walks its top-level elements with one Mapper and hands back the graph;
 * the tests then read nodes and warnings from it. The last test needs no graph: it checks the
 * phrase tables that turn an element's type into a kind and a keyword.
 */
#include "graph/model_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_builder.h"

namespace kavor::graph {
namespace {

using platform::Json;
using testing::el;
using testing::findNode;
using testing::nodeIDs;
using IDs = std::vector<std::string>;

// The elements share one mapper, so a second declaration of a name meets the node made for the
// first, and a repeated warning meets the earlier one. The graph is copied out before the mapper
// goes. model.Elements is dereferenced without a check, so it must be set.
Graph collect(const lsp::ModelResult& model) {
  Mapper m;
  m.model = &model;
  m.sourceFile = "m.sysml";
  for (const lsp::ModelElement& e : *model.Elements) collectModelNodes(m, false, {}, "", e);
  return m.graph;
}

TEST(CollectModelNodes, WhichElementsBecomeNodes) {
  struct Case {
    std::string name;
    std::vector<lsp::ModelElement> elements;
    IDs want;
  };
  // A named usage directly in a package is a node and a step of the path, so D below u becomes
  // P::u::D. A part inside a definition is neither: b is passed over and C becomes A::C. States
  // and actions below a part definition do become nodes, hung on the nearest node above them: s1
  // below the part p is A::s1. Inside a state definition the state idle makes none.
  const std::vector<Case> cases = {
      {"usage in a definition makes no node",
       {el("package", "P", {}, {el("part def", "Vehicle", {}, {el("part", "wheels")})})},
       {"P", "P::Vehicle"}},
      {"definition below a nested usage takes the definition's path",
       {el("part def", "A", {}, {el("part", "b", {}, {el("part def", "C")})})},
       {"A", "A::C"}},
      {"definition below a usage node in a package",
       {el("package", "P", {}, {el("part", "u", {}, {el("part def", "D")})})},
       {"P", "P::u", "P::u::D"}},
      {"state definition: definitions below it only",
       {el("state def", "S", {}, {el("state", "idle"), el("part def", "X")})},
       {"S", "S::X"}},
      {"states and actions at any depth",
       {el("part def", "A", {}, {el("part", "p", {}, {el("state", "s1", {}, {el("action", "a1")})})})},
       {"A", "A::s1", "A::s1::a1"}},
      {"unnamed states and actions and what is below them",
       {el("package", "P", {}, {el("state", "", {}, {el("part def", "X")}), el("action", "", {}, {el("part def", "Y")})})},
       {"P"}},
      {"connections, transitions and connection definitions make nothing",
       {el("package", "P", {},
           {el("connection", "c", {}, {el("part def", "X")}), el("transition", "t", {}, {el("part def", "Y")}),
            el("connection def", "L", {}, {el("part def", "Z")})})},
       {"P"}},
      {"unnamed definition: its children stay in the owner",
       {el("package", "P", {}, {el("part def", "", {}, {el("part def", "C")})})},
       {"P", "P::C"}},
      {"unnamed top-level package",
       {el("package", "", {}, {el("part def", "A")})},
       {"A"}},
      {"unnamed usage in a package makes no node",
       {el("package", "P", {}, {el("part", "", Json{{"partType", "Vehicle"}})})},
       {"P"}},
      {"unnamed element adds no path step",
       {el("package", "P", {}, {el("part def", "A", {}, {el("item", "", {}, {el("part def", "B")})})})},
       {"P", "P::A", "P::A::B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g = collect(testing::model(c.elements));
    // Whole lists are compared, so a node too many fails as well as a missing one.
    EXPECT_EQ(nodeIDs(g), c.want);
    for (const Node& n : g.Nodes) {
      EXPECT_FALSE(n.ID.empty());
      // An unnamed element adds no path step, so a node made for it would take its owner's path as
      // ID and become its own parent, a loop for code that climbs the parents.
      EXPECT_NE(n.ParentID, n.ID) << n.ID << " is its own parent";
    }
  }
}

TEST(CollectModelNodes, FieldsOfNodes) {
  Graph g = collect(testing::model({el(
      "package", "P", {},
      {el("part def", "Vehicle"), el("allocation def", "Alloc"),
       el("part", "car", Json{{"partType", " Vehicle "}, {"value", " v "}, {"metadataAnnotations", "@Safety"}}),
       el("enum def", "Color"), el("enum", "shade"), el("state def", "S", {}, {el("part def", "X")}),
       el("metadata def", "Meta"), el("part def", "", {}, {el("part def", "C")}),
       el("part", "", Json{{"partType", "Vehicle"}})})}));

  struct Want {
    std::string id;
    std::string kind;
    std::string parent;
    std::string keyword;
  };
  // Several definitions share the kind block, and the keyword tells them apart: "allocation def",
  // "state def" and "metadata def" are kept, while a plain part def leaves it empty.
  const std::vector<Want> wants = {
      {"P", "package", "", ""},
      {"P::Vehicle", "block", "P", ""},
      {"P::Alloc", "block", "P", "allocation def"},
      {"P::car", "usage", "P", "part"},
      {"P::Color", "enumeration", "P", ""},
      {"P::shade", "attribute", "P", "enum"},
      {"P::S", "block", "P", "state def"},
      {"P::S::X", "block", "P::S", ""},
      {"P::Meta", "block", "P", "metadata def"},
      {"P::C", "block", "P", ""},
  };
  // The IDs in the table differ, so equal counts and a hit for each row mean that the graph holds
  // these nodes and no others. The two unnamed elements in P add none.
  ASSERT_EQ(g.Nodes.size(), wants.size());
  for (const Want& w : wants) {
    SCOPED_TRACE(w.id);
    const Node* n = findNode(g, w.id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Kind, w.kind);
    EXPECT_EQ(n->ParentID, w.parent);
    EXPECT_EQ(n->UsageKeyword, w.keyword);
  }
  // A missing node would have ended the test in the loop above, so the lookups from here on are
  // dereferenced without a check.
  const Node* car = findNode(g, "P::car");
  // The model gives the type and value with blanks around them and the annotation with its "@";
  // the node holds the bare words.
  EXPECT_EQ(car->DeclaredType, "Vehicle");
  EXPECT_EQ(car->DeclaredValue, "v");
  ASSERT_TRUE(car->Metadata);
  EXPECT_EQ(car->Metadata->front().Name, "Safety");
  EXPECT_TRUE(findNode(g, "P::Color")->IsVariation);
  // The unnamed usage did not write its type onto the package.
  EXPECT_EQ(findNode(g, "P")->DeclaredType, "");
  EXPECT_EQ(findNode(g, "P")->UsageKeyword, "");
}

TEST(CollectModelNodes, FirstDeclarationKeepsItsDocumentation) {
  // Both packages have the path P, so the second one joins the existing node instead of making
  // another or replacing its text.
  Graph g = collect(testing::model({el("package", "P", Json{{"documentation", "first"}}),
                                    el("package", "P", Json{{"documentation", "second"}})}));
  ASSERT_EQ(g.Nodes.size(), 1u);
  EXPECT_EQ(g.Nodes[0].Doc, "first");
}

TEST(CollectModelNodes, AliasWarnsOncePerNameAndLine) {
  // The model counts lines from 0 and the warning from 1, so 17 here is reported as 18. The same
  // alias is given twice to show that the repeat adds no warning, and its child shows that nothing
  // below an alias is collected.
  lsp::ModelElement alias = testing::at(el("alias", "Car", {}, {el("part def", "Hidden")}), 17);
  Graph g = collect(testing::model({el("package", "P", {}, {alias, alias})}));
  EXPECT_EQ(nodeIDs(g), IDs{"P"});
  ASSERT_TRUE(g.Warnings);
  ASSERT_EQ(g.Warnings->size(), 1u);
  const GraphWarning& w = g.Warnings->front();
  EXPECT_EQ(w.Code, "alias.not_carried");
  EXPECT_EQ(w.Construct, "alias");
  EXPECT_EQ(w.Name, "Car");
  EXPECT_EQ(w.File, "m.sysml");
  EXPECT_EQ(w.Line, 18);
}

TEST(NodeKindTables, PhrasesToKindsAndKeywords) {
  struct Case {
    std::string phrase;
    bool definition;
    std::string kind;
    std::string keyword;
  };
  // The three answers are independent: "state def" is a definition but has no kind in this table,
  // and "part" is no definition but has a keyword. Blanks around the phrase matter for some words
  // and not for others: "part def " is refused, " viewpoint def " is accepted. Keywords of case
  // phrases may be shorter than the phrase, as "analysis case def" gives "analysis def", yet "use
  // case def" stays whole.
  const std::vector<Case> cases = {
      {"part def", true, "block", ""},
      {"item def", true, "item_definition", ""},
      {"port def", true, "port", ""},
      {"analysis case def", true, "analysis_case", "analysis def"},
      {"verification case def", true, "verification_case", "verification def"},
      {"use case def", true, "use_case", "use case def"},
      {"concern def", true, "block", "concern def"},
      {" viewpoint def ", true, "block", "viewpoint def"},
      {"state def", true, "", ""},
      {"action def", true, "", ""},
      {"connection def", false, "", ""},
      {"def", false, "", ""},
      {"undef", false, "", ""},
      {"part define", false, "", ""},
      {"part def ", false, "", ""},
      {"\tconcern def", true, "block", "concern def"},
      {"state def ", true, "", ""},
      {"part", false, "", "part"},
      {"package", false, "", ""},
      {"analysis case", false, "", "analysis"},
      {"verification case", false, "", "verification"},
      {"use case", false, "", "use case"},
      {"actor", false, "", ""},
      {"interface", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    EXPECT_EQ(isModelDefinitionType(c.phrase), c.definition);
    EXPECT_EQ(modelNodeKind(c.phrase).kind, c.kind);
    EXPECT_EQ(modelUsageKeyword(c.phrase), c.keyword);
  }
  // The named table compares the phrase exactly.
  EXPECT_FALSE(namedModelNodeKind(" part def").found);
}

}  // namespace
}  // namespace kavor::graph
