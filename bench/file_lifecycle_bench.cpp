// Benchmarks of the reference searches behind removals. Targets on the
// release preset, over a model of 300 files of 10 KiB from which 20 names
// are taken out:
//   BM_FileDeletionImpact   under 300 ms for what removing the file that
//                           declares them would take away (every other file
//                           read and scanned once for all names)
//   BM_StrandedReferences   under 300 ms for the references a modeller
//                           delete of those names would leave behind
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lsp/analyzer.h"
#include "platform/format.h"
#include "server/handlers/model_file_lifecycle.h"
#include "server/handlers/modeler_delete_impact.h"
#include "server/handlers/project.h"

namespace {

using namespace kavor;
using platform::format;

constexpr int kFiles = 300;
constexpr int kNames = 20;

// The model's analysis as the language server would give it: every file
// declares its package, f000.sysml the 20 names as well.
class ModelAnalyzer : public lsp::Analyzer {
 public:
  platform::Result<lsp::AnalysisResult> AnalyzeFile(const platform::Context&, const std::string&) override {
    return platform::fail("not used");
  }
  platform::Result<std::vector<lsp::FileModel>> AnalyzeModel(const platform::Context&,
                                                             const std::vector<std::string>& paths) override {
    std::vector<lsp::FileModel> out;
    for (const std::string& path : paths) {
      // fNNN.sysml declares the package PNNN.
      const std::string stem = std::filesystem::path(path).stem().string();
      lsp::ModelElement package;
      package.Name = format("P%d", std::stoi(stem.substr(1)));
      package.Children = std::vector<lsp::ModelElement>{};
      if (stem == "f000") {
        for (int n = 0; n < kNames; ++n) {
          lsp::ModelElement e;
          e.Name = format("Removed%d", n);
          package.Children->push_back(std::move(e));
        }
      }
      auto model = std::make_shared<lsp::ModelResult>();
      model->Elements = std::vector<lsp::ModelElement>{std::move(package)};
      out.push_back({path, std::move(model)});
    }
    return out;
  }
  platform::Result<std::vector<lsp::FileDiagnostics>> DiagnoseModel(const platform::Context&,
                                                                    const std::vector<std::string>&) override {
    return platform::fail("not used");
  }
  platform::Result<lsp::RenameEdits> RenameEdits(const platform::Context&, const std::string&, lsp::Position,
                                                 const std::string&) override {
    return platform::fail("not used");
  }
};

// A model folder of 300 files of about 10 KiB; every 40th line names one
// of the removed names in code and another in a comment, the other lines
// name one only inside a string.
class ModelFolder {
 public:
  ModelFolder() {
    dir_ = (std::filesystem::temp_directory_path() / "kavor-bench-lifecycle-XXXXXX").string();
    if (::mkdtemp(dir_.data()) == nullptr) {
      dir_.clear();
      return;
    }
    std::ofstream(dir_ + "/kavor.manifest.json") << R"({"modelName":"Bench","version":"1","rootFile":"f000.sysml"})";
    for (int f = 0; f < kFiles; ++f) {
      std::string text = format("package P%d {\n", f);
      for (int line = 0; text.size() < 10 * 1024; ++line) {
        if (line % 40 == 0) {
          text += format("  part u%d : P0::Removed%d; // Removed%d in a comment\n", line, (f + line) % kNames,
                         line % kNames);
        } else {
          text += format("  part q%d : Something%d { attribute s = \"Removed1\"; }\n", line, line);
        }
      }
      std::ofstream(dir_ + format("/f%03d.sysml", f)) << text << "}\n";
    }
  }
  ~ModelFolder() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  ModelFolder(const ModelFolder&) = delete;
  ModelFolder& operator=(const ModelFolder&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

void BM_FileDeletionImpact(benchmark::State& state) {
  ModelFolder folder;
  if (folder.dir().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  handlers::Project project(folder.dir());
  ModelAnalyzer analyzer;
  const std::string file = folder.dir() + "/f000.sysml";
  const std::string bytes = "package P0 { part def Removed0; }\n";
  std::size_t references = 0;
  for (auto _ : state) {
    auto impact = handlers::modelFileDeletionImpact(platform::background(), &analyzer, &project, folder.dir(), file,
                                                    bytes);
    if (impact.removes.size() != kNames + 1) state.SkipWithError("the removed names were not found");
    references = impact.references.size();
    benchmark::DoNotOptimize(impact);
  }
  state.counters["references"] = static_cast<double>(references);
}
BENCHMARK(BM_FileDeletionImpact)->Unit(benchmark::kMillisecond);

void BM_StrandedReferences(benchmark::State& state) {
  ModelFolder folder;
  if (folder.dir().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  handlers::Project project(folder.dir());
  ModelAnalyzer analyzer;
  handlers::modelerRemoval removal;
  removal.file = folder.dir() + "/f000.sysml";
  for (int n = 0; n < kNames; ++n) removal.names.push_back(format("Removed%d", n));
  std::size_t references = 0;
  for (auto _ : state) {
    auto found = handlers::modelerStrandedReferences(platform::background(), &analyzer, &project, {removal});
    if (!found) state.SkipWithError("the search failed");
    references = found ? found->size() : 0;
    benchmark::DoNotOptimize(found);
  }
  state.counters["references"] = static_cast<double>(references);
}
BENCHMARK(BM_StrandedReferences)->Unit(benchmark::kMillisecond);

}  // namespace
