// The SVG renderer and the automatic layouts on a large diagram: 1,000
// nodes of mixed kinds (a third with 3 to 12 attribute rows, some with
// ports, documentation or pictures), about 1,500 labelled edges and 50
// comment annotations; and the largest drawing whose lines are routed
// around boxes, 400 nodes and 600 edges alike.
//
// Targets (release build, one core):
//   BM_RenderSavedPositions   under 50 ms per render
//   BM_AutoLayout/tree|flow|grid   under 200 ms each
//   BM_RenderAutomatic        reported, no target (layout plus drawing)
//   BM_RenderRouted           reported, no target (the lines of 400 saved
//                             boxes routed around the boxes in their way)
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "graph/svg.h"
#include "graph/svg_draw.h"

namespace {

using namespace kavor::graph;

struct BigDiagram {
  Graph graph;
  SVGOptions saved;
};

BigDiagram makeDiagram(int nodes, int edges) {
  BigDiagram d;
  std::mt19937 rng(42);
  const char* kinds[] = {"block", "usage", "state", "action", "requirement", "port", "pseudo_state"};
  for (int i = 0; i < nodes; ++i) {
    Node n;
    n.ID = "Model::Part" + std::to_string(i);
    n.FQN = n.ID;
    n.Name = "Part" + std::to_string(i);
    n.Kind = kinds[rng() % 7];
    n.Attributes.emplace();
    n.Ports.emplace();
    if (i % 3 == 0) {
      const int rows = 3 + static_cast<int>(rng() % 10);
      for (int a = 0; a < rows; ++a) n.Attributes->push_back(Attribute{"attribute" + std::to_string(a), "Real", "1"});
    }
    if (i % 5 == 0) n.Ports->push_back(Port{"p" + std::to_string(i), "in", "FuelPort"});
    if (i % 7 == 0) n.Doc = "Documentation of this part that is long enough to wrap onto a second line.";
    if (i % 50 == 0) {
      MetadataAnnotation m{"Icon", {}, std::vector<MetadataImage>{{"smallImage", "image/png", "data:image/png;base64,AA=="}}};
      n.Metadata = std::vector<MetadataAnnotation>{m};
    }
    d.saved.Positions[n.ID] = NodePosition{static_cast<double>(i % 40) * 320, static_cast<double>(i / 40) * 300};
    d.graph.Nodes.push_back(std::move(n));
  }
  const char* edgeKinds[] = {"composition", "flow", "transition", "dependency", "association", "satisfy"};
  for (int i = 0; i < edges; ++i) {
    Edge e;
    e.Source = "Model::Part" + std::to_string(rng() % static_cast<unsigned>(nodes));
    e.Target = "Model::Part" + std::to_string(rng() % static_cast<unsigned>(nodes));
    e.Kind = edgeKinds[rng() % 6];
    e.Label = "label" + std::to_string(i);
    e.ID = e.Source + ":" + e.Kind + ":" + e.Target + ":" + e.Label;
    d.graph.Edges.push_back(std::move(e));
  }
  std::vector<Annotation> annotations;
  for (int i = 0; i < 50; ++i) {
    Annotation a;
    a.Anchor = "Model::c" + std::to_string(i);
    a.Kind = "comment";
    a.Name = "Note" + std::to_string(i);
    a.Text = "A comment on this part.";
    std::string target = "Model::Part" + std::to_string(i * nodes / 50);
    a.Targets = std::vector<AnnotationTarget>{{target, target, target}};
    annotations.push_back(std::move(a));
  }
  d.graph.Annotations = std::move(annotations);
  return d;
}

const BigDiagram& bigDiagram() {
  static const BigDiagram diagram = makeDiagram(1000, 1500);
  return diagram;
}

void BM_RenderSavedPositions(benchmark::State& state) {
  const BigDiagram& d = bigDiagram();
  for (auto _ : state) benchmark::DoNotOptimize(RenderSVG(&d.graph, d.saved));
}
BENCHMARK(BM_RenderSavedPositions)->Unit(benchmark::kMillisecond);

void BM_RenderAutomatic(benchmark::State& state) {
  const BigDiagram& d = bigDiagram();
  for (auto _ : state) benchmark::DoNotOptimize(RenderSVG(&d.graph, SVGOptions{}));
}
BENCHMARK(BM_RenderAutomatic)->Unit(benchmark::kMillisecond);

void BM_RenderRouted(benchmark::State& state) {
  static const BigDiagram d = makeDiagram(static_cast<int>(kMostRoutedBoxes), static_cast<int>(kMostRoutedBoxes * 3 / 2));
  for (auto _ : state) benchmark::DoNotOptimize(RenderSVG(&d.graph, d.saved));
}
BENCHMARK(BM_RenderRouted)->Unit(benchmark::kMillisecond);

void BM_AutoLayout(benchmark::State& state) {
  const BigDiagram& d = bigDiagram();
  const char* kinds[] = {"tree", "flow", "grid"};
  const std::string kind = kinds[state.range(0)];
  state.SetLabel(kind);
  NodeRefs nodes = nodeRefs(d.graph);
  for (auto _ : state) benchmark::DoNotOptimize(autoLayout(nodes, d.graph.Edges, kind));
}
BENCHMARK(BM_AutoLayout)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
