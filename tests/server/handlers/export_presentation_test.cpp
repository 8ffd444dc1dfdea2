// The parts of the SVG export that need no language server: reading query
// booleans, the warnings header, presentation lookup in a sidecar document
// and the graph steps before drawing.
#include <gtest/gtest.h>

#include "platform/json.h"
#include "server/handlers/export.h"
#include "server/handlers/model_layout.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using platform::Json;
using test::TempDir;

TEST(ExportQuery, OptionalBoolReadsTheLastValue) {
  struct Case {
    std::vector<server::QueryParam> query;
    bool ok, value, present;
  };
  const std::vector<Case> cases = {
      {{}, true, false, false},
      {{{"packageOverview", "1"}}, true, true, true},
      {{{"packageOverview", " T "}}, true, true, true},
      {{{"packageOverview", "False"}}, true, false, true},
      {{{"packageOverview", "true"}, {"packageOverview", "0"}}, true, false, true},
      {{{"packageOverview", "nonsense"}, {"packageOverview", "TRUE"}}, true, true, true},
      {{{"packageOverview", ""}}, false, false, false},
      {{{"packageOverview", "yes"}}, false, false, false},
      {{{"packageOverview", "tRUE"}}, false, false, false},
  };
  for (const Case& c : cases) {
    server::Request req;
    req.query = c.query;
    auto got = optionalBoolQuery(req, "packageOverview");
    SCOPED_TRACE(c.query.empty() ? "<absent>" : c.query.back().value);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.error().message(), R"(query parameter "packageOverview" must be true or false)");
      continue;
    }
    EXPECT_EQ(got->value, c.value);
    EXPECT_EQ(got->present, c.present);
  }
}

// The header must stay ASCII and one line whatever the model's names hold,
// and a JSON reader must get the same texts back.
TEST(ExportQuery, WarningsHeaderIsAsciiAndReadsBack) {
  const std::vector<std::string> warnings = {"plain", "Größe — ok", "emoji \xF0\x9F\x9A\x97 car", "line\r\nfeed",
                                             "<b>&"};
  std::string header = exportWarningsHeader(warnings);
  for (unsigned char c : header) {
    EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c) << " in " << header;
  }
  EXPECT_NE(header.find("\\ud83d\\ude97"), std::string::npos) << header;
  auto back = platform::parseJSON(header);
  ASSERT_TRUE(back) << header;
  EXPECT_EQ(back->get<std::vector<std::string>>(), warnings);
}

layoutDocument documentOf(std::string_view yaml) {
  auto doc = parseLayoutDocument(yaml);
  EXPECT_TRUE(doc) << doc.error().message();
  return doc ? *doc : layoutDocument{};
}

TEST(ExportPresentation, PerViewAndSharedMaps) {
  layoutDocument doc = documentOf(R"(
nodes: {A: {x: 1, y: 2}}
viewNodes: {"view:V": {B: {x: 3, y: 4}}, "view:Empty": {}}
colors: {A: "#111111"}
viewColors: {"view:V": {}, "view:W": {A: "#222222"}}
edges: {e1: {color: "#333333"}, e2: {color: ""}, e3: {width: 2}, e4: "#444444"}
elementStyles: {A: {corners: sharp, weight: bold}, B: 7}
viewDefaultStyles: {"view:V": {smoothing: curved}}
notes: {n1: {text: shared, x: "12", y: 5, links: [A, 3, B]}}
viewNotes: {"view:V": {}, "view:W": null}
images: {i1: {path: Images/p.png, alt: ""}}
)");
  // An empty per-view position or colour map does not hide the shared one.
  EXPECT_EQ(selectExportLayout("view:Empty", false, doc).positions.count("A"), 1u);
  EXPECT_EQ(selectExportLayout("view:V", false, doc).positions.count("B"), 1u);
  EXPECT_EQ(selectExportLayout("", false, doc).positions.at("A"), (graph::NodePosition{1, 2}));
  EXPECT_EQ(layoutPresentation("view:V", doc).nodeColours.at("A"), "#111111");
  EXPECT_EQ(layoutPresentation("view:W", doc).nodeColours.at("A"), "#222222");

  ExportPresentation shared = layoutPresentation("", doc);
  // Edge colours keep only objects with a non-empty "color".
  EXPECT_EQ(shared.edgeColours, (std::map<std::string, std::string, std::less<>>{{"e1", "#333333"}}));
  EXPECT_EQ(shared.elementStyles.at("A"), (graph::ElementStyle{"sharp", "bold", ""}));
  EXPECT_EQ(shared.elementStyles.at("B"), graph::ElementStyle{});
  EXPECT_EQ(shared.defaultStyle, graph::ElementStyle{});
  EXPECT_EQ(layoutPresentation("view:V", doc).defaultStyle, (graph::ElementStyle{"", "", "curved"}));

  // A per-view notes entry that is present hides the shared notes, even
  // empty or null; an absent one does not.
  EXPECT_TRUE(layoutNotes("view:V", doc).empty());
  EXPECT_TRUE(layoutNotes("view:W", doc).empty());
  auto notes = layoutNotes("view:X", doc);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, "shared");
  EXPECT_EQ(notes[0].X, 0) << "a quoted number is a string and reads 0";
  EXPECT_EQ(notes[0].Y, 5);
  EXPECT_EQ(notes[0].Links, (std::vector<std::string>{"A", "B"}));
}

