#pragma once
// GET /api/projection: the part of a model's unified graph around one
// subject element. GET /api/search: a model's nodes (or, for a file outside
// any model, that file's) ranked by how well name, identifier, kind or
// documentation match a query. Each endpoint keeps its own graph cache.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analyzer.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "server/handlers/model_access.h"
#include "server/handlers/model_graph.h"
#include "server/handlers/project.h"
#include "server/http/http.h"

namespace kavor::handlers {

// How many hits a search answers when the request names no usable limit.
inline constexpr std::int64_t kSearchDefaultLimit = 50;

struct searchResult {
  std::string id;
  std::string name;
  std::string kind;
  std::string doc;        // left out of the JSON when empty
  std::string matchedOn;  // "name", "fqn", "kind" or "doc"
};
platform::Json toJSON(const searchResult& r);

struct nodeScore {
  int score = 0;
  std::string matchedOn;
};

// The first rule that holds, over lower-cased texts: name equal (100),
// name starts with (80), name contains (60), identifier contains (40), kind
// contains (20), documentation contains (10). `lowerQuery` is already
// trimmed and lower-cased.
std::optional<nodeScore> scoreNode(std::string_view lowerQuery, const graph::Node& node);

// The hits of `query` (trimmed and lower-cased here), best first; equal
// scores by name, then identifier, byte-wise. A limit above 0 keeps that
// many. No graph or an empty query: none.
std::vector<searchResult> searchGraph(const graph::Graph* graph, std::string_view query, std::int64_t limit);

// The "limit" argument: an integer of at least 1, else kSearchDefaultLimit.
std::int64_t searchLimit(std::string_view text);

// The graph a search runs over: the unified graph of the model holding
// `target` (through `cache`, kept even when incomplete), or for a file
// outside any model, that file analysed alone and never cached.
platform::Result<GraphPtr> resolveModelOrFileGraph(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                   const std::string& projectRoot, const std::string& target,
                                                   modelGraphCache& cache);

// `analyzer` may be null (no language server): every request then answers
// 503 "lsp_unavailable".
server::Handler Projection(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                           std::shared_ptr<modelGraphCache> cache);
server::Handler Search(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                       std::shared_ptr<modelGraphCache> cache);

}  // namespace kavor::handlers
