#include "variants/resolve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavor::variants {
namespace {

const char* kModel = R"(
package Cars {
  part def Vehicle {
    variation part engine : Engine { variant part diesel : DieselEngine; variant part petrol : PetrolEngine; }
    variation part hitch : Hitch [0..1] { variant part towBar : TowBar; variant part ball : Ball; }
    variation part extras : Extra [0..*] { variant part radio : Radio; variant part sunroof : Sunroof; }
    variation part seats : Seat { variant part cloth : Seat; variant part leather : Seat; }
    variation part trim : Trim {
      variant part sport { variation part wheels : Wheel { variant part alloy : Alloy; variant part steel : Steel; } }
      variant part base;
    }
    assert constraint dieselNeedsHitch { engine != engine::diesel or hitch != null }
  }
}
)";

graph::Node node(const std::string& id, const std::string& name) {
  graph::Node n;
  n.ID = id;
  n.Name = name;
  n.FQN = id;
  return n;
}

graph::Edge edge(const std::string& source, std::string_view kind, const std::string& target) {
  graph::Edge e;
  e.Source = source;
  e.Target = target;
  e.Kind = std::string(kind);
  e.ID = source + ":" + e.Kind + ":" + target + ":";
  return e;
}

graph::Graph carGraph() {
  graph::Graph g;
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"Cars::Vehicle", "Vehicle"},
           {"Cars::Vehicle::engine::diesel", "diesel"},
           {"Cars::Vehicle::engine::petrol", "petrol"},
           {"Cars::DieselEngine", "DieselEngine"},
           {"Cars::DieselEngine::injector", "injector"},
           {"Cars::PetrolEngine", "PetrolEngine"},
           {"Cars::PetrolEngine::sparkPlug", "sparkPlug"},
           {"Cars::PetrolEngine::pump", "pump"},
           {"Cars::PetrolEngine::pump::valve", "valve"},
           {"Cars::FuelLine", "FuelLine"},
           {"Cars::Seat", "Seat"},
           {"Cars::Seat::cushion", "cushion"},
           {"Cars::Vehicle::seats::cloth", "cloth"},
           {"Cars::Vehicle::seats::leather", "leather"},
           {"Cars::Alloy", "Alloy"},
           {"Cars::Steel", "Steel"},
       })
    g.Nodes.push_back(node(id, name));
  g.Edges = {
      edge("Cars::DieselEngine", graph::edgekind::Composition, "Cars::DieselEngine::injector"),
      edge("Cars::PetrolEngine", graph::edgekind::Composition, "Cars::PetrolEngine::sparkPlug"),
      edge("Cars::PetrolEngine", graph::edgekind::Composition, "Cars::PetrolEngine::pump"),
      edge("Cars::PetrolEngine::pump", graph::edgekind::Composition, "Cars::PetrolEngine::pump::valve"),
      // Also held by a node that stays: not the petrol engine's alone.
      edge("Cars::PetrolEngine", graph::edgekind::Composition, "Cars::FuelLine"),
      edge("Cars::Vehicle", graph::edgekind::Aggregation, "Cars::FuelLine"),
      edge("Cars::Seat", graph::edgekind::Composition, "Cars::Seat::cushion"),
      edge("Cars::Vehicle", graph::edgekind::Dependency, "Cars::PetrolEngine"),
      edge("Cars::Vehicle", graph::edgekind::Dependency, "Cars::DieselEngine"),
  };
  g.Views = std::vector<graph::View>{graph::View{}};
  g.Views->front().Name = "v";
  g.Imports = std::vector<graph::Import>{graph::Import{}};
  g.Warnings = std::vector<graph::GraphWarning>{graph::GraphWarning{}};
  g.MaxDepth = 4;
  return g;
}

std::string issues(const Validation& v) {
  std::string s;
  for (const GroupIssue& i : v.Issues)
    s += i.PointName + "/" + i.Group + "/" + std::to_string(i.Selected) + "/" + i.Severity + "/" + i.Message + ";";
  return s;
}

