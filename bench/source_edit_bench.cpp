// Source editing benchmarks. Targets on the release preset:
//   BM_ApplySourceEdits1000Over1MiB   under 20 ms: 1,000 replacements spread
//                                     over a 1 MiB file (needs a line index,
//                                     not a scan from offset 0 per position)
//   BM_EditTransaction300Files        under 200 ms: the engine's own share of
//                                     one edit (read, build, both revision
//                                     computations, the synced publication,
//                                     history) on a model of 300 files of
//                                     10 KiB, with an analyser that answers
//                                     at once
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quiet_analyzer.h"
#include "server/handlers/source_editor.h"

namespace {

using namespace kavor;
using handlers::SourceTextEdit;

std::string megabyteText() {
  std::string line = "  part wheel : Wheel; // a line of about sixty bytes ......\n";
  std::string text;
  while (text.size() < (1u << 20)) text += line;
  return text;
}

void BM_ApplySourceEdits1000Over1MiB(benchmark::State& state) {
  std::string text = megabyteText();
  std::int64_t lines = static_cast<std::int64_t>(text.size() / 60);
  std::vector<SourceTextEdit> edits;
  for (int i = 0; i < 1000; ++i) {
    std::int64_t line = i * (lines / 1000);
    edits.push_back(SourceTextEdit{{{line, 7}, {line, 12}}, "wheels", std::string("wheel")});
  }
  for (auto _ : state) {
    auto out = handlers::applySourceEdits(text, edits);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ApplySourceEdits1000Over1MiB)->Unit(benchmark::kMillisecond);

void BM_EditTransaction300Files(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavor-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::string root = pattern;
  std::ofstream(root + "/kavor.manifest.json")
      << R"({"modelName":"Big","version":"1.0.0","rootFile":"f0.sysml","entryPackage":"P0"})";
  std::string body;
  while (body.size() < 10 * 1024) body += "  part def Thing" + std::to_string(body.size()) + ";\n";
  for (int i = 0; i < 300; ++i) {
    std::ofstream(root + "/f" + std::to_string(i) + ".sysml") << "package P" << i << " {\n" << body << "}\n";
  }
  handlers::Project project(root);
  handlers::SourceEditor editor(nullptr);
  bench::QuietAnalyzer analyzer;
  platform::Context ctx;
  std::string file = root + "/f0.sysml";
  int n = 0;
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    std::string current((std::istreambuf_iterator<char>(in)), {});
    std::string tag = "// " + std::to_string(n++) + "\n";
    auto out = editor.applyTransaction(
        ctx, analyzer, &project, file,
        [&](const std::string& c) -> platform::Result<std::string> { return c + tag; },
        handlers::sourceDigest(current), "", "");
    if (!out) state.SkipWithError(out.error().message.c_str());
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_EditTransaction300Files)->Unit(benchmark::kMillisecond);

}  // namespace
