// The fuzz driver as a benchmark: every iteration analyses the same
// deterministic mutants of the corpus files (SYSML_LS_BENCH_MUTANTS, default
// 10,000) and reports the slowest one. Target: under 100 ms each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "fuzz/mutator.h"
#include "support/corpus.h"

namespace {

void BM_SlowestFuzzMutant(benchmark::State& state) {
  auto files = sysmlls::testing::corpusFiles();
  if (files.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  std::vector<std::string> texts;
  for (const auto& f : files) texts.push_back(sysmlls::testing::readWhole(f));
  std::uint64_t count = 10000;
  if (const char* v = std::getenv("SYSML_LS_BENCH_MUTANTS"); v && *v) count = std::strtoull(v, nullptr, 10);
  double slowest = 0;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < count; ++i) {
      sysmlls::fuzz::Mutator m = sysmlls::fuzz::Mutator::forMutant(sysmlls::fuzz::kDefaultSeed, i);
      std::size_t which = m.pick(files.size());
      std::string uri = "file://" + files[which].generic_string();
      auto language = sysmlls::analysis::languageForUri(uri);
      std::string text = m.mutate(texts[which], language == sysmlls::analysis::Language::KerML
                                                    ? sysmlls::syntax::Language::KerML
                                                    : sysmlls::syntax::Language::SysML);
      auto start = std::chrono::steady_clock::now();
      auto doc = sysmlls::analysis::parseDocument(uri, language, std::move(text));
      benchmark::DoNotOptimize(sysmlls::analysis::syntaxDiagnostics(*doc));
      benchmark::DoNotOptimize(sysmlls::analysis::modelAnswerText(*doc));
      benchmark::DoNotOptimize(sysmlls::analysis::documentSymbols(*doc));
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      slowest = std::max(slowest, ms);
    }
  }
  state.counters["slowest_ms"] = slowest;
  state.counters["target_slowest_ms"] = 100;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_SlowestFuzzMutant)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
