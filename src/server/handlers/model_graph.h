#pragma once
// GET /api/model-graph: the unified graph of a whole model, optionally cut
// to the packages near the entry package, from a small cache guarded by a
// fingerprint of the model's file sizes and modification times.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lsp/analyzer.h"
#include "manifest/model_index.h"
#include "platform/context.h"
#include "platform/single_flight.h"
#include "server/handlers/model_access.h"
#include "server/handlers/project.h"
#include "server/http/http.h"

namespace kavor::handlers {

// How long one model-graph request may spend analysing the model.
inline constexpr std::chrono::seconds kModelGraphDeadline{120};

// The depth of a package member whose packages are all unreachable.
inline constexpr std::int64_t kUnreachableDepth = 1048576;

// Graphs by key (a model root, or a file and its context), each valid while
// its fingerprint holds. At most `capacity` keys (kRoots unless given); the
// first stored goes first, however recently read. Stored graphs are shared
// and never changed.
//
// Beside each graph the cache keeps the bodies answered from it, each under
// a variant naming everything else the body was built from; they go with
// the graph when it is replaced or evicted.
//
// A graph missing from the cache is built once however many ask for it:
// concurrent callers of buildOnce for one key under one fingerprint share
// one build (one analysis and one mapping), the others waiting within their
// own contexts.
class modelGraphCache {
 public:
  static constexpr std::size_t kRoots = 8;
  // Bodies kept per graph; the next one past this starts the set afresh.
  static constexpr std::size_t kAnswersPerGraph = 8;
  explicit modelGraphCache(std::size_t capacity = kRoots) : capacity_(capacity) {}
  std::optional<GraphPtr> get(const std::string& root, const std::string& fingerprint);
  void put(const std::string& root, const std::string& fingerprint, GraphPtr graph);

  // The body kept for `variant` while `graph` is the graph stored for
  // `root` under `fingerprint`.
  std::shared_ptr<const std::string> answer(const std::string& root, const std::string& fingerprint,
                                            const GraphPtr& graph, const std::string& variant);
  // Keeps `body` for `variant`, only while `graph` is still the one stored
  // for `root` under `fingerprint` (a graph served but not stored keeps
  // nothing).
  void keepAnswer(const std::string& root, const std::string& fingerprint, const GraphPtr& graph,
                  const std::string& variant, std::string body);

  // Runs `build` for `root` under `fingerprint` unless a build of them is
  // running, whose result it then waits for within `ctx` and returns;
  // nullopt when `ctx` ended first (see platform::SingleFlight). `build`
  // looks in the cache again first and stores what may be kept.
  template <class T>
  std::optional<T> buildOnce(const platform::Context& ctx, const std::string& root, const std::string& fingerprint,
                             const std::function<T()>& build) {
    return builds_.run<T>(ctx, root + std::string(1, '\0') + fingerprint, build);
  }
  // Callers waiting now for a build another caller runs.
  std::size_t waitingForABuild() const { return builds_.waiting(); }

 private:
  std::size_t capacity_;
  struct Entry {
    std::string fingerprint;
    GraphPtr graph;
    std::map<std::string, std::shared_ptr<const std::string>> answers;
  };
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::vector<std::string> order_;  // roots in order of first storage
  platform::SingleFlight builds_;
};

// FNV-1a over the manifest's fields and each file's path, size,
// modification time and inode (or "missing"); lower-case hex without leading
// zeros. `files` are relative to `root`, or absolute. Reads no content.
std::string fingerprintModel(const std::string& root, const std::string& modelName, const std::string& version,
                             const std::string& entryPackage, const std::string& rootFile,
                             const std::vector<std::string>& files);
// fingerprintModel of the model `index` describes: its manifest fields and
// files, and the files in `more` beside them.
std::string fingerprintIndex(const manifest::ModelIndex& index, const std::vector<std::string>& more = {});

// Member short name -> the smallest order of a package declaring it (an
// unreachable package counts as kUnreachableDepth).
std::map<std::string, std::int64_t> nodeDepthMap(const manifest::ModelIndex& index);

// The largest depth below kUnreachableDepth, at least 0.
std::int64_t maxOrder(const std::map<std::string, std::int64_t>& depths);

// The nodes whose name has a depth at most `limit` (names not in the map:
// 0), the edges between them, and the views and sequences; nothing else.
graph::Graph filterGraphByDepth(const graph::Graph& graph, const std::map<std::string, std::int64_t>& depths,
                                std::int64_t limit);

// Which unified graphs a model-level endpoint keeps in its cache.
enum class CachedGraphs {
  completeOnly,  // an incomplete graph is served but not kept: the next request analyses again
  any,           // an incomplete graph is kept until the model's files change
};

// The unified graph of the model `index` describes, from `cache` while the
// model's fingerprint holds; otherwise analysed under kModelGraphDeadline
// taken from `ctx` and stored as `keep` says. With `missing`, a fresh
// analysis names there the files it got no model for; a graph from the
// cache leaves it empty (which holds only for a completeOnly cache).
platform::Result<GraphPtr> cachedUnifiedGraph(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                              const manifest::ModelIndex& index, modelGraphCache& cache,
                                              CachedGraphs keep, std::vector<std::string>* missing = nullptr);

// `analyzer` may be null (no language server): every request then answers
// 503 "lsp_unavailable".
server::Handler ModelGraph(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                           std::shared_ptr<modelGraphCache> cache);

}  // namespace kavor::handlers
