// The workspace side: the standard library loaded and indexed, the whole
// development corpus (the library and the 208 files beside it) parsed,
// resolved and checked, the full model answer per training file, and the
// corpus opened one file at a time the way the server re-checks open
// documents. Targets: library < 150 ms; check of a one-line file with the
// library < 225 ms and < 1.5 times the library's load; corpus
// analysis < 1 s; model per training file < 5 ms; corpus opened one by one
// < 2 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/parsed.h"
#include "analysis/workspace.h"
#include "bench_corpus.h"
#include "cli/cli.h"

namespace {

using sysmlls::analysis::Workspace;
using sysmlls::bench::libraryFolder;
using sysmlls::bench::nonLibraryFiles;
using sysmlls::bench::Text;
using sysmlls::bench::userFiles;

std::shared_ptr<const sysmlls::analysis::Library> library() {
  static auto lib = libraryFolder().empty() ? nullptr : sysmlls::analysis::loadLibrary(libraryFolder(), nullptr);
  return lib;
}

std::shared_ptr<const sysmlls::analysis::ParsedDocument> parse(const Text& t) {
  return sysmlls::analysis::parseDocument(
      t.uri, t.kerml ? sysmlls::analysis::Language::KerML : sysmlls::analysis::Language::SysML, t.text);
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

// `sysml-ls check --library DIR one-line.sysml`, in process: the library's
// load and index plus the file's own work, nothing more. Targets: 1.5 times
// the library's load and index as measured in the same run, and 1.5 times
// its target above.
void BM_CheckOneLineWithLibrary(benchmark::State& state) {
  if (libraryFolder().empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  const auto file = std::filesystem::temp_directory_path() / "sysml-ls-bench-one-line.sysml";
  std::ofstream(file) << "part def Vehicle;\n";
  const std::vector<std::string> args = {"check", "--library", libraryFolder(), file.string()};
  for (auto _ : state) {
    std::ostringstream out, err;
    benchmark::DoNotOptimize(sysmlls::cli::run(args, out, err));
  }
  std::filesystem::remove(file);
  state.counters["target_ms"] = 225;
  state.counters["target_ratio"] = 1.5;
  state.SetLabel("vs BM_LibraryLoadAndIndex");
}
BENCHMARK(BM_CheckOneLineWithLibrary)->Unit(benchmark::kMillisecond);

void BM_CorpusParseResolveCheck(benchmark::State& state) {
  if (userFiles().empty() || !library()) {
    state.SkipWithError("corpus not found");
    return;
  }
  // The library is loaded, parsed and indexed in each iteration too: all
  // 302 files.
  for (auto _ : state) {
    auto lib = sysmlls::analysis::loadLibrary(libraryFolder(), nullptr);
    std::vector<Workspace::Doc> docs;
    for (const Text& t : nonLibraryFiles()) docs.push_back({parse(t), true});
    Workspace ws(docs, lib);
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
    for (std::size_t i = 0; i < docs.size(); ++i) benchmark::DoNotOptimize(spaces[i]->modelAnswerText(*docs[i]));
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
  std::size_t count = nonLibraryFiles().size();
  if (std::getenv("SYSML_LS_BENCH_MUTANTS")) count = std::max<std::size_t>(1, count / 5);
  for (auto _ : state) {
    std::vector<Workspace::Doc> open;
    for (std::size_t i = 0; i < count; ++i) {
      const Text& t = nonLibraryFiles()[i];
      open.push_back({parse(t), true});
      Workspace ws(open, library());
      for (const auto& d : open) benchmark::DoNotOptimize(ws.semanticDiagnostics(*d.parsed));
    }
  }
  state.counters["target_ms"] = 2000;
}
BENCHMARK(BM_CorpusOpenedOneByOne)->Unit(benchmark::kMillisecond);

}  // namespace
