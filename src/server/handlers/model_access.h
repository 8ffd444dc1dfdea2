#pragma once
// Model access shared by the graph endpoints: the ordered files of a model,
// the whole-model analysis, the qualified-name index behind cross-diagram
// links, the unified graph of a whole model with its completeness warning,
// and the last steps before a graph leaves the engine.
//
// Graphs may come from caches: every step here takes a shared read-only
// graph and gives either the same one or a new one.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/graph.h"
#include "graph/links.h"
#include "lsp/analyzer.h"
#include "manifest/model_index.h"
#include "platform/context.h"
#include "platform/error.h"

namespace kavor::handlers {

using GraphPtr = std::shared_ptr<const graph::Graph>;

// The order a file without a package (or with only negative orders) takes:
// after every reachable one.
inline constexpr std::int64_t kUnorderedModelFile = 1073741824;

// The index's files, relative slash paths, ordered by the smallest import
// distance of the packages each declares, ties by path (byte order).
std::vector<std::string> orderedModelFiles(const manifest::ModelIndex& index);

struct ModelFileList {
  std::vector<std::string> absolute;  // the root joined with each relative path
  std::vector<std::string> relative;  // slash paths, as the index holds them
};
ModelFileList modelFiles(const manifest::ModelIndex& index);

struct AnalyzedFiles {
  std::vector<lsp::FileModel> files;
  std::vector<std::string> relative;
  std::optional<platform::Error> error;
};
// AnalyzeModel over the ordered files.
AnalyzedFiles analyzeFiles(const platform::Context& ctx, lsp::Analyzer& analyzer, const manifest::ModelIndex& index);

// Short member name -> qualified names and kinds of the members declared in
// `files` (relative slash paths), in package and then member order.
graph::FQNIndex fqnIndex(const manifest::ModelIndex& index, const std::vector<std::string>& files);

// The index of the model holding `file` over all its files; none without a
// manifest above the file, or when the manifest or the folder cannot be read.
std::optional<graph::FQNIndex> fqnIndexForFile(const std::string& projectRoot, const std::string& file);

// Base names of the requested files that no file model came back for, in
// requested order.
std::vector<std::string> missingModelFiles(const std::vector<std::string>& requested,
                                           const std::vector<lsp::FileModel>& models);

struct UnifiedModelGraph {
  GraphPtr graph;
  std::vector<std::string> relative;
  std::vector<std::string> missing;  // base names of the files without a model, as the warning names them
};
// Analyses every file of the model and maps them into one linked graph. A
// file the language server gave no model for is named in one
// "model.file_not_analyzed" warning.
platform::Result<UnifiedModelGraph> unifiedGraph(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                 const manifest::ModelIndex& index);

// Whether the graph carries a "model.file_not_analyzed" warning.
bool IsIncompleteModel(const graph::Graph* graph);

// The graph, or a copy with one "namespace.indistinguishable_members"
// warning per finding of the index's packages.
GraphPtr attachIndistinguishableMembers(const manifest::ModelIndex* index, GraphPtr graph);

// A copy in which nodes, edges, every node's attributes and ports, state
// action lists, view exposes and sequence participants and messages are
// lists, never null.
GraphPtr publishableGraph(GraphPtr graph);

}  // namespace kavor::handlers
