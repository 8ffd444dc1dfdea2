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
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "graph/graph.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/modeler_commands_identity_map.h"
#include "server/handlers/modeler_commands_plan.h"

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

}  // namespace
