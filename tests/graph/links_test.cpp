/*
 * Checks the links that nodes carry to related elements. ComputeLinks derives them from a name
 * index, the graph's sequences and its edges; AttachUsageReferencesFromViews adds one for each
 * view exposing a usage; MergeRelationalLinks copies chosen kinds over from a second graph. The
 * tests build small graphs with node() and edge(), then compare the links as flat text, so kind,
 * ends, label and order are checked together. Repeating a call must not double its links.
 */
#include "graph/links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kavor::graph {
namespace {

// An empty fqn makes the qualified name equal to the identifier. For that reason id is copied into
// the node and not moved: it is read again for FQN.
Node node(std::string id, std::string kind, std::string name, std::string fqn = "") {
  Node n;
  n.ID = id;
  n.Kind = std::move(kind);
  n.Name = std::move(name);
  n.FQN = fqn.empty() ? id : std::move(fqn);
  return n;
}

Edge edge(std::string kind, std::string source, std::string target, std::string label = "") {
  Edge e;
  e.Kind = std::move(kind);
  e.Source = std::move(source);
  e.Target = std::move(target);
  e.Label = std::move(label);
  // Built from the fields of e, because the parameters have been moved from by now.
  e.ID = e.Source + ":" + e.Kind + ":" + e.Target + ":" + e.Label;
  return e;
}

// "kind sourceFqn>targetFqn label" of a node's links.
std::vector<std::string> links(const Graph& g, const std::string& id) {
  std::vector<std::string> out;
  // The scan goes on after a match, so an identifier held by two nodes returns the links of both,
  // one after the other. An absent list counts as no links.
  for (const Node& n : g.Nodes) {
    if (n.ID != id || !n.Links) continue;
    for (const Link& l : *n.Links) out.push_back(l.Kind + " " + l.SourceFQN + ">" + l.TargetFQN + " " + l.Label);
  }
  return out;
}

// Maps a name to its candidates, each a qualified name and a keyword. "Mixed" has one state
// definition among two entries, while "Twice" has two, so the first can be settled by keyword and
// the second cannot.
FQNIndex index() {
  return {
      {"Engine", {{"Parts::Engine", "part def"}}},
      {"Wheel", {{"A::Wheel", "part def"}, {"B::Wheel", "part def"}}},
      {"self", {{"Pkg::self", "part"}}},
      {"S", {{"States::S", "state def"}}},
      {"Mixed", {{"X::Mixed", "part def"}, {"X::MixedState", "state def"}}},
      {"Twice", {{"A::Twice", "state def"}, {"B::Twice", "state def"}}},
      {"Run", {{"Acts::Run", "action def"}}},
  };
}

TEST(Links, ComputedPerNode) {
  FQNIndex idx = index();
  Graph g;
  g.Nodes.push_back(node("Pkg::engine", "usage", "engine : Engine"));
  g.Nodes.push_back(node("Pkg::wheel", "usage", "wheel : Wheel"));      // two definitions of the name
  g.Nodes.push_back(node("Pkg::self", "usage", "me : self"));           // the entry is the node itself
  g.Nodes.push_back(node("Pkg::car", "block", "Car"));
  // The part after the colon is looked up. "Mixed" leads to its one state definition, "Twice"
  // stays ambiguous and gives nothing. Below, "S" as an action also gives nothing, because the
  // index knows it as a state definition.
  g.Nodes.back().ExhibitStates = std::vector<std::string>{"S", "m : Mixed", "t : Twice"};
  g.Nodes.back().PerformActions = std::vector<std::string>{"go : Run", "S"};
  // The name, not the identifier, matches the sequence "Flow"; the link then points back at the
  // node's own qualified name.
  g.Nodes.push_back(node("Seq", "block", "Flow"));
  g.Nodes.push_back(node("NoFQN", "usage", "x : Engine", " "));
  // Cleared afterwards because node() would replace an empty name with the identifier. Without a
  // qualified name the node gets no definition link, though "Engine" is in the index.
  g.Nodes.back().FQN = "";
  g.Sequences = std::vector<Sequence>{{.Name = "Flow"}, {.Name = "Other"}};

  ComputeLinks(g, &idx);
  EXPECT_EQ(links(g, "Pkg::engine"), (std::vector<std::string>{"definition Pkg::engine>Parts::Engine Engine"}));
  EXPECT_TRUE(links(g, "Pkg::wheel").empty());
  EXPECT_TRUE(links(g, "Pkg::self").empty());
  EXPECT_EQ(links(g, "Pkg::car"), (std::vector<std::string>{"state Pkg::car>States::S S", "state Pkg::car>X::MixedState Mixed",
                                                             "activity Pkg::car>Acts::Run Run"}));
  EXPECT_EQ(links(g, "Seq"), (std::vector<std::string>{"sequence Seq>Seq Flow"}));
  EXPECT_TRUE(links(g, "NoFQN").empty());

  // Without an index only the graph's own links are made.
  Graph bare = g;
  // Links already present survive when a node collects none, so the copied ones must go first or
  // the engine would still show its definition.
  for (Node& n : bare.Nodes) n.Links.reset();
  ComputeLinks(bare, nullptr);
  EXPECT_TRUE(links(bare, "Pkg::engine").empty());
  EXPECT_EQ(links(bare, "Seq"), (std::vector<std::string>{"sequence Seq>Seq Flow"}));
}

TEST(Links, FromEdges) {
  Graph g;
  g.Nodes.push_back(node("V", "block", "Vehicle", "Vehicles::Vehicle"));
  g.Nodes.push_back(node("E", "block", "Engine", "Parts::Engine"));
  g.Nodes.push_back(node("u", "usage", "engine : Engine", "Vehicles::Vehicle::engine"));
  g.Nodes.push_back(node("R", "requirement", "Mass", "Req::Mass"));
  g.Nodes.push_back(node("A", "action", "burn", "Acts::burn"));
  g.Nodes.push_back(node("UC", "use_case", "drive", "UC::drive"));
  g.Nodes.push_back(node("UC2", "use_case", "start", "UC::start"));
  g.Edges = {
      edge("composition", "V", "E", " engine [1] "),
      edge("composition", "V", "u", "engine"),      // to a usage: no link
      edge("aggregation", "V", "E", ""),            // no role: the owner alone
      edge("composition", "E", "E", "self"),        // same ends: no link
      edge("satisfy", "u", "R", "r1"),
      edge("allocation", "A", "E", "alloc"),
      edge("include", "UC", "UC2", "inc"),
      edge("include", "UC", "missing", "x"),
  };
  ComputeLinks(g, nullptr);
  // Links are grouped by kind and follow edge order within a kind. From " engine [1] " the blanks
  // and the multiplicity are dropped, which leaves the role engine and the label
  // Vehicles::Vehicle::engine. The link sits on the composed definition and points to its owner.
  EXPECT_EQ(links(g, "E"), (std::vector<std::string>{"allocation Parts::Engine>Acts::burn alloc",
                                                      "usages Parts::Engine>Vehicles::Vehicle Vehicles::Vehicle::engine",
                                                      "usages Parts::Engine>Vehicles::Vehicle Vehicles::Vehicle"}));
  EXPECT_EQ(links(g, "u"), (std::vector<std::string>{"requirement Vehicles::Vehicle::engine>Req::Mass r1"}));
  // An allocation is linked from both ends, so this mirrors the one on "E". The include edge, by
  // contrast, shows on its source, and the one to an unknown node gives nothing.
  EXPECT_EQ(links(g, "A"), (std::vector<std::string>{"allocation Acts::burn>Parts::Engine alloc"}));
  EXPECT_EQ(links(g, "UC"), (std::vector<std::string>{"usecase UC::drive>UC::start inc"}));

  // Twice: the same result; a node that collects nothing keeps its links.
  g.Nodes[3].Links = std::vector<Link>{{"references", "Req::Mass", "V1", "V1"}};
  Graph again = g;
  ComputeLinks(again, nullptr);
  EXPECT_EQ(again, g);
}

// Two nodes of one identifier: the last one's qualified name and kind
// decide, and both carry the links made for the identifier.
TEST(Links, AnIdentifierGivenTwiceSpeaksThroughItsLastNode) {
  Graph g;
  for (const char* fqn : {"X::first", "X::last"}) {
    // Wrapped in std::string so that the text is compared and not the pointers. The first "D"
    // becomes a usage and the last a block.
    g.Nodes.push_back(node("D", fqn == std::string("X::first") ? "usage" : "block", "D", fqn));
    g.Nodes.push_back(node(fqn, "action", "burn", std::string(fqn) + "::burn"));
  }
  // The last node of D is no usage: the composition gives a link.
  g.Edges = {edge("composition", "X::first", "D", "d"), edge("allocation", "X::last", "D", "alloc")};
  ComputeLinks(g, nullptr);
  const std::vector<std::string> each = {"allocation X::last>X::last::burn alloc",
                                         "usages X::last>X::first::burn X::first::burn::d"};
  std::vector<std::string> both = each;
  both.insert(both.end(), each.begin(), each.end());
  EXPECT_EQ(links(g, "D"), both);
}

// Many owners composing one definition, and many definitions composed by
// one owner: each link lands on its node in edge order, whatever the size
// of the tables, and the identifier given twice gives both its nodes the
// links.
TEST(Links, EveryLinkLandsOnItsNodeAtAnySize) {
  for (const std::size_t count : {1u, 2u, 31u, 500u, 5000u}) {
    SCOPED_TRACE(count);
    Graph g;
    g.Nodes.push_back(node("T", "block", "T", "P::T"));
    std::vector<std::string> usages;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string id = "O" + std::to_string(i);
      g.Nodes.push_back(node(id, "block", id, "P::" + id));
      g.Edges.push_back(edge("composition", id, "T", "r" + std::to_string(i)));
      // The include edge also ends at "T" but must leave no link there; it belongs to its source,
      // checked by the sampled loop below.
      g.Edges.push_back(edge("include", id, "T", "i"));
      usages.push_back("usages P::T>P::" + id + " P::" + id + "::r" + std::to_string(i));
    }
    g.Nodes.push_back(node("T", "block", "T", "P::T"));  // the identifier again
    ComputeLinks(g, nullptr);
    std::vector<std::string> both = usages;
    both.insert(both.end(), usages.begin(), usages.end());
    EXPECT_EQ(links(g, "T"), both);
    // Samples a few owners to keep the large runs short: 5000 gives a step of 714. The lower bound
    // of 1 matters for counts under 7, where the division gives 0 and the loop would not advance.
    for (std::size_t i = 0; i < count; i += std::max<std::size_t>(1, count / 7)) {
      const std::string id = "O" + std::to_string(i);
      EXPECT_EQ(links(g, id), (std::vector<std::string>{"usecase P::" + id + ">P::T i"}));
    }
  }
}

