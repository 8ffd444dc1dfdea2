// What fanning work out costs, apart from the work.
//   BM_RunTogether/tasks:N   one call of N tasks that each allocate and
//                            free a little, as the request's pieces do:
//                            the cost of handing N-1 of them to other
//                            threads and waiting for them, a figure to
//                            watch (a graph request makes four or five
//                            such calls)
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/parallel.h"

namespace {

void BM_RunTogether(benchmark::State& state) {
  const auto tasks = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    kavor::platform::runTogether(tasks, [](std::size_t i) {
      auto piece = std::make_unique<char[]>(256 + i);
      benchmark::DoNotOptimize(piece.get());
    });
  }
}
BENCHMARK(BM_RunTogether)->ArgName("tasks")->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
