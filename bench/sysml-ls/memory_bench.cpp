// Resident memory of the server process, as "sysml-ls/state" reports it
// (residentBytes): with the library loaded and nothing open, and with the
// 208 files beside the library open. Targets: < 200 MB idle; < 300 MB with
// the whole corpus open. Measured once per run; the time is not a target.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_child.h"
#include "bench_corpus.h"

namespace {

using sysmlls::bench::Child;
using sysmlls::rpc::Json;

void residentMemory(benchmark::State& state, bool wholeCorpus) {
  const std::string library = sysmlls::bench::libraryFolder();
  if (library.empty() || sysmlls::bench::nonLibraryFiles().empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  double megabytes = 0;
  for (auto _ : state) {
    Child child(library);
    if (!child.started() || child.call("initialize", Json{{"processId", nullptr}}).is_null()) {
      state.SkipWithError("the server did not start");
      return;
    }
    if (wholeCorpus) {
      for (const auto& f : sysmlls::bench::nonLibraryFiles()) child.open(f.uri, f.text, f.kerml);
    }
    const Json reply = child.call("sysml-ls/state");
    if (reply.is_null() || !reply.contains("result")) {
      state.SkipWithError("no state answer");
      return;
    }
    megabytes = static_cast<double>(reply["result"]["residentBytes"].get<int64_t>()) / 1e6;
    child.call("shutdown");
  }
  state.counters["resident_MB"] = megabytes;
  state.counters["target_MB"] = wholeCorpus ? 300 : 200;
}

void BM_ResidentIdleWithLibrary(benchmark::State& state) { residentMemory(state, false); }
BENCHMARK(BM_ResidentIdleWithLibrary)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResidentWholeCorpusOpen(benchmark::State& state) { residentMemory(state, true); }
BENCHMARK(BM_ResidentWholeCorpusOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
