// Modeller commands. Targets on the release preset:
//   BM_IdentityMap200ElementsOn2000Nodes  under 50 ms: the identity map of
//                                         a draft of 200 elements, nested ten
//                                         deep with owners listed last, on a
//                                         graph of 2,000 nodes. The graph is
//                                         indexed once per computation; a
//                                         scan of every node for every
//                                         pending element in every pass
//                                         misses the target.
//   BM_PlanStoreGet300Files               under 150 ms: finding a stored plan
//                                         of a model of 300 files of 10 KiB,
//                                         which costs the model's revision.
//   BM_Resolve200ElementsInto300Declarations
//                                         under 50 ms: resolving and
//                                         dry-running 200 drawn elements (half
//                                         into existing bodies) and 50
//                                         supertypes into a file of 300
//                                         declarations, the language server
//                                         answering at once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "graph/graph.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/modeler_commands_identity_map.h"
#include "server/handlers/modeler_commands_plan.h"
#include "server/handlers/modeler_commands_resolve.h"
#include "server/handlers/project.h"

namespace {

using namespace kavor;

constexpr int kChains = 20;
constexpr int kDepth = 10;

void BM_IdentityMap200ElementsOn2000Nodes(benchmark::State& state) {
  graph::Graph g;
  g.Nodes.push_back(graph::Node{.ID = "P", .FQN = "P", .Name = "P"});
  for (int c = 0; c < kChains; ++c) {
    std::string parent = "P";
    for (int l = 0; l < kDepth; ++l) {
      const std::string name = "N" + std::to_string(c) + "_" + std::to_string(l);
      const std::string id = parent + "::" + name;
      g.Nodes.push_back(graph::Node{.ID = id, .FQN = id, .Name = name, .ParentID = parent});
      parent = id;
    }
  }
  for (int i = 0; g.Nodes.size() < 2000; ++i) {
    const std::string id = "P::F" + std::to_string(i);
    g.Nodes.push_back(graph::Node{.ID = id, .FQN = id, .Name = "F" + std::to_string(i), .ParentID = "P"});
  }
  handlers::ModelerDraftDocument d;
  d.scope.subjectFqn = "P";
  for (int l = kDepth - 1; l >= 0; --l) {
    for (int c = 0; c < kChains; ++c) {
      handlers::ModelerDraftElement e;
      e.id = "e" + std::to_string(c) + "_" + std::to_string(l);
      e.semanticKind = "part-definition";
      if (l > 0) e.ownerId = "e" + std::to_string(c) + "_" + std::to_string(l - 1);
      e.properties = platform::Json::object({{"name", "N" + std::to_string(c) + "_" + std::to_string(l)}});
      d.elements.push_back(std::move(e));
    }
  }
  for (auto _ : state) {
    handlers::ModelerIdentityMap map = handlers::canonicalModelerIdentityMap(g, d);
    if (map.size() != d.elements.size()) state.SkipWithError("not every element was matched");
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_IdentityMap200ElementsOn2000Nodes)->Unit(benchmark::kMillisecond);

void BM_PlanStoreGet300Files(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "kavor-bench-plans-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  {
    std::ofstream(folder + "/kavor.manifest.json")
        << R"({"modelName":"M","version":"1.0.0","rootFile":"f0.sysml","entryPackage":"P0"})";
    const std::string filler(10 * 1024 - 64, ' ');
    for (int i = 0; i < 300; ++i) {
      std::ofstream(folder + "/f" + std::to_string(i) + ".sysml")
          << "package P" << i << " {\n  part def A" << i << ";\n}\n//" << filler << "\n";
    }
  }
  const std::string path = folder + "/f0.sysml";
  handlers::ModelerDraftDocument d;
  d.scope.modelKey = path;
  handlers::plannedModelerCommand plan;
  plan.path = path;
  plan.expectedSHA256 = std::string(64, 'a');
  plan.modelRevision = handlers::currentModelRevision(path).value_or("");
  plan.documentDigest = handlers::modelerDocumentDigest(d);
  handlers::ModelerCommandPlanStore store;
  store.put("op", plan);
  for (auto _ : state) {
    auto found = store.get("op", plan.expectedSHA256, d);
    if (!found) state.SkipWithError("the plan was not found");
    benchmark::DoNotOptimize(found);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PlanStoreGet300Files)->Unit(benchmark::kMillisecond);

// Answers the symbols it was given for every file, at once.
class SymbolAnalyzer : public lsp::Analyzer {
 public:
  explicit SymbolAnalyzer(std::vector<lsp::DocumentSymbol> symbols) : symbols_(std::move(symbols)) {}
  platform::Result<lsp::AnalysisResult> AnalyzeFile(const platform::Context&, const std::string& path) override {
    lsp::AnalysisResult out;
    out.URI = "file://" + path;
    out.Symbols = symbols_;
    return out;
  }
  platform::Result<std::vector<lsp::FileModel>> AnalyzeModel(const platform::Context&,
                                                             const std::vector<std::string>&) override {
    return platform::fail("not used");
  }
  platform::Result<std::vector<lsp::FileDiagnostics>> DiagnoseModel(const platform::Context&,
                                                                    const std::vector<std::string>&) override {
    return platform::fail("not used");
  }
  platform::Result<lsp::RenameEdits> RenameEdits(const platform::Context&, const std::string&, lsp::Position,
                                                 const std::string&) override {
    return platform::fail("not used");
  }

 private:
  std::vector<lsp::DocumentSymbol> symbols_;
};

void BM_Resolve200ElementsInto300Declarations(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "kavor-bench-resolve-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = folder + "/plant.sysml";
  std::string text = "package P {\n";
  lsp::DocumentSymbol package{.Name = "P", .Kind = 4};
  package.Children = std::vector<lsp::DocumentSymbol>{};
  for (std::int64_t i = 0; i < 300; ++i) {
    const std::int64_t line = 1 + 2 * i;
    const std::string name = "D" + std::to_string(i);
    text += "  part def " + name + " {\n  }\n";
    lsp::DocumentSymbol d{.Name = name, .Kind = 5};
    d.Range = {{line, 2}, {line + 1, 3}};
    d.SelectionRange = {{line, 11}, {line, 11 + static_cast<std::int64_t>(name.size())}};
    package.Children->push_back(std::move(d));
  }
  text += "}\n";
  package.Range = {{0, 0}, {601, 1}};
  package.SelectionRange = {{0, 8}, {0, 9}};
  std::ofstream(folder + "/kavor.manifest.json")
      << R"({"modelName":"M","version":"1.0.0","rootFile":"plant.sysml","entryPackage":"P"})";
  std::ofstream(path) << text;

  handlers::ModelerCommandRequest request;
  handlers::ModelerDraftDocument& d = request.document;
  d.scope.modelKey = path;
  d.scope.subjectFqn = "P";
  for (int i = 0; i < 200; ++i) {
    handlers::ModelerDraftElement e;
    e.id = "e" + std::to_string(i);
    e.capabilityId = e.semanticKind = "part-definition";
    if (i % 2 == 1) e.ownerId = "P::D" + std::to_string(i);
    e.properties = platform::Json::object({{"name", "New" + std::to_string(i)}});
    d.elements.push_back(std::move(e));
  }
  for (int i = 0; i < 50; ++i) {
    handlers::ModelerDraftRelation r;
    r.id = "s" + std::to_string(i);
    r.capabilityId = r.semanticKind = "subclassification";
    r.source.elementId = "P::D" + std::to_string(200 + i);
    r.target.elementId = "P::D" + std::to_string(i);
    d.relations.push_back(std::move(r));
  }
  SymbolAnalyzer analyzer({package});
  handlers::Project project(folder);
  for (auto _ : state) {
    auto resolved = handlers::resolveModelerCommand(platform::background(), analyzer, &project, request);
    if (!resolved) state.SkipWithError(resolved.error().message.c_str());
    benchmark::DoNotOptimize(resolved);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Resolve200ElementsInto300Declarations)->Unit(benchmark::kMillisecond);

}  // namespace
