// Model census benchmarks on a generated unified graph of 20,000 nodes
// (packages of definitions, each with two part rows, an attribute row and a
// port, and a composition edge to the next definition) and one view per
// package. No target: these watch growth. The diff indexes both censuses
// once, so it should stay linear in the records apart from its final sort.
//   BM_BuildCensus  the census of the graph
//   BM_DiffCensus   the changes between two censuses in which every
//                   hundredth definition is renamed and every fiftieth
//                   part row retyped
#include <benchmark/benchmark.h>

#include <string>

#include "graph/census.h"

namespace {

using namespace kavor;

constexpr int kNodes = 20000;
constexpr int kPerPackage = 100;

graph::Graph generated(bool changed) {
  graph::Graph g;
  for (int i = 0; i < kNodes; ++i) {
    const std::string pkg = "Pkg" + std::to_string(i / kPerPackage);
    std::string name = "Def" + std::to_string(i);
    if (changed && i % 100 == 7) name += "Renamed";
    graph::Node n;
    n.ID = n.FQN = pkg + "::" + name;
    n.Name = name;
    n.Kind = "block";
    graph::Attribute left, right, mass;
    left.Name = "left";
    left.Type = changed && i % 50 == 3 ? "Rim" : "Wheel";
    left.Relation = "typing";
    right.Name = "right";
    right.Type = "Wheel";
    right.Relation = "typing";
    mass.Name = "mass";
    mass.Type = "Real";
    mass.Value = "1500";
    n.Parts.emplace({left, right});
    n.Attributes.emplace({mass});
    graph::Port drive;
    drive.Name = "drive";
    drive.Type = "TorquePort";
    drive.Direction = "out";
    n.Ports.emplace({drive});
    g.Nodes.push_back(std::move(n));
    if (i > 0) {
      graph::Edge e;
      e.Source = g.Nodes[i - 1].ID;
      e.Target = g.Nodes[i].ID;
      e.Kind = "composition";
      e.ID = e.Source + ":composition:" + e.Target;
      g.Edges.push_back(std::move(e));
    }
    if (i % kPerPackage == 0) {
      graph::View v;
      v.Name = "Overview";
      v.FQN = pkg + "::Overview";
      v.Exposes.emplace({pkg + "::*"});
      graph::items(g.Views).push_back(std::move(v));
    }
  }
  return g;
}

void BM_BuildCensus(benchmark::State& state) {
  const graph::Graph g = generated(false);
  for (auto _ : state) {
    graph::ModelCensus c = graph::BuildCensus(&g, "r0", {}, 1, 1);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_BuildCensus)->Unit(benchmark::kMillisecond);

void BM_DiffCensus(benchmark::State& state) {
  const graph::Graph before = generated(false), after = generated(true);
  const graph::ModelCensus from = graph::BuildCensus(&before, "r0", {}, 1, 1);
  const graph::ModelCensus to = graph::BuildCensus(&after, "r1", {}, 1, 1);
  for (auto _ : state) {
    auto records = graph::DiffCensus(from, to);
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(from.Elements.size()));
}
BENCHMARK(BM_DiffCensus)->Unit(benchmark::kMillisecond);

}  // namespace
