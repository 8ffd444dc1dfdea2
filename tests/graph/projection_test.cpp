#include "graph/projection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kavor::graph {
namespace {

Node node(const std::string& id, const std::string& fqn = "") {
  Node n;
  n.ID = id;
  n.FQN = fqn.empty() ? id : fqn;
  n.Name = id.substr(id.rfind(':') == std::string::npos ? 0 : id.rfind(':') + 1);
  n.Kind = "block";
  return n;
}

Edge edge(const std::string& s, const std::string& t) {
  Edge e;
  e.ID = s + ":composition:" + t;
  e.Source = s;
  e.Target = t;
  e.Kind = "composition";
  return e;
}

// P::A - P::B - Q::C, P::D alone, P::B -> Gone (an end that is no node);
// P::Sub::E in a nested package.
std::shared_ptr<const Graph> sample() {
  auto g = std::make_shared<Graph>();
  for (const char* id : {"P::A", "P::B", "Q::C", "P::D", "P::Sub::E"}) g->Nodes.push_back(node(id));
  g->Edges = {edge("P::A", "P::B"), edge("Q::C", "P::B"), edge("P::B", "Gone"), edge("P::Sub::E", "P::D")};
  g->Imports.emplace();
  g->Imports->push_back({.OwnerFQN = "P::A", .TargetFQN = "X"});
  g->Imports->push_back({.OwnerFQN = "P::D", .TargetFQN = "Y"});
  g->Imports->push_back({.OwnerFQN = "Nowhere", .TargetFQN = "Z"});
  g->FeatureFlows.emplace();
  g->FeatureFlows->push_back({.OwnerFQN = "Q::C"});
  g->Views.emplace(1);
  g->Views->front().Name = "V";
  g->Annotations.emplace(1);
  g->Comments.emplace(1);
  g->Warnings.emplace(1);
  g->Warnings->front().Code = "model.file_not_analyzed";
  g->MaxDepth = 3;
  return g;
}

std::vector<std::string> nodeIDs(const Graph& g) {
  std::vector<std::string> out;
  for (const Node& n : g.Nodes) out.push_back(n.ID);
  return out;
}

std::vector<std::string> edgeIDs(const Graph& g) {
  std::vector<std::string> out;
  for (const Edge& e : g.Edges) out.push_back(e.ID);
  return out;
}

TEST(Projection, Scopes) {
  const std::vector<std::string> kThree = {"P::A:composition:P::B", "Q::C:composition:P::B", "P::B:composition:Gone"};
  auto g = sample();
  const Graph before = *g;
  struct Case {
    std::string subject, scope;
    std::vector<std::string> nodes, edges, imports;
  } cases[] = {
      // An edge to an end that is no node stays when both ends are chosen,
      // as it stands in the whole graph.
      {"P::B", "focused", {"P::A", "P::B", "Q::C"}, kThree, {"X"}},
      {"P::D", "package", {"P::A", "P::B", "P::D"}, {"P::A:composition:P::B"}, {"X", "Y"}},
      {"P::A", "connected", {"P::A", "P::B", "Q::C"}, kThree, {"X"}},
      {"P::A", "", {"P::A", "P::B", "Q::C"}, kThree, {"X"}},
      {"P::A", "Whole", {"P::A", "P::B", "Q::C"}, kThree, {"X"}},
      {"P::D", "sideways", {"P::D", "P::Sub::E"}, {"P::Sub::E:composition:P::D"}, {"Y"}},
      // The focus is always kept, even outside its own owning package.
      {"P::Sub::E", "package", {"P::Sub::E"}, {}, {}},
  };
  for (const Case& c : cases) {
    auto out = ProjectSubgraph(g, c.subject, c.scope);
    SCOPED_TRACE(c.subject + " " + c.scope);
    EXPECT_EQ(nodeIDs(*out), c.nodes);
    EXPECT_EQ(edgeIDs(*out), c.edges);
    std::vector<std::string> imports;
    for (const Import& i : out->Imports.value_or(std::vector<Import>{})) imports.push_back(i.TargetFQN);
    EXPECT_EQ(imports, c.imports);
    EXPECT_FALSE(out->Annotations || out->Comments) << "only the whole graph carries them";
    EXPECT_EQ(out->Views, g->Views);
    EXPECT_EQ(out->Warnings, g->Warnings);
    EXPECT_EQ(out->MaxDepth, 3);
  }
  EXPECT_EQ(*g, before) << "the input is never changed";
}

TEST(Projection, WholeIsTheGraphItself) {
  auto g = sample();
  EXPECT_EQ(ProjectSubgraph(g, "P::A", "whole").get(), g.get());
  EXPECT_TRUE(ProjectSubgraph(g, "P::A", "whole")->Annotations);
}

TEST(Projection, FocusPrefersTheEarlierNode) {
  // The second node's qualified name is the subject, but the first node's
  // identifier already is: the first in graph order wins.
  auto g = std::make_shared<Graph>();
  g->Nodes.push_back(node("X", "Elsewhere::X"));
  g->Nodes.push_back(node("Y", "X"));
  g->Nodes.push_back(node("Z"));
  g->Edges = {edge("X", "Z")};
  auto out = ProjectSubgraph(g, "X", "focused");
  EXPECT_EQ(nodeIDs(*out), (std::vector<std::string>{"X", "Z"}));
  EXPECT_EQ(nodeByFQN(*g, "X"), &g->Nodes[0]);
  EXPECT_EQ(nodeByFQN(*g, "Elsewhere::X"), &g->Nodes[0]);
  EXPECT_EQ(nodeByFQN(*g, "x"), nullptr) << "letter case counts";
}

TEST(Projection, LonelyNodeAndTopLevelSubject) {
  auto g = std::make_shared<Graph>();
  g->Nodes.push_back(node("Solo"));
  g->Nodes.push_back(node("Other"));
  for (const char* scope : {"focused", "package", "connected"}) {
    auto out = ProjectSubgraph(g, "Solo", scope);
    EXPECT_EQ(nodeIDs(*out), (std::vector<std::string>{"Solo"})) << scope;
    EXPECT_TRUE(out->Edges.empty()) << scope;
  }
  EXPECT_TRUE(packageMemberIDs(*g, "Solo").empty());
  EXPECT_TRUE(packageMemberIDs(*g, "::Solo").empty()) << "a leading :: names no owner";
}

TEST(Projection, PackageMembersOfADeepSubject) {
  Graph g;
  g.Nodes.push_back(node("A::B::X"));
  g.Nodes.push_back(node("A::B::Y::Z"));
  g.Nodes.push_back(node("A::BX"));
  Node byID = node("A::B::W", "");
  byID.FQN.clear();
  g.Nodes.push_back(byID);
  EXPECT_EQ(packageMemberIDs(g, "A::B::C"), (std::set<std::string>{"A::B::X", "A::B::W"}));
}

TEST(Projection, UnresolvedSubject) {
  auto g = sample();
  for (const char* scope : {"whole", "focused", ""}) {
    auto out = ProjectSubgraph(g, "Vehicles::Missing", scope);
    ASSERT_EQ(out->Nodes.size(), 1u) << scope;
    const Node& n = out->Nodes[0];
    EXPECT_EQ(n.ID, "Vehicles::Missing");
    EXPECT_EQ(n.FQN, "Vehicles::Missing");
    EXPECT_EQ(n.Name, "unresolved: Missing");
    EXPECT_EQ(n.Kind, "block");
    EXPECT_TRUE(n.Attributes && n.Attributes->empty());
    EXPECT_TRUE(n.Ports && n.Ports->empty());
    EXPECT_TRUE(out->Edges.empty());
    EXPECT_EQ(out->Warnings, g->Warnings);
    EXPECT_EQ(out->MaxDepth, 3);
    EXPECT_FALSE(out->Views || out->Imports || out->Annotations);
  }
  EXPECT_EQ(ProjectSubgraph(g, "Lone", "")->Nodes[0].Name, "unresolved: Lone");
}

TEST(Projection, ConnectedComponentFollowsEdgeEndsThatAreNoNodes) {
  auto g = sample();
  EXPECT_EQ(connectedComponentIDs(*g, "P::A"), (std::set<std::string>{"P::A", "P::B", "Q::C", "Gone"}));
  EXPECT_EQ(neighborIDs(*g, "P::B"), (std::set<std::string>{"P::A", "Q::C", "Gone"}));
}

}  // namespace
}  // namespace kavor::graph
