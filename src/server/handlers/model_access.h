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
#include "graph/source_text.h"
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

// The ways a graph is drawn from less than the analysed model. When the
// language server fails for a reason of its own (not a refusal for memory,
// nor the request's end or deadline: those refuse), a graph endpoint answers
// with what it can draw and one warning naming what is missing, so the
// answer is never silently another. The file graph and model graph caches
// never keep such a graph, so their next request asks the language server
// again; search and projection keep one, warning included, until the
// model's files change. Every place that draws less than the analysed
// model names one of these.
enum class PartialGraph {
  missingFiles,  // files of the model gave no model: their elements are missing
  fileOutline,   // the file gave no model, or one that cannot be mapped: drawn from its outline (document symbols)
  modelLinks,    // the rest of the model could not be analysed: the file alone, without the links its other files give
};
inline constexpr PartialGraph kPartialGraphs[] = {PartialGraph::missingFiles, PartialGraph::fileOutline,
                                                  PartialGraph::modelLinks};

// The warning's code: "model.file_not_analyzed" for missing files and an
// outline, "model.not_analyzed" for missing links.
const char* partialGraphCode(PartialGraph kind);

// Adds the missingFiles warning to `graph` when `files` lack a model of some
// of the `requested` paths (missingModelFiles), and gives their base names.
std::vector<std::string> noteMissingFiles(graph::Graph& graph, const std::vector<std::string>& requested,
                                          const std::vector<lsp::FileModel>& files);

// The warning of a fileOutline or modelLinks graph of `file` (a path; the
// warning names its base name), saying why (`why`, the failure) and what is
// missing.
graph::GraphWarning partialGraphWarning(PartialGraph kind, const std::string& file, const platform::Error& why);

// Whether a failure stops the work rather than leaving a partial graph: a
// refusal for memory, or the end of `ctx` (its client gone or its deadline
// passed).
bool stopsTheWork(const platform::Context& ctx, const platform::Error& err);

// The graph of one file from its analysis: its model mapped or, when the
// language server gave none or one that cannot be mapped, its outline with
// the fileOutline warning. Fails when the work stops, or when the outline
// cannot be mapped either.
// `ahead` as graph::ModelToGraph takes it.
platform::Result<graph::Graph> fileGraphOfAnalysis(const platform::Context& ctx, const std::string& file,
                                                   const lsp::AnalysisResult& analysis,
                                                   graph::ReadAheadSource* ahead = nullptr);

// Whether the graph carries a warning of a partial graph (any of
// kPartialGraphs).
bool IsIncompleteModel(const graph::Graph* graph);

// The messages of the graph's partial-graph warnings, in order: what an
// answer that is not the graph itself (an image, a report) says beside it.
std::vector<std::string> partialGraphNotices(const graph::Graph& graph);

// The graph with one "namespace.indistinguishable_members" warning per
// finding of the index's packages. Like every step below that adds to a
// graph, it changes the graph in place only when the handle passed is its
// only holder (graph::writable), so pass it on with std::move; a graph held
// elsewhere is copied and never changed.
GraphPtr attachIndistinguishableMembers(const manifest::ModelIndex* index, GraphPtr graph);

// The graph with nodes, edges, every node's attributes and ports, state
// action lists, view exposes and sequence participants and messages as
// lists, never null; as it is when they already are.
GraphPtr publishableGraph(GraphPtr graph);

}  // namespace kavor::handlers
