// File-graph benchmarks (GET /api/graph through its handler) against the
// language server this build makes (sysml-ls behind its node launcher),
// each on files alone in their folder (no manifest). Each skips with a
// message when the bundle is not built.
// Targets on the release preset:
//   BM_FileGraphFirst/library:N
//                             the graph of the 1,581-line vehicle model with
//                             an empty cache, the language server warm: under
//                             40 ms, and under 1.5 times the language
//                             server's own model answer for the same file
//                             measured in the same run (counters
//                             "languageServerMs" and "ratio"). That answer
//                             runs from sending the file's opening to the
//                             last byte of the model reply, read but not
//                             decoded ("modelRequestMs": the model request
//                             alone), with the model asked for once the
//                             verdict is read, so it holds the engine's
//                             reading of the verdict too; "analyzeModelMs" is
//                             the engine's whole analysis of the file, with
//                             its reading and decoding of the reply. With
//                             library:0 the model leaves its ScalarValues
//                             unimported, and the verdict holds a warning for
//                             most lines (about 300 KB); with library:1 it
//                             imports them, as a real model does
//   BM_FileGraphClients/rewrites:1/manifest:0
//                             eight clients reading that graph for 3 s while
//                             the file is rewritten once a second: exactly one
//                             analysis per rewrite ("analysesPerRewrite"), at
//                             least 1,000 requests a second ("requestsPerSecond")
//                             with a p99 under 50 ms ("p99Ms")
//   BM_FileGraphClients/rewrites:0/manifest:0
//                             the same without rewrites: at least 1,000
//                             requests a second
//   BM_FileGraphClients/rewrites:N/manifest:1
//                             the same with the file the one file of a model
//                             with a manifest, whose graph also asks for the
//                             whole model's analysis: one of the file and one
//                             of the model per rewrite ("fileAnalysesPerRewrite",
//                             "modelAnalysesPerRewrite"), and the same rates
//   BM_FileGraphReadAgain     A, then B importing a package of A, both
//                             touched and read again: the second reading costs
//                             about what the first did ("firstReadingMs") and
//                             no grace wait runs ("graceWaits" stays 0)
//   BM_ConnectionsGraph/parts:N
//                             the graph of N parts wired to their neighbour by
//                             one connection each, from the model sysml-ls gave
//                             at set-up (the engine's share): the time per
//                             part ("usPerPart", the median of the graphs
//                             after the first) within 1.5 times across
//                             1,000, 10,000 and 100,000 parts; the first graph
//                             of each size in a run ("firstUsPerPart") also
//                             pays for the pages the process takes for the
//                             first time, and at 1,000 parts for what the
//                             engine sets up on its first graph
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lsp/framing.h"
#include "lsp/service.h"
#include "platform/context.h"
#include "platform/free_later.h"
#include "server/handlers/file_graph.h"
#include "server/handlers/graph.h"
#include "server/handlers/model_graph.h"
#include "server/handlers/project.h"
#include "language_server.h"
#include "vehicle_model.h"

namespace {

namespace fs = std::filesystem;
using namespace kavor;
using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Passes every call to the service and counts the analyses.
class CountingAnalyzer : public lsp::Analyzer {
 public:
  explicit CountingAnalyzer(std::shared_ptr<lsp::Service> service) : service_(std::move(service)) {}
  platform::Result<lsp::AnalysisResult> AnalyzeFile(const platform::Context& ctx, const std::string& path) override {
    ++fileAnalyses;
    return service_->AnalyzeFile(ctx, path);
  }
  platform::Result<std::vector<lsp::FileModel>> AnalyzeModel(const platform::Context& ctx,
                                                             const std::vector<std::string>& paths) override {
    ++modelAnalyses;
    return service_->AnalyzeModel(ctx, paths);
  }
  platform::Result<std::vector<lsp::FileDiagnostics>> DiagnoseModel(const platform::Context& ctx,
                                                                    const std::vector<std::string>& paths) override {
    return service_->DiagnoseModel(ctx, paths);
  }
  platform::Result<lsp::RenameEdits> RenameEdits(const platform::Context& ctx, const std::string& path,
                                                 lsp::Position position, const std::string& newName) override {
    return service_->RenameEdits(ctx, path, position, newName);
  }
  int analyses() const { return fileAnalyses + modelAnalyses; }
  std::atomic<int> fileAnalyses{0};
  std::atomic<int> modelAnalyses{0};

