// The server's answers and verdicts as a client sees them, through the
// server object on a thread of its own (the same loop, store and publisher
// as the process, without the pipes). Each measured span starts when the
// message is queued and ends when the server has written what was due.
// Targets: "sysml/model" and "documentSymbol" of a 1,000-line model < 20 ms
// each; its publish after didOpen < 50 ms; a one-file change in a 100-file
// open model, every publish done, < 100 ms (a change of declarations, one
// that re-publishes the files using it, and one of text only); the 208
// files beside the library opened one at a time < 2 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_corpus.h"
#include "lsp/server.h"
#include "rpc/framing.h"
#include "rpc/queue.h"

namespace {

using sysmlls::lsp::Json;
using Clock = std::chrono::steady_clock;

// Collects what the server writes: every message is framed (the cost of
// writing it); of a response only whether it holds a result is kept (a
// copy of a large answer would be measured as the server's time), and
// publishes are counted by URI.
class Collector : public sysmlls::lsp::Output {
 public:
  void send(const Json& message) override {
    std::string frame = sysmlls::rpc::encodeFrame(message);
    benchmark::DoNotOptimize(frame);
    std::lock_guard<std::mutex> lock(mu_);
    if (const auto it = message.find("method"); it != message.end()) {
      if (*it == "textDocument/publishDiagnostics") {
        const std::string uri = message["params"]["uri"].get<std::string>();
        ++publishes_[uri];
        if (!message["params"]["diagnostics"].empty()) lastDiagnostics_[uri] = message["params"]["diagnostics"];
        else lastDiagnostics_.erase(uri);
      }
    } else if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
      responses_[id->get<std::int64_t>()] = message.contains("result");
    }
    cv_.notify_all();
  }

  void sendResult(const Json& id, const std::string& resultText) override {
    std::string frame = sysmlls::rpc::encodeResultFrame(id, resultText);
    benchmark::DoNotOptimize(frame);
    std::lock_guard<std::mutex> lock(mu_);
    if (id.is_number_integer()) responses_[id.get<std::int64_t>()] = true;
    cv_.notify_all();
  }

  // Whether the response holds a result (not an error).
  bool waitResponse(std::int64_t id) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return responses_.count(id) > 0; });
    const bool ok = responses_[id];
    responses_.erase(id);
    return ok;
  }

  std::size_t publishes(const std::string& uri) {
    std::lock_guard<std::mutex> lock(mu_);
    return publishes_[uri];
  }

  void waitPublishes(const std::string& uri, std::size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return publishes_[uri] >= count; });
  }

  // Documents whose last publish holds an error (severity 1).
  std::size_t documentsWithErrors() {
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t n = 0;
    for (const auto& [uri, list] : lastDiagnostics_) {
      for (const Json& d : list)
        if (d.value("severity", 0) == 1) {
          ++n;
          break;
        }
    }
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::int64_t, bool> responses_;
  std::map<std::string, std::size_t> publishes_;
  std::map<std::string, Json> lastDiagnostics_;
};

class InProcessServer {
 public:
  explicit InProcessServer(const std::string& library) {
    sysmlls::lsp::ServerOptions options;
    options.librarySearch.environment = library;
    options.noLibrary = library.empty();
    options.log = [](std::string_view) {};
    server_ = std::make_unique<sysmlls::lsp::Server>(out_, std::move(options));
    thread_ = std::thread([this] { server_->run(queue_); });
    Json params = Json::object();
    params["processId"] = nullptr;
    call("initialize", params);
    call("sysml-ls/state");  // the library is loaded before this is answered
  }

  ~InProcessServer() {
    call("shutdown");
    notify("exit", Json::object());
    thread_.join();
  }

  Collector& out() { return out_; }

  void notify(const std::string& method, Json params) { queue_.push(message(method, std::move(params))); }
  void notifyAll(std::vector<sysmlls::rpc::Incoming> items) { queue_.pushAll(std::move(items)); }

