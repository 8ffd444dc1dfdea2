// Model mapping benchmarks. Targets on the release preset:
//   BM_ModelToGraph/1      under 1 s: 2,000 part definitions in 20 packages,
//                          10 members each (half typed by other definitions,
//                          half by types that are not nodes), 2,000
//                          specializations, 30,000 source lines
//   BM_ModelToGraph/2      at most 2.5 times BM_ModelToGraph/1 (twice the
//                          model): no scan of all nodes per member or per
//                          node update
//   BM_ModelWalk/1         under 150 ms: the walks before source recovery
//                          (nodes, members, relationship edges) of the
//                          BM_ModelToGraph/1 model with 10 attributes more
//                          per definition, 42,000 elements
//   BM_ModelWalk/2         at most 2.5 times BM_ModelWalk/1
//   BM_FilterGraphByView   under 300 ms on 50,000 nodes with one recursive
//                          expose and one metadata filter
//   BM_MappedGraphJSON/text:1  the answer text of BM_ModelToGraph/1's
//                          graph written straight from the records: at most
//                          half of BM_MappedGraphJSON/text:0, the same text
//                          written through a document of the graph
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "graph/model_mapper.h"
#include "graph/view_filter.h"
#include "platform/log.h"

namespace {

using namespace kavor;
using platform::Json;

lsp::ModelElement element(std::string type, std::string name, std::int64_t line, Json attributes = Json::object()) {
  lsp::ModelElement e;
  e.Type = std::move(type);
  e.Name = std::move(name);
  e.Range.Start.Line = line;
  e.Range.End.Line = line;
  e.Attributes = std::move(attributes);
  e.Children.emplace();
  return e;
}

struct GeneratedModel {
  lsp::ModelResult model;
  std::string sourcePath;
};

// `scale` times 20 packages of 100 part definitions with 10 members each
// and `attributes` attributes more, and 15 source lines per definition
// (plus one per attribute).
GeneratedModel generate(int scale, int attributes = 0) {
  GeneratedModel g;
  const int packages = 20 * scale;
  const int perPackage = 100;
  const int total = packages * perPackage;
  std::string source;
  std::int64_t line = 0;
  std::vector<lsp::ModelElement> elements;
  std::vector<lsp::ModelRelationship> relationships;
  for (int p = 0; p < packages; ++p) {
    std::string pkg = "Pkg" + std::to_string(p);
    lsp::ModelElement package = element("package", pkg, line);
    source += "package " + pkg + " {\n";
    ++line;
    for (int d = 0; d < perPackage; ++d) {
      int index = p * perPackage + d;
      std::string def = "Def" + std::to_string(index);
      lsp::ModelElement definition = element("part def", def, line);
      source += "  part def " + def + " {\n";
      ++line;
      for (int m = 0; m < 10; ++m) {
        std::string type = m % 2 == 0 ? "Def" + std::to_string((index + m + 1) % total)
                                       : "External" + std::to_string(index * 10 + m);
        std::string name = "member" + std::to_string(m);
        definition.Children->push_back(element("part", name, line, Json{{"partType", type}}));
        source += "    part " + name + " : " + type + ";\n";
        ++line;
      }
      for (int a = 0; a < attributes; ++a) {
        std::string name = "attribute" + std::to_string(a);
        definition.Children->push_back(element("attribute", name, line, Json{{"partType", "Real"}}));
        source += "    attribute " + name + " : Real;\n";
        ++line;
      }
      source += "    // " + def + " ends here\n  }\n  \n";
      line += 3;
      package.Children->push_back(std::move(definition));
      relationships.push_back({"specializes", def, "Def" + std::to_string((index + 1) % total), ""});
    }
    source += "}\n";
    ++line;
    elements.push_back(std::move(package));
  }
  g.model.Version = 1;
  g.model.Elements = std::move(elements);
  g.model.Relationships = std::move(relationships);
  char path[] = "/tmp/kavor-bench-model-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  g.sourcePath = path;
  std::ofstream(g.sourcePath, std::ios::binary) << source;
  return g;
}

void BM_ModelToGraph(benchmark::State& state) {
  GeneratedModel g = generate(static_cast<int>(state.range(0)));
  platform::LogSink previous = platform::setLogSink([](std::string_view) {});
  for (auto _ : state) {
    platform::Result<graph::Graph> out = graph::ModelToGraph(g.sourcePath, &g.model);
    if (!out) state.SkipWithError(out.error().message().c_str());
    benchmark::DoNotOptimize(out);
  }
  platform::setLogSink(previous);
  std::remove(g.sourcePath.c_str());
}
BENCHMARK(BM_ModelToGraph)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ModelWalk(benchmark::State& state) {
  GeneratedModel g = generate(static_cast<int>(state.range(0)), 10);
  for (auto _ : state) {
    graph::Mapper m;
    m.model = &g.model;
    m.sourceFile = g.sourcePath;
    graph::mapModelBeforeRecovery(m);
    benchmark::DoNotOptimize(m.graph);
  }
  std::remove(g.sourcePath.c_str());
}
BENCHMARK(BM_ModelWalk)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// 50 packages of 1,000 blocks each, every tenth block carrying Safety and
// owning the next one through a composition edge.
graph::Graph largeGraph() {
  graph::Graph g;
  for (int p = 0; p < 50; ++p) {
    std::string pkg = "Pkg" + std::to_string(p);
    graph::Node package;
    package.ID = pkg;
    package.Name = pkg;
    package.Kind = "package";
    g.Nodes.push_back(package);
    for (int b = 0; b < 999; ++b) {
      graph::Node n;
      n.Name = "Block" + std::to_string(b);
      n.ID = pkg + "::" + n.Name;
      n.Kind = "block";
      n.ParentID = pkg;
      if (b % 10 == 0) n.Metadata = std::vector<graph::MetadataAnnotation>{{"Safety", {}, std::nullopt}};
      if (b % 10 == 0 && b + 1 < 999) {
        graph::Edge e;
        e.Source = n.ID;
        e.Target = pkg + "::Block" + std::to_string(b + 1);
        e.Kind = "composition";
        e.ID = e.Source + ":composition:" + e.Target + ":";
        g.Edges.push_back(e);
      }
      g.Nodes.push_back(std::move(n));
    }
  }
  return g;
}

void BM_FilterGraphByView(benchmark::State& state) {
  graph::Graph g = largeGraph();
  graph::View view;
  view.Name = "safety";
  view.Exposes = std::vector<std::string>{"Pkg7::**"};
  view.Filters = std::vector<std::string>{"@Safety"};
  for (auto _ : state) {
    graph::Graph out = graph::FilterGraphByView(g, view);
    benchmark::DoNotOptimize(out);
  }
  state.counters["nodes"] = static_cast<double>(g.Nodes.size());
}
BENCHMARK(BM_FilterGraphByView)->Unit(benchmark::kMillisecond);

void BM_MappedGraphJSON(benchmark::State& state) {
  GeneratedModel g = generate(1);
  platform::LogSink previous = platform::setLogSink([](std::string_view) {});
  platform::Result<graph::Graph> mapped = graph::ModelToGraph(g.sourcePath, &g.model);
  platform::setLogSink(previous);
  std::remove(g.sourcePath.c_str());
  if (!mapped) return state.SkipWithError(mapped.error().message().c_str());
  const bool text = state.range(0) == 1;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = text ? graph::writeGraphJSON(*mapped) : platform::writeJSON(graph::toJSON(*mapped));
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["nodes"] = static_cast<double>(mapped->Nodes.size());
}
BENCHMARK(BM_MappedGraphJSON)->ArgName("text")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
