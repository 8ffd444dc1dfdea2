// The whole-model graph of large and deep models, through the language
// server this build makes: GET /api/model-graph with an empty cache (the
// language server warm), its time and the engine's peak memory during it
// (counter peak_MB, this process's high-water mark, reset before each
// request; per_def_us is the time per definition). Each skips with a
// message when the bundle is not built. Targets on the release preset:
//   BM_ModelGraphDefinitions/N  one file of N part definitions in a folder
//                               with a manifest: the time and the memory
//                               per definition within 1.5x of each other
//                               from 1,000 to 100,000 definitions
//   BM_ModelGraphRecorded/N     the same N definitions with every one already
//                               in the model's identity ledger (as after
//                               edits through the engine): the same target
//   BM_ModelGraphConnections/N  one file of N parts, each connected to the
//                               next, in a folder with a manifest: the same
//                               per part, and 100,000 within the analysis's
//                               120 seconds
//   BM_ModelGraphNesting/N      the Demo model beside a file of packages
//                               nested N deep: under 300 MB at every N
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "identity/identity.h"
#include "lsp/service.h"
#include "platform/context.h"
#include "server/handlers/model_graph.h"

#ifndef KAVOR_SYSML_LS_BUNDLE
#define KAVOR_SYSML_LS_BUNDLE ""
#endif

namespace {

namespace fs = std::filesystem;
using namespace kavor;

// The benchmarks run from the project's folder.
const fs::path kDemo = "Demo";

std::string definitions(std::int64_t count) {
  std::string out = "package Big {\n";
  for (std::int64_t i = 0; i < count; ++i) out += "    part def P" + std::to_string(i) + ";\n";
  return out + "}\n";
}

std::string connections(std::int64_t count) {
  std::string out = "package Big {\n    port def Link;\n    part def N {\n        port p : Link;\n    }\n";
  out += "    part def System {\n";
  for (std::int64_t i = 0; i < count; ++i) out += "        part n" + std::to_string(i) + " : N;\n";
  for (std::int64_t i = 0; i + 1 < count; ++i) {
    out += "        connect n" + std::to_string(i) + ".p to n" + std::to_string(i + 1) + ".p;\n";
  }
  return out + "    }\n}\n";
}

std::string nested(std::int64_t depth) {
  std::string out;
  for (std::int64_t i = 0; i < depth; ++i) out += "package D {\n";
  for (std::int64_t i = 0; i < depth; ++i) out += "}\n";
  return out;
}

// A figure of /proc/self/status in MB: "VmHWM:", the high-water mark of
// resident memory since the last reset (resetPeak), or "VmRSS:", now.
double statusMB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Model {
  fs::path dir;
  std::string file;
  std::shared_ptr<lsp::Service> service;

  Model(benchmark::State& state, const std::string& name, const std::string& text, bool besideDemo) {
    const std::string bundle = KAVOR_SYSML_LS_BUNDLE;
    if (bundle.empty() || !fs::exists(bundle)) {
      state.SkipWithError(("the sysml-ls bundle " + bundle + " is not built; benchmark skipped").c_str());
      return;
    }
    if (besideDemo && !fs::exists(kDemo / "kavor.manifest.json")) {
      state.SkipWithError("Demo/ is not in the working folder; run from the project's folder");
      return;
    }
    dir = fs::temp_directory_path() / ("kavor-bench-budget-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    if (besideDemo) {
      fs::copy(kDemo, dir, fs::copy_options::recursive);
    } else {
      fs::create_directories(dir);
      std::ofstream(dir / "kavor.manifest.json")
          << R"({"modelName":"Big","version":"1.0.0","entryPackage":"Big","rootFile":"big.sysml"})" << "\n";
    }
    file = (dir / "big.sysml").string();
    std::ofstream(file) << text;
    lsp::ServiceOptions options;
    options.client.writeTiming = false;
    auto s = lsp::Service::Start(platform::background(), {dir.string(), bundle, "node"}, options);
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    service = std::move(*s);
  }
  ~Model() {
    if (service) (void)service->Close(platform::background());
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  bool ask(benchmark::State& state) {
    server::Handler handler = handlers::ModelGraph(service, std::make_shared<handlers::Project>(dir.string()),
                                                   std::make_shared<handlers::modelGraphCache>());
    server::Request req;
    req.method = "GET";
    req.path = "/api/model-graph";
    req.query = {{"file", file}};
    server::Response res;
    handler(req, res);
    if (res.status != 200 || res.body.find("\"nodes\"") == std::string::npos) {
      state.SkipWithError(("model graph answered " + std::to_string(res.status) + ": " + res.body.substr(0, 200)).c_str());
      return false;
    }
    return true;
  }
};

void run(benchmark::State& state, Model& m, std::int64_t elements) {
  if (!m.service) return;
  // What the process held before this model, against which its cost per
  // definition is counted.
  const double before = statusMB("VmRSS:");
  if (!m.ask(state)) return;  // the language server reads the model once
  double peak = 0;
  double growth = 0;
  double seconds = 0;
  for (auto _ : state) {
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    if (!m.ask(state)) return;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = std::max(peak, statusMB("VmHWM:"));
    growth = std::max(growth, statusMB("VmHWM:") - before);
  }
  // The peak is the process's; the growth, what this model added to it.
  state.counters["peak_MB"] = peak;
  state.counters["per_def_us"] = seconds * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(elements);
  state.counters["per_def_KB"] = growth * 1024.0 / static_cast<double>(elements);
}

// 1,000, 10,000 and 100,000 elements, each once.
void acrossSizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_ModelGraphDefinitions(benchmark::State& state) {
  Model m(state, "defs", definitions(state.range(0)), false);
  run(state, m, state.range(0));
}
BENCHMARK(BM_ModelGraphDefinitions)->Apply(acrossSizes);

void BM_ModelGraphRecorded(benchmark::State& state) {
  Model m(state, "recorded", definitions(state.range(0)), false);
  if (!m.service) return;
  identity::Ledger ledger;
  std::vector<std::string> names{"Big"};
  for (std::int64_t i = 0; i < state.range(0); ++i) names.push_back("Big::P" + std::to_string(i));
  ledger.Materialize(names);
  auto bytes = identity::Marshal(&ledger);
  if (!bytes) return state.SkipWithError(bytes.error().message().c_str());
  std::ofstream(identity::Path(m.dir.string())) << *bytes;
  run(state, m, state.range(0));
}
BENCHMARK(BM_ModelGraphRecorded)->Apply(acrossSizes);

void BM_ModelGraphConnections(benchmark::State& state) {
  Model m(state, "conns", connections(state.range(0)), false);
  run(state, m, state.range(0));
}
BENCHMARK(BM_ModelGraphConnections)->Apply(acrossSizes);

void BM_ModelGraphNesting(benchmark::State& state) {
  Model m(state, "nest", nested(state.range(0)), true);
  run(state, m, state.range(0));
}
BENCHMARK(BM_ModelGraphNesting)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
