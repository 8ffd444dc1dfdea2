// The model index of a real model folder. The manifest endpoints rescan the
// folder on every request, so the scan must stay cheap.
// Target: Discover over the sysml-v2-release corpus (302 files, about
// 1.6 MB of model text) under 200 ms in a release build on the CI machine.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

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
  for (auto _ : state) {
    auto index = kavor::manifest::Discover(m);
    if (!index) {
      state.SkipWithError(index.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(index->files.size());
  }
}
BENCHMARK(BM_DiscoverCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