TEST(ExportPresentation, PackageBoxesOnlyForAnOverview) {
  layoutDocument doc = documentOf(R"(
packages: {nodes: {P: {x: 5, y: 6}}, sizes: {P: {width: 300, height: 200}}}
viewPackages: {"view:V": {nodes: {Q: {x: 1, y: 1}}}}
)");
  EXPECT_TRUE(selectExportLayout("", false, doc).containerPositions.empty());
  ExportLayout shared = selectExportLayout("", true, doc);
  EXPECT_EQ(shared.containerPositions.at("P"), (graph::NodePosition{5, 6}));
  EXPECT_EQ(shared.containerSizes.at("P"), (graph::NodeSize{300, 200}));
  ExportLayout perView = selectExportLayout("view:V", true, doc);
  EXPECT_EQ(perView.containerPositions.count("Q"), 1u);
  EXPECT_TRUE(perView.containerSizes.empty());
  EXPECT_EQ(selectExportLayout("view:Other", true, doc).containerPositions.count("P"), 1u);
}

TEST(ExportPresentation, PicturesAreEmbeddedOrLeftAsPlaceholders) {
  TempDir root;
  root.write("Images/p.png", "PNG1");
  root.write("Images/notes.txt", "text");
  root.write("photo.svg", "<svg/>");
  layoutDocument doc = documentOf(R"(
images:
  a: {path: Images/p.png, alt: "", x: 10, width: 40}
  b: {path: photo.svg, alt: Photo}
  c: {path: /etc/passwd.png}
  d: {path: ../outside.png}
  e: {path: Images/notes.txt}
  f: {path: Images/missing.png}
  g: "not an object"
)");
  auto images = layoutImages("", root.path(), doc);
  ASSERT_EQ(images.size(), 6u);
  EXPECT_EQ(images[0].ID, "a");
  EXPECT_EQ(images[0].Data, "data:image/png;base64,UE5HMQ==");
  EXPECT_EQ(images[0].Alt, "Images/p.png") << "an empty alt becomes the path";
  EXPECT_EQ(images[0].X, 10);
  EXPECT_EQ(images[0].Width, 40);
  EXPECT_EQ(images[1].Data, "data:image/svg+xml;base64,PHN2Zy8+") << "a picture outside Images is embedded too";
  EXPECT_EQ(images[1].Alt, "Photo");
  for (std::size_t i = 2; i < images.size(); ++i) {
    EXPECT_EQ(images[i].Data, "") << images[i].Path << " must be drawn as a placeholder";
  }
}

TEST(ExportPresentation, InternalStructureUsesOnlyItsOwnView) {
  layoutDocument doc = documentOf(R"(
nodes: {X: {x: 1, y: 1}}
viewNodes: {"internal structure:Vehicle": {"ibd::P::Vehicle::engine": {x: 7, y: 8}}}
)");
  auto positions = internalStructurePositions(doc, "P::Vehicle");
  EXPECT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions.at("ibd::P::Vehicle::engine"), (graph::NodePosition{7, 8}));
  EXPECT_TRUE(internalStructurePositions(doc, "Engine").empty()) << "never the shared nodes";
}

// The page keeps the boxes inside the definition's frame relative to the
// frame; the frame is the diagram's own, so they are the boxes' places.
TEST(ExportPresentation, InternalStructureTakesTheBoxesInsideItsFrame) {
  layoutDocument doc = documentOf(R"yaml(
viewNodes: {"internal structure:Vehicle": {"ibd::P::Vehicle::(self)": {x: 0, y: 0}, "ibd::P::Vehicle::old": {x: 1, y: 1}}}
viewPackages: {"internal structure:Vehicle": {nodes: {"ibd::P::Vehicle::engine": {x: 28, y: 60}, "ibd::P::Vehicle::old": {x: 5, y: 6}}}}
)yaml");
  auto positions = internalStructurePositions(doc, "P::Vehicle");
  EXPECT_EQ(positions.at("ibd::P::Vehicle::engine"), (graph::NodePosition{28, 60}));
  EXPECT_EQ(positions.at("ibd::P::Vehicle::old"), (graph::NodePosition{5, 6})) << "the place inside the frame wins";
}

