// Graph core benchmarks. Targets on the release preset:
//   BM_CompileAllPatterns           under 50 ms to compile every registered pattern
//   BM_SourceTextOverCorpus         under 100 ms for readSourceLines,
//                                   stripStateParserComments and countBracesAware
//                                   over every file of ../shared/corpus/ (skipped,
//                                   with a message, when the corpus is absent)
//   BM_MapperIdentity/1             under 1 s for 100,000 ensureNamedNode,
//                                   300,000 syncNode and 200,000 addEdge calls
//                                   (half of the edges duplicates)
//   BM_MapperIdentity/2             all counts doubled: at most 2.5 times /1
//                                   (a scan in syncNode would show here)
//   BM_WriteGraphJSON               under 1 s for 100,000 nodes and 100,000 edges
//   BM_AppendGraphWarning/warnings:2000
//                                   2,000 distinct warnings and 1,000 twins
//                                   appended to an empty graph
//   BM_AppendGraphWarning/warnings:16000
//                                   at most 10 times /warnings:2000 (a scan of
//                                   the list per warning would give 64 times)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "graph/graph.h"
#include "graph/mapper.h"
#include "graph/patterns.h"
#include "graph/source_text.h"
#include "platform/patterns.h"

namespace {

using kavor::graph::Mapper;
using kavor::graph::Node;

void BM_CompileAllPatterns(benchmark::State& state) {
  kavor::platform::compilePatterns();
  std::vector<const kavor::platform::Pattern*> all = kavor::platform::PatternRegistry::global().patterns();
  for (auto _ : state) {
    kavor::platform::PatternRegistry fresh;
    for (const kavor::platform::Pattern* p : all) fresh.add(p->role(), p->text(), p->groups());
    kavor::platform::Status st = fresh.compile();
    if (!st) state.SkipWithError(st.error().message().c_str());
    benchmark::DoNotOptimize(fresh.size());
  }
  state.counters["patterns"] = static_cast<double>(all.size());
}
BENCHMARK(BM_CompileAllPatterns)->Unit(benchmark::kMillisecond);

std::vector<std::string> corpusFiles() {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  fs::path root = fs::path("..") / "shared" / "corpus";
  if (!fs::is_directory(root, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (it->is_regular_file(ec) && (p.extension() == ".sysml" || p.extension() == ".kerml")) {
      files.push_back(p.string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void BM_SourceTextOverCorpus(benchmark::State& state) {
  const std::vector<std::string> files = corpusFiles();
  if (files.empty()) {
    state.SkipWithError("corpus folder ../shared/corpus is absent or empty; benchmark skipped");
    return;
  }
  std::int64_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    std::int64_t braces = 0;
    for (const std::string& f : files) {
      auto read = kavor::graph::readSourceLines(f);
      if (!read) continue;
      std::vector<std::string> stripped = kavor::graph::stripStateParserComments(*read);
      for (const std::string& line : *read) {
        kavor::graph::BraceCount n = kavor::graph::countBracesAware(line);
        braces += n.opening - n.closing;
      }
      lines += static_cast<std::int64_t>(stripped.size());
    }
    benchmark::DoNotOptimize(braces);
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_SourceTextOverCorpus)->Unit(benchmark::kMillisecond);

void BM_MapperIdentity(benchmark::State& state) {
  const std::size_t nodes = 100000 * static_cast<std::size_t>(state.range(0));
  // What a pass has at hand: the names and paths it read, and the nodes it
  // holds while it fills them in.
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> paths;
  names.reserve(nodes);
  paths.reserve(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    names.push_back("N" + std::to_string(i));
    paths.push_back({"P", names.back()});
  }
  std::vector<Node*> held(nodes);
  for (auto _ : state) {
    Mapper m;
    for (std::size_t i = 0; i < nodes; ++i) {
      m.ensureNamedNode(names[i], kavor::graph::nodekind::Block, paths[i]);
      held[i] = m.nodesByID.find(m.graph.Nodes.back().ID)->second;
    }
    for (std::size_t i = 0; i < 3 * nodes; ++i) {
      Node& n = *held[i % nodes];
      n.DeclaredType = "T";
      m.syncNode(n);
    }
    for (std::size_t i = 0; i < 2 * nodes; ++i) {
      // Every edge is asked for twice.
      std::size_t k = i / 2;
      m.addEdge(names[k % nodes], names[(k + 1) % nodes], kavor::graph::edgekind::Dependency, "");
    }
    benchmark::DoNotOptimize(m.graph.Edges.size());
  }
}
BENCHMARK(BM_MapperIdentity)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_WriteGraphJSON(benchmark::State& state) {
  Mapper m;
  for (int i = 0; i < 100000; ++i) {
    Node& n = m.ensureNamedNode("Part" + std::to_string(i), kavor::graph::nodekind::Usage,
                                {"Model", "Part" + std::to_string(i)});
    n.FQN = n.ID;
    n.DeclaredType = "Type" + std::to_string(i % 100);
    kavor::graph::items(n.Attributes).push_back({.Name = "mass", .Type = "Real", .Value = "1.5"});
  }
  for (int i = 0; i < 100000; ++i) {
    m.addEdge("Model::Part" + std::to_string(i), "Model::Part" + std::to_string((i + 1) % 100000),
              kavor::graph::edgekind::Composition, "part");
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = kavor::graph::writeGraphJSON(m.graph);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteGraphJSON)->Unit(benchmark::kMillisecond);

void BM_AppendGraphWarning(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  std::vector<kavor::graph::GraphWarning> warnings;
  for (int i = 0; i < count; ++i) {
    warnings.push_back({.Code = "grammar.declaration_unread", .Construct = "part definition",
                        .Name = "Part" + std::to_string(i), .File = "model/main.sysml", .Line = i + 1});
    if (i % 2 == 1) warnings.push_back(warnings[std::size_t(i / 2)]);  // a twin of an earlier one
  }
  for (auto _ : state) {
    kavor::graph::Graph g;
    for (const kavor::graph::GraphWarning& w : warnings) kavor::graph::appendGraphWarning(g, w);
    benchmark::DoNotOptimize(g.Warnings->size());
  }
}
BENCHMARK(BM_AppendGraphWarning)->ArgName("warnings")->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
