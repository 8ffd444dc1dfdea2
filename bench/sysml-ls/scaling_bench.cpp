// How `sysml-ls check` grows with the model: one file made of N copies of
// the corpus's user files (N = 1, 2, 4, 8), in process, with and without
// the library. Each run reports the file's size and the time per MB.
// Targets: with each copy in its own package, the time per MB at N = 8 is at
// most 1.5 times that at N = 1, with and without the library; with every
// package declared N times, N = 8 takes under 3 s and its time per MB is at
// most 3 times that at N = 1.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_corpus.h"
#include "cli/cli.h"

namespace {

using sysmlls::bench::copiedModel;
using sysmlls::bench::libraryFolder;
using sysmlls::bench::userFiles;

// Args: copies, wrapped (0/1), with the library (0/1).
void BM_CheckCopies(benchmark::State& state) {
  const int copies = static_cast<int>(state.range(0));
  const bool wrapped = state.range(1) != 0;
  const bool withLibrary = state.range(2) != 0;
  if (userFiles().empty() || (withLibrary && libraryFolder().empty())) {
    state.SkipWithError("corpus not found");
    return;
  }
  const std::string text = copiedModel(copies, wrapped);
  const auto file = std::filesystem::temp_directory_path() /
                    ("sysml-ls-bench-copies-" + std::to_string(copies) + (wrapped ? "w" : "p") + ".sysml");
  std::ofstream(file, std::ios::binary) << text;
  std::vector<std::string> args = {"check"};
  if (withLibrary) {
    args.push_back("--library");
    args.push_back(libraryFolder());
  } else {
    args.push_back("--no-library");
  }
  args.push_back(file.string());
  // One untimed check first, so that every timed one finds the heap grown
  // to what a check of this size takes. Without it the first check faulted
  // in every page it touched (about 2,700 for one copy, 20,000 for eight,
  // tens of microseconds each on a virtual machine) and was timed: one copy
  // runs dozens of times and spread that over them, eight copies ran once
  // or twice and carried it whole, so their ratio measured page faults.
  {
    std::ostringstream out, err;
    benchmark::DoNotOptimize(sysmlls::cli::run(args, out, err));
  }
  for (auto _ : state) {
    std::ostringstream out, err;
    benchmark::DoNotOptimize(sysmlls::cli::run(args, out, err));
  }
  std::filesystem::remove(file);
  const double megabytes = static_cast<double>(text.size()) / 1e6;
  state.counters["MB"] = megabytes;
  // Seconds per iteration over (MB / 1000): milliseconds per MB.
  state.counters["ms_per_MB"] = benchmark::Counter(
      megabytes / 1e3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (copies == 8) {
    state.counters["target_ratio"] = wrapped ? 1.5 : 3;
    state.SetLabel(fmt::format("vs BM_CheckCopies/1/{}/{}", wrapped ? 1 : 0, withLibrary ? 1 : 0));
    if (!wrapped) state.counters["target_ms"] = 3000;
  }
}
BENCHMARK(BM_CheckCopies)
    ->ArgsProduct({{1, 2, 4, 8}, {1}, {0, 1}})
    ->ArgsProduct({{1, 2, 4, 8}, {0}, {0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
