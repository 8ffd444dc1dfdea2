#include "server/handlers/projection_search.h"

#include <algorithm>
#include <charconv>

#include "graph/projection.h"
#include "manifest/manifest.h"
#include "platform/scope_exit.h"
#include "server/handlers/file_graph.h"
#include "platform/unicode.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::Json;

Json toJSON(const searchResult& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["kind"] = r.kind;
  if (!r.doc.empty()) j["doc"] = r.doc;
  j["matchedOn"] = r.matchedOn;
  return j;
}

std::optional<nodeScore> scoreNode(std::string_view q, const graph::Node& node) {
  const std::string name = platform::lowerUnicode(node.Name);
  if (name == q) return nodeScore{100, "name"};
  if (name.starts_with(q)) return nodeScore{80, "name"};
  if (name.find(q) != std::string::npos) return nodeScore{60, "name"};
  if (platform::lowerUnicode(node.ID).find(q) != std::string::npos) return nodeScore{40, "fqn"};
  if (platform::lowerUnicode(node.Kind).find(q) != std::string::npos) return nodeScore{20, "kind"};
  if (platform::lowerUnicode(node.Doc).find(q) != std::string::npos) return nodeScore{10, "doc"};
  return std::nullopt;
}

std::vector<searchResult> searchGraph(const graph::Graph* graph, std::string_view query, std::int64_t limit) {
  const std::string q = platform::lowerUnicode(platform::trimSpace(query));
  if (!graph || q.empty()) return {};
  struct scored {
    searchResult hit;
    int score;
  };
  std::vector<scored> hits;
  for (const graph::Node& n : graph->Nodes) {
    auto s = scoreNode(q, n);
    if (!s) continue;
    hits.push_back({{n.ID, n.Name, n.Kind, n.Doc, s->matchedOn}, s->score});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const scored& a, const scored& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.hit.name != b.hit.name) return a.hit.name < b.hit.name;
    return a.hit.id < b.hit.id;
  });
  if (limit > 0 && static_cast<std::size_t>(limit) < hits.size()) hits.resize(static_cast<std::size_t>(limit));
  std::vector<searchResult> out;
  out.reserve(hits.size());
  for (scored& s : hits) out.push_back(std::move(s.hit));
  return out;
}

std::int64_t searchLimit(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 1) return kSearchDefaultLimit;
  return v;
}

platform::Result<GraphPtr> resolveModelOrFileGraph(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                   const std::string& projectRoot, const std::string& target,
                                                   modelGraphCache& cache) {
  if (auto dir = locateManifestDir(projectRoot, target)) {
    auto m = manifest::Load(*dir);
    if (!m) return platform::fail(m.error());
    auto index = manifest::Discover(*m);
    if (!index) return platform::fail(index.error());
    return cachedUnifiedGraph(ctx, analyzer, *index, cache, CachedGraphs::any);
  }
  // A file alone is analysed for each search and its graph kept nowhere;
  // searches of the same text that run at once share one analysis.
  using Built = platform::Result<GraphPtr>;
  std::optional<Built> built =
      cache.buildOnce<Built>(ctx, target, fileGraphFingerprint(nullptr, target), [&]() -> Built {
        auto analysis = analyzer.AnalyzeFileForGraph(ctx, target);
        if (!analysis) return platform::fail(analysis.error());
        auto g = fileGraphOfAnalysis(ctx, target, *analysis);
        if (!g) return platform::fail(g.error());
        return GraphPtr(std::make_shared<graph::Graph>(std::move(*g)));
      });
  if (!built) return platform::fail(*ctx.err());
  return std::move(*built);
}

namespace {

std::string trimmedQuery(const server::Request& req, std::string_view key) {
  return std::string(platform::trimSpace(req.queryValue(key).value_or("")));
}

}  // namespace

server::Handler Projection(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                           std::shared_ptr<modelGraphCache> cache) {
  return [analyzer, project, cache](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (!analyzer) return writeJSONStatus(res, 503, "lsp_unavailable", "");
    const std::string subject = trimmedQuery(req, "subject");
    std::string scope = trimmedQuery(req, "scope");
    if (subject.empty()) return writeJSONStatus(res, 400, "missing_subject", "");
    if (scope.empty()) scope = "connected";
    std::string file = trimmedQuery(req, "file");
    if (!file.empty()) {
      auto target = resolveModelFileTarget(file);
      if (!target) return writeJSONStatus(res, 400, "invalid_file", publicDetail(target.error()));
      file = *target;
    }
    auto dir = locateManifestDir(project ? project->root() : std::string(), file);
    if (!dir) return writeJSONStatus(res, 200, "no_manifest", "");
    auto m = manifest::Load(*dir);
    if (!m) return writeJSONStatus(res, 200, "error", publicDetail(m.error()));
    auto index = manifest::Discover(*m);
    if (!index) return writeJSONStatus(res, 200, "error", publicDetail(index.error()));
    auto graph = cachedUnifiedGraph(req.context, *analyzer, *index, *cache, CachedGraphs::any);
    if (!graph) return writeJSONStatus(res, 502, "analysis_failed", publicDetail(graph.error()));
    // Written as projected: the front end asks for the publishable model
    // graph elsewhere, and a projection is only ever drawn.
    writeJSONText(res, 200, graph::writeGraphJSON(*graph::ProjectSubgraph(*graph, subject, scope)));
  };
}

server::Handler Search(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                       std::shared_ptr<modelGraphCache> cache) {
  return [analyzer, project, cache](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (!analyzer) return writeJSONStatus(res, 503, "lsp_unavailable", "");
    const std::string query = trimmedQuery(req, "q");
    const std::string file = trimmedQuery(req, "file");
    if (file.empty()) {
      return writeJSONStatus(res, 400, "missing_file", "query parameter 'file' is required",
                             RefusalMessage::verbatim);
    }
    auto target = resolveModelFileTarget(file);
    if (!target) return writeJSONStatus(res, 400, "invalid_file", publicDetail(target.error()));
    const std::int64_t limit = searchLimit(trimmedQuery(req, "limit"));
    Json out = Json::object();
    out["query"] = query;
    if (query.empty()) {
      out["results"] = Json::array();
      return writeJSONBody(res, 200, out);
    }
    auto [ctx, cancel] = platform::withTimeout(req.context, kModelGraphDeadline);
    platform::ScopeExit cancelAtEnd(cancel);
    auto graph = resolveModelOrFileGraph(ctx, *analyzer, project ? project->root() : std::string(),
                                         *target, *cache);
    if (!graph) return writeJSONStatus(res, 502, "analysis_failed", publicDetail(graph.error()));
    Json results = Json::array();
    for (const searchResult& r : searchGraph(graph->get(), query, limit)) results.push_back(toJSON(r));
    out["results"] = std::move(results);
    if ((*graph)->Warnings && !(*graph)->Warnings->empty()) {
      Json warnings = Json::array();
      for (const graph::GraphWarning& w : *(*graph)->Warnings) warnings.push_back(graph::toJSON(w));
      out["warnings"] = std::move(warnings);
    }
    writeJSONBody(res, 200, out);
  };
}

}  // namespace kavor::handlers
