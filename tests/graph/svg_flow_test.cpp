#include <gtest/gtest.h>

#include <map>
#include <set>

#include "drawn_diagrams.h"
#include "graph/layout.h"
#include "graph/svg_draw.h"
#include "recovery_harness.h"
#include "support/files.h"

namespace kavor::graph::testing {
namespace {

#ifndef KAVOR_SYSML_LS_BINARY
#define KAVOR_SYSML_LS_BINARY ""
#endif

// Behaviours written in each form a flow can take: states with an initial
// and a final state and a composite state with its own; an activity from
// start through a fork, a join, a decision and a merge to done; both on one
// line.
const std::vector<std::pair<std::string, std::string>> kFlowSources = {
    {"states",
     "package P {\n    state def S {\n        entry; then idle;\n        state idle;\n        state running {\n"
     "            entry; then slow;\n            state slow;\n            state fast;\n"
     "            transition first slow then fast;\n            transition first fast then done;\n        }\n"
     "        state stopped;\n        transition first idle then running;\n"
     "        transition first running then stopped;\n        transition first stopped then done;\n    }\n}\n"},
    {"states on one line",
     "package P { state def S { entry; then off; state off; state on; transition go first off then on; "
     "transition first on then done; } }\n"},
    {"activity",
     "package P {\n    action def A {\n        first start;\n        then fork;\n        then a;\n        then b;\n"
     "        join;\n        then c;\n        then decide;\n        if x then d;\n        else e;\n"
     "        action d;\n        action e;\n        first d then merge;\n        first e then merge;\n"
     "        merge;\n        then done;\n    }\n}\n"},
    {"activity on one line",
     "package P { action def A { first start; then action fuel; then action drive; then done; } }\n"},
};

// Each source read from its text alone and, where sysml-ls is built, with
// its analysed model.
std::vector<DrawnDiagram> fixtureDiagrams(const std::vector<std::pair<std::string, std::string>>& sources) {
  std::vector<DrawnDiagram> out;
  for (const auto& [name, source] : sources) {
    RecoveryRun run = runRecoveryCase({.name = name, .source = source});
    for (DrawnDiagram& d : diagramsOf(run.graph, name)) out.push_back(std::move(d));
    if (std::string(KAVOR_SYSML_LS_BINARY).empty()) continue;
    for (DrawnDiagram& d : analysedDiagrams(KAVOR_SYSML_LS_BINARY, name, source)) out.push_back(std::move(d));
  }
  return out;
}

DiagramPlacement place(const DrawnDiagram& d) {
  SVGRenderReport report;
  return placeDiagram(d.graph, d.options, RenderingKindFor(d.options.Rendering, &d.graph), report);
}

// Inside each box (and at the top level), the elements a flow joins are
// drawn in its order: where it starts above the rest, where it ends below
// the rest, and each step's target below its source unless the step goes
// back (its target leads on to its source). Returns the steps checked.
int checkFlowOrder(const DrawnDiagram& d) {
  const DiagramPlacement placed = place(d);
  NodesByID byID;
  for (const Node* n : placed.toDraw) byID.try_emplace(n->ID, n);
  std::map<std::string_view, std::vector<const Node*>> levels;
  for (const Node* n : placed.toDraw) levels[drawnOwner(*n, byID)].push_back(n);
  std::map<std::string_view, std::vector<std::string_view>> next;
  for (const Edge& e : d.graph.Edges) {
    if (isFlowEdgeKind(e.Kind)) next[e.Source].push_back(e.Target);
  }
  const auto leadsTo = [&](std::string_view from, std::string_view to) {
    std::set<std::string_view> seen{from};
    std::vector<std::string_view> todo{from};
    while (!todo.empty()) {
      std::string_view at = todo.back();
      todo.pop_back();
      if (at == to) return true;
      for (std::string_view n : next[at]) {
        if (seen.insert(n).second) todo.push_back(n);
      }
    }
    return false;
  };
  const auto top = [&](std::string_view id) { return placed.positions.at(std::string(id)).Y; };
  int steps = 0;
  for (const auto& [owner, nodes] : levels) {
    std::set<std::string_view> here;
    for (const Node* n : nodes) here.insert(n->ID);
    for (const Node* n : nodes) {
      for (const Node* other : nodes) {
        if (other == n) continue;
        if (isInitialNode(*n) && !isInitialNode(*other)) {
          EXPECT_LT(top(n->ID), top(other->ID)) << d.name << ": " << n->ID << " does not start above " << other->ID;
        }
        if (isFinalNode(*n) && !isFinalNode(*other)) {
          EXPECT_GT(top(n->ID), top(other->ID)) << d.name << ": " << n->ID << " does not end below " << other->ID;
        }
      }
    }
    for (const Edge& e : d.graph.Edges) {
      if (!isFlowEdgeKind(e.Kind) || !here.contains(e.Source) || !here.contains(e.Target)) continue;
      if (e.Source == e.Target || leadsTo(e.Target, e.Source)) continue;
      ++steps;
      EXPECT_GT(top(e.Target), top(e.Source)) << d.name << ": " << e.Kind << " " << e.Source << " -> " << e.Target
                                              << " runs upwards";
    }
  }
  return steps;
}

int checkAllFlows(const std::vector<DrawnDiagram>& diagrams) { return sumOver(diagrams, checkFlowOrder); }

TEST(SVGFlow, ElementsFollowTheirFlowInsideTheirOwner) { EXPECT_GE(checkAllFlows(fixtureDiagrams(kFlowSources)), 20); }

// The Demo's state machine and activity, each in its file's general
// diagram and in its own; likewise a few corpus models.
TEST(SVGFlow, EveryDemoDiagramFollowsItsFlow) {
  if (std::string(KAVOR_SYSML_LS_BINARY).empty()) GTEST_SKIP() << "sysml-ls is not built; test skipped";
  EXPECT_GE(checkAllFlows(demoDiagrams(KAVOR_SYSML_LS_BINARY)), 6);
}

TEST(SVGFlow, CorpusBehavioursFollowTheirFlow) {
  KAVOR_REQUIRE_CORPUS();
  if (std::string(KAVOR_SYSML_LS_BINARY).empty()) GTEST_SKIP() << "sysml-ls is not built; test skipped";
  EXPECT_GE(checkAllFlows(corpusBehaviourDiagrams(KAVOR_SYSML_LS_BINARY)), 10);
}

// Starts and ends are points, forks and joins bars, decisions and merges
// diamonds, each far smaller than a box, in every diagram that draws them.
TEST(SVGFlow, ControlNodesAreDrawnAsSmallSymbols) {
  struct Symbol {
    std::string_view what;
    bool (*is)(const Node&);
    std::string_view shape;  // a piece of the drawing that only this symbol writes
  };
  const std::vector<Symbol> symbols = {
      {"start", [](const Node& n) { return isInitialNode(n); }, "r=\"9\" fill=\"#3a4a5a\""},
      {"end", [](const Node& n) { return isFinalNode(n); }, "r=\"5.5\" fill=\"#3a4a5a\""},
      {"fork or join", [](const Node& n) { return n.Kind == nodekind::Fork; }, "data-kavor-node-kind=\"fork\""},
      {"decision or merge", [](const Node& n) { return n.Kind == nodekind::Decision; },
       "data-kavor-node-kind=\"decision\""},
  };
  std::map<std::string_view, int> seen;
  for (const DrawnDiagram& d : fixtureDiagrams(kFlowSources)) {
    SCOPED_TRACE(d.name);
    const DiagramPlacement placed = place(d);
    auto svg = RenderSVG(&d.graph, d.options);
    ASSERT_TRUE(svg);
    for (const Node* n : placed.toDraw) {
      for (const Symbol& s : symbols) {
        if (!s.is(*n)) continue;
        ++seen[s.what];
        EXPECT_LE(placed.widths.at(n->ID), 70) << n->ID << " is drawn as wide as a box";
        EXPECT_LE(placed.heights.at(n->ID), 30) << n->ID << " is drawn as tall as a box";
        EXPECT_NE(svg->find(s.shape), std::string::npos) << n->ID << " is not drawn as a " << s.what;
      }
    }
  }
  for (const Symbol& s : symbols) EXPECT_GE(seen[s.what], 2) << s.what;
}

// A parallel state holds its regions side by side, a dashed rule between
// each two, in its file's diagram and in its state diagram.
TEST(SVGFlow, ParallelRegionsAreSeparatedByDashedRules) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"package P {\n    state def S {\n        state v parallel {\n            state op {\n"
       "                state on;\n                state off;\n            }\n"
       "            state health {\n                state ok;\n            }\n        }\n    }\n}\n",
       2},
      {"package P {\n    state def S {\n        entry; then v;\n        state v parallel {\n"
       "            state a {\n                entry; then a1;\n                state a1;\n"
       "                state a2;\n                transition first a1 then a2;\n            }\n"
       "            state b {\n                state b1;\n            }\n            state c {\n"
       "                state c1;\n            }\n        }\n        state w;\n"
       "        transition first v then w;\n    }\n}\n",
       3},
  };
  for (const auto& [source, regions] : cases) {
    int drawings = 0;
    for (const DrawnDiagram& d : fixtureDiagrams({{"parallel", source}})) {
      SCOPED_TRACE(d.name);
      const DiagramPlacement placed = place(d);
      if (!placed.positions.contains("P::S::v")) continue;
      ++drawings;
      std::vector<Rect> drawn;
      for (const std::string_view r : {"a", "b", "c", "op", "health"}) {
        auto at = placed.positions.find("P::S::v::" + std::string(r));
        if (at == placed.positions.end()) continue;
        drawn.push_back(Rect{at->second.X, at->second.Y, placed.widths.at(at->first), placed.heights.at(at->first)});
      }
      ASSERT_EQ(static_cast<int>(drawn.size()), regions);
      for (std::size_t i = 0; i < drawn.size(); ++i) {
        for (std::size_t j = i + 1; j < drawn.size(); ++j) EXPECT_FALSE(overlaps(drawn[i], drawn[j]));
      }
      auto svg = RenderSVG(&d.graph, d.options);
      ASSERT_TRUE(svg);
      int rules = 0;
      const std::string mark = "<line data-kavor-region-of=\"P::S::v\"";
      for (std::size_t at = svg->find(mark); at != std::string::npos; at = svg->find(mark, at + 1)) {
        const std::size_t end = svg->find("/>", at);
        EXPECT_NE(svg->substr(at, end - at).find("stroke-dasharray"), std::string::npos) << "a rule is not dashed";
        ++rules;
      }
      EXPECT_EQ(rules, regions - 1);
    }
    // The file's general diagram and its state diagram, of each reading.
    EXPECT_EQ(drawings, std::string(KAVOR_SYSML_LS_BINARY).empty() ? 2 : 4) << source;
  }
}

}  // namespace
}  // namespace kavor::graph::testing
