// The workspace side: the standard library loaded and indexed, the whole
// development corpus resolved and checked, the full model answer per
// training file, and the corpus opened one file at a time the way the
// server re-checks open documents. Targets: library < 150 ms; corpus
// analysis < 1 s; model per training file < 5 ms; corpus opened one by one
// < 2 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/parsed.h"
#include "analysis/workspace.h"

namespace {

namespace fs = std::filesystem;
using sysmlls::analysis::Workspace;

fs::path releaseRoot() {
  if (const char* env = std::getenv("KAVOR_CORPUS"); env && *env) return env;
  std::error_code ec;
  fs::path dir = fs::absolute(KAVOR_SOURCE_DIR, ec);
  for (int i = 0; i < 6 && !dir.empty(); ++i) {
    fs::path candidate = dir / "shared" / "corpus" / "sysml-v2-release";
    if (fs::is_directory(candidate, ec)) return candidate;
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return {};
}

struct Text {
  std::string uri;
  std::string text;
  bool training = false;
};

const std::vector<Text>& userFiles() {
  static std::vector<Text> files = [] {
    std::vector<Text> out;
    fs::path root = releaseRoot();
    if (root.empty()) return out;
    for (const auto& e : fs::recursive_directory_iterator(root / "sysml" / "src")) {
      if (!e.is_regular_file() || e.path().extension() != ".sysml") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      const std::string p = e.path().string();
      out.push_back({"file://" + p, ss.str(), p.find("/training/") != std::string::npos});
    }
    std::sort(out.begin(), out.end(), [](const Text& a, const Text& b) { return a.uri < b.uri; });
    return out;
  }();
  return files;
}

std::string libraryFolder() {
  fs::path root = releaseRoot();
  return root.empty() ? std::string() : (root / "sysml.library").string();
}

std::shared_ptr<const sysmlls::analysis::Library> library() {
  static auto lib = libraryFolder().empty() ? nullptr : sysmlls::analysis::loadLibrary(libraryFolder(), nullptr);
  return lib;
}

std::shared_ptr<const sysmlls::analysis::ParsedDocument> parse(const Text& t) {
  return sysmlls::analysis::parseDocument(t.uri, sysmlls::analysis::Language::SysML, t.text);
}

void BM_LibraryLoadAndIndex(benchmark::State& state) {
  if (libraryFolder().empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(sysmlls::analysis::loadLibrary(libraryFolder(), nullptr));
  state.counters["target_ms"] = 150;
}
BENCHMARK(BM_LibraryLoadAndIndex)->Unit(benchmark::kMillisecond);

void BM_CorpusParseResolveCheck(benchmark::State& state) {
  if (userFiles().empty() || !library()) {
    state.SkipWithError("corpus not found");
    return;
  }
  for (auto _ : state) {
    std::vector<Workspace::Doc> docs;
    for (const Text& t : userFiles()) docs.push_back({parse(t), true});
    Workspace ws(docs, library());
    for (const auto& d : docs) benchmark::DoNotOptimize(ws.semanticDiagnostics(*d.parsed));
  }
  state.counters["target_ms"] = 1000;
}
BENCHMARK(BM_CorpusParseResolveCheck)->Unit(benchmark::kMillisecond);

// Every training file's full model answer, each in its own workspace with
// the library; the time per iteration divided by `files` is the mean.
void BM_FullModelAllTrainingFiles(benchmark::State& state) {
  if (userFiles().empty() || !library()) {
    state.SkipWithError("corpus not found");
    return;
  }
  std::vector<std::unique_ptr<Workspace>> spaces;
  std::vector<std::shared_ptr<const sysmlls::analysis::ParsedDocument>> docs;
  for (const Text& t : userFiles()) {
    if (!t.training) continue;
    docs.push_back(parse(t));
    spaces.push_back(std::make_unique<Workspace>(std::vector<Workspace::Doc>{{docs.back(), true}}, library()));
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < docs.size(); ++i) benchmark::DoNotOptimize(spaces[i]->modelAnswer(*docs[i]).dump());
  }
  state.counters["files"] = static_cast<double>(docs.size());
  state.counters["target_ms_per_file"] = 5;
}
BENCHMARK(BM_FullModelAllTrainingFiles)->Unit(benchmark::kMillisecond);

// The server's work when the files are opened one at a time: after each
// open, a new workspace state and every open document checked again.
void BM_CorpusOpenedOneByOne(benchmark::State& state) {
  if (userFiles().empty() || !library()) {
    state.SkipWithError("corpus not found");
    return;
  }
  // The CI smoke run (which sets SYSML_LS_BENCH_MUTANTS) opens a fifth of
  // the files, so that it stays quick; the measured run opens them all.
  std::size_t count = userFiles().size();
  if (std::getenv("SYSML_LS_BENCH_MUTANTS")) count = std::max<std::size_t>(1, count / 5);
  for (auto _ : state) {
    std::vector<Workspace::Doc> open;
    for (std::size_t i = 0; i < count; ++i) {
      const Text& t = userFiles()[i];
      open.push_back({parse(t), true});
      Workspace ws(open, library());
      for (const auto& d : open) benchmark::DoNotOptimize(ws.semanticDiagnostics(*d.parsed));
    }
  }
  state.counters["target_ms"] = 2000;
}
BENCHMARK(BM_CorpusOpenedOneByOne)->Unit(benchmark::kMillisecond);

}  // namespace
