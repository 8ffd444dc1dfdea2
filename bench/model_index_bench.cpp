// The model index of a real model folder. Every request on a model with a
// manifest scans its folder, so the scan must stay cheap.
// Targets on the release preset, over the sysml-v2-release corpus (302
// files, about 1.6 MB of model text):
//   BM_DiscoverCorpus   the first scan ("firstScanMs") under 200 ms on the CI
//                       machine; each later scan of the unchanged folder (the
//                       time per iteration) reads no file again
//                       ("filesReadAgain" 0)
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>

#include "manifest/model_index.h"
#include "platform/path.h"

namespace {

void BM_DiscoverCorpus(benchmark::State& state) {
  // Run from the repository root, like the other corpus benchmarks.
  const auto folder = kavor::platform::hostAbs("../shared/corpus/sysml-v2-release");
  struct stat st {};
  if (!folder || ::stat(folder->c_str(), &st) != 0) {
    state.SkipWithError("corpus folder ../shared/corpus/sysml-v2-release is absent; benchmark skipped");
    return;
  }
  kavor::manifest::Manifest m;
  m.modelName = "corpus";
  m.version = "1";
  m.rootFile = "none.sysml";
  m.dir = *folder;
  // The first scan of this process reads every file (the benchmark is run
  // more than once); its iterations scan the folder as it is, unchanged.
  static const std::optional<double> firstScanMs = [&]() -> std::optional<double> {
    const auto started = std::chrono::steady_clock::now();
    if (!kavor::manifest::Discover(m)) return std::nullopt;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }();
  if (!firstScanMs) return state.SkipWithError("the first scan of the corpus failed");
  state.counters["firstScanMs"] = *firstScanMs;
  for (auto _ : state) {
    auto index = kavor::manifest::Discover(m);
    if (!index) {
      state.SkipWithError(index.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(index->files.size());
  }
  auto again = kavor::manifest::ScanModelDir(m.dir);
  if (!again) return state.SkipWithError(again.error().message().c_str());
  state.counters["filesReadAgain"] = static_cast<double>(again->filesRead);
}
BENCHMARK(BM_DiscoverCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