TEST(Links, ViewExposes) {
  struct Case {
    std::string expose;
    std::string fqn;   // of a usage named "engine : Engine"
    bool shown;
  } cases[] = {
      {"Pkg::*", "Pkg::engine", true},
      {"Pkg::*", "Pkg::Sub::engine", true},
      {"Pkg::*", "Pkg2::engine", false},
      {"Pkg::**", "Pkg::B::c::engine", true},
      {"Pkg::**", "Pkg2::engine", false},
      {"  Pkg ::* ", "Pkg::engine", true},
      {"*", "Pkg::engine", false},
      {"Pkg::engine", "Pkg::engine", true},   // the FQN
      {"Pkg", "Pkg::engine", true},           // the owner
      {"engine", "Other::engine", true},      // the role
      {"Lib::Engine", "Other::engine", true}, // the type by last segment
      {"X::Other", "Other::engine", true},    // the owner name by last segment
      {"Pk", "Pkg::engine", false},
      {"   ", "Pkg::engine", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expose + " " + c.fqn);
    View v{.Name = "V", .Exposes = std::vector<std::string>{c.expose}};
    std::string owner = packagePrefix(c.fqn);
    // "Pkg::*" reaches nested packages too, but the separator counts: "Pkg2::engine" is outside
    // it. A bare "*" or a blank exposes nothing, and "Pk" shows that a mere prefix of a name is no
    // match. The owner is derived from the qualified name, so the arguments agree.
    EXPECT_EQ(viewExposesUsage("engine", "Engine", owner, lastNameSegment(owner), v, c.fqn), c.shown);
  }
}

