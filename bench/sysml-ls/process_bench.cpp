// The server process as the engine drives it, over pipes, with the library
// loaded. Targets: the "sysml/model" answer for a 1,500-line model that was
// just opened < 15 ms from writing the request to reading the answer's last
// byte; the largest copied model (eight copies of the corpus's user files,
// each in its own package) published for the first time < 2 s after its
// didOpen is written, with resident memory < 400 MB afterwards.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench_child.h"
#include "bench_corpus.h"

namespace {

using sysmlls::bench::Child;
using sysmlls::rpc::Json;

bool startedWithLibrary(benchmark::State& state, Child& child) {
  if (!child.started() || child.call("initialize", Json{{"processId", nullptr}}).is_null() ||
      child.call("sysml-ls/state").is_null()) {
    state.SkipWithError("the server did not start");
    return false;
  }
  return true;
}

Json uriParams(const std::string& uri) { return Json{{"textDocument", {{"uri", uri}}}}; }

void BM_ModelAnswerJustOpened1500LinesOverPipe(benchmark::State& state) {
  const std::string library = sysmlls::bench::libraryFolder();
  const std::string model = sysmlls::bench::assembledModel(1500);
  if (library.empty() || model.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  Child child(library);
  if (!startedWithLibrary(state, child)) return;
  std::size_t n = 0, answerBytes = 0;
  // A text the server has never seen, opened right before the request, as
  // the engine does before it asks for a graph; closed and forgotten after.
  // Returns the time from writing the request to reading the answer's last
  // byte, or a negative time when the answer is an error.
  const auto round = [&]() -> double {
    const std::string uri = "file:///bench/process/Assembled-" + std::to_string(++n) + ".sysml";
    child.open(uri, model);
    const auto start = Child::Clock::now();
    const Json reply = child.call("sysml/model", uriParams(uri));
    const auto end = child.lastByteAt();
    if (!reply.contains("result")) return -1;
    answerBytes = child.lastFrameBytes();
    child.notify("textDocument/didClose", uriParams(uri));
    child.notify("workspace/didChangeWatchedFiles", Json{{"changes", Json::array({{{"uri", uri}, {"type", 3}}})}});
    return std::chrono::duration<double>(end - start).count();
  };
  // The server keeps the parses of forgotten texts, up to a bound, for when
  // they are opened again, so until that bound is reached every round's
  // parse takes memory the process has never touched, and faulting those
  // pages in (tens of microseconds each on a virtual machine) weighs more
  // than the answer. A long-running server pays that once; the rounds are
  // timed once its resident memory has stopped growing, when each new parse
  // takes the memory of the one the cache let go.
  int64_t peak = 0;
  int rounds = 0;
  for (int flat = 0; flat < 10 && rounds < 1000; ++rounds) {
    if (round() < 0) {
      state.SkipWithError("the answer is an error");
      return;
    }
    const Json reply = child.call("sysml-ls/state");
    const int64_t resident = reply.contains("result") ? reply["result"].value("residentBytes", int64_t{0}) : 0;
    flat = resident > peak ? 0 : flat + 1;
    peak = std::max(peak, resident);
  }
  for (auto _ : state) {
    const double seconds = round();
    if (seconds < 0) {
      state.SkipWithError("the answer is an error");
      return;
    }
    state.SetIterationTime(seconds);
    child.call("sysml-ls/state");
  }
  state.counters["lines"] = static_cast<double>(std::count(model.begin(), model.end(), '\n'));
  state.counters["answer_KB"] = static_cast<double>(answerBytes) / 1e3;
  state.counters["untimed_rounds"] = rounds;
  state.counters["untimed_peak_resident_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["target_ms"] = 15;
}
BENCHMARK(BM_ModelAnswerJustOpened1500LinesOverPipe)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstPublishEightCopies(benchmark::State& state) {
  const std::string library = sysmlls::bench::libraryFolder();
  if (library.empty() || sysmlls::bench::userFiles().empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  const std::string model = sysmlls::bench::copiedModel(8, true);
  const std::string uri = "file:///bench/process/EightCopies.sysml";
  double megabytes = 0;
  for (auto _ : state) {
    Child child(library);
    if (!startedWithLibrary(state, child)) return;
    const auto start = Child::Clock::now();
    child.open(uri, model);
    if (!child.waitPublish(uri)) {
      state.SkipWithError("no publish");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(child.lastByteAt() - start).count());
    const Json reply = child.call("sysml-ls/state");
    if (!reply.contains("result")) {
      state.SkipWithError("no state answer");
      return;
    }
    megabytes = static_cast<double>(reply["result"]["residentBytes"].get<int64_t>()) / 1e6;
    child.call("shutdown");
  }
  state.counters["MB"] = static_cast<double>(model.size()) / 1e6;
  state.counters["resident_MB"] = megabytes;
  state.counters["target_MB"] = 400;
  state.counters["target_ms"] = 2000;
}
BENCHMARK(BM_FirstPublishEightCopies)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
