// The model report: the baseline archive of a large model and the page of
// a large graph.
//
// Targets (release build, one core):
//   BM_ReportArchive     300 sources of 10 KiB each: under 300 ms
//   BM_ReportPage        5,000 nodes, 500 of them requirements, and 10,000
//                        edges (satisfy and verify among them): under 100 ms
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "server/handlers/report.h"

namespace {

using namespace kavor;

void BM_ReportArchive(benchmark::State& state) {
  handlers::builtReport report;
  report.modelName = "Big";
  report.html = std::string(200 * 1024, 'h');
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string text;
    text.reserve(10 * 1024);
    while (text.size() < 10 * 1024) text += "  part p" + std::to_string(rng() % 100000) + " : Part;\n";
    report.sources.push_back({"source/file" + std::to_string(i) + ".sysml", std::move(text)});
  }
  for (auto _ : state) {
    auto zip = handlers::reportArchive(report);
    if (!zip) state.SkipWithError(zip.error().message().c_str());
    benchmark::DoNotOptimize(zip);
  }
}
BENCHMARK(BM_ReportArchive)->Unit(benchmark::kMillisecond);

void BM_ReportPage(benchmark::State& state) {
  graph::Graph g;
  std::mt19937 rng(11);
  for (int i = 0; i < 5000; ++i) {
    graph::Node n;
    n.ID = "Model::E" + std::to_string(i);
    n.Name = "Element" + std::to_string(rng() % 4000);
    n.Kind = i % 10 == 0 ? "requirement" : (i % 3 == 0 ? "usage" : "block");
    if (n.Kind == "requirement") n.Doc = "The element shall <do> what & why it is asked to do.";
    g.Nodes.push_back(std::move(n));
  }
  const char* kinds[] = {"satisfy", "verify", "composition", "dependency"};
  for (int i = 0; i < 10000; ++i) {
    graph::Edge e;
    e.Source = "Model::E" + std::to_string(rng() % 5000);
    e.Target = "Model::E" + std::to_string(rng() % 5000);
    e.Kind = kinds[rng() % 4];
    e.ID = e.Source + "-" + e.Target + "-" + std::to_string(i);
    g.Edges.push_back(std::move(e));
  }
  const std::vector<handlers::reportDiagram> diagrams{{"Big", std::string(500 * 1024, 's')}};
  const platform::Instant at{};
  for (auto _ : state) {
    std::string page = handlers::renderReportHTML("Big <model>", "1.0", g, diagrams, false, at);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ReportPage)->Unit(benchmark::kMillisecond);

}  // namespace
