#include "graph/port_definitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/name_path.h"
#include "model_builder.h"

namespace kavor::graph {
namespace {

Attribute feature(std::string name, std::string direction) {
  Attribute a;
  a.Name = std::move(name);
  a.Direction = std::move(direction);
  return a;
}

Port port(std::string name, std::string type, std::string direction = "") {
  Port p;
  p.Name = std::move(name);
  p.Type = std::move(type);
  p.Direction = std::move(direction);
  return p;
}

// Adds a node at `path` with the given rows, on both records.
Node& addNode(Mapper& m, std::vector<std::string> path, std::string kind, std::vector<Attribute> attributes = {},
              std::vector<Port> ports = {}) {
  Node& n = m.ensureNamedNode(path.back(), kind, path);
  n.Attributes = std::move(attributes);
  n.Ports = std::move(ports);
  m.syncNode(n);
  return n;
}

std::vector<std::string> featureTexts(const Port& p) {
  std::vector<std::string> out;
  if (!p.EffectiveFeatures) return out;
  for (const Attribute& f : *p.EffectiveFeatures) out.push_back(f.Name + ":" + f.Type + ":" + f.Direction);
  return out;
}

const Port& resolvedPort(const Mapper& m, const std::string& id, std::size_t i = 0) {
  const Node* n = testing::findNode(m.graph, id);
  EXPECT_NE(n, nullptr);
  EXPECT_EQ(m.nodesByID.at(id)->Ports, n->Ports);  // both records agree
  return (*n->Ports)[i];
}

TEST(ResolvePortDefinitions, ConjugationAndFeatures) {
  Mapper m;
  addNode(m, {"P", "Plug"}, "port",
          {feature("fuel", "in"), feature("level", "OUT"), feature("both", "inout"), feature("dup", "in")},
          {port("dup", "X", "out"), port("extra", "Y", "in")});
  addNode(m, {"P", "Car"}, "block", {},
          {port("a", "~ Plug"), port("b", " Plug "), port("c", "~"), port("d", "Nothing")});
  resolvePortDefinitions(m);

  const Port& a = resolvedPort(m, "P::Car", 0);
  EXPECT_TRUE(a.Conjugated);
  EXPECT_EQ(a.Type, "Plug");
  EXPECT_EQ(featureTexts(a),
            (std::vector<std::string>{"fuel::out", "level::in", "both::inout", "dup::out", "extra:Y:out"}));

  const Port& b = resolvedPort(m, "P::Car", 1);
  EXPECT_FALSE(b.Conjugated);
  EXPECT_EQ(b.Type, " Plug ");  // without a tilde the row keeps its text
  EXPECT_EQ(featureTexts(b), (std::vector<std::string>{"fuel::in", "level::OUT", "both::inout", "dup::in", "extra:Y:in"}));

  const Port& c = resolvedPort(m, "P::Car", 2);
  EXPECT_TRUE(c.Conjugated);
  EXPECT_EQ(c.Type, "");
  EXPECT_FALSE(c.EffectiveFeatures);

  const Port& d = resolvedPort(m, "P::Car", 3);
  EXPECT_FALSE(d.EffectiveFeatures);
}

TEST(ResolvePortDefinitions, ScopeAndKind) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> portDefs;
    std::vector<std::vector<std::string>> blocks;
    std::vector<std::string> owner;
    std::string type;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"innermost scope chosen", {{"A", "Plug"}, {"Q", "B", "Plug"}}, {}, {"Q", "B", "Car"}, "Plug",
       {"Q::B::Plug"}},
      {"node of another kind gives no features", {{"Other", "Plug"}}, {{"Q", "Plug"}}, {"Q", "Car"}, "Plug", {}},
      {"by identifier", {{"A", "Plug"}}, {}, {"Q", "Car"}, "A::Plug", {"A::Plug"}},
      {"by name anywhere", {{"A", "Plug"}}, {}, {"Q", "Car"}, "Plug", {"A::Plug"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mapper m;
    for (const auto& path : c.blocks) addNode(m, path, "block", {feature("wrong", "in")});
    for (const auto& path : c.portDefs) addNode(m, path, "port", {feature(joinNames(path), "in")});
    addNode(m, c.owner, "block", {}, {port("p", c.type)});
    resolvePortDefinitions(m);
    const Port& p = resolvedPort(m, joinNames(c.owner));
    std::vector<std::string> got;
    if (p.EffectiveFeatures) {
      for (const Attribute& f : *p.EffectiveFeatures) got.push_back(f.Name);
    }
    EXPECT_EQ(got, c.want);
  }
}

// port def A { port p : ~B; } and part def X { port q : A; }: what q copies
// depends on whether A was completed first, and only on the node order.
TEST(ResolvePortDefinitions, NodeOrderDecidesNestedConjugation) {
  for (bool definitionFirst : {true, false}) {
    SCOPED_TRACE(definitionFirst ? "A first" : "X first");
    std::string first;
    for (int run = 0; run < 20; ++run) {
      Mapper m;
      addNode(m, {"B"}, "port", {feature("f", "in")});
      if (definitionFirst) addNode(m, {"A"}, "port", {}, {port("p", "~B")});
      addNode(m, {"X"}, "block", {}, {port("q", "A")});
      if (!definitionFirst) addNode(m, {"A"}, "port", {}, {port("p", "~B")});
      resolvePortDefinitions(m);
      const Port& q = resolvedPort(m, "X");
      ASSERT_TRUE(q.EffectiveFeatures);
      EXPECT_EQ(q.EffectiveFeatures->front().Type, definitionFirst ? "B" : "~B");
      std::string json = writeGraphJSON(m.graph);
      if (run == 0) first = json;
      EXPECT_EQ(json, first);
    }
  }
}

TEST(ReversePortDirection, SwapsInAndOut) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {{"in", "out"}, {"out", "in"}, {" IN ", "out"}, {"Out", "in"},
                                   {"inout", "inout"}, {" Inout ", "Inout"}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reversePortDirection(c.in), c.want);
  }
}

TEST(EffectivePortDefinitionFeatures, FirstOfANameWins) {
  Node def;
  def.Attributes = std::vector<Attribute>{feature("x", "in"), feature(" ", "in")};
  Attribute part = feature("x", "out");
  Attribute other = feature("y", "out");
  def.Parts = std::vector<Attribute>{part, other};
  def.Ports = std::vector<Port>{port("y", "T"), port("z", "T", "in")};
  std::vector<std::string> names;
  for (const Attribute& f : effectivePortDefinitionFeatures(&def)) names.push_back(f.Name + "/" + f.Direction);
  EXPECT_EQ(names, (std::vector<std::string>{"x/in", "y/out", "z/in"}));
  EXPECT_TRUE(effectivePortDefinitionFeatures(nullptr).empty());
}

}  // namespace
}  // namespace kavor::graph
