// Language-server service benchmarks, against the scripted node peer, which
// publishes at once. Targets on the release preset, on the 2-core CI
// machine:
//   BM_ServiceDiagnoseModel200       DiagnoseModel of 200 small documents in
//                                    under 1 s, of which 400 ms is the quiet
//                                    period
//   BM_ServiceResidentCandidate200   a repeated keep-open DiagnoseCandidate
//                                    over the same 200 documents (one
//                                    changed text each time, so one change
//                                    is sent) in under 600 ms
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lsp/service.h"
#include "platform/context.h"

namespace {

using kavor::lsp::Service;
using kavor::platform::Result;

struct Fixture {
  std::filesystem::path dir;
  std::vector<std::string> paths;
  std::unique_ptr<Service> service;

  explicit Fixture(benchmark::State& state) {
    const std::string peer = "tests/lsp/peer/peer.js";  // run from the repository root
    if (!std::filesystem::exists(peer)) {
      state.SkipWithError("tests/lsp/peer/peer.js not found; run from the repository root");
      return;
    }
    dir = std::filesystem::temp_directory_path() / ("kavor-bench-service-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 200; ++i) {
      std::string p = (dir / ("doc" + std::to_string(i) + ".sysml")).string();
      std::ofstream(p) << "package P" << i << " {\n  part def A" << i << ";\n}\n";
      paths.push_back(p);
    }
    kavor::lsp::ServiceOptions options;
    options.client.writeTiming = false;
    Result<std::unique_ptr<Service>> s = Service::Start(kavor::platform::background(),
                                                        {dir.string(), std::filesystem::absolute(peer).string(), "node"},
                                                        options);
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    service = std::move(*s);
  }
  ~Fixture() {
    if (service) (void)service->Close(kavor::platform::background());
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

void BM_ServiceDiagnoseModel200(benchmark::State& state) {
  Fixture f(state);
  if (!f.service) return;
  for (auto _ : state) {
    auto r = f.service->DiagnoseModel(kavor::platform::background(), f.paths);
    if (!r || r->size() != f.paths.size()) state.SkipWithError("not every document came back");
  }
}
BENCHMARK(BM_ServiceDiagnoseModel200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServiceResidentCandidate200(benchmark::State& state) {
  Fixture f(state);
  if (!f.service) return;
  const std::string texts[2] = {"package P0 {\n  part def A0;\n  part def B;\n}\n",
                                "package P0 {\n  part def A0;\n  part def C;\n}\n"};
  // The first call opens every document and makes them resident.
  (void)f.service->DiagnoseCandidate(kavor::platform::background(), f.paths, {{f.paths[0], texts[1]}}, true);
  int n = 0;
  for (auto _ : state) {
    auto r = f.service->DiagnoseCandidate(kavor::platform::background(), f.paths, {{f.paths[0], texts[n++ % 2]}},
                                          true);
    if (!r || r->size() != f.paths.size()) state.SkipWithError("not every document came back");
  }
}
BENCHMARK(BM_ServiceResidentCandidate200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
