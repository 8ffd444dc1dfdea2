#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "graph/behaviour_view.h"
#include "graph/layout.h"
#include "graph/svg_draw.h"
#include "drawn_diagrams.h"
#include "recovery_harness.h"
#include "support/files.h"

namespace kavor::graph::testing {
namespace {

// Every drawn element's box against the box of its owner, where the owner is
// drawn too: the pairs come from the owners the drawing itself reads, so each kind
// of owner (package, definition, usage, composite or parallel state) is
// checked wherever a model has one.
struct Checked {
  int pairs = 0;
  int outside = 0;
};

Checked checkContainment(const Graph& graph, const SVGOptions& options, const std::string& what) {
  SVGRenderReport report;
  const DiagramPlacement placed = placeDiagram(graph, options, RenderingKindFor(options.Rendering, &graph), report);
  std::map<std::string, Rect, std::less<>> rects;
  for (const SVGContainerBox& b : placed.boxes) rects[b.ID] = Rect{b.X, b.Y, b.Width, b.Height};
  for (const Node* n : placed.toDraw) {
    const NodePosition& p = placed.positions.at(n->ID);
    rects[n->ID] = Rect{p.X, p.Y, placed.widths.at(n->ID), placed.heights.at(n->ID)};
  }
  NodesByID byID;
  for (const Node& n : graph.Nodes) byID.try_emplace(n.ID, &n);
  Checked out;
  for (const Node& n : graph.Nodes) {
    const std::string_view ownerID = drawnOwner(n, byID);
    auto mine = rects.find(n.ID);
    auto owner = rects.find(ownerID);
    if (ownerID.empty() || mine == rects.end() || owner == rects.end()) continue;
    ++out.pairs;
    if (inside(mine->second, owner->second)) continue;
    ++out.outside;
    ADD_FAILURE() << what << ": " << n.Kind << " " << n.ID << " lies outside its owner " << ownerID;
  }
  return out;
}

#ifndef KAVOR_SYSML_LS_BINARY
#define KAVOR_SYSML_LS_BINARY ""
#endif


// The general diagram of each Demo file as exported, then every state and
// activity diagram it offers: each drawn element lies inside its owner.
TEST(SVGContainment, EveryDemoDiagramHoldsItsElementsInTheirOwners) {
  if (std::string(KAVOR_SYSML_LS_BINARY).empty()) GTEST_SKIP() << "sysml-ls is not built; test skipped";
  int pairs = 0;
  for (const DrawnDiagram& d : demoDiagrams(KAVOR_SYSML_LS_BINARY)) {
    SCOPED_TRACE(d.name);
    const Checked checked = checkContainment(d.graph, d.options, d.name);
    if (d.general) pairs += checked.pairs;
  }
  // The Demo's packages, its state definition and its action definition
  // own drawn elements.
  EXPECT_GE(pairs, 25);
}

// A parallel state holds its regions, and they their states, in the state
// diagram as in the general one.
TEST(SVGContainment, ParallelStatesHoldTheirRegions) {
  RecoveryRun run = runRecoveryCase(
      {.name = "parallel",
       .source = "package P {\n    state def S {\n        state v parallel {\n            state op {\n"
                 "                state on;\n                state off;\n            }\n"
                 "            state health {\n                state ok;\n            }\n        }\n    }\n}\n"});
  SVGOptions general;
  general.PackageOverview = true;
  Checked whole = checkContainment(run.graph, general, "general");
  EXPECT_GE(whole.pairs, 5);
  auto behaviour = BehaviourGraph(run.graph, BehaviourKind::state, "P::S");
  ASSERT_TRUE(behaviour);
  Checked states = checkContainment(*behaviour, SVGOptions{}, "state diagram");
  EXPECT_GE(states.pairs, 4);
}

}  // namespace
}  // namespace kavor::graph::testing