TEST(Validate, GroupRulesCompletenessAndConstraints) {
  struct Case {
    const char* name;
    Selections selections;
    bool valid, complete;
    std::string issues;
    std::size_t assertions;
  };
  const std::string engineInfo = "engine/alternative/0/info/a variant must be selected;";
  const std::string seatsInfo = "seats/alternative/0/info/a variant must be selected;";
  const std::string trimInfo = "trim/alternative/0/info/a variant must be selected;";
  const Case cases[] = {
      {"empty selection", {}, true, false, engineInfo + seatsInfo + trimInfo, 0},
      {"complete and satisfied",
       {{"Cars::Vehicle::engine", {"petrol"}}, {"Cars::Vehicle::seats", {"cloth"}}, {"Cars::Vehicle::trim", {"base"}}},
       true, true, "", 0},
      {"constraint violated",
       {{"Cars::Vehicle::engine", {"diesel"}}, {"Cars::Vehicle::seats", {"cloth"}}, {"Cars::Vehicle::trim", {"base"}}},
       false, true, "", 1},
      {"one variant named twice counts once",
       {{"Cars::Vehicle::engine", {"petrol", "Cars::Vehicle::engine::petrol"}},
        {"Cars::Vehicle::seats", {"cloth"}},
        {"Cars::Vehicle::trim", {"base"}}},
       true, true, "", 0},
      {"two alternatives",
       {{"Cars::Vehicle::engine", {"petrol", "diesel"}}, {"Cars::Vehicle::seats", {"cloth"}}, {"Cars::Vehicle::trim", {"base"}}},
       false, true, "engine/alternative/2/error/choose exactly one variant;", 1},
      {"two optionals",
       {{"Cars::Vehicle::engine", {"petrol"}},
        {"Cars::Vehicle::hitch", {"towBar", "ball"}},
        {"Cars::Vehicle::seats", {"cloth"}},
        {"Cars::Vehicle::trim", {"base"}}},
       false, true, "hitch/optional/2/error/optional point allows at most one variant;", 0},
      {"or takes any number",
       {{"Cars::Vehicle::engine", {"petrol"}},
        {"Cars::Vehicle::extras", {"radio", "sunroof"}},
        {"Cars::Vehicle::seats", {"cloth"}},
        {"Cars::Vehicle::trim", {"base"}}},
       true, true, "", 0},
      {"value naming no variant counts for nothing",
       {{"Cars::Vehicle::engine", {"turbo"}}, {"Cars::Vehicle::seats", {"cloth"}}, {"Cars::Vehicle::trim", {"base"}}},
       true, false, engineInfo, 0},
      {"point under a chosen variant is active",
       {{"Cars::Vehicle::engine", {"petrol"}}, {"Cars::Vehicle::seats", {"cloth"}}, {"Cars::Vehicle::trim", {"sport"}}},
       true, false, "wheels/alternative/0/info/a variant must be selected;", 0},
  };
  Model m = DiscoverText(kModel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Validation v = Validate(m, c.selections);
    EXPECT_EQ(v.Valid, c.valid);
    EXPECT_EQ(v.Complete, c.complete);
    EXPECT_EQ(issues(v), c.issues);
    EXPECT_EQ(v.AssertionDiagnostics.size(), c.assertions);
    EXPECT_EQ(v.Constraints.size(), 1u);
  }
}

TEST(Validate, PublishedForm) {
  Model m = DiscoverText(kModel);
  Validation v = Validate(m, {{"Cars::Vehicle::engine", {"diesel", "petrol"}},
                              {"Cars::Vehicle::seats", {"cloth"}},
                              {"Cars::Vehicle::trim", {"base"}}});
  EXPECT_EQ(platform::writeJSON(toJSON(v)),
            R"({"valid":false,"complete":true,"issues":[{"pointId":"Cars::Vehicle::engine","pointName":"engine","group":"alternative","selected":2,"severity":"error","message":"choose exactly one variant"}],"constraints":[{"name":"dieselNeedsHitch","expression":"engine != engine::diesel or hitch != null","status":"violated"}],"assertionDiagnostics":[{"code":"assertion.violated","name":"dieselNeedsHitch","expression":"engine != engine::diesel or hitch != null","severity":"error","message":"The asserted constraint is violated by this configuration."}]})");
  Validation empty = Validate(Model{}, {});
  EXPECT_EQ(platform::writeJSON(toJSON(empty)),
            R"({"valid":true,"complete":true,"issues":[],"constraints":[],"assertionDiagnostics":[]})");
}

