#include "server/handlers/graph.h"

#include <optional>
#include <string>

#include "graph/ibd.h"
#include "graph/links.h"
#include "graph/model_mapper.h"
#include "graph/symbols_mapper.h"
#include "graph/unified_graph.h"
#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/json.h"
#include "platform/log.h"
#include "server/handlers/model_access.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"
#include "server/handlers/workspace_recovery.h"

namespace kavor::handlers {

namespace {

using platform::Json;

// A refusal: "status" first, then "message" when there is one.
void refuse(server::Response& res, int status, std::string_view code, std::optional<std::string> message = {}) {
  Json body = Json::object();
  body["status"] = std::string(code);
  if (message) body["message"] = *message;
  writeJSONBody(res, status, body);
}

void answer(server::Response& res, const GraphPtr& graph) {
  GraphPtr published = publishableGraph(graph);
  writeJSONBody(res, 200, graph::toJSON(*published));
}

// The models of the whole model: the index's ordered files, or the file
// alone when it has no manifest.
platform::Result<std::vector<lsp::FileModel>> analyzeWholeModel(const platform::Context& ctx,
                                                                lsp::Analyzer& analyzer,
                                                                const manifest::ModelIndex* index,
                                                                const std::string& target) {
  if (index) {
    AnalyzedFiles analyzed = analyzeFiles(ctx, analyzer, *index);
    if (analyzed.error) return platform::fail(*analyzed.error);
    return std::move(analyzed.files);
  }
  return analyzer.AnalyzeModel(ctx, {target});
}

}  // namespace

server::Handler Graph(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                      std::chrono::steady_clock::duration deadline) {
  return [analyzer, project, deadline](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (!analyzer) return refuse(res, 503, "lsp_unavailable");

    std::string file = req.queryValue("file").value_or("");
    if (file.empty()) return refuse(res, 400, "missing_file");
    auto target = resolveGraphTarget(file);
    if (!target) return refuse(res, 400, "invalid_file", publicDetail(target.error()));

    // The model the file belongs to; a file with no manifest above it
    // stands alone.
    const std::string projectRoot = project ? project->root() : std::string();
    std::optional<manifest::ModelIndex> index;
    if (auto dir = locateManifestDir(projectRoot, *target)) {
      auto loaded = manifest::Load(*dir);
      if (!loaded) return writeJSONStatus(res, 502, "model_access_failed", publicDetail(loaded.error()));
      auto discovered = manifest::Discover(*loaded);
      if (!discovered) return writeJSONStatus(res, 502, "model_access_failed", publicDetail(discovered.error()));
      index = std::move(*discovered);
    }
    const manifest::ModelIndex* indexPtr = index ? &*index : nullptr;
    const std::string modelRoot = index ? index->root : std::string();

    auto [ctx, cancel] = platform::withTimeout(req.context, deadline);
    struct CancelAtEnd {
      platform::CancelFunc& fn;
      ~CancelAtEnd() { fn(); }
    } cancelAtEnd{cancel};

    auto analysis = analyzer->AnalyzeFile(ctx, *target);
    if (!analysis) return refuse(res, 502, "analysis_failed", publicDetail(analysis.error()));
    const lsp::ModelResult* model = analysis->Model.get();

    // Built from the model index already loaded: the same files and
    // packages a fresh look-up of the file's manifest would give.
    std::optional<graph::FQNIndex> names;
    if (index) names = fqnIndex(*index, orderedModelFiles(*index));
    const graph::FQNIndex* namesPtr = names ? &*names : nullptr;

    std::string context = req.queryValue("context").value_or("");
    if (!context.empty()) {
      if (!model) return refuse(res, 422, "ibd_unavailable", "no semantic model for this document");
      auto ibd = graph::ModelToIBDGraphFromSource(*target, model, context);
      if (!ibd) return refuse(res, 422, "ibd_failed", publicDetail(ibd.error()));
      graph::ComputeLinks(*ibd, namesPtr);
      auto files = analyzeWholeModel(ctx, *analyzer, indexPtr, *target);
      if (!files) {
        graph::AttachUsageReferences(*ibd, model);
      } else {
        auto unified = graph::ModelToUnifiedGraph(*files);
        if (!unified) {
          graph::AttachUsageReferences(*ibd, model);
        } else {
          graph::AttachUsageReferencesFromViews(&*ibd, unified->Views);
        }
        graph::MarkUsageInternals(&*ibd, graph::CompositeDefNames(*files));
        graph::ResolveUsagePorts(&*ibd, graph::PortsByDefNames(*files));
      }
      GraphPtr result = attachElementIdentity(modelRoot, std::make_shared<graph::Graph>(std::move(*ibd)));
      return answer(res, result);
    }

    std::optional<graph::Graph> mapped;
    if (model) {
      auto g = graph::ModelToGraph(*target, model);
      if (g) mapped = std::move(*g);
    }
    if (!mapped) {
      auto g = graph::SymbolsToGraph(*target, analysis->Symbols);
      if (!g) return refuse(res, 500, "graph_failed", publicDetail(g.error()));
      mapped = std::move(*g);
    }
    graph::ComputeLinks(*mapped, namesPtr);

    // Links only the whole model knows; a failure here leaves the file's
    // own graph as it is.
    if (auto files = analyzeWholeModel(ctx, *analyzer, indexPtr, *target); files && files->size() > 1) {
      if (auto unified = graph::ModelToUnifiedGraph(*files)) {
        graph::ComputeLinks(*unified, namesPtr);
        graph::MergeRelationalLinks(&*mapped, &*unified);
      }
    }

    GraphPtr result = attachElementIdentity(modelRoot, std::make_shared<graph::Graph>(std::move(*mapped)));
    result = attachIndistinguishableMembers(indexPtr, result);
    result = attachQuarantinedRecoveryWarnings(projectRoot, result);
    answer(res, result);
  };
}

}  // namespace kavor::handlers
