/*
 * Checks how the stages before source recovery turn the members of model elements into rows,
 * compartments and edges of the node that owns them, with no source file involved. Each model is
 * walked into a new Mapper, and the results are mostly read from a copy of its graph. A node can
 * be reached through graph.Nodes and through nodesByID, so several tests compare the two after a
 * change. The last two tests call the row and lane helpers directly on nodes they make themselves.
 */
#include "graph/model_members.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_builder.h"

namespace kavor::graph {
namespace {

using platform::Json;
using testing::el;
using testing::findNode;
using IDs = std::vector<std::string>;

// The graph is returned as a copy, so later stages run on `m` do not show in it. The mapper keeps
// a pointer to the model, which therefore has to stay alive in the caller.
Graph walk(const lsp::ModelResult& model, Mapper& m) {
  testing::walkModel(m, model);
  return m.graph;
}

TEST(ApplyModelMembers, PartRowsAndEdges) {
  // `parts` lists the rows of `owner` in walk order, while `edges` lists those of the whole graph,
  // so an edge drawn from the wrong node fails too.
  struct Case {
    std::string name;
    std::vector<lsp::ModelElement> elements;
    std::string owner;
    std::vector<Attribute> parts;
    IDs edges;
  };
  // Gives the element a resolved typing of its own, with qualified ends, next to the plain type
  // name in its attributes.
  auto typed = [](lsp::ModelElement e, std::string source, std::string target) {
    e.Relationships = std::vector<lsp::ModelRelationship>{testing::rel("typing", std::move(source), std::move(target))};
    return e;
  };
  auto part = [](std::string name, std::string type, std::string value, std::string fqn, std::string parent,
                 bool reference) {
    Attribute a;
    a.Name = std::move(name);
    a.Type = std::move(type);
    a.Value = std::move(value);
    a.FQN = std::move(fqn);
    a.ParentFQN = std::move(parent);
    a.Reference = reference;
    return a;
  };
  // Rows of nested parts land on the nearest enclosing node, and their edges start there too:
  // cylinder inside engine gives "Vehicle:composition:Cylinder:cylinder". Only the paths show the
  // nesting. For the unnamed part inside engine the path becomes "Vehicle::engine::"; piston below
  // it has that as its parent path, but its own path is "Vehicle::engine::piston". In the case
  // with two packages, P0::D1 comes first in the model, so matching by plain name alone could pick
  // the wrong node. The String case has a node for the type and still draws nothing.
  const std::vector<Case> cases = {
      {"typed part with a multiplicity",
       {el("part def", "Vehicle", {}, {el("part", "wheels", Json{{"partType", "Wheel"}, {"multiplicity", "4"}})}),
        el("part def", "Wheel")},
       "Vehicle",
       {part("wheels", "Wheel", "4", "Vehicle::wheels", "Vehicle", false)},
       {"Vehicle:composition:Wheel:wheels [4]"}},
      {"type without a node gives the row only",
       {el("part def", "Vehicle", {}, {el("part", "wheels", Json{{"partType", "Wheel"}, {"multiplicity", "4"}})})},
       "Vehicle",
       {part("wheels", "Wheel", "4", "Vehicle::wheels", "Vehicle", false)},
       {}},
      {"ref gives a reference row and an aggregation",
       {el("part def", "Vehicle", {}, {el("ref", "driver", Json{{"partType", "Person"}})}), el("part def", "Person")},
       "Vehicle",
       {part("driver", "Person", "", "Vehicle::driver", "Vehicle", true)},
       {"Vehicle:aggregation:Person:driver"}},
      {"nested part members land on the node",
       {el("part def", "Vehicle", {},
           {el("part", "engine", {}, {el("part", "cylinder", Json{{"partType", "Cylinder"}})})}),
        el("part def", "Cylinder")},
       "Vehicle",
       {part("engine", "", "", "Vehicle::engine", "Vehicle", false),
        part("cylinder", "Cylinder", "", "Vehicle::engine::cylinder", "Vehicle::engine", false)},
       {"Vehicle:composition:Cylinder:cylinder"}},
      {"the resolved typing wins over a same-named definition of another package",
       {el("package", "P0", {}, {el("part def", "D1")}),
        el("package", "P1", {},
           {el("part def", "D0", {}, {typed(el("part", "p0", Json{{"partType", "D1"}}), "P1::D0::p0", "P1::D1")}),
            el("part def", "D1")})},
       "P1::D0",
       {part("p0", "D1", "", "P1::D0::p0", "P1::D0", false)},
       {"P1::D0:composition:P1::D1:p0"}},
      {"an unnamed part lengthens the path by an empty name",
       {el("part def", "Vehicle", {},
           {el("part", "engine", {},
               {el("part", "", Json{{"partType", "Block"}}, {el("part", "piston", Json{{"partType", "Piston"}})})})}),
        el("part def", "Piston")},
       "Vehicle",
       {part("engine", "", "", "Vehicle::engine", "Vehicle", false),
        part("", "Block", "", "Vehicle::engine::", "Vehicle::engine", false),
        part("piston", "Piston", "", "Vehicle::engine::piston", "Vehicle::engine::", false)},
       {"Vehicle:composition:Piston:piston"}},
      {"an unnamed member of a node is walked as the node itself",
       {el("package", "P", {},
           {el("part def", "Vehicle", {}, {el("part", "", {}, {el("part", "wheel", Json{{"partType", "Wheel"}})})}),
            el("part def", "Wheel")})},
       "P::Vehicle",
       {part("wheel", "Wheel", "", "P::Vehicle::wheel", "P::Vehicle", false)},
       {"P::Vehicle:composition:P::Wheel:wheel"}},
      {"unnamed packages add nothing to the path and members that are no part add no name",
       {el("package", "", {},
           {el("package", "Q", {},
               {el("part def", "V", {},
                   {el("attribute", "a", {}, {el("part", "x", Json{{"partType", "X"}})}),
                    el("ref", "r", {}, {el("item", "i", Json{{"partType", "X"}})})}),
                el("part def", "X")})})},
       "Q::V",
       {part("x", "X", "", "Q::V::x", "Q::V", false), part("r", "", "", "Q::V::r", "Q::V", true),
        part("i", "X", "", "Q::V::r::i", "Q::V::r", false)},
       {"Q::V:composition:Q::X:x", "Q::V:composition:Q::X:i"}},
      {"primitive part type draws no edge",
       {el("part def", "Vehicle", {}, {el("part", "label", Json{{"partType", "String"}})}), el("part def", "String")},
       "Vehicle",
       {part("label", "String", "", "Vehicle::label", "Vehicle", false)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mapper m;
    lsp::ModelResult model = testing::model(c.elements);
    Graph g = walk(model, m);
    const Node* owner = findNode(g, c.owner);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->Parts.value_or(std::vector<Attribute>{}), c.parts);
    EXPECT_EQ(testing::edgeIDs(g), c.edges);
    // Both records agree.
    EXPECT_EQ(m.nodesByID.at(c.owner)->Parts, owner->Parts);
  }
}

TEST(ApplyModelMembers, AttributesPortsAndCompartments) {
  Mapper m;
  // Members are repeated on purpose to test merging. The second mass differs in type and value,
  // but adds only the direction that the first one lacked, while the second speed supplies the
  // missing type. The second port p and the second perform add nothing, and neither does the
  // `deliver` member, although it shares the name drive.
  lsp::ModelResult model = testing::model({el(
      "package", "P", {},
      {el("part def", "Car", {},
          {el("attribute", "mass", Json{{"partType", "Real"}, {"value", "5"}}),
           el("attribute", "mass", Json{{"partType", "Other"}, {"value", "6"}, {"direction", "in"}}),
           el("attribute", "speed"), el("attribute", "speed", Json{{"partType", "Real"}}),
           el("port", "p", Json{{"portType", " ~Plug "}, {"direction", " in "}}), el("port", "p"),
           el("perform", "drive", Json{{"partType", "Drive"}}), el("perform", "drive", Json{{"partType", "Drive"}}),
           el("exhibit state", "on"), el("deliver", "drive")}),
       el("port def", "Plug", {}, {el("port", "inner")}),
       el("use case", "uc", {},
          {el("subject", "v", Json{{"partType", "Vehicle"}}), el("subject", "v", Json{{"partType", "Vehicle"}}),
           el("subject", "Same", Json{{"partType", "Same"}}), el("objective", " goal "),
           el("actor", "driver"), el("include use case", "other")}),
       el("use case", "other"), el("calc", "c", {}, {el("part", "ignored")})})});
  Graph g = walk(model, m);

  const Node* car = findNode(g, "P::Car");
  ASSERT_NE(car, nullptr);
  ASSERT_TRUE(car->Attributes);
  ASSERT_EQ(car->Attributes->size(), 2u);
  EXPECT_EQ((*car->Attributes)[0].Type, "Real");
  EXPECT_EQ((*car->Attributes)[0].Value, "5");
  EXPECT_EQ((*car->Attributes)[0].Direction, "in");  // empty fields are filled later
  EXPECT_EQ((*car->Attributes)[0].FQN, "P::Car::mass");
  EXPECT_EQ((*car->Attributes)[1].Type, "Real");
  ASSERT_EQ(car->Ports->size(), 1u);
  // The outer spaces are trimmed, but the tilde stays part of the type.
  EXPECT_EQ((*car->Ports)[0].Type, "~Plug");
  EXPECT_EQ((*car->Ports)[0].Direction, "in");
  EXPECT_TRUE((*car->Ports)[0].Reference);
  EXPECT_EQ(car->PerformActions, (std::vector<std::string>{"drive : Drive"}));
  EXPECT_EQ(car->ExhibitStates, (std::vector<std::string>{"on"}));
  // A port inside a port definition is not marked as a reference, unlike the port of the part
  // definition above.
  EXPECT_FALSE(findNode(g, "P::Plug")->Ports->front().Reference);

  const Node* uc = findNode(g, "P::uc");
  ASSERT_TRUE(uc->Compartments);
  // Only subject and objective become compartments; the actor and the included use case are drawn
  // as edges instead.
  ASSERT_EQ(uc->Compartments->size(), 2u);
  EXPECT_EQ((*uc->Compartments)[0].Name, "subject");
  // The repeated subject is entered once, and a subject named like its type is written as "Same",
  // not "Same : Same".
  EXPECT_EQ((*uc->Compartments)[0].Entries, (std::vector<std::string>{"v : Vehicle", "Same"}));
  EXPECT_EQ((*uc->Compartments)[1].Entries, (std::vector<std::string>{"goal"}));
  // A new actor is made at the top and then placed in the use case's package.
  assignUseCaseActorPackages(m);
  // The actor is looked up in `m.graph`, because `g` was copied before the packages were assigned.
  // Placing it changes its parent to P but not its identifier, which stays "driver".
  const Node* driver = findNode(m.graph, "driver");
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->Kind, "actor");
  EXPECT_EQ(driver->ParentID, "P");
  EXPECT_EQ(testing::edgeIDs(g), (IDs{"P::uc:association:driver:", "P::uc:include:P::other:"}));
}

// With P::driver already in the model, the association goes to that node and no second driver is
// made at the top.
TEST(ApplyModelMembers, ActorReusesANodeOfThatName) {
  Mapper m;
  lsp::ModelResult model = testing::model({el("package", "P", {},
                                              {el("part", "driver"), el("use case", "uc", {}, {el("actor", "driver")})})});
  Graph g = walk(model, m);
  EXPECT_EQ(testing::edgeIDs(g), (IDs{"P::uc:association:P::driver:"}));
  EXPECT_EQ(findNode(g, "driver"), nullptr);
}

// A definition of any number of parts, each with a nested part: the rows
// come in walk order and both records agree; a part member that is a node
// of its own adds no row, and an owner that gains none keeps no list.
TEST(ApplyModelMembers, PartRowsAtAnyCount) {
  for (const std::size_t count : {0u, 1u, 2u, 3u, 17u, 64u, 1000u}) {
    SCOPED_TRACE(count);
    // These two share the path V::B, so the part B is already a node and gives no row, whatever
    // the count.
    std::vector<lsp::ModelElement> members = {el("part def", "B"), el("part", "B")};
    std::vector<Attribute> want;
    IDs edges;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "p" + std::to_string(i);
      // Odd positions are refs, so the expected rows and edges alternate between reference and
      // part, starting with a part at 0.
      members.push_back(el(i % 2 ? "ref" : "part", name, Json{{"partType", "T"}},
                           {el("item", "q", Json{{"partType", "T"}})}));
      Attribute row;
      row.Name = name;
      row.Type = "T";
      row.FQN = "V::" + name;
      row.ParentFQN = "V";
      row.Reference = i % 2 == 1;
      want.push_back(row);
      Attribute nested;
      nested.Name = "q";
      nested.Type = "T";
      nested.FQN = "V::" + name + "::q";
      nested.ParentFQN = "V::" + name;
      want.push_back(nested);
      edges.push_back(std::string("V:") + (i % 2 ? "aggregation" : "composition") + ":T:" + name);
      // Each nested q would give the same identifier, "V:composition:T:q", so only the first one
      // adds an edge, right after the edge of p0.
      if (i == 0) edges.push_back("V:composition:T:q");
    }
    Mapper m;
    lsp::ModelResult model = testing::model({el("part def", "V", {}, members), el("part def", "T")});
    Graph g = walk(model, m);
    const Node* owner = findNode(g, "V");
    ASSERT_NE(owner, nullptr);
    // With no rows the list must be absent, not present and empty, so this is checked apart from
    // the other counts.
    if (count == 0) {
      EXPECT_FALSE(owner->Parts);
    } else {
      ASSERT_TRUE(owner->Parts);
      EXPECT_EQ(*owner->Parts, want);
    }
    EXPECT_EQ(m.nodesByID.at("V")->Parts, owner->Parts);
    EXPECT_EQ(testing::edgeIDs(g), edges);
  }
}

TEST(ApplyModelMembers, RequirementsAndNodesAmongMembers) {
  Mapper m;
  // The part x belongs to SD, which is a node of its own, so its row must not climb to A. The
  // requirement `sub` is typed by S, and its edge runs from P::R to P::S with the usage's name as
  // label.
  lsp::ModelResult model = testing::model({el(
      "package", "P", {},
      {el("requirement def", "R", {}, {el("requirement", "R"), el("requirement", "sub", Json{{"partType", "S"}})}),
       el("requirement def", "S"),
       el("part def", "A", {}, {el("action", "run"), el("perform", "run"), el("state def", "SD", {}, {el("part", "x")})})})});
  Graph g = walk(model, m);
  // A requirement naming its owner draws nothing; the other is composed.
  EXPECT_EQ(testing::edgeIDs(g), (IDs{"P::R:composition:P::S:sub"}));
  const Node* a = findNode(g, "P::A");
  // The perform named like the action node of the definition is that node.
  EXPECT_FALSE(a->PerformActions);
  EXPECT_FALSE(a->Parts);
}

TEST(ApplyModelMembers, UnlistedMembersContributeNothing) {
  Mapper m;
  // Each member here could leave a trace if it were walked: `c` has a type with a node to draw an
  // edge to, and the connection and the transition each hold a child that would otherwise give a
  // row.
  lsp::ModelResult model = testing::model({el(
      "part def", "A", {},
      {el("calc", "c", Json{{"partType", "B"}}), el("case", "k"), el("view", "v"), el("flow", "f"),
       el("connection", "conn", {}, {el("part", "hidden")}), el("transition", "t", {}, {el("attribute", "x")})}),
       el("part def", "B")});
  Graph g = walk(model, m);
  const Node* a = findNode(g, "A");
  EXPECT_FALSE(a->Parts);
  // The attribute list is present but empty, whereas the part list and the compartments are absent
  // altogether.
  EXPECT_TRUE(a->Attributes->empty());
  EXPECT_FALSE(a->Compartments);
  EXPECT_TRUE(g.Edges.empty());
}

TEST(RowOperations, EntriesAndSpecializations) {
  struct EntryCase {
    std::string name, type, typed, behavior;
  };
  // Both functions trim their inputs and leave out an empty type. They differ when the name is
  // empty or equals the type: formatTypedEntry then gives the type alone, while behaviorEntry
  // keeps both sides, as in " : T" and "T : T".
  const std::vector<EntryCase> entries = {
      {" a ", " T ", "a : T", "a : T"},
      {"", "T", "T", " : T"},
      {"a", "", "a", "a"},
      {"T", "T", "T", "T : T"},
  };
  for (const EntryCase& c : entries) {
    SCOPED_TRACE(c.name + "/" + c.type);
    EXPECT_EQ(formatTypedEntry(c.name, c.type), c.typed);
    EXPECT_EQ(behaviorEntry(c.name, c.type), c.behavior);
  }

  Mapper m;
  Node& n = m.ensureNamedNode("A", "block", {"A"});
  // The first two calls come to the same name after trimming and are stored once; the blank name
  // is ignored.
  addSpecializes(m, n, " B ");
  addSpecializes(m, n, "B");
  addSpecializes(m, n, " ");
  EXPECT_EQ(m.nodesByID.at("A")->Specializes, (std::vector<std::string>{"B"}));
  // A null node is accepted and changes nothing. A blank entry does not even create the
  // compartment it was meant for.
  addCompartmentEntry(m, nullptr, "x", "y");
  addCompartmentEntry(m, &n, "x", "  ");
  EXPECT_FALSE(m.graph.Nodes[0].Compartments);
}

// The first node has to be an action and the second must have a name that is not blank; otherwise
// the lane stays empty. The references are used after further nodes have been added, so the test
// relies on ensureNamedNode keeping earlier ones valid. Nodes are indexed in the order they were
// made.
TEST(AssignLane, OnlyActionsTowardsNamedNodes) {
  Mapper m;
  Node& act = m.ensureNamedNode("deliver", "action", {"deliver"});
  Node& block = m.ensureNamedNode("Truck", "block", {"Truck"});
  Node& blank = m.ensureNamedNode(" ", "block", {"blank"});
  assignLane(m, act, blank);
  EXPECT_EQ(m.graph.Nodes[0].Lane, "");
  assignLane(m, block, act);
  EXPECT_EQ(m.graph.Nodes[1].Lane, "");
  assignLane(m, act, block);
  EXPECT_EQ(m.graph.Nodes[0].Lane, "Truck");
  EXPECT_EQ(m.nodesByID.at("deliver")->Lane, "Truck");
}

}  // namespace
}  // namespace kavor::graph
