// Start-up: from starting the process to the "initialize" answer, the way
// the engine starts the server (node launcher) and the binary alone.
// Target: the answer arrives < 200 ms after the process starts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_child.h"
#include "support/paths.h"

namespace {

using sysmlls::bench::Child;
using sysmlls::rpc::Json;

const std::string kBundle = sysmlls::testing::bundleDir();

void run(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    const auto start = Child::Clock::now();
    Child child(argv, {});
    if (!child.started() || !child.call("initialize", Json{{"processId", nullptr}}).contains("result")) {
      state.SkipWithError("the server did not answer initialize");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(child.lastByteAt() - start).count());
  }
  state.counters["target_ms"] = 200;
}

void BM_InitializeThroughLauncher(benchmark::State& state) {
  run(state, {"node", kBundle + "/server.js", "--stdio"});
}
BENCHMARK(BM_InitializeThroughLauncher)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InitializeBinary(benchmark::State& state) { run(state, {kBundle + "/sysml-ls", "--stdio"}); }
BENCHMARK(BM_InitializeBinary)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