  bool call(const std::string& method, Json params = Json::object()) {
    const std::int64_t id = ++lastId_;
    sysmlls::rpc::Incoming item = message(method, std::move(params));
    item.message["id"] = id;
    queue_.push(std::move(item));
    return out_.waitResponse(id);
  }

  static sysmlls::rpc::Incoming message(const std::string& method, Json params) {
    sysmlls::rpc::Incoming item;
    item.message = Json::object();
    item.message["jsonrpc"] = "2.0";
    item.message["method"] = method;
    item.message["params"] = std::move(params);
    return item;
  }

  static Json openParams(const std::string& uri, const std::string& text, std::int64_t version = 1) {
    Json doc = Json::object();
    doc["uri"] = uri;
    doc["languageId"] = "sysml";
    doc["version"] = version;
    doc["text"] = text;
    Json params = Json::object();
    params["textDocument"] = std::move(doc);
    return params;
  }

  static Json changeParams(const std::string& uri, const std::string& text, std::int64_t version) {
    Json doc = Json::object();
    doc["uri"] = uri;
    doc["version"] = version;
    Json change = Json::object();
    change["text"] = text;
    Json params = Json::object();
    params["textDocument"] = std::move(doc);
    params["contentChanges"] = Json::array({std::move(change)});
    return params;
  }

  static Json uriParams(const std::string& uri) {
    Json doc = Json::object();
    doc["uri"] = uri;
    Json params = Json::object();
    params["textDocument"] = std::move(doc);
    return params;
  }

  static Json forgetParams(const std::string& uri) {
    Json change = Json::object();
    change["uri"] = uri;
    change["type"] = 3;
    Json params = Json::object();
    params["changes"] = Json::array({std::move(change)});
    return params;
  }