TEST(DropSet, UnchosenVariantsAndWhatTheyAloneOwn) {
  struct Case {
    const char* name;
    Selections selections;
    std::vector<std::string> want;  // in graph order
  };
  const Case cases[] = {
      {"diesel chosen",
       {{"Cars::Vehicle::engine", {"diesel"}}},
       {"Cars::Vehicle::engine::petrol", "Cars::PetrolEngine", "Cars::PetrolEngine::sparkPlug", "Cars::PetrolEngine::pump",
        "Cars::PetrolEngine::pump::valve"}},
      {"nothing chosen drops nothing", {}, {}},
      {"every variant chosen drops nothing", {{"Cars::Vehicle::engine", {"diesel", "petrol"}}}, {}},
      // Both seats are typed Seat: the chosen one keeps its definition.
      {"shared type kept", {{"Cars::Vehicle::seats", {"cloth"}}}, {"Cars::Vehicle::seats::leather"}},
      {"point under an unchosen variant is not used", {{"Cars::Vehicle::trim", {"base"}}, {"Cars::Vehicle::trim::sport::wheels", {"alloy"}}}, {}},
      {"point under a chosen variant is used",
       {{"Cars::Vehicle::trim", {"sport"}}, {"Cars::Vehicle::trim::sport::wheels", {"alloy"}}},
       {"Cars::Steel"}},
  };
  Model m = DiscoverText(kModel);
  graph::Graph g = carGraph();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> drop = DropSet(m, c.selections, &g);
    EXPECT_EQ(DroppedList(drop, &g), c.want);
  }
  EXPECT_TRUE(DropSet(m, {{"Cars::Vehicle::engine", {"diesel"}}}, nullptr).empty());
}

TEST(FilterGraph, KeepsNodesEdgesViewsAndDepthOnly) {
  graph::Graph g = carGraph();
  const graph::Graph before = g;
  Model m = DiscoverText(kModel);
  std::set<std::string> drop = DropSet(m, {{"Cars::Vehicle::engine", {"diesel"}}}, &g);
  graph::Graph f = FilterGraph(&g, drop);
  EXPECT_EQ(f.Nodes.size(), g.Nodes.size() - 5);
  for (const graph::Edge& e : f.Edges) {
    EXPECT_FALSE(drop.contains(e.Source) || drop.contains(e.Target)) << e.ID;
  }
  // The injector, the cushion, the diesel dependency and the fuel line's aggregation stay.
  EXPECT_EQ(f.Edges.size(), 4u);
  EXPECT_EQ(f.Views, g.Views);
  EXPECT_EQ(f.MaxDepth, 4);
  EXPECT_FALSE(f.Imports.has_value());
  EXPECT_FALSE(f.Warnings.has_value());
  EXPECT_EQ(g, before);

  graph::Graph same = FilterGraph(&g, {});
  EXPECT_EQ(same.Nodes, g.Nodes);
  EXPECT_EQ(same.Edges, g.Edges);
  EXPECT_FALSE(same.Imports.has_value());

  graph::Graph none = FilterGraph(nullptr, drop);
  EXPECT_TRUE(none.Nodes.empty());
  EXPECT_TRUE(none.Edges.empty());
}

TEST(DroppedList, GraphOrderThenTheRestInByteOrder) {
  graph::Graph g;
  g.Nodes.push_back(node("z", "z"));
  g.Nodes.push_back(node("a", "a"));
  EXPECT_EQ(DroppedList({"b", "a", "z", "0"}, &g), (std::vector<std::string>{"z", "a", "0", "b"}));
}

}  // namespace
}  // namespace kavor::variants
