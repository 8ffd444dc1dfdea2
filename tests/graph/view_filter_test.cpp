/*
 * Checks how a view cuts a graph down to the nodes and edges it exposes, first as a whole and then
 * step by step. An expose path is split from its bracketed filter, resolved to anchor nodes and
 * widened to members or descendants, part rows can become nodes of their own, and metadata filters
 * narrow the result. A tree rendering changes the outcome further by adding owners and stripping
 * edge texts. Most tests start from sample(), which builds a new graph on each call, so no test
 * sees another's changes.
 */
#include "graph/view_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_builder.h"

namespace kavor::graph {
namespace {

using IDs = std::vector<std::string>;

Node node(std::string id, std::string kind = "block", std::string parent = "", std::vector<std::string> metadata = {}) {
  Node n;
  n.ID = id;
  // The name is what follows the last colon: "Pkg::Sub::C" gives "C", and an id without a colon is
  // its own name.
  n.Name = id.substr(id.rfind(':') == std::string::npos ? 0 : id.rfind(':') + 1);
  n.Kind = std::move(kind);
  n.ParentID = std::move(parent);
  // Attributes and ports are present but empty, whereas Metadata stays absent unless names are
  // given.
  n.Attributes.emplace();
  n.Ports.emplace();
  if (!metadata.empty()) {
    std::vector<MetadataAnnotation> list;
    for (std::string& name : metadata) list.push_back({std::move(name), {}, std::nullopt});
    n.Metadata = std::move(list);
  }
  return n;
}

Edge edge(std::string source, std::string kind, std::string target, std::string label = "") {
  Edge e;
  // Built before the moves below, which would leave the strings unusable for it. For example,
  // Pkg::A, composition, Pkg::B and a1 give "Pkg::A:composition:Pkg::B:a1", the form the expected
  // lists use.
  e.ID = source + ":" + kind + ":" + target + ":" + label;
  e.Source = std::move(source);
  e.Target = std::move(target);
  e.Kind = std::move(kind);
  e.Label = std::move(label);
  return e;
}

View view(IDs exposes, IDs filters = {}, std::string rendering = "") {
  View v;
  v.Name = "v";
  v.Exposes = std::move(exposes);
  // Without filters the list stays absent and is not set to an empty one.
  if (!filters.empty()) v.Filters = std::move(filters);
  v.Rendering = std::move(rendering);
  return v;
}

// Pkg { A { part a1 : B; ref r : B; } B; Sub { C } }, Safety on A and on C.
Graph sample() {
  Graph g;
  g.Nodes.push_back(node("Pkg", "package"));
  // The annotation is "Safety" here and "safety" on C, so a filter that finds both must ignore
  // case.
  Node a = node("Pkg::A", "block", "Pkg", {"Safety"});
  Attribute a1;
  a1.Name = "a1";
  a1.Value = "2";
  a1.FQN = "Pkg::A::a1";
  a1.ParentFQN = "Pkg::A";
  // Unlike a1, this row has no ParentFQN and is marked as a reference; the materializing test
  // relies on both differences.
  Attribute r;
  r.Name = "r";
  r.FQN = "Pkg::A::r";
  r.Reference = true;
  a.Parts = std::vector<Attribute>{a1, r};
  g.Nodes.push_back(a);
  g.Nodes.push_back(node("Pkg::B", "block", "Pkg"));
  g.Nodes.push_back(node("Pkg::Sub", "package", "Pkg"));
  g.Nodes.push_back(node("Pkg::Sub::C", "block", "Pkg::Sub", {"safety"}));
  g.Edges.push_back(edge("Pkg::A", "composition", "Pkg::B", "a1"));
  g.Edges.push_back(edge("Pkg::B", "dependency", "Pkg::Sub::C", "uses"));
  // One warning is enough to show that filtering hands the warnings through unchanged.
  g.Warnings = std::vector<GraphWarning>{{"w", "c", "", "", 0, "m", {}}};
  return g;
}

TEST(FilterGraphByView, Exposes) {
  struct Case {
    std::string name;
    View view;
    IDs nodes;
    IDs edges;
  };
  // Ids are compared in order: nodes of the graph first, then those made from part rows. An edge
  // needs both ends, so "Pkg::*" loses the dependency from B to C because C lies one level deeper.
  // "Pkg::A::*" brings in B through the composition edge, and a1 and r as rows of A. With
  // "[@Safety]" the rows drop out too, as they carry no metadata.
  const std::vector<Case> cases = {
      {"no exposes", view({}), {}, {}},
      {"outermost package is never a box", view({"Pkg"}), {}, {}},
      {"members of the outermost package", view({"Pkg::*"}), {"Pkg::A", "Pkg::B", "Pkg::Sub"},
       {"Pkg::A:composition:Pkg::B:a1"}},
      {"everything below", view({"Pkg::**"}),
       {"Pkg::A", "Pkg::B", "Pkg::Sub", "Pkg::Sub::C", "Pkg::A::a1", "Pkg::A::r"},
       {"Pkg::A:composition:Pkg::B:a1", "Pkg::B:dependency:Pkg::Sub::C:uses", "view-member::Pkg::A::a1",
        "view-member::Pkg::A::r"}},
      {"members by parent and by edge", view({"Pkg::A::*"}), {"Pkg::A", "Pkg::B", "Pkg::A::a1", "Pkg::A::r"},
       {"Pkg::A:composition:Pkg::B:a1", "view-member::Pkg::A::a1", "view-member::Pkg::A::r"}},
      {"bare name matches by name", view({"C"}), {"Pkg::Sub::C"}, {}},
      {"qualified suffix", view({"Sub::C"}), {"Pkg::Sub::C"}, {}},
      {"bracketed filter", view({"Pkg::**[@Safety]"}), {"Pkg::A", "Pkg::Sub::C"}, {}},
      {"view filter and bracketed filter both hold", view({"Pkg::**[@Other]"}, {"@Safety"}), {}, {}},
      {"view filters", view({"Pkg::*"}, {"@safety"}), {"Pkg::A"}, {}},
      {"expose naming nothing", view({"Nope"}), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph input = sample();
    Graph out = FilterGraphByView(input, c.view);
    EXPECT_EQ(testing::nodeIDs(out), c.nodes);
    EXPECT_EQ(testing::edgeIDs(out), c.edges);
    EXPECT_EQ(out.Warnings, input.Warnings);
    EXPECT_EQ(input, sample());  // the input is not changed
  }
}

TEST(FilterGraphByView, TreeMode) {
  Graph g = sample();
  // A filtered candidate brings its owners up to the anchor.
  Graph out = FilterGraphByView(g, view({"Pkg::**"}, {"@Safety"}, "Tree Browser"));
  // Sub has no Safety annotation but comes in as the owner of C; without the tree rendering the
  // same filter gives only A and C. The climb stops below the anchor Pkg, which is not drawn.
  EXPECT_EQ(testing::nodeIDs(out), (IDs{"Pkg::A", "Pkg::Sub", "Pkg::Sub::C"}));
  // Kept edges lose label and source multiplicity.
  g.Edges[0].SourceMultiplicity = "1";
  out = FilterGraphByView(g, view({"Pkg::A::*"}, {}, "asTreeDiagram"));
  // An empty edge list would let the loop pass without checking anything.
  ASSERT_FALSE(out.Edges.empty());
  for (const Edge& e : out.Edges) {
    EXPECT_EQ(e.Label, "");
    EXPECT_EQ(e.SourceMultiplicity, "");
  }
  // A null graph gives an empty one.
  EXPECT_FALSE(FilterGraphByView(nullptr, view({"Pkg::*"})).Nodes.size());
}

TEST(FilterGraphByView, OwnerCycleMissingTheAnchorEnds) {
  Graph g;
  for (const char* id : {"X", "A", "B"}) g.Nodes.push_back(node(id, "block", "", {"M"}));
  // A and B own each other, and no node has a ParentID, so ownership comes from these edges alone.
  // A climb from A that goes to B and back to A never meets X; the test ends only if such a climb
  // stops at a node it has already visited.
  g.Edges = {edge("X", "composition", "A"), edge("A", "composition", "B"), edge("B", "composition", "A")};
  Graph out = FilterGraphByView(g, view({"X"}, {"@M"}, "tree"));
  EXPECT_EQ(testing::nodeIDs(out), (IDs{"X", "A", "B"}));
}

TEST(MaterializeViewMembers, PartRowsBecomeNodes) {
  Graph g = sample();
  // A second owner of the same part does not make it twice.
  Node other = node("Pkg::O", "block", "Pkg");
  // Both nodes now hold the rows a1 and r, yet two nodes are added and not four.
  other.Parts = g.Nodes[1].Parts;
  g.Nodes.push_back(other);
  Graph out = materializeViewMembers(g);
  ASSERT_EQ(out.Nodes.size(), g.Nodes.size() + 2);
  // New nodes and edges are appended behind the existing ones, so the old sizes are the indexes of
  // the first new entries.
  const Node& a1 = out.Nodes[g.Nodes.size()];
  EXPECT_EQ(a1.ID, "Pkg::A::a1");
  EXPECT_EQ(a1.FQN, "Pkg::A::a1");
  EXPECT_EQ(a1.Kind, "usage");
  // The row's value "2" serves as the multiplicity and shows up again in the edge label "a1 [2]".
  EXPECT_EQ(a1.Multiplicity, "2");
  EXPECT_TRUE(a1.Attributes && a1.Ports);
  const Edge& e1 = out.Edges[g.Edges.size()];
  EXPECT_EQ(e1.Source, "Pkg::A");
  EXPECT_EQ(e1.Kind, "composition");
  EXPECT_EQ(e1.Label, "a1 [2]");
  ASSERT_TRUE(e1.Backing);
  EXPECT_EQ(e1.Backing->Type, "feature_usage");
  const Edge& e2 = out.Edges[g.Edges.size() + 1];
  EXPECT_EQ(e2.Source, "Pkg::A");  // no ParentFQN: the node holding the row
  // The row is marked as a reference, which makes the edge an aggregation where a1 got a
  // composition.
  EXPECT_EQ(e2.Kind, "aggregation");
  EXPECT_EQ(g.Nodes.size(), sample().Nodes.size() + 1);
}

TEST(ExposeAnchorIDs, Paths) {
  Graph g = sample();
  struct Case {
    std::string expose;
    IDs want;
  };
  // A path may match the end of a qualified name, so "Sub::**" finds Pkg::Sub and what lies below
  // it. Its segments must adjoin: "A::C" finds nothing, as C lies under Sub. A trailing "::*"
  // resolves to the owner itself, and a bracketed filter does not affect the anchors.
  const std::vector<Case> cases = {
      {"Pkg", {"Pkg"}},
      {" Pkg::* ", {"Pkg"}},
      {"Pkg::**", {"Pkg", "Pkg::A", "Pkg::B", "Pkg::Sub", "Pkg::Sub::C"}},
      {"Sub::**", {"Pkg::Sub", "Pkg::Sub::C"}},
      {"A::C", {}},
      {"C[@X]", {"Pkg::Sub::C"}},
      {"::*", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expose);
    EXPECT_EQ(exposeAnchorIDs(g, c.expose), c.want);
  }
}

TEST(SplitExposeFilter, PathAndFilter) {
  // The bracket counts as a filter only when it closes the text. The split is at the first "[" and
  // the last "]", so "A[x][y]" gives "x][y" as its filter.
  EXPECT_EQ(splitExposeFilter(" A::B [ @S ] "), (ExposeParts{"A::B", "@S"}));
  EXPECT_EQ(splitExposeFilter("A[x]y"), (ExposeParts{"A[x]y", ""}));
  EXPECT_EQ(splitExposeFilter("A[x][y]"), (ExposeParts{"A", "x][y"}));
}

TEST(MatchesMetadataFilter, Language) {
  // The value " TRUE " has odd spacing and case on purpose: it must still be read as true.
  std::vector<MetadataAnnotation> meta = {
      {"Safety", {{"isMandatory", " TRUE "}, {"level", "false"}}, std::nullopt},
      {"Security", {}, std::nullopt},
  };
  List<MetadataAnnotation> list = meta;
  struct Case {
    std::string filter;
    bool want;
  };
  // A blank filter lets everything through, while text without any test matches nothing. A missing
  // field is neither true nor false, so even "missing=false" fails. "and" is recognized without
  // spaces around it, as "@Safetyand(as Safety).isMandatory" shows.
  const std::vector<Case> cases = {
      {"@Safety", true},
      {"@SAFETY", true},
      {"@Other", false},
      {"", true},
      {"   ", true},
      {"no test here", false},
      {"(as Safety).isMandatory", true},
      {"(as Safety).ISMANDATORY", true},
      {"(as Safety).isMandatory=false", false},
      {"(as Safety).level = false", true},
      {"(as Safety).level", false},
      {"(as Safety).missing", false},
      {"(as Safety).missing=false", false},
      {"(as Other).isMandatory", false},
      {"@Safety and (as Safety).isMandatory", true},
      {"@Safety and (as Safety).level", false},
      {"@Safetyand(as Safety).isMandatory", true},
      {"(@Other) or (@Security)", true},
      {"@Other | @Security", true},
      {"@Other or @Security", true},
      {"@Other or @Nothing", false},
      {"@Safety and @Security", true},
      {"@Safety and @Other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(matchesMetadataFilter(list, c.filter), c.want);
  }
  // Without any metadata a real filter cannot hold.
  EXPECT_FALSE(matchesMetadataFilter(std::nullopt, "@Safety"));
  Node n;
  n.Metadata = meta;
  // The blank entry in the middle is passed over; all the others must match.
  EXPECT_TRUE(matchesAllMetadataFilters({"@Safety", " ", "@Security"}, n));
  EXPECT_FALSE(matchesAllMetadataFilters({"@Safety", "@Other"}, n));
}

}  // namespace
}  // namespace kavor::graph
