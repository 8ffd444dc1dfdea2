// Lexing, parsing and the syntax-level answers over the development corpus
// (read at run time from shared/corpus beside or above the repository, or
// KAVOR_CORPUS). Targets on one core: lexing >= 50 MB/s, lexing and
// parsing together >= 100 MB/s; the
// model and symbol answers of each training file < 5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;

struct CorpusFile {
  std::string path;
  std::string text;
  sysmlls::syntax::Language language;
};

fs::path corpusRoot() {
  if (const char* env = std::getenv("KAVOR_CORPUS"); env && *env) return fs::path(env) / "sysml-v2-release";
  std::error_code ec;
  fs::path dir = fs::absolute(sysmlls::testing::sourceDir(), ec);
  for (int i = 0; i < 6 && !dir.empty(); ++i) {
    fs::path candidate = dir / "shared" / "corpus" / "sysml-v2-release";
    if (fs::is_directory(candidate, ec)) return candidate;
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return {};
}

const std::vector<CorpusFile>& corpus(const std::string& sub = "") {
  static std::vector<CorpusFile> all, training;
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    fs::path root = corpusRoot();
    if (!root.empty()) {
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        auto ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".sysml" && ext != ".kerml")) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        CorpusFile f{e.path().string(), ss.str(),
                     ext == ".kerml" ? sysmlls::syntax::Language::KerML : sysmlls::syntax::Language::SysML};
        if (f.path.find("/sysml/src/training/") != std::string::npos) training.push_back(f);
        all.push_back(std::move(f));
      }
      auto byPath = [](const CorpusFile& a, const CorpusFile& b) { return a.path < b.path; };
      std::sort(all.begin(), all.end(), byPath);
      std::sort(training.begin(), training.end(), byPath);
    }
  }
  return sub == "training" ? training : all;
}

std::int64_t totalBytes(const std::vector<CorpusFile>& files) {
  std::int64_t n = 0;
  for (const auto& f : files) n += static_cast<std::int64_t>(f.text.size());
  return n;
}

void BM_LexCorpus(benchmark::State& state) {
  const auto& files = corpus();
  if (files.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  for (auto _ : state) {
    for (const auto& f : files) benchmark::DoNotOptimize(sysmlls::syntax::lex(f.text, f.language));
  }
  state.SetBytesProcessed(state.iterations() * totalBytes(files));
  state.counters["target_MBps"] = 50;
}
BENCHMARK(BM_LexCorpus)->Unit(benchmark::kMillisecond);

void BM_LexAndParseCorpus(benchmark::State& state) {
  const auto& files = corpus();
  if (files.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  for (auto _ : state) {
    for (const auto& f : files) benchmark::DoNotOptimize(sysmlls::syntax::parse(f.text, f.language));
  }
  state.SetBytesProcessed(state.iterations() * totalBytes(files));
  state.counters["target_MBps"] = 100;
}
BENCHMARK(BM_LexAndParseCorpus)->Unit(benchmark::kMillisecond);

// The answers for one training file, parse included: the largest file is
// the one that decides the per-file target.
void answerBench(benchmark::State& state, bool symbols) {
  const auto& files = corpus("training");
  if (files.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  const CorpusFile* largest = &files.front();
  for (const auto& f : files)
    if (f.text.size() > largest->text.size()) largest = &f;
  const std::string uri = "file://" + largest->path;
  for (auto _ : state) {
    auto doc = sysmlls::analysis::parseDocument(uri, sysmlls::analysis::languageForUri(uri), largest->text);
    if (symbols) {
      benchmark::DoNotOptimize(sysmlls::analysis::documentSymbols(*doc).dump(
          -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } else {
      benchmark::DoNotOptimize(sysmlls::analysis::modelAnswerText(*doc));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(largest->text.size()));
  state.counters["target_ms"] = 5;
}

void BM_ModelAnswerLargestTrainingFile(benchmark::State& state) { answerBench(state, false); }
BENCHMARK(BM_ModelAnswerLargestTrainingFile)->Unit(benchmark::kMillisecond);

void BM_SymbolsAnswerLargestTrainingFile(benchmark::State& state) { answerBench(state, true); }
BENCHMARK(BM_SymbolsAnswerLargestTrainingFile)->Unit(benchmark::kMillisecond);

// All training files one after the other; the time per iteration divided by
// the file count is the mean per file.
void BM_ModelAnswerAllTrainingFiles(benchmark::State& state) {
  const auto& files = corpus("training");
  if (files.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  for (auto _ : state) {
    for (const auto& f : files) {
      auto doc = sysmlls::analysis::parseDocument("file://" + f.path, sysmlls::analysis::Language::SysML, f.text);
      benchmark::DoNotOptimize(sysmlls::analysis::modelAnswerText(*doc));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(BM_ModelAnswerAllTrainingFiles)->Unit(benchmark::kMillisecond);

}  // namespace