TEST(Links, UsageReferencesAndMerge) {
  Graph g;
  g.Nodes.push_back(node("u", "usage", "engine : Engine", "Pkg::engine"));
  g.Nodes.push_back(node("b", "block", "Engine", "Pkg::Engine"));
  List<View> views = std::vector<View>{
      {.Name = "Both", .Exposes = std::vector<std::string>{"Pkg::engine", "Pkg::*"}},
      {.Name = "Other", .Exposes = std::vector<std::string>{"Else::*"}},
      {.Name = "Owner", .Exposes = std::vector<std::string>{"Pkg"}},
  };
  AttachUsageReferencesFromViews(&g, views);
  AttachUsageReferencesFromViews(&g, views);  // nothing twice
  AttachUsageReferencesFromViews(nullptr, views);
  // "Both" exposes the usage in two ways and the call is made twice, yet one link results. "b" is
  // a block, so it gets none even though "Pkg::*" covers its name.
  EXPECT_EQ(links(g, "u"), (std::vector<std::string>{"references Pkg::engine>Both Both",
                                                      "references Pkg::engine>Owner Owner"}));
  EXPECT_TRUE(links(g, "b").empty());

  Graph unified;
  // The identifiers differ from those in g on purpose: nodes of the two graphs are paired by
  // qualified name.
  unified.Nodes.push_back(node("x", "block", "Engine", "Pkg::Engine"));
  unified.Nodes.back().Links = std::vector<Link>{
      {"usages", "Pkg::Engine", "Pkg::Vehicle", "Pkg::Vehicle::engine"},
      {"definition", "Pkg::Engine", "Pkg::Def", "Def"},  // not relational
      {"allocation", "Pkg::Engine", "Acts::burn", "a"},
  };
  unified.Nodes.push_back(node("y", "usage", "engine : Engine", "Pkg::engine"));
  unified.Nodes.back().Links = std::vector<Link>{{"requirement", "Pkg::engine", "Req::Mass", "r"},
                                                 {"references", "Pkg::engine", "Both", "Both"}};
  MergeRelationalLinks(&g, &unified);
  MergeRelationalLinks(&g, &unified);
  MergeRelationalLinks(&g, nullptr);
  // The definition link is left out, and the "references" link "u" already holds is not repeated.
  // What is new goes after the existing links, and neither the second merge nor the null graph
  // changes the result.
  EXPECT_EQ(links(g, "b"), (std::vector<std::string>{"usages Pkg::Engine>Pkg::Vehicle Pkg::Vehicle::engine",
                                                      "allocation Pkg::Engine>Acts::burn a"}));
  EXPECT_EQ(links(g, "u"), (std::vector<std::string>{"references Pkg::engine>Both Both",
                                                      "references Pkg::engine>Owner Owner",
                                                      "requirement Pkg::engine>Req::Mass r"}));
}

}  // namespace
}  // namespace kavor::graph