 private:
  Collector out_;
  sysmlls::rpc::MessageQueue queue_;
  std::unique_ptr<sysmlls::lsp::Server> server_;
  std::thread thread_;
  std::int64_t lastId_ = 0;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool haveCorpus(benchmark::State& state) {
  if (sysmlls::bench::userFiles().empty() || sysmlls::bench::libraryFolder().empty()) {
    state.SkipWithError("corpus not found");
    return false;
  }
  return true;
}

constexpr std::size_t kModelLines = 1000;
const std::string kModelUri = "file:///bench/model/Assembled.sysml";

// The 1,000-line model open alone beside the library; each iteration asks
// for one answer and waits for it.
void answerOf1000Lines(benchmark::State& state, const std::string& method) {
  if (!haveCorpus(state)) return;
  const std::string model = sysmlls::bench::assembledModel(kModelLines);
  InProcessServer server(sysmlls::bench::libraryFolder());
  server.notify("textDocument/didOpen", InProcessServer::openParams(kModelUri, model));
  server.call("sysml-ls/state");
  if (server.out().documentsWithErrors() != 0) {
    state.SkipWithError("the assembled model has syntax errors");
    return;
  }
  for (auto _ : state) {
    if (!server.call(method, InProcessServer::uriParams(kModelUri))) {
      state.SkipWithError("the answer is an error");
      break;
    }
  }
  state.counters["lines"] = static_cast<double>(std::count(model.begin(), model.end(), '\n'));
  state.counters["target_ms"] = 20;
}

void BM_ModelAnswer1000Lines(benchmark::State& state) { answerOf1000Lines(state, "sysml/model"); }
BENCHMARK(BM_ModelAnswer1000Lines)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SymbolsAnswer1000Lines(benchmark::State& state) {
  answerOf1000Lines(state, "textDocument/documentSymbol");
}
BENCHMARK(BM_SymbolsAnswer1000Lines)->UseRealTime()->Unit(benchmark::kMillisecond);

// didOpen of the 1,000-line model until its publish is written. Each
// iteration opens it under a new URI (a text the server has never seen);
// closing and forgetting it afterwards is not measured.
void BM_PublishAfterDidOpen1000Lines(benchmark::State& state) {
  if (!haveCorpus(state)) return;
  const std::string model = sysmlls::bench::assembledModel(kModelLines);
  InProcessServer server(sysmlls::bench::libraryFolder());
  std::size_t n = 0;
  for (auto _ : state) {
    const std::string uri = "file:///bench/model/Assembled-" + std::to_string(++n) + ".sysml";
    const auto start = Clock::now();
    server.notify("textDocument/didOpen", InProcessServer::openParams(uri, model));
    server.out().waitPublishes(uri, 1);
    state.SetIterationTime(secondsSince(start));
    server.notify("textDocument/didClose", InProcessServer::uriParams(uri));
    server.notify("workspace/didChangeWatchedFiles", InProcessServer::forgetParams(uri));
    server.call("sysml-ls/state");
  }
  state.counters["target_ms"] = 50;
}
BENCHMARK(BM_PublishAfterDidOpen1000Lines)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 100-file model open (the first 100 user files); one file changes per
// iteration, and the span ends with the answer to the next request, which
// the server writes only after every publish due.
void oneFileChangeIn100(benchmark::State& state, bool declarations) {
  if (!haveCorpus(state)) return;
  const auto& files = sysmlls::bench::userFiles();
  if (files.size() < 100) {
    state.SkipWithError("fewer than 100 corpus files");
    return;
  }
  InProcessServer server(sysmlls::bench::libraryFolder());
  std::vector<sysmlls::rpc::Incoming> opens;
  for (std::size_t i = 0; i < 100; ++i)
    opens.push_back(InProcessServer::message("textDocument/didOpen",
                                             InProcessServer::openParams(files[i].uri, files[i].text)));
  server.notifyAll(std::move(opens));
  server.call("sysml-ls/state");
  const sysmlls::bench::Text& changed = files[50];
  std::int64_t version = 1;
  std::size_t publishes = 0;
  for (auto _ : state) {
    ++version;
    // A new top-level definition each time changes the file's declarations;
    // a new comment changes only its text.
    const std::string text = changed.text + (declarations ? "\npart def BenchAdded" : "\n// bench edit ") +
                             std::to_string(version) + (declarations ? ";\n" : "\n");
    const std::size_t before = server.out().publishes(changed.uri);
    const auto start = Clock::now();
    server.notify("textDocument/didChange", InProcessServer::changeParams(changed.uri, text, version));
    server.call("sysml-ls/state");
    state.SetIterationTime(secondsSince(start));
    publishes += server.out().publishes(changed.uri) - before;
  }
  if (publishes != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a change went unpublished");
  state.counters["target_ms"] = 100;
}

// The first package a text declares, as written ("P" or "'P Q'"); empty when none.
std::string firstPackageName(const std::string& text, std::size_t& at) {
  const std::size_t p = text.find("package ");
  if (p == std::string::npos) return {};
  std::size_t i = p + 8;
  while (i < text.size() && text[i] == ' ') ++i;
  at = i;
  if (i < text.size() && text[i] == '\'') {
    const std::size_t end = text.find('\'', i + 1);
    return end == std::string::npos ? std::string() : text.substr(i, end - i + 1);
  }
  std::size_t j = i;
  while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
  return text.substr(i, j - i);
}

// Whether a text names `name::` as a whole word.
bool usesPackage(const std::string& text, const std::string& name) {
  for (std::size_t p = text.find(name + "::"); p != std::string::npos; p = text.find(name + "::", p + 1)) {
    if (p == 0 || !(std::isalnum(static_cast<unsigned char>(text[p - 1])) || text[p - 1] == '_')) return true;
  }
  return false;
}

// The same 100 files; the change renames the package that most of the
// others use and then restores it, so that every user of it is published
// with its new warnings and then cleared again.
void BM_BreakingChangeIn100OpenFiles(benchmark::State& state) {
  if (!haveCorpus(state)) return;
  const auto& files = sysmlls::bench::userFiles();
  if (files.size() < 100) {
    state.SkipWithError("fewer than 100 corpus files");
    return;
  }
  std::size_t chosen = 0, users = 0, at = 0;
  std::string name;
  for (std::size_t i = 0; i < 100; ++i) {
    std::size_t pos = 0;
    const std::string n = firstPackageName(files[i].text, pos);
    if (n.empty()) continue;
    std::size_t count = 0;
    for (std::size_t k = 0; k < 100; ++k)
      if (k != i && usesPackage(files[k].text, n)) ++count;
    if (count > users) chosen = i, users = count, name = n, at = pos;
  }
  if (users == 0) {
    state.SkipWithError("no package of the 100 files is used by another");
    return;
  }
  InProcessServer server(sysmlls::bench::libraryFolder());
  std::vector<sysmlls::rpc::Incoming> opens;
  for (std::size_t i = 0; i < 100; ++i)
    opens.push_back(InProcessServer::message("textDocument/didOpen",
                                             InProcessServer::openParams(files[i].uri, files[i].text)));
  server.notifyAll(std::move(opens));
  server.call("sysml-ls/state");
  const sysmlls::bench::Text& changed = files[chosen];
  std::string renamed = changed.text;
  renamed.insert(at + (name.front() == '\'' ? name.size() - 1 : name.size()), "Renamed");
  std::int64_t version = 1;
  std::size_t others = 0;
  for (auto _ : state) {
    ++version;
    std::size_t before = 0;
    for (std::size_t i = 0; i < 100; ++i) before += server.out().publishes(files[i].uri);
    const auto start = Clock::now();
    server.notify("textDocument/didChange",
                  InProcessServer::changeParams(changed.uri, version % 2 == 0 ? renamed : changed.text, version));
    server.call("sysml-ls/state");
    state.SetIterationTime(secondsSince(start));
    std::size_t after = 0;
    for (std::size_t i = 0; i < 100; ++i) after += server.out().publishes(files[i].uri);
    others += after - before - 1;
  }
  state.counters["users"] = static_cast<double>(users);
  state.counters["other_publishes_per_change"] = static_cast<double>(others) / static_cast<double>(state.iterations());
  state.counters["target_ms"] = 100;
}
BENCHMARK(BM_BreakingChangeIn100OpenFiles)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DeclarationChangeIn100OpenFiles(benchmark::State& state) { oneFileChangeIn100(state, true); }
BENCHMARK(BM_DeclarationChangeIn100OpenFiles)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BodyChangeIn100OpenFiles(benchmark::State& state) { oneFileChangeIn100(state, false); }
BENCHMARK(BM_BodyChangeIn100OpenFiles)->UseManualTime()->Unit(benchmark::kMillisecond);

// The 208 files beside the library opened one at a time, each open waited
// for until its publish (and every other publish it made due) is written.
void BM_CorpusOpenedOneByOneThroughServer(benchmark::State& state) {
  if (!haveCorpus(state)) return;
  const auto& files = sysmlls::bench::nonLibraryFiles();
  std::size_t count = files.size();
  if (std::getenv("SYSML_LS_BENCH_MUTANTS")) count = std::max<std::size_t>(1, count / 5);  // the CI smoke run
  for (auto _ : state) {
    state.PauseTiming();
    auto server = std::make_unique<InProcessServer>(sysmlls::bench::libraryFolder());
    state.ResumeTiming();
    for (std::size_t i = 0; i < count; ++i) {
      server->notify("textDocument/didOpen", InProcessServer::openParams(files[i].uri, files[i].text));
      server->call("sysml-ls/state");
    }
    state.PauseTiming();
    server.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(count);
  state.counters["target_ms"] = 2000;
}
BENCHMARK(BM_CorpusOpenedOneByOneThroughServer)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
