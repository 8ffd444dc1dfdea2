// Graph building and constraint evaluation on hostile model text: packages
// nested N deep (one per line, and all on one line), a package of N typed
// parts on one long line, the model index's package scan of N nested
// packages, and a constraint N parentheses deep. Each reports
// its complexity over N; the fit must be linear (oN), as a reader that
// rescans lines or copies blocks per level shows as quadratic here.
// Targets on the release preset:
//   BM_DeepPackagesGraph/40000    under 400 ms, resident memory under 300 MB
//   BM_LongPartLineGraph/40000    under 800 ms, resident memory under 300 MB
//   BM_DeepPackagesIndex/100000   under 200 ms
//   BM_DeepConstraint/100000      under 50 ms
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "graph/unified_graph.h"
#include "lsp/protocol.h"
#include "manifest/package_scanner.h"
#include "variants/constraints.h"

namespace {

using namespace kavor;
namespace fs = std::filesystem;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

lsp::ModelElement element(std::string type, std::string name, std::int64_t character) {
  lsp::ModelElement e;
  e.Type = std::move(type);
  e.Name = std::move(name);
  e.Range = {{0, character}, {0, character + 1}};
  return e;
}

// The peak resident memory of the process so far, in MB.
double peakMB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void graphOf(benchmark::State& state, const std::string& text, std::vector<lsp::ModelElement> elements) {
  const fs::path path = fs::temp_directory_path() / ("kavor-deep-" + std::to_string(::getpid()) + ".sysml");
  std::ofstream(path, std::ios::binary) << text;
  auto model = std::make_shared<lsp::ModelResult>();
  model->Elements = std::move(elements);
  const std::vector<lsp::FileModel> files = {{path.string(), model}};
  for (auto _ : state) {
    auto g = graph::ModelToUnifiedGraph(files);
    if (!g) state.SkipWithError(g.error().message().c_str());
    benchmark::DoNotOptimize(g);
  }
  fs::remove(path);
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["peak_MB"] = peakMB();
}

void BM_DeepPackagesGraph(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  graphOf(state, repeat("package P {\n", n) + repeat("}\n", n), {element("package", "P", 0)});
}
BENCHMARK(BM_DeepPackagesGraph)->RangeMultiplier(2)->Range(5000, 40000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_DeepPackagesOneLineGraph(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  graphOf(state, repeat("package P { ", n) + repeat("} ", n), {element("package", "P", 0)});
}
BENCHMARK(BM_DeepPackagesOneLineGraph)->RangeMultiplier(2)->Range(5000, 40000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_LongPartLineGraph(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<lsp::ModelElement> parts;
  std::string line = "package P { part def T; ";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = "p" + std::to_string(i);
    parts.push_back(element("part", name, static_cast<std::int64_t>(line.size())));
    line += "part " + name + " : T;" + std::string(100, ' ');
  }
  line += "}\n";
  lsp::ModelElement package = element("package", "P", 0);
  package.Children = std::move(parts);
  graphOf(state, line, {std::move(package)});
}
BENCHMARK(BM_LongPartLineGraph)->RangeMultiplier(2)->Range(5000, 40000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_DeepPackagesIndex(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = repeat("package P {\n", n) + repeat("}\n", n);
  for (auto _ : state) benchmark::DoNotOptimize(manifest::scanPackages(text));
  state.SetComplexityN(state.range(0));
  state.counters["peak_MB"] = peakMB();
}
BENCHMARK(BM_DeepPackagesIndex)->RangeMultiplier(4)->Range(6250, 100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_DeepConstraint(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  variants::Model model;
  variants::VariationPoint engine;
  engine.ID = engine.Name = "engine";
  engine.Group = std::string(variants::group::Alternative);
  engine.Variants.push_back({"engine::diesel", "diesel", "", "", {}});
  model.VariationPoints.push_back(std::move(engine));
  model.Constraints.push_back({"c", repeat("(", n) + "engine == diesel" + repeat(")", n)});
  const variants::Selections selections = {{"engine", {"diesel"}}};
  for (auto _ : state) benchmark::DoNotOptimize(variants::EvaluateConstraints(model, selections));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeepConstraint)->RangeMultiplier(4)->Range(6250, 100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
