/*
 * Checks the full mapping from a semantic model and its source text to a graph. The ModelToGraph
 * tests use hand-built models, and most go through mapText, since the mapping reads its source
 * from a path and not from a string. The tests of unreachable definitions also call the warning
 * pass directly on a Mapper filled by hand, so that nodes, edges and earlier warnings can be set
 * exactly. The last tests drive runMapTool with a vehicle fixture and read its JSON, filtered and
 * unfiltered, and then its error texts and exit statuses.
 */
#include "graph/model_mapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/map_tool.h"
#include "graph/viewpoint.h"
#include "model_builder.h"
#include "platform/json.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::graph {
namespace {

using platform::Json;
using testing::el;
using testing::rel;
using ::testing::HasSubstr;
using ::testing::EndsWith;
using ::testing::StartsWith;
using IDs = std::vector<std::string>;

// The temporary directory lives until the function returns, so the file exists for the whole
// mapping. A failed mapping is recorded as a test failure and gives an empty graph, so the missing
// value is never read.
Graph mapText(const lsp::ModelResult& model, const std::string& source = "") {
  test::TempDir dir;
  std::string path = dir.write("m.sysml", source);
  platform::Result<Graph> g = ModelToGraph(path, &model);
  EXPECT_TRUE(g) << (g ? "" : g.error().message());
  return g ? std::move(*g) : Graph{};
}

// Each failure is provoked alone: the null model comes with a file that exists, and the missing
// file comes with a model that is valid though empty. The read error must also carry the path, so
// the reader can tell which file was meant.
TEST(ModelToGraph, Failures) {
  test::TempDir dir;
  lsp::ModelResult model;
  platform::Result<Graph> none = ModelToGraph(dir.write("a.sysml", ""), nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no semantic model available");
  std::string missing = dir.join("missing.sysml");
  platform::Result<Graph> unreadable = ModelToGraph(missing, &model);
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().message(), StartsWith("read source file: "));
  EXPECT_THAT(unreadable.error().message(), HasSubstr(missing));
}

// An empty model is not the same as no model: it maps successfully. Both main lists are written
// even when empty, while views, warnings and the other optional lists are left out of the JSON.
TEST(ModelToGraph, EmptyModelOverEmptyFile) {
  Graph g = mapText(lsp::ModelResult{});
  EXPECT_EQ(writeGraphJSON(g), R"({"nodes":[],"edges":[]})");
}

TEST(ModelToGraph, RelationshipEdges) {
  struct Case {
    std::string name;
    lsp::ModelResult model;
    IDs edges;
    std::string specializing;       // node whose Specializes is checked
    std::vector<std::string> specializes;
  };
  // E holds its specialization of T itself, not in the model's relationship list, and its child's
  // note also names T. In the two cases that use E, typing and dependency from E to T draw
  // nothing, while an allocation between the same ends does.
  lsp::ModelElement propagating = el("part def", "E", {}, {el("part", "x", Json{{"note", "T"}})});
  propagating.Relationships = std::vector<lsp::ModelRelationship>{rel("specializes", "E", "T")};
  // An edge identifier is source, kind, target and label joined by colons. In the first case " is
  // a " is trimmed to "is a", so both relationships come to "Car:subclassification:Vehicle:is a"
  // and one edge remains. In the second, the same relationship type becomes a subsetting because
  // its source is a usage, and Specializes stays empty. The last case also shows that a dependency
  // of A on itself is not drawn.
  const std::vector<Case> cases = {
      {"subclassification labelled with the trimmed name",
       testing::model({el("part def", "Car"), el("part def", "Vehicle")},
                      {rel("specializes", "Car", "Vehicle", " is a "), rel("Specializes", "Car", "Vehicle", "is a")}),
       {"Car:subclassification:Vehicle:is a"}, "Car", {"Vehicle"}},
      {"subsetting from a usage", testing::model({el("part", "car"), el("part def", "Vehicle")},
                                                 {rel("specializes", "car", "Vehicle")}),
       {"car:subsetting:Vehicle:"}, "car", {}},
      {"skip set applies whatever the type",
       testing::model({propagating, el("part def", "T")}, {rel("typing", "E", "T"), rel("dependency", "E", "T")}),
       {}, "E", {}},
      {"skip set does not hold allocations",
       testing::model({propagating, el("part def", "T")}, {rel("allocation", "E", "T")}),
       {"E:allocation:T:"}, "E", {}},
      {"types without a kind and unresolved ends are not drawn",
       testing::model({el("part def", "A"), el("part def", "B")},
                      {rel("composition", "A", "B"), rel("dependency", "A", "Nope"), rel("dependency", "A", "A")}),
       {}, "A", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g = mapText(c.model);
    EXPECT_EQ(testing::edgeIDs(g), c.edges);
    const Node* n = testing::findNode(g, c.specializing);
    ASSERT_NE(n, nullptr);
    // An absent list counts as empty here, so the expected {} does not tell the two apart.
    EXPECT_EQ(n->Specializes.value_or(std::vector<std::string>{}), c.specializes);
  }
}

// Each direction draws its own edge, but only the action receives a lane. Truck is the source of
// the second allocation and still keeps an empty lane, because it is not an action. The label " a
// " is trimmed before it enters the identifier.
TEST(ModelToGraph, AllocationsAfterRecoverySetLanes) {
  Graph g = mapText(testing::model({el("action", "deliver"), el("part def", "Truck")},
                                   {rel("allocation", "deliver", "Truck", " a "), rel("allocation", "Truck", "deliver")}));
  EXPECT_EQ(testing::edgeIDs(g), (IDs{"deliver:allocation:Truck:a", "Truck:allocation:deliver:"}));
  EXPECT_EQ(testing::findNode(g, "deliver")->Lane, "Truck");
  EXPECT_EQ(testing::findNode(g, "Truck")->Lane, "");
}

TEST(ModelToGraph, UnreachableRelationshipDefinitions) {
  lsp::ModelResult model = testing::model(
      {testing::at(el("connection def", "Outer", {}, {testing::at(el("connection def", "Inner"), 2)}), 1),
       testing::at(el("connection def", "Named"), 3), testing::at(el("connection def", "Used"), 4),
       testing::at(el("connection def", "Drawn"), 5), testing::at(el("connection def", " "), 6),
       el("part def", "A", {}, {el("ref", "r", Json{{"partType", "B"}}), el("part", "Named", Json{{"partType", "B"}})}),
       el("part def", "B"), el("part", "Used")});
  // The capture has to exist before the mapping runs, because the warnings are logged while the
  // graph is being built.
  test::LogCapture log;
  Graph g = mapText(model);
  ASSERT_TRUE(g.Warnings);
  std::vector<std::string> got;
  for (const GraphWarning& w : *g.Warnings) {
    got.push_back(w.Code + " " + w.Name + " " + std::to_string(w.Line));
    EXPECT_EQ(w.Construct, "connection def");
    EXPECT_THAT(w.Message, StartsWith("The relationship definition `" + w.Name + "` is declared but reaches no board."));
    // A definition without ends is correct SysML: the modeller is not asked
    // to write it another way.
    EXPECT_THAT(w.Message, EndsWith("has nothing to be drawn on. Nothing is wrong with your model."));
  }
  // Inner definitions come before the outer one; "Named" is an edge label,
  // "Used" a node's name. "Drawn" is warned about too.
  EXPECT_EQ(got, (IDs{"relationship_definition.unreachable Inner 3", "relationship_definition.unreachable Outer 2",
                      "relationship_definition.unreachable Drawn 6"}));
  // Three warnings give three log lines in the same order, so each loss is logged once.
  ASSERT_EQ(log.messages().size(), 3u);
  EXPECT_THAT(log.messages()[0], StartsWith("[graph] silent-loss WARN relationship_definition.unreachable "
                                            "(connection def \"Inner\") "));

  // A warning already recorded on the same line for the same name holds.
  Mapper m;
  m.model = &model;
  m.sourceFile = "m.sysml";
  appendGraphWarning(m.graph, {"other.code", "x", "Drawn", "m.sysml", 6, "", {}});
  warnUnreachableRelationshipDefinitions(m);
  std::vector<std::string> names;
  for (const GraphWarning& w : *m.graph.Warnings) names.push_back(w.Name);
  EXPECT_EQ(names, (IDs{"Drawn", "Inner", "Outer", "Named", "Used"}));
}

// Only a warning of the same file, line and name holds the warning back,
// whatever its code; a definition written twice on one line is warned
// about once.
TEST(ModelToGraph, UnreachableRelationshipDefinitionsHeldOnlyByTheirOwnPlace) {
  // The warnings in `before` are put into the graph ahead of the pass; `warned` lists only what
  // the pass itself adds, in order.
  struct Case {
    const char* name;
    std::vector<GraphWarning> before;
    IDs warned;  // "<name> <line>" of the unreachable warnings
  };
  auto warning = [](const char* file, std::int64_t line, const char* name) {
    return GraphWarning{"other.code", "x", name, file, line, "", {}};
  };
  // The name DE starts with D, so a comparison by prefix would wrongly hold D back. The last case
  // records E before D, against the order of the model, to show that the order of earlier warnings
  // does not matter.
  const Case cases[] = {
      {"none", {}, {"D 5", "E 5", "T 7"}},
      {"same file, line and name", {warning("m.sysml", 5, "D")}, {"E 5", "T 7"}},
      {"another file", {warning("n.sysml", 5, "D")}, {"D 5", "E 5", "T 7"}},
      {"another line", {warning("m.sysml", 6, "D")}, {"D 5", "E 5", "T 7"}},
      {"another name", {warning("m.sysml", 5, "DE")}, {"D 5", "E 5", "T 7"}},
      {"both on the line", {warning("m.sysml", 5, "E"), warning("m.sysml", 5, "D")}, {"T 7"}},
  };
  lsp::ModelResult model = testing::model({testing::at(el("connection def", "D"), 4),
                                           testing::at(el("connection def", "E"), 4),
                                           testing::at(el("connection def", "T"), 6),
                                           testing::at(el("connection def", "T"), 6)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mapper m;
    m.model = &model;
    m.sourceFile = "m.sysml";
    for (const GraphWarning& w : c.before) appendGraphWarning(m.graph, w);
    warnUnreachableRelationshipDefinitions(m);
    IDs warned;
    if (m.graph.Warnings) {
      for (const GraphWarning& w : *m.graph.Warnings) {
        // Filtering by code leaves out the warnings put in beforehand, which carry another code.
        if (w.Code == "relationship_definition.unreachable") warned.push_back(w.Name + " " + std::to_string(w.Line));
      }
    }
    EXPECT_EQ(warned, c.warned);
  }
}

// What counts as drawn: a name carried, trimmed, as an edge's backing name
// or label, among any number of other edges; a node's name too.
TEST(ModelToGraph, UnreachableRelationshipDefinitionsReadEveryEdge) {
  struct Case {
    const char* name;
    std::string label;
    std::string backing;
    IDs warned;
  };
  // The padded values show that label and backing name are both trimmed before they are compared.
  // The last case uses D2, which contains D, so only a match of the whole name may count as drawn.
  const Case cases[] = {
      {"neither", "", "", {"D"}},
      {"as a label", "D", "", {}},
      {"as a padded label", "  D\t", "", {}},
      {"as a backing name", "", " D ", {}},
      {"as a backing name beside a label", "other", "D", {}},
      {"only a part of the name", "D2", " D2", {"D"}},
  };
  lsp::ModelResult model =
      testing::model({testing::at(el("connection def", "D"), 1), testing::at(el("connection def", "N"), 2)});
  // The edge under test is added after all the others, so with 3000 of them a pass that stopped
  // early would miss it. The fillers are labelled x0, x1 and so on, with backing names y0, y1 and
  // so on, and none of these equals D or N.
  for (const std::size_t others : {0u, 1u, 3000u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " among " + std::to_string(others));
      Mapper m;
      m.model = &model;
      m.sourceFile = "m.sysml";
      // "N" names a node: never warned about.
      m.ensureNamedNode("N", nodekind::Block, {"N"});
      for (std::size_t i = 0; i < others; ++i) {
        m.addEdge("A", "B", edgekind::Composition, "x" + std::to_string(i),
                  EdgeBacking{.Type = "feature_usage", .Name = "y" + std::to_string(i)});
      }
      // An empty backing name in the table means an edge with no backing at all, so the pass must
      // also cope with edges that lack one.
      std::optional<EdgeBacking> backing;
      if (!c.backing.empty()) backing = EdgeBacking{.Type = "relationship_block", .Name = c.backing};
      m.addEdge("A", "C", edgekind::Dependency, c.label, backing);
      warnUnreachableRelationshipDefinitions(m);
      IDs warned;
      if (m.graph.Warnings) {
        for (const GraphWarning& w : *m.graph.Warnings) warned.push_back(w.Name);
      }
      EXPECT_EQ(warned, c.warned);
    }
  }
}

// The package holds a definition and a usage that are both called Car. The node P::Car must still
// show the internal part `e` of the definition, while Bike, which has no members, must not.
TEST(ModelToGraph, InternalStructureAndQualifiedNames) {
  Graph g = mapText(testing::model(
      {el("package", "P", {}, {el("part def", "Car", {}, {el("part", "e")}), el("part", "Car"), el("part def", "Bike")})}));
  EXPECT_TRUE(testing::findNode(g, "P::Car")->HasInternalParts);
  EXPECT_FALSE(testing::findNode(g, "P::Bike")->HasInternalParts);
  for (const Node& n : g.Nodes) EXPECT_EQ(n.FQN, n.ID);
}

// Views, viewpoints, sequences, the definitions with internal parts and the
// relationship definitions to judge come from the model and the text alone: a large file reads them on a
// second thread beside the recovery passes, a small one after them, and
// both give what reading them directly gives.
TEST(ModelToGraph, ReadingsOfTheModelAndTextAloneAreTheDirectOnes) {
  const std::vector<std::string> body = {
      "package P {",
      "  viewpoint Safety {",
      "    frame concern : P::Hazards;",
      "  }",
      "  part def Car { part e; }",
      "  part def Bike;",
      "  view v {",
      "    satisfy Safety;",
      "  }",
      "}",
  };
  lsp::ModelResult model = testing::model({el(
      "package", "P", {},
      {testing::at(el("part def", "Car", {}, {el("part", "e")}), 4), testing::at(el("part def", "Bike"), 5),
       testing::at(el("view", "v", Json{{"exposeTargets", "P::Car"}}), 6), el("part", "Trip"),
       testing::at(el("connection def", "Loose"), 8)})});
  lsp::SequenceDiagram trip;
  trip.Name = "Trip";
  trip.Participants = std::vector<lsp::SequenceParticipant>{{"a", "A"}};
  // The messages are listed with the higher final number first, so any ordering done by
  // collectSequences has to show up in the mapped graph as well.
  trip.Messages = std::vector<lsp::SequenceMessage>{{"m2", "a", "a", "", 2}, {"m1", "a", "a", "", 1}};
  model.SequenceDiagrams = std::vector<lsp::SequenceDiagram>{trip};
  struct Case {
    const char* name;
    std::size_t fillerLines;
  };
  const Case cases[] = {{"a small file", 0}, {"a file worth a second thread", 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = body;
    // The filler goes after the body, so the elements keep their lines, and it consists of
    // comments only, so both sizes must give the same views, viewpoints and sequences.
    lines.insert(lines.end(), c.fillerLines, "// filler");
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    const Graph g = mapText(model, text);
    // The direct reading has a fixed order. The viewpoints are collected first, because their
    // names form the known set used for linking, and linking fills in the views in place. Only
    // after that can the views be compared with those of the graph.
    List<View> views = collectViews(&model);
    const List<Viewpoint> viewpoints = collectViewpoints(lines);
    ASSERT_TRUE(viewpoints);
    std::set<std::string> known;
    for (const Viewpoint& vp : *viewpoints) known.insert(vp.Name);
    linkViewsToViewpoints(views, lines, known);
    ASSERT_TRUE(views);
    EXPECT_EQ((*views)[0].Viewpoint, "Safety");
    EXPECT_EQ(g.Views, views);
    EXPECT_EQ(g.Viewpoints, viewpoints);
    EXPECT_EQ(g.Sequences, collectSequences(&model));
    ASSERT_TRUE(g.Sequences);
    EXPECT_TRUE(testing::findNode(g, "P::Car")->HasInternalParts);
    EXPECT_FALSE(testing::findNode(g, "P::Bike")->HasInternalParts);
    ASSERT_TRUE(g.Warnings);
    // Counting, rather than searching, also catches a warning that is added twice, for instance
    // once on each path.
    EXPECT_EQ(std::count_if(g.Warnings->begin(), g.Warnings->end(),
                            [](const GraphWarning& w) {
                              return w.Code == "relationship_definition.unreachable" && w.Name == "Loose" && w.Line == 9;
                            }),
              1);
  }
}

// The vehicle fixture mapped by the developer command, fact by fact.
class VehicleMap : public ::testing::Test {
 protected:
  // Extra arguments are appended after the model and source, which every run of the fixture needs.
  static std::vector<std::string> args(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--model", test::fixturePath("graph/vehicle.model.json"), "--source",
                                  test::fixturePath("graph/vehicle.sysml")};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // The raw result is copied out before anything is checked, so a caller can still look at the
  // text or the error of a failed run. Output that does not parse is recorded as a failure and
  // gives a null value.
  static Json run(std::vector<std::string> a, MapToolResult* out = nullptr) {
    MapToolResult r = runMapTool(a);
    if (out) *out = r;
    EXPECT_EQ(r.status, 0) << r.err;
    platform::Result<Json> j = platform::parseJSON(r.out);
    EXPECT_TRUE(j);
    return j ? *j : Json();
  }
  // The result refers into `g`, so the graph must outlive it. The fallback is static so that a
  // reference can still be returned when no node has the identifier; the failure is recorded at
  // that point.
  static const Json& node(const Json& g, const std::string& id) {
    for (const Json& n : g["nodes"]) {
      if (n["id"] == id) return n;
    }
    static const Json none;
    ADD_FAILURE() << "no node " << id;
    return none;
  }
  // Order is kept, so comparing with a list checks the order in the output as well as the
  // contents.
  static IDs ids(const Json& list, const char* key = "id") {
    IDs out;
    for (const Json& x : list) out.push_back(x[key].get<std::string>());
    return out;
  }
};

TEST_F(VehicleMap, Graph) {
  test::LogCapture log;
  MapToolResult r;
  Json g = run(args({"--indent"}), &r);
  // The indented form is checked on the raw text, because parsing drops the white space.
  EXPECT_THAT(r.out, StartsWith("{\n  \"nodes\": ["));

  EXPECT_EQ(ids(g["nodes"]), (IDs{"P", "P::Vehicle", "P::SportsCar", "P::Wheel", "P::Person", "P::FuelPort",
                                  "P::deliver", "P::overview"}));
  for (const Json& n : g["nodes"]) EXPECT_EQ(n["fqn"], n["id"]);

  const Json& vehicle = node(g, "P::Vehicle");
  EXPECT_EQ(vehicle["kind"], "block");
  EXPECT_EQ(vehicle["parentId"], "P");
  EXPECT_EQ(vehicle["doc"], "A road vehicle.");
  EXPECT_EQ(vehicle["hasInternalParts"], true);
  const Json& parts = vehicle["parts"];
  // The size is asserted first so that the indexing below never goes past the end of the list.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["name"], "wheels");
  // The row carries the plain type name, while the composition edge further down points at the
  // qualified P::Wheel.
  EXPECT_EQ(parts[0]["type"], "Wheel");
  EXPECT_EQ(parts[0]["value"], "4");
  EXPECT_EQ(parts[0]["fqn"], "P::Vehicle::wheels");
  EXPECT_EQ(parts[0]["parentFqn"], "P::Vehicle");
  EXPECT_EQ(parts[1]["name"], "driver");
  EXPECT_EQ(parts[1]["reference"], true);
  ASSERT_EQ(vehicle["attributes"].size(), 1u);
  EXPECT_EQ(vehicle["attributes"][0]["name"], "mass");
  EXPECT_EQ(vehicle["attributes"][0]["type"], "Real");
  ASSERT_EQ(vehicle["ports"].size(), 1u);
  const Json& port = vehicle["ports"][0];
  EXPECT_EQ(port["name"], "fuelIn");
  EXPECT_EQ(port["type"], "FuelPort");
  EXPECT_EQ(port["conjugated"], true);
  // Both lists come from the same features in the same order, so together they say that fuel goes
  // out and level comes in.
  EXPECT_EQ(ids(port["effectiveFeatures"], "name"), (IDs{"fuel", "level"}));
  EXPECT_EQ(ids(port["effectiveFeatures"], "direction"), (IDs{"out", "in"}));

  // The multiplicity joins the name in the label: wheels with value 4 gives "wheels [4]". The
  // driver row is marked as a reference, and its edge is an aggregation instead of a composition.
  EXPECT_EQ(ids(g["edges"]), (IDs{"P::Vehicle:composition:P::Wheel:wheels [4]", "P::Vehicle:aggregation:P::Person:driver",
                                  "P::SportsCar:subclassification:P::Vehicle:", "P::deliver:allocation:P::Vehicle:"}));
  EXPECT_EQ(node(g, "P::SportsCar")["specializes"], Json::array({"Vehicle"}));
  const Json& deliver = node(g, "P::deliver");
  EXPECT_EQ(deliver["kind"], "action");
  EXPECT_EQ(deliver["usageKeyword"], "action");
  // The lane holds the plain name, although the allocation edge ends at P::Vehicle.
  EXPECT_EQ(deliver["lane"], "Vehicle");
  EXPECT_EQ(node(g, "P::overview")["kind"], "view");

  ASSERT_EQ(g["views"].size(), 1u);
  const Json& view = g["views"][0];
  EXPECT_EQ(view["name"], "overview");
  EXPECT_EQ(view["fqn"], "P::overview");
  // Exposed targets are passed on as written, wildcard included. Nope stays in the list even
  // though no node has that name.
  EXPECT_EQ(view["exposes"], Json::array({"P::Vehicle::*", "Nope"}));
  EXPECT_EQ(view["rendering"], "asTreeDiagram");
  EXPECT_EQ(view["viewpoint"], "Safety View");
  EXPECT_FALSE(view.contains("file"));
  EXPECT_FALSE(view.contains("line"));

  ASSERT_EQ(g["viewpoints"].size(), 1u);
  EXPECT_EQ(g["viewpoints"][0]["name"], "Safety View");
  EXPECT_EQ(g["viewpoints"][0]["concern"], "SafetyConcern");
  ASSERT_EQ(g["sequences"].size(), 1u);
  EXPECT_EQ(g["sequences"][0]["name"], "Refuel");
  EXPECT_EQ(ids(g["sequences"][0]["messages"], "name"), (IDs{"open", "pay"}));

  ASSERT_EQ(g["warnings"].size(), 2u);
  EXPECT_EQ(g["warnings"][0]["code"], "alias.not_carried");
  EXPECT_EQ(g["warnings"][0]["name"], "Car");
  EXPECT_EQ(g["warnings"][0]["line"], 18);
  EXPECT_EQ(g["warnings"][1]["code"], "relationship_definition.unreachable");
  EXPECT_EQ(g["warnings"][1]["name"], "Link");
  EXPECT_EQ(g["warnings"][1]["line"], 19);
  // The log must hold one line for each warning in the graph, in the same order and with nothing
  // else between them.
  std::vector<std::string> messages = log.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_THAT(messages[0], StartsWith("[graph] silent-loss WARN alias.not_carried "));
  EXPECT_THAT(messages[1], StartsWith("[graph] silent-loss WARN relationship_definition.unreachable "));
}

// The view exposes P::Vehicle::*, so the part rows wheels and driver become usage nodes of their
// own, each tied in by a view-member edge. Wheel and Person stay as the far ends of Vehicle's
// edges, while the package, SportsCar and deliver drop out. Filtering touches only nodes and
// edges: the counts of views, viewpoints, sequences and warnings at the end equal those of the
// full graph.
TEST_F(VehicleMap, FilteredByView) {
  Json g = run(args({"--view", "overview"}));
  EXPECT_EQ(ids(g["nodes"]), (IDs{"P::Vehicle", "P::Wheel", "P::Person", "P::Vehicle::wheels", "P::Vehicle::driver"}));
  EXPECT_EQ(node(g, "P::Vehicle::wheels")["kind"], "usage");
  EXPECT_EQ(node(g, "P::Vehicle::driver")["kind"], "usage");
  EXPECT_EQ(node(g, "P::Vehicle::wheels")["multiplicity"], "4");
  EXPECT_EQ(ids(g["edges"]), (IDs{"P::Vehicle:composition:P::Wheel:wheels [4]", "P::Vehicle:aggregation:P::Person:driver",
                                  "view-member::P::Vehicle::wheels", "view-member::P::Vehicle::driver"}));
  // No edge shows a label here, yet the identifiers still end in the label, as in "wheels [4]".
  for (const Json& e : g["edges"]) EXPECT_FALSE(e.contains("label")) << e["id"];
  EXPECT_EQ(g["edges"][2]["backing"]["type"], "feature_usage");
  EXPECT_EQ(g["edges"][3]["backing"]["type"], "feature_usage");
  EXPECT_EQ(g["views"].size(), 1u);
  EXPECT_EQ(g["viewpoints"].size(), 1u);
  EXPECT_EQ(g["sequences"].size(), 1u);
  EXPECT_EQ(g["warnings"].size(), 2u);
}

TEST(MapTool, ErrorsAndExitStatus) {
  test::TempDir dir;
  std::string source = test::fixturePath("graph/vehicle.sysml");
  std::string model = test::fixturePath("graph/vehicle.model.json");
  // The version is a string here where another kind of value is expected, so the model file is
  // valid JSON but not a valid model.
  std::string badVersion = dir.write("bad.json", R"({"version": "1", "elements": []})");
  std::string empty = dir.write("empty.json", "{}");
  std::string emptySource = dir.write("empty.sysml", "");
  std::string missing = dir.join("missing.sysml");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string errHas;
    std::string out;
  };
  // Status 1 stands for a failure of the mapping itself, from a missing model or an unreadable
  // source. Status 2 covers bad arguments, an unusable model file and an unknown view. The model
  // {} is accepted, and its output ends with a newline that writeGraphJSON does not add.
  const std::vector<Case> cases = {
      {"no model", {"--source", source}, 1, "no semantic model available", ""},
      {"missing source", {"--model", model, "--source", missing}, 1, "read source file: ", ""},
      {"model version of the wrong kind", {"--model", badVersion, "--source", source}, 2, "version", ""},
      {"unknown view", {"--model", model, "--source", source, "--view", "nosuch"}, 2, "nosuch", ""},
      {"unreadable model file", {"--model", dir.join("nope.json"), "--source", source}, 2, "nope.json", ""},
      {"unknown argument", {"--source", source, "--bogus"}, 2, "--bogus", ""},
      {"missing value", {"--source"}, 2, "--source", ""},
      {"no source", {"--model", model}, 2, "--source", ""},
      {"empty model over an empty file", {"--model", empty, "--source", emptySource}, 0, "",
       "{\"nodes\":[],\"edges\":[]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    MapToolResult r = runMapTool(c.args);
    EXPECT_EQ(r.status, c.status);
    // An empty errHas or out in the table means that the text is not checked, not that it has to
    // be empty.
    if (!c.errHas.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.errHas));
    }
    // A run that fails must leave its output empty, so a caller never takes part of a graph for a
    // result.
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
  }
  // The table looks only for fragments. These two runs also require that the mapping's message
  // comes through with nothing in front of it, and that a bad model is reported with its file
  // name.
  MapToolResult r = runMapTool({"--model", model, "--source", missing});
  EXPECT_THAT(r.err, StartsWith("read source file: "));
  EXPECT_THAT(r.err, HasSubstr(missing));
  r = runMapTool({"--model", badVersion, "--source", source});
  EXPECT_THAT(r.err, HasSubstr("bad.json"));
}

}  // namespace
}  // namespace kavor::graph
