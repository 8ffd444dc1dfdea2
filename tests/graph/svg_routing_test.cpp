#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "drawn_diagrams.h"
#include "graph/layout.h"
#include "graph/svg_draw.h"
#include "recovery_harness.h"
#include "support/files.h"
#include "svg_test_support.h"

namespace kavor::graph::testing {
namespace {

#ifndef KAVOR_SYSML_LS_BINARY
#define KAVOR_SYSML_LS_BINARY ""
#endif

using svgtest::makeEdge;
using svgtest::makeNode;

// Whether the segment from a to b passes through the inside of r, looked
// at every half unit.
bool entersBox(const Point& a, const Point& b, const Rect& r) {
  const double length = std::hypot(b.X - a.X, b.Y - a.Y);
  const int steps = std::max(1, static_cast<int>(std::ceil(length * 2)));
  for (int k = 0; k <= steps; ++k) {
    const double t = static_cast<double>(k) / steps;
    const double x = a.X + (b.X - a.X) * t, y = a.Y + (b.Y - a.Y) * t;
    if (x > r.x + 0.5 && x < r.x + r.width - 0.5 && y > r.y + 0.5 && y < r.y + r.height - 0.5) return true;
  }
  return false;
}

// Every connector drawn against every drawn box (a node's, an owner's, a
// package's) that is neither of its ends nor holds one, and against an end
// it leaves from a port: no segment of its route enters such a box. Returns the connectors checked.
int checkRoutes(const Graph& graph, const SVGOptions& options, const std::string& what) {
  SVGRenderReport report;
  const DiagramPlacement placed = placeDiagram(graph, options, RenderingKindFor(options.Rendering, &graph), report);
  const EdgeRoutes routes = routeEdges(graph, placed);
  std::map<std::string_view, Rect> rects;
  for (const SVGContainerBox& b : placed.boxes) rects.emplace(b.ID, Rect{b.X, b.Y, b.Width, b.Height});
  for (const Node* n : placed.toDraw) {
    rects.emplace(n->ID, Rect{placed.positions.at(n->ID).X, placed.positions.at(n->ID).Y, placed.widths.at(n->ID),
                              placed.heights.at(n->ID)});
  }
  NodesByID byID;
  for (const Node& n : graph.Nodes) {
    if (rects.contains(n.ID)) byID.try_emplace(n.ID, &n);
  }
  const auto withHolders = [&](std::string_view id, std::set<std::string_view>& into) {
    for (auto n = byID.find(id); n != byID.end() && into.insert(n->first).second;) {
      n = byID.find(drawnOwner(*n->second, byID));
    }
  };
  int checked = 0;
  std::set<std::string_view> drawn;
  for (const Node* n : placed.toDraw) drawn.insert(n->ID);
  for (const Edge& e : graph.Edges) {
    if (!drawn.contains(e.Source) || !drawn.contains(e.Target)) continue;
    auto route = routes.find(&e);
    if (route == routes.end()) {
      ADD_FAILURE() << what << ": " << e.ID << " has no route";
      continue;
    }
    ++checked;
    std::set<std::string_view> related;
    withHolders(e.Source, related);
    withHolders(e.Target, related);
    // A line drawn from a port leaves its box there and runs through no
    // part of it.
    const auto hasPort = [&](const std::string& id, const std::string& port) {
      auto n = byID.find(id);
      return !port.empty() && n != byID.end() && n->second->Ports &&
             std::any_of(n->second->Ports->begin(), n->second->Ports->end(),
                         [&](const Port& p) { return p.Name == port; });
    };
    if (hasPort(e.Source, e.SourcePort)) related.erase(e.Source);
    if (hasPort(e.Target, e.TargetPort)) related.erase(e.Target);
    const Route& r = route->second;
    for (const auto& [id, rect] : rects) {
      if (related.contains(id)) continue;
      for (std::size_t k = 1; k < r.size(); ++k) {
        if (!entersBox(r[k - 1], r[k], rect)) continue;
        ADD_FAILURE() << what << ": the line " << e.Kind << " " << e.Source << " -> " << e.Target << " crosses "
                      << id;
        break;
      }
    }
  }
  return checked;
}

int checkAllRoutes(const std::vector<DrawnDiagram>& diagrams) {
  return sumOver(diagrams, [](const DrawnDiagram& d) { return checkRoutes(d.graph, d.options, d.name); });
}

// Every diagram of Demo/: each file's general diagram and every state and
// activity diagram it offers; likewise of a few corpus models.
TEST(SVGRouting, NoDemoLineCrossesABoxItDoesNotJoin) {
  if (std::string(KAVOR_SYSML_LS_BINARY).empty()) GTEST_SKIP() << "sysml-ls is not built; test skipped";
  EXPECT_GE(checkAllRoutes(demoDiagrams(KAVOR_SYSML_LS_BINARY)), 20);
}

TEST(SVGRouting, NoCorpusBehaviourLineCrossesABoxItDoesNotJoin) {
  KAVOR_REQUIRE_CORPUS();
  if (std::string(KAVOR_SYSML_LS_BINARY).empty()) GTEST_SKIP() << "sysml-ls is not built; test skipped";
  EXPECT_GE(checkAllRoutes(corpusBehaviourDiagrams(KAVOR_SYSML_LS_BINARY)), 20);
}

// Small drawings whose straight lines would cross boxes: a box between the
// ends of a line, in a row and in a column, a line from inside one owner to
// another past a third, and boxes saved where they stand in the way.
TEST(SVGRouting, LinesGoAroundBoxesInTheirWay) {
  struct Case {
    std::string name;
    Graph graph;
    SVGOptions options;
  };
  std::vector<Case> cases;
  {
    Case c{"a box between the ends of a line, in a row", {}, {}};
    for (const char* id : {"a", "b", "c"}) c.graph.Nodes.push_back(makeNode(id));
    c.graph.Edges = {makeEdge("a", "dependency", "c", "uses")};
    c.options.Positions = {{"a", {0, 0}}, {"b", {400, 0}}, {"c", {800, 0}}};
    cases.push_back(std::move(c));
  }
  {
    Case c{"boxes between the ends of a line, in a column and beside it", {}, {}};
    for (const char* id : {"a", "b", "c", "d"}) c.graph.Nodes.push_back(makeNode(id));
    c.graph.Edges = {makeEdge("a", "association", "c"), makeEdge("a", "flow", "d"), makeEdge("d", "satisfy", "a")};
    c.options.Positions = {{"a", {0, 0}}, {"b", {0, 200}}, {"c", {0, 400}}, {"d", {300, 420}}};
    cases.push_back(std::move(c));
  }
  {
    Case c{"ports facing away from each other, a box between", {}, {}};
    for (const char* id : {"a", "b", "c"}) c.graph.Nodes.push_back(makeNode(id));
    c.graph.Nodes[0].Ports->push_back(Port{"out", "out", "Fuel"});
    c.graph.Nodes[2].Ports->push_back(Port{"in", "in", "Fuel"});
    Edge e = makeEdge("a", "flow", "c");
    e.SourcePort = "out";
    e.TargetPort = "in";
    c.graph.Edges = {e, makeEdge("c", "flow", "a")};
    c.options.Positions = {{"a", {0, 300}}, {"b", {0, 150}}, {"c", {0, 0}}};
    cases.push_back(std::move(c));
  }
  {
    Case c{"owners side by side", {}, {}};
    Node p = makeNode("P", "package");
    c.graph.Nodes.push_back(p);
    for (const char* id : {"P::S", "P::S::a", "P::S::b", "P::T", "P::T::c", "P::U", "P::U::d"}) {
      Node n = makeNode(id, "state", std::string(id).substr(std::string(id).rfind(':') + 1));
      c.graph.Nodes.push_back(n);
    }
    c.graph.Edges = {makeEdge("P::S::a", "transition", "P::U::d", "far"), makeEdge("P::S::b", "transition", "P::T::c"),
                     makeEdge("P::U::d", "transition", "P::S::a", "back")};
    c.options.PackageOverview = true;
    cases.push_back(std::move(c));
  }
  int checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    checked += checkRoutes(c.graph, c.options, c.name);
  }
  EXPECT_EQ(checked, 9);
}

// Lines between the same two boxes are drawn apart, and no line lies
// nearer a label (the middle of its text's baseline) than its own.
// Returns the labels checked.
int checkOwnLinesAndLabels(const Graph& graph, const SVGOptions& options, const std::string& what) {
  SVGRenderReport report;
  const DiagramPlacement placed = placeDiagram(graph, options, RenderingKindFor(options.Rendering, &graph), report);
  const EdgeRoutes routes = routeEdges(graph, placed);
  const EdgeLabelPlaces labels =
      placeEdgeLabels(graph, placed.toDraw, placed.positions, placed.widths, placed.heights, placed.boxes, routes);
  for (const auto& [e, route] : routes) {
    for (const auto& [f, other] : routes) {
      if (e >= f || std::minmax(e->Source, e->Target) != std::minmax(f->Source, f->Target)) continue;
      if (std::hypot(pointAlong(route, 0.5).X - pointAlong(other, 0.5).X,
                     pointAlong(route, 0.5).Y - pointAlong(other, 0.5).Y) < 8) {
        ADD_FAILURE() << what << ": " << e->Kind << " " << e->Source << " -> " << e->Target << " and " << f->Source
                      << " -> " << f->Target << " share one line";
      }
    }
  }
  int checked = 0;
  for (const auto& [e, place] : labels) {
    ++checked;
    const Point at{place.Box.x + place.Box.width / 2, place.Box.y + edgelabel::kBaseline};
    const double own = distanceToRoute(at, routes.at(e));
    for (const auto& [f, other] : routes) {
      if (f == e) continue;
      const double nearer = distanceToRoute(at, other);
      EXPECT_GE(nearer + 0.5, own)
          << what << ": the label of " << e->Source << " -> " << e->Target << " (" << e->Label << ") lies nearer "
          << f->Source << " -> " << f->Target << " (" << nearer << ") than its own line (" << own << ")";
    }
  }
  return checked;
}

TEST(SVGRouting, EveryDemoLabelSitsOnItsOwnLine) {
  if (std::string(KAVOR_SYSML_LS_BINARY).empty()) GTEST_SKIP() << "sysml-ls is not built; test skipped";
  EXPECT_GE(sumOver(demoDiagrams(KAVOR_SYSML_LS_BINARY),
                    [](const DrawnDiagram& d) { return checkOwnLinesAndLabels(d.graph, d.options, d.name); }),
            10);
}

TEST(SVGRouting, EveryCorpusBehaviourLabelSitsOnItsOwnLine) {
  KAVOR_REQUIRE_CORPUS();
  if (std::string(KAVOR_SYSML_LS_BINARY).empty()) GTEST_SKIP() << "sysml-ls is not built; test skipped";
  EXPECT_GE(sumOver(corpusBehaviourDiagrams(KAVOR_SYSML_LS_BINARY),
                    [](const DrawnDiagram& d) { return checkOwnLinesAndLabels(d.graph, d.options, d.name); }),
            10);
}

// A transition and its way back, side by side and one above the other,
// with more labels than fit at their middles.
TEST(SVGRouting, OppositeLinesAreDrawnApartWithTheirOwnLabels) {
  for (const auto& [name, second] :
       {std::pair{"side by side", NodePosition{500, 0}}, std::pair{"one above the other", NodePosition{0, 300}}}) {
    SCOPED_TRACE(name);
    Graph g;
    g.Nodes = {makeNode("M::idle", "state", "idle"), makeNode("M::heating", "state", "heating")};
    g.Edges = {makeEdge("M::idle", "transition", "M::heating", "idle_to_heating TooCold"),
               makeEdge("M::heating", "transition", "M::idle", "heating_to_idle WarmEnough"),
               makeEdge("M::idle", "transition", "M::heating", "again Retry")};
    SVGOptions options;
    options.Positions = {{"M::idle", {0, 0}}, {"M::heating", second}};
    EXPECT_EQ(checkOwnLinesAndLabels(g, options, name), 3);
  }
}

}  // namespace
}  // namespace kavor::graph::testing
