#include "server/handlers/file_graph.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "graph/ibd.h"
#include "graph/links.h"
#include "graph/model_mapper.h"
#include "graph/recovery.h"
#include "graph/unified_graph.h"
#include "identity/identity.h"
#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/file.h"
#include "platform/free_later.h"
#include "platform/parallel.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/project.h"
#include "server/handlers/workspace_recovery.h"

namespace kavor::handlers {

namespace {

using Kind = FileGraphRefusal::Kind;

// How many bytes of a file are worth reading ahead on a thread of their
// own while it is analysed: below twice this the thread costs about what
// the readings save.
constexpr std::size_t kReadAheadBytes = 8 * 1024;

// About how many bytes an analysed model element holds with its attributes,
// for the bound of what waits to be freed.
constexpr std::size_t kElementBytes = 2048;

std::size_t elementCount(const std::vector<lsp::ModelElement>& elements) {
  std::size_t n = elements.size();
  for (const lsp::ModelElement& e : elements) {
    if (e.Children) n += elementCount(*e.Children);
  }
  return n;
}

std::size_t modelBytes(const lsp::ModelResult* model) {
  return model && model->Elements ? elementCount(*model->Elements) * kElementBytes : 0;
}

// What a graph is built from goes to the disposer once the graph is built
// (platform::freeLater): a model of a large file is thousands of elements
// with their attribute documents, and freeing them would hold the answer
// back.

// The file's analysis and the text read ahead of its mapping.
void freeOffTheRequest(std::optional<platform::Result<lsp::AnalysisResult>>& analyzed,
                       std::unique_ptr<graph::ReadAheadSource>& ahead, std::size_t fileBytes) {
  if (analyzed && *analyzed) {
    const std::size_t bytes = modelBytes((*analyzed)->Model.get()) + fileBytes;
    platform::freeLater(std::move(**analyzed), bytes);
  }
  if (ahead) platform::freeLater(std::move(ahead), 2 * fileBytes);
}

// The whole model's analyses; a file alone shares its one model with its
// own analysis, counted there.
void freeOffTheRequest(platform::Result<std::vector<lsp::FileModel>>& files, const lsp::ModelResult* own) {
  if (!files) return;
  std::size_t bytes = 0;
  for (const lsp::FileModel& f : *files) {
    if (f.Model.get() != own) bytes += modelBytes(f.Model.get());
  }
  platform::freeLater(std::move(*files), bytes);
}

// The whole model's graph, once its links are taken.
void freeOffTheRequest(graph::Graph& unified) {
  const std::uint64_t bytes = graph::graphBytes(unified);
  platform::freeLater(std::move(unified), bytes);
}

std::unexpected<FileGraphRefusal> refuse(Kind kind, platform::Error error) {
  return std::unexpected(FileGraphRefusal{kind, std::move(error)});
}

// Marks `graph` as drawn from less than the analysed model: it says so, and
// no cache keeps it.
void partial(graph::Graph& graph, PartialGraph kind, const std::string& file, const platform::Error& why,
             bool& whole) {
  graph::items(graph.Warnings).push_back(partialGraphWarning(kind, file, why));
  whole = false;
}

// Marks `graph` when the whole-model analysis left files of `index` out:
// the links their elements give are missing from it.
void noteMissingModelFiles(graph::Graph& graph, const manifest::ModelIndex* index,
                           const std::vector<lsp::FileModel>& files) {
  if (index) noteMissingFiles(graph, modelFiles(*index).absolute, files);
}

// The models of the whole model: the index's ordered files, or the file
// alone when it has no manifest. A file alone is its whole model, so its own
// analysis (`own`) answers without asking the language server again.
platform::Result<std::vector<lsp::FileModel>> analyzeWholeModel(const platform::Context& ctx,
                                                                lsp::Analyzer& analyzer,
                                                                const manifest::ModelIndex* index,
                                                                const std::string& target,
                                                                const lsp::AnalysisResult& own, bool& whole) {
  if (index) {
    AnalyzedFiles analyzed = analyzeFiles(ctx, analyzer, *index);
    if (analyzed.error) return platform::fail(*analyzed.error);
    whole = analyzed.files.size() == orderedModelFiles(*index).size();
    return std::move(analyzed.files);
  }
  whole = own.Model != nullptr;
  if (!whole) return platform::fail("no model files could be analyzed");
  return std::vector<lsp::FileModel>{lsp::FileModel{target, own.Model}};
}

// The internal-structure graph of `context`, with usage references and, when
// the whole model is analysed, the ports and internals its other files give.
std::expected<GraphPtr, FileGraphRefusal> internalStructureGraph(const platform::Context& ctx,
                                                                 lsp::Analyzer& analyzer,
                                                                 const FileGraphRequest& request,
                                                                 const lsp::AnalysisResult& analysis,
                                                                 const manifest::ModelIndex* index,
                                                                 const graph::FQNIndex* names, bool& whole) {
  const lsp::ModelResult* model = analysis.Model.get();
  if (!model) return refuse(Kind::ibdUnavailable, platform::Error("no semantic model for this document"));
  auto ibd = graph::ModelToIBDGraphFromSource(request.target, model, request.context);
  if (!ibd) return refuse(Kind::ibdFailed, ibd.error());
  graph::ComputeLinks(*ibd, names);
  auto files = analyzeWholeModel(ctx, analyzer, index, request.target, analysis, whole);
  if (!files && stopsTheWork(ctx, files.error())) return refuse(Kind::analysis, files.error());
  const std::string modelRoot = index ? index->root : std::string();
  std::vector<std::string> modelNames;
  if (!files) {
    graph::AttachUsageReferences(*ibd, model);
    if (index) partial(*ibd, PartialGraph::modelLinks, request.target, files.error(), whole);
  } else {
    // Only a model with a root keeps identities to reconcile them with.
    if (!modelRoot.empty()) modelNames = declaredModelNames(*files);
    noteMissingModelFiles(*ibd, index, *files);
    auto unified = graph::ModelToUnifiedGraph(*files, ctx);
    if (!unified && stopsTheWork(ctx, unified.error())) return refuse(Kind::analysis, unified.error());
    if (!unified) {
      graph::AttachUsageReferences(*ibd, model);
      partial(*ibd, PartialGraph::modelLinks, request.target, unified.error(), whole);
    } else {
      graph::AttachUsageReferencesFromViews(&*ibd, unified->Views);
      freeOffTheRequest(*unified);
    }
    graph::MarkUsageInternals(&*ibd, graph::CompositeDefNames(*files));
    graph::ResolveUsagePorts(&*ibd, graph::PortsByDefNames(*files));
    freeOffTheRequest(files, model);
  }
  return attachElementIdentity(modelRoot, std::make_shared<graph::Graph>(std::move(*ibd)), modelNames);
}

// The graph before quarantine notices; `whole` tells whether every file of
// the model was analysed.
std::expected<GraphPtr, FileGraphRefusal> buildUncached(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                        const FileGraphRequest& request,
                                                        const manifest::ModelIndex* indexPtr, bool& whole) {
  const std::string& target = request.target;
  // While the language server analyses the file, a second thread reads its
  // lines and makes the readings the recovery passes take from them; the
  // mapping uses them only if it reads the same lines. A small file is not
  // worth a thread, nor is a graph that does not map the file's text.
  std::optional<platform::Result<lsp::AnalysisResult>> analyzed;
  std::unique_ptr<graph::ReadAheadSource> ahead;
  const std::optional<platform::FileStamp> stamp = request.context.empty() ? platform::fileStamp(target) : std::nullopt;
  const bool readAhead =
      stamp && platform::usefulThreads(static_cast<std::size_t>(std::max<std::int64_t>(stamp->size, 0)),
                                       kReadAheadBytes) > 1;
  platform::runTogether(readAhead ? 2 : 1, [&](std::size_t task) {
    if (task == 0) analyzed.emplace(analyzer.AnalyzeFileForGraph(ctx, target));
    else ahead = graph::readSourceAhead(target, ctx);
  });
  // Runs last, once everything that shares the model is gone.
  platform::ScopeExit freeAtEnd([&] {
    freeOffTheRequest(analyzed, ahead, stamp ? static_cast<std::size_t>(std::max<std::int64_t>(stamp->size, 0)) : 0);
  });
  platform::Result<lsp::AnalysisResult>& analysis = *analyzed;
  if (!analysis) return refuse(Kind::analysis, analysis.error());

  // Built from the model index already loaded: the same files and packages
  // a fresh look-up of the file's manifest would give.
  std::optional<graph::FQNIndex> names;
  if (indexPtr) names = fqnIndex(*indexPtr, orderedModelFiles(*indexPtr));
  const graph::FQNIndex* namesPtr = names ? &*names : nullptr;

  if (!request.context.empty()) {
    return internalStructureGraph(ctx, analyzer, request, *analysis, indexPtr, namesPtr, whole);
  }

  auto mapped = fileGraphOfAnalysis(ctx, target, *analysis, ahead.get());
  if (!mapped) {
    // Stopped past the deadline, with the client gone or for memory: no
    // outline is drawn in its place.
    if (stopsTheWork(ctx, mapped.error())) return refuse(Kind::analysis, mapped.error());
    return refuse(Kind::mapping, mapped.error());
  }
  graph::ComputeLinks(*mapped, namesPtr);

  // Links only the whole model knows; a failure here leaves the file's own
  // graph, saying so.
  const std::string modelRoot = indexPtr ? indexPtr->root : std::string();
  std::vector<std::string> modelNames;
  auto files = analyzeWholeModel(ctx, analyzer, indexPtr, target, *analysis, whole);
  if (!files && stopsTheWork(ctx, files.error())) return refuse(Kind::analysis, files.error());
  if (!files) {
    if (indexPtr) partial(*mapped, PartialGraph::modelLinks, target, files.error(), whole);
  } else {
    // Only a model with a root keeps identities to reconcile them with.
    if (!modelRoot.empty()) modelNames = declaredModelNames(*files);
    noteMissingModelFiles(*mapped, indexPtr, *files);
    if (files->size() > 1) {
      auto unified = graph::ModelToUnifiedGraph(*files, ctx);
      if (!unified && stopsTheWork(ctx, unified.error())) return refuse(Kind::analysis, unified.error());
      if (unified) {
        graph::ComputeLinks(*unified, namesPtr);
        graph::MergeRelationalLinks(&*mapped, &*unified);
        freeOffTheRequest(*unified);
      } else {
        partial(*mapped, PartialGraph::modelLinks, target, unified.error(), whole);
      }
    }
  }

  freeOffTheRequest(files, analysis->Model.get());
  GraphPtr result = attachElementIdentity(modelRoot, std::make_shared<graph::Graph>(std::move(*mapped)), modelNames);
  return attachIndistinguishableMembers(indexPtr, std::move(result));
}

}  // namespace

std::string fileGraphFingerprint(const manifest::ModelIndex* index, const std::string& target) {
  const std::string file = platform::hostAbs(target).value_or(target);
  if (!index) return fingerprintModel(platform::posix::dir(file), "", "", "", "", {file});
  return fingerprintIndex(*index, {file, std::string(identity::kLedgerFileName)});
}

std::expected<GraphPtr, FileGraphRefusal> buildFileGraph(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                         const FileGraphRequest& request, modelGraphCache* cache,
                                                         KeptFileGraph* kept) {
  std::optional<manifest::ModelIndex> index;
  if (auto dir = locateManifestDir(request.projectRoot, request.target)) {
    auto loaded = manifest::Load(*dir);
    if (!loaded) return refuse(Kind::modelAccess, loaded.error());
    auto discovered = manifest::Discover(*loaded);
    if (!discovered) return refuse(Kind::modelAccess, discovered.error());
    index = std::move(*discovered);
  }
  const manifest::ModelIndex* indexPtr = index ? &*index : nullptr;
  const std::string key = request.target + '\n' + request.context;
  std::string fingerprint;
  GraphPtr graph;
  if (cache) {
    fingerprint = fileGraphFingerprint(indexPtr, request.target);
    if (auto hit = cache->get(key, fingerprint)) graph = *hit;
  }
  if (!graph) {
    using Built = std::expected<GraphPtr, FileGraphRefusal>;
    auto build = [&]() -> Built {
      if (cache) {
        // A build that ended while this caller was on its way stored its graph.
        if (auto hit = cache->get(key, fingerprint)) return *hit;
      }
      bool whole = false;
      auto built = buildUncached(ctx, analyzer, request, indexPtr, whole);
      if (built && cache && whole && !IsIncompleteModel(built->get())) {
        // Kept as it is answered, its lists made present while no one else
        // holds it: answering a kept graph then copies nothing.
        *built = publishableGraph(std::move(*built));
        cache->put(key, fingerprint, *built);
      }
      return built;
    };
    std::optional<Built> built = cache ? cache->buildOnce<Built>(ctx, key, fingerprint, build) : build();
    if (!built) return refuse(Kind::analysis, *ctx.err());
    if (!*built) return *built;
    graph = **built;
  }
  GraphPtr answer = request.context.empty() ? attachQuarantinedRecoveryWarnings(request.projectRoot, graph) : graph;
  if (kept && cache && answer == graph) {
    if (auto stored = cache->get(key, fingerprint); stored && *stored == graph) {
      *kept = KeptFileGraph{key, fingerprint, graph};
    }
  }
  return answer;
}

}  // namespace kavor::handlers