 private:
  std::shared_ptr<lsp::Service> service_;
};

// Answers every file analysis with one recorded analysis.
class RecordedAnalyzer : public lsp::Analyzer {
 public:
  explicit RecordedAnalyzer(lsp::AnalysisResult analysis) : analysis_(std::move(analysis)) {}
  platform::Result<lsp::AnalysisResult> AnalyzeFile(const platform::Context&, const std::string&) override {
    return analysis_;
  }
  platform::Result<std::vector<lsp::FileModel>> AnalyzeModel(const platform::Context&,
                                                             const std::vector<std::string>& paths) override {
    std::vector<lsp::FileModel> out;
    for (const std::string& p : paths) out.push_back({p, analysis_.Model});
    return out;
  }
  platform::Result<std::vector<lsp::FileDiagnostics>> DiagnoseModel(const platform::Context&,
                                                                    const std::vector<std::string>&) override {
    return platform::fail("unused");
  }
  platform::Result<lsp::RenameEdits> RenameEdits(const platform::Context&, const std::string&, lsp::Position,
                                                 const std::string&) override {
    return platform::fail("unused");
  }

 private:
  lsp::AnalysisResult analysis_;
};

// A fresh folder (removed at the end) and the language server over it.
struct Fixture {
  fs::path dir;
  fs::path root;  // the project root: an empty folder, so no manifest is found
  std::shared_ptr<lsp::Service> service;

  Fixture(benchmark::State& state, const std::string& name) {
    dir = fs::temp_directory_path() / ("kavor-bench-" + name + "-" + std::to_string(::getpid()));
    root = dir / "project";
    fs::create_directories(dir / "model");
    fs::create_directories(root);
    service = bench::startLanguageServer(state, (dir / "model").string());
  }
  ~Fixture() {
    if (service) (void)service->Close(platform::background());
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  std::string write(const std::string& name, const std::string& text) const {
    const fs::path path = dir / "model" / name;
    const fs::path staged = dir / (name + ".new");
    std::ofstream(staged) << text;
    fs::rename(staged, path);  // as the engine's writer replaces a file: whole
    return path.string();
  }

  // Makes the model folder a model of its own, whose one file is `rootFile`
  // declaring `entryPackage`, and the project root that folder.
  void makeModel(const std::string& entryPackage, const std::string& rootFile) {
    std::ofstream(dir / "model" / "kavor.manifest.json")
        << R"({"modelName":"Bench","version":"1.0.0","entryPackage":")" << entryPackage << R"(","rootFile":")"
        << rootFile << "\"}\n";
    root = dir / "model";
  }