// Places of boxes inside another box make the drawing nested, with every
// place among them; without any the free places stand.
TEST(ExportPresentation, BoxesInsideAnotherAreDrawnNested) {
  graph::SVGOptions flat;
  applyExportLayout(flat, ExportLayout{{{"A", {1, 2}}}, {}, {}});
  EXPECT_EQ(flat.Positions.size(), 1u);
  EXPECT_TRUE(flat.ContainerPositions.empty());

  graph::SVGOptions nested;
  applyExportLayout(nested, ExportLayout{{{"S", {1, 2}}, {"T", {3, 4}}}, {{"T", {30, 40}}, {"S::a", {5, 6}}}, {{"S", {300, 200}}}});
  EXPECT_TRUE(nested.Positions.empty()) << "the renderer nests only without free places";
  EXPECT_EQ(nested.ContainerPositions.at("S"), (graph::NodePosition{1, 2}));
  EXPECT_EQ(nested.ContainerPositions.at("T"), (graph::NodePosition{30, 40})) << "the place inside a box wins";
  EXPECT_EQ(nested.ContainerPositions.at("S::a"), (graph::NodePosition{5, 6}));
  EXPECT_EQ(nested.ContainerSizes.at("S").Width, 300);
}

graph::Node node(std::string id, std::string kind, std::string parent = "", std::string name = "") {
  graph::Node n;
  n.ID = std::move(id);
  n.Kind = std::move(kind);
  n.ParentID = std::move(parent);
  n.Name = name.empty() ? n.ID : std::move(name);
  return n;
}

graph::Edge edge(std::string source, std::string target) {
  graph::Edge e;
  e.ID = source + "->" + target;
  e.Source = std::move(source);
  e.Target = std::move(target);
  return e;
}

std::vector<std::string> ids(const graph::Graph& g) {
  std::vector<std::string> out;
  for (const graph::Node& n : g.Nodes) out.push_back(n.ID);
  return out;
}

TEST(ExportGraph, NamesAndBadges) {
  struct Badge {
    std::string rendering, badge;
  };
  for (const Badge& b : std::vector<Badge>{{"", "general view"},
                                           {" asElementTable ", "grid view"},
                                           {"GRID", "grid view"},
                                           {"asTreeDiagram", "browser view"},
                                           {"Browser", "browser view"},
                                           {"asInterconnectionDiagram", "general view"}}) {
    EXPECT_EQ(exportFrameBadge(b.rendering), b.badge) << b.rendering;
  }
  graph::Graph g;
  g.Nodes.push_back(node("A", "block"));
  g.Nodes.push_back(node("P", "package", "", "Pkg"));
  EXPECT_EQ(rootPackageName(&g, "/m/x.sysml"), "Pkg");
  EXPECT_EQ(rootPackageName(nullptr, "/m/vehicle.v2.sysml"), "vehicle.v2");
  EXPECT_EQ(rootPackageName(nullptr, "/m.d/noext"), "noext");
  EXPECT_EQ(simpleName("A::B::C"), "C");
  EXPECT_EQ(simpleName("C"), "C");
  EXPECT_EQ(countNonPackageNodes(g), 1u);
  EXPECT_TRUE(hasPackageNode(g));
}

TEST(ExportGraph, DropsTheDefinitionsOwnNode) {
  graph::Graph g;
  g.Nodes.push_back(node("ibd::Vehicle::(self)", "block"));
  g.Nodes.push_back(node("ibd::Vehicle::engine", "usage"));
  g.Nodes.push_back(node("ibd::Vehicle::wheel", "usage"));
  g.Edges = {edge("ibd::Vehicle::(self)", "ibd::Vehicle::engine"), edge("ibd::Vehicle::engine", "ibd::Vehicle::wheel")};
  g.Views = std::vector<graph::View>{graph::View{.Name = "v"}};
  g.Imports = std::vector<graph::Import>{graph::Import{}};
  graph::Graph out = dropIBDContextNode(g, "Vehicle");
  EXPECT_EQ(ids(out), (std::vector<std::string>{"ibd::Vehicle::engine", "ibd::Vehicle::wheel"}));
  ASSERT_EQ(out.Edges.size(), 1u);
  EXPECT_EQ(out.Edges[0].Source, "ibd::Vehicle::engine");
  EXPECT_TRUE(out.Views && out.Views->size() == 1);
  EXPECT_FALSE(out.Imports) << "only nodes, edges, views, sequences and warnings are carried";
}

TEST(ExportGraph, RetainsContainerAncestorsAndEndsOnALoop) {
  graph::Graph full;
  full.Nodes.push_back(node("Root", "package"));
  full.Nodes.push_back(node("Sys", "boundary", "Root"));
  full.Nodes.push_back(node("Owner", "block", "Sys"));
  full.Nodes.push_back(node("Leaf", "usage", "Owner"));
  full.Nodes.push_back(node("L1", "package", "L2"));
  full.Nodes.push_back(node("L2", "package", "L1"));
  full.Nodes.push_back(node("Looped", "block", "L1"));
  graph::Graph filtered;
  filtered.Nodes.push_back(node("Leaf", "usage", "Owner"));
  filtered.Nodes.push_back(node("Looped", "block", "L1"));
  filtered.Edges = {edge("Leaf", "Looped")};
  graph::Graph out = retainContainerAncestors(filtered, full);
  EXPECT_EQ(ids(out), (std::vector<std::string>{"Leaf", "Looped", "Sys", "Root", "L1", "L2"}));
  EXPECT_EQ(out.Edges.size(), 1u) << "edges are not added";
}

}  // namespace
}  // namespace kavor::handlers
