// Whole-model graph benchmarks, through the language server this build
// makes (sysml-ls behind its node launcher), on a generated single-package
// model of 1,581 lines: part, port and state definitions, usages with
// ports, connections and a state machine, in the proportions of a typical
// vehicle model. Each skips with a message when the bundle is not built.
// Targets on the release preset:
//   BM_ModelGraphFirst      GET /api/model-graph of the model with an empty
//                           cache (the language server warm) in under 60 ms
//   BM_ModelGraphCached     the same request again for the unchanged model
//                           (manifest, folder scan, status reads, the
//                           identity and warning copies, the publishable
//                           copy) in under 10 ms
//   BM_ModelRevisionCached  GET /api/model/revision of the unchanged model
//                           (status reads only) in under 2 ms
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "lsp/service.h"
#include "platform/context.h"
#include "server/handlers/model_graph.h"
#include "server/handlers/model_revision.h"
#include "language_server.h"
#include "vehicle_model.h"

namespace {

namespace fs = std::filesystem;
using namespace kavor;

struct Fixture {
  fs::path dir;
  std::string file;
  std::shared_ptr<lsp::Service> service;

  explicit Fixture(benchmark::State& state) {
    dir = fs::temp_directory_path() / ("kavor-bench-model-graph-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    file = (dir / "vehicle.sysml").string();
    std::ofstream(file) << bench::vehicleModel();
    std::ofstream(dir / "kavor.manifest.json")
        << R"({"modelName":"Vehicle","version":"1.0.0","entryPackage":"Vehicle","rootFile":"vehicle.sysml"})"
        << "\n";
    service = bench::startLanguageServer(state, dir.string());
  }
  ~Fixture() {
    if (service) (void)service->Close(platform::background());
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  bool ask(const server::Handler& handler, benchmark::State& state) {
    return bench::askForGraph(handler, "/api/model-graph", file, &state);
  }
};

server::Handler modelGraph(Fixture& f) {
  return handlers::ModelGraph(f.service, std::make_shared<handlers::Project>(f.dir.string()),
                              std::make_shared<handlers::modelGraphCache>());
}

void BM_ModelGraphFirst(benchmark::State& state) {
  Fixture f(state);
  if (!f.service) return;
  if (!f.ask(modelGraph(f), state)) return;  // the language server reads the model once
  for (auto _ : state) {
    state.PauseTiming();
    server::Handler fresh = modelGraph(f);
    state.ResumeTiming();
    if (!f.ask(fresh, state)) return;
  }
}
BENCHMARK(BM_ModelGraphFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModelGraphCached(benchmark::State& state) {
  Fixture f(state);
  if (!f.service) return;
  server::Handler handler = modelGraph(f);
  if (!f.ask(handler, state)) return;
  for (auto _ : state) {
    if (!f.ask(handler, state)) return;
  }
}
BENCHMARK(BM_ModelGraphCached)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModelRevisionCached(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("kavor-bench-revision-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string file = (dir / "vehicle.sysml").string();
  std::ofstream(file) << bench::vehicleModel();
  std::ofstream(dir / "kavor.manifest.json") << R"({"modelName":"Vehicle","version":"1.0.0"})" << "\n";
  server::Handler handler = handlers::ModelRevision(std::make_shared<handlers::Project>(dir.string()));
  for (auto _ : state) {
    server::Request req;
    req.method = "GET";
    req.query = {{"file", file}};
    server::Response res;
    handler(req, res);
    if (res.status != 200) {
      state.SkipWithError(res.body.c_str());
      break;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_ModelRevisionCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