  server::Handler graph(std::shared_ptr<lsp::Analyzer> analyzer) const {
    return handlers::Graph(std::move(analyzer), std::make_shared<handlers::Project>(root.string()),
                           handlers::kGraphRequestDeadline,
                           std::make_shared<handlers::modelGraphCache>(handlers::kFileGraphCacheEntries));
  }
};

bool ask(const server::Handler& handler, const std::string& file, benchmark::State* state) {
  return bench::askForGraph(handler, "/api/graph", file, state);
}

// The language server's own answer for `file`, closed beforehand: from
// sending its opening to the last byte of its model reply, nothing of the
// reply decoded; and the model request alone.
struct ServerAnswer {
  double totalMs = 0;
  double modelRequestMs = 0;
};

std::optional<ServerAnswer> serverModelAnswer(lsp::Client& client, const std::string& file) {
  const platform::Context& ctx = platform::background();
  const Clock::time_point start = Clock::now();
  auto uri = client.OpenDocument(ctx, file);
  if (!uri) return std::nullopt;
  std::optional<ServerAnswer> answer;
  if (client.waitForDiagnosticsAfterAClose(ctx, *uri)) {
    std::string raw;
    const Clock::time_point asked = Clock::now();
    Clock::time_point arrived;
    if (client.request(ctx, "sysml/model", lsp::textDocumentParams(*uri), &raw, &arrived) && !raw.empty()) {
      answer = ServerAnswer{millis(arrived - start), millis(arrived - asked)};
    }
  }
  (void)client.CloseDocument(ctx, *uri);
  return answer;
}

void BM_FileGraphFirst(benchmark::State& state) {
  Fixture f(state, "file-graph-first");
  if (!f.service) return;
  const std::string file = f.write("vehicle.sysml", bench::vehicleModel(state.range(0) != 0));
  if (!ask(f.graph(f.service), file, &state)) return;  // the language server reads the file once
  double graphMs = 0;
  double serverMs = 0;
  double modelRequestMs = 0;
  double analyzeModelMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    server::Handler fresh = f.graph(f.service);
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    if (!ask(fresh, file, &state)) return;
    graphMs += millis(Clock::now() - start);
    state.PauseTiming();
    std::optional<ServerAnswer> answer = serverModelAnswer(*f.service->client(), file);
    if (!answer) return state.SkipWithError("the language server gave no model");
    serverMs += answer->totalMs;
    modelRequestMs += answer->modelRequestMs;
    state.ResumeTiming();
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  // The engine's whole analysis is timed apart, after the loop: between the
  // graph and the server's answer it would leave the server in another
  // state (it releases the documents of another model) for the one than
  // for the other.
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    const Clock::time_point analysed = Clock::now();
    auto models = f.service->AnalyzeModel(platform::background(), {file});
    analyzeModelMs += millis(Clock::now() - analysed);
    if (!models || models->empty()) return state.SkipWithError("the engine's analysis gave no model");
  }
  state.counters["languageServerMs"] = serverMs / n;
  state.counters["modelRequestMs"] = modelRequestMs / n;
  state.counters["analyzeModelMs"] = analyzeModelMs / n;
  state.counters["ratio"] = serverMs > 0 ? graphMs / serverMs : 0;
}
BENCHMARK(BM_FileGraphFirst)->ArgName("library")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileGraphClients(benchmark::State& state) {
  constexpr int kClients = 8;
  constexpr auto kRun = std::chrono::seconds(3);
  const bool rewrites = state.range(0) != 0;
  Fixture f(state, "file-graph-clients");
  if (!f.service) return;
  if (state.range(1) != 0) f.makeModel("Vehicle", "vehicle.sysml");
  const std::string text = bench::vehicleModel();
  const std::string file = f.write("vehicle.sysml", text);
  auto counting = std::make_shared<CountingAnalyzer>(f.service);
  server::Handler handler = f.graph(counting);
  if (!ask(handler, file, &state)) return;
  std::int64_t requests = 0;
  int rewritten = 0;
  int analyses = 0;
  int fileAnalyses = 0;
  int modelAnalyses = 0;
  std::vector<double> latencies;
  for (auto _ : state) {
    const int before = counting->analyses();
    const int filesBefore = counting->fileAnalyses;
    const int modelsBefore = counting->modelAnalyses;
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::vector<std::vector<double>> perClient(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        while (!stop) {
          const Clock::time_point start = Clock::now();
          if (!ask(handler, file, nullptr)) failed = true;
          perClient[c].push_back(millis(Clock::now() - start));
        }
      });
    }
    // Rewrites half a second into each second, the text a little longer
    // each time.
    const Clock::time_point start = Clock::now();
    for (int second = 0; second < 3; ++second) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * second + 500));
      if (rewrites) {
        f.write("vehicle.sysml", text + "// rewrite " + std::to_string(++rewritten) + "\n");
      }
    }
    std::this_thread::sleep_until(start + kRun);
    stop = true;
    for (std::thread& t : clients) t.join();
    if (failed) return state.SkipWithError("a graph request failed");
    analyses += counting->analyses() - before;
    fileAnalyses += counting->fileAnalyses - filesBefore;
    modelAnalyses += counting->modelAnalyses - modelsBefore;
    for (const std::vector<double>& l : perClient) {
      requests += static_cast<std::int64_t>(l.size());
      latencies.insert(latencies.end(), l.begin(), l.end());
    }
  }
  std::sort(latencies.begin(), latencies.end());
  const double seconds = std::chrono::duration<double>(kRun).count() * static_cast<double>(state.iterations());
  state.counters["requestsPerSecond"] = static_cast<double>(requests) / seconds;
  state.counters["p99Ms"] = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
  state.counters["analyses"] = analyses;
  if (rewritten > 0) {
    state.counters["analysesPerRewrite"] = static_cast<double>(analyses) / rewritten;
    state.counters["fileAnalysesPerRewrite"] = static_cast<double>(fileAnalyses) / rewritten;
    state.counters["modelAnalysesPerRewrite"] = static_cast<double>(modelAnalyses) / rewritten;
  }
}
BENCHMARK(BM_FileGraphClients)
    ->ArgNames({"rewrites", "manifest"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FileGraphReadAgain(benchmark::State& state) {
  Fixture f(state, "file-graph-read-again");
  if (!f.service) return;
  const std::string a = f.write("A.sysml", "package Defs { enum def Colour { enum red; enum green; } }\n");
  const std::string b =
      f.write("B.sysml", "package Uses { private import Defs::*; part def Lamp { attribute c : Colour; } }\n");
  server::Handler handler = f.graph(f.service);
  const Clock::time_point first = Clock::now();
  if (!ask(handler, a, &state) || !ask(handler, b, &state)) return;
  const double firstMs = millis(Clock::now() - first);
  for (auto _ : state) {
    state.PauseTiming();
    // The same bytes, touched: another modification time.
    for (const std::string& path : {a, b}) {
      fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
    }
    state.ResumeTiming();
    if (!ask(handler, a, &state) || !ask(handler, b, &state)) return;
  }
  state.counters["firstReadingMs"] = firstMs;
  state.counters["graceWaits"] = static_cast<double>(f.service->client()->graceWaits());
}
BENCHMARK(BM_FileGraphReadAgain)->Unit(benchmark::kMillisecond)->UseRealTime();

// One package: a port definition, a part definition with a port and its
// conjugate, and a part definition holding `parts` usages wired to their
// neighbour by one connection each.
std::string connectedParts(int parts) {
  std::string out = "package Chain {\n    port def P;\n    part def Node {\n        port a : P;\n        port b : ~P;\n"
                    "    }\n    part def System {\n";
  for (int i = 0; i < parts; ++i) out += "        part n" + std::to_string(i) + " : Node;\n";
  for (int i = 0; i + 1 < parts; ++i) {
    out += "        connect n" + std::to_string(i) + ".a to n" + std::to_string(i + 1) + ".b;\n";
  }
  return out + "    }\n}\n";
}

void BM_ConnectionsGraph(benchmark::State& state) {
  const int parts = static_cast<int>(state.range(0));
  Fixture f(state, "connections");
  if (!f.service) return;
  const std::string file = f.write("chain.sysml", connectedParts(parts));
  auto [ctx, cancel] = platform::withTimeout(platform::background(), std::chrono::minutes(10));
  auto analysis = f.service->AnalyzeFile(ctx, file);
  cancel();
  if (!analysis || !analysis->Model) return state.SkipWithError("the language server gave no model of the chain");
  auto recorded = std::make_shared<RecordedAnalyzer>(std::move(*analysis));
  // The first graph of a size also pays for every page the process takes for
  // the first time, which later graphs reuse. Google Benchmark runs 100,000
  // parts once and 1,000 parts hundreds of times, so a mean over the loop
  // would set a first graph against warm ones: the first is reported apart.
  // Each graph is asked of a fresh handler, once what the one before let go
  // is freed, so that every graph is built apart and none finds its pages
  // still held by the last one.
  double firstMs = 0;
  {
    server::Handler firstHandler = f.graph(recorded);
    const Clock::time_point first = Clock::now();
    if (!ask(firstHandler, file, &state)) return;
    firstMs = millis(Clock::now() - first);
  }
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    platform::processDisposer().drain();
    server::Handler fresh = f.graph(recorded);
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    if (!ask(fresh, file, &state)) return;
    ms.push_back(millis(Clock::now() - start));
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const double median = ms.size() % 2 == 1 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  state.counters["usPerPart"] = median * 1000 / parts;
  state.counters["firstUsPerPart"] = firstMs * 1000 / parts;
}
BENCHMARK(BM_ConnectionsGraph)->ArgName("parts")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
