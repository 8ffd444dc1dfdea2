#include "server/handlers/graph.h"

#include <string>

#include "graph/graph.h"
#include "platform/scope_exit.h"
#include "server/handlers/file_graph.h"
#include "server/handlers/project.h"
#include "server/handlers/model_access.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

namespace {

struct RefusalAnswer {
  int status;
  const char* code;
};

RefusalAnswer answerFor(FileGraphRefusal::Kind kind) {
  using Kind = FileGraphRefusal::Kind;
  switch (kind) {
    case Kind::modelAccess: return {502, "model_access_failed"};
    case Kind::analysis: return {502, "analysis_failed"};
    case Kind::ibdUnavailable: return {422, "ibd_unavailable"};
    case Kind::ibdFailed: return {422, "ibd_failed"};
    case Kind::mapping: break;
  }
  return {500, "graph_failed"};
}

}  // namespace

server::Handler Graph(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                      std::chrono::steady_clock::duration deadline, std::shared_ptr<modelGraphCache> cache) {
  return [analyzer, project, deadline, cache](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (!analyzer) return writeJSONStatus(res, 503, "lsp_unavailable", "");

    std::string file = req.queryValue("file").value_or("");
    if (file.empty()) return writeJSONStatus(res, 400, "missing_file", "");
    auto target = resolveModelFileTarget(file);
    if (!target) return writeJSONStatus(res, 400, "invalid_file", publicDetail(target.error()));

    auto [ctx, cancel] = platform::withTimeout(req.context, deadline);
    platform::ScopeExit cancelAtEnd(cancel);
    FileGraphRequest request{*target, req.queryValue("context").value_or(""), project ? project->root() : ""};
    KeptFileGraph kept;
    auto graph = buildFileGraph(ctx, *analyzer, request, cache.get(), &kept);
    if (!graph) {
      RefusalAnswer answer = answerFor(graph.error().kind);
      return writeJSONStatus(res, answer.status, answer.code, publicDetail(graph.error().error));
    }
    // The body of a kept graph, answered as it is kept, is kept beside it:
    // the same graph gives the same bytes.
    if (kept.graph) {
      if (auto body = cache->answer(kept.key, kept.fingerprint, kept.graph, "")) {
        res.status = 200;
        res.body = *body;
        return;
      }
    }
    // Handed over, not shared: a graph no one else holds is made
    // publishable in place rather than copied.
    writeJSONText(res, 200, graph::writeGraphJSON(*publishableGraph(std::move(*graph))));
    if (kept.graph) cache->keepAnswer(kept.key, kept.fingerprint, kept.graph, "", res.body);
  };
}

}  // namespace kavor::handlers
