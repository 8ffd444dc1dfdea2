#include "server/handlers/model_graph.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>

#include "manifest/manifest.h"
#include "identity/identity.h"
#include "platform/codec.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/free_later.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"
#include "server/handlers/workspace_recovery.h"

namespace kavor::handlers {

using platform::Json;

std::optional<GraphPtr> modelGraphCache::get(const std::string& root, const std::string& fingerprint) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(root);
  if (it == entries_.end() || it->second.fingerprint != fingerprint) return std::nullopt;
  return it->second.graph;
}

void modelGraphCache::put(const std::string& root, const std::string& fingerprint, GraphPtr graph) {
  // What the new graph replaces or pushes out is freed off the request,
  // and not under the lock every reader of the cache takes.
  std::vector<Entry> gone;
  {
    std::lock_guard lock(mu_);
    if (!entries_.contains(root)) {
      order_.push_back(root);
      while (order_.size() > capacity_) {
        if (auto out = entries_.find(order_.front()); out != entries_.end()) {
          gone.push_back(std::move(out->second));
          entries_.erase(out);
        }
        order_.erase(order_.begin());
      }
    }
    Entry& entry = entries_[root];
    if (entry.graph) gone.push_back(std::move(entry));
    entry = Entry{fingerprint, std::move(graph), {}};
  }
  if (gone.empty()) return;
  std::size_t bytes = 0;
  for (const Entry& e : gone) {
    if (!e.graph) continue;
    bytes += graph::graphBytes(*e.graph);
    for (const auto& [variant, body] : e.answers) bytes += body ? body->size() : 0;
  }
  platform::freeLater(std::move(gone), bytes);
}

std::shared_ptr<const std::string> modelGraphCache::answer(const std::string& root, const std::string& fingerprint,
                                                           const GraphPtr& graph, const std::string& variant) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(root);
  if (it == entries_.end() || it->second.fingerprint != fingerprint || it->second.graph != graph) return nullptr;
  auto kept = it->second.answers.find(variant);
  return kept == it->second.answers.end() ? nullptr : kept->second;
}

void modelGraphCache::keepAnswer(const std::string& root, const std::string& fingerprint, const GraphPtr& graph,
                                 const std::string& variant, std::string body) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(root);
  if (it == entries_.end() || it->second.fingerprint != fingerprint || it->second.graph != graph) return;
  auto& answers = it->second.answers;
  if (answers.size() >= kAnswersPerGraph && !answers.contains(variant)) answers.clear();
  answers[variant] = std::make_shared<const std::string>(std::move(body));
}

std::string fingerprintModel(const std::string& root, const std::string& modelName, const std::string& version,
                             const std::string& entryPackage, const std::string& rootFile,
                             const std::vector<std::string>& files) {
  const std::string_view zero("\0", 1);
  std::uint64_t h = platform::fnv1a64Update(platform::kFnv1a64Offset, "model");
  for (const std::string* field : {&modelName, &version, &entryPackage, &rootFile}) {
    h = platform::fnv1a64Update(h, zero);
    h = platform::fnv1a64Update(h, *field);
  }
  h = platform::fnv1a64Update(h, "\n");
  std::vector<std::string> sorted = files;
  std::sort(sorted.begin(), sorted.end());
  // A file named twice (a request's target is also one of the model's files)
  // is looked at once: two looks straddling a rewrite would give a key of
  // neither revision, and the work keyed by it would be done again.
  std::unordered_map<std::string, std::optional<platform::FileStamp>> looked;
  for (const std::string& rel : sorted) {
    h = platform::fnv1a64Update(h, rel);
    h = platform::fnv1a64Update(h, zero);
    // A file outside the root (a request's own target) is named absolutely.
    const std::string path = rel.starts_with('/') ? rel : platform::posix::join(root, rel);
    auto [at, fresh] = looked.try_emplace(path);
    if (fresh) at->second = platform::fileStamp(path);
    const std::optional<platform::FileStamp>& stamp = at->second;
    if (!stamp) {
      h = platform::fnv1a64Update(h, "missing\n");
      continue;
    }
    h = platform::fnv1a64Update(h, std::to_string(stamp->size));
    h = platform::fnv1a64Update(h, zero);
    h = platform::fnv1a64Update(h, std::to_string(stamp->modifiedNanos));
    h = platform::fnv1a64Update(h, zero);
    h = platform::fnv1a64Update(h, std::to_string(stamp->inode) + "\n");
  }
  return platform::hexU64(h);
}

std::string fingerprintIndex(const manifest::ModelIndex& index, const std::vector<std::string>& more) {
  std::vector<std::string> files = index.files;
  files.insert(files.end(), more.begin(), more.end());
  return fingerprintModel(index.root, index.modelName, index.version, index.entryPackage, index.rootFile, files);
}

std::map<std::string, std::int64_t> nodeDepthMap(const manifest::ModelIndex& index) {
  std::map<std::string, std::int64_t> out;
  for (const manifest::Package& p : index.packages) {
    std::int64_t depth = p.order < 0 ? kUnreachableDepth : p.order;
    for (const manifest::Member& m : p.members) {
      auto [it, added] = out.emplace(m.name, depth);
      if (!added) it->second = std::min(it->second, depth);
    }
  }
  return out;
}

std::int64_t maxOrder(const std::map<std::string, std::int64_t>& depths) {
  std::int64_t out = 0;
  for (const auto& [_, depth] : depths) {
    if (depth != kUnreachableDepth) out = std::max(out, depth);
  }
  return out;
}

graph::Graph filterGraphByDepth(const graph::Graph& g, const std::map<std::string, std::int64_t>& depths,
                                std::int64_t limit) {
  graph::Graph out;
  std::set<std::string> kept;
  for (const graph::Node& n : g.Nodes) {
    auto it = depths.find(n.Name);
    if ((it == depths.end() ? 0 : it->second) > limit) continue;
    out.Nodes.push_back(n);
    kept.insert(n.ID);
  }
  for (const graph::Edge& e : g.Edges) {
    if (kept.contains(e.Source) && kept.contains(e.Target)) out.Edges.push_back(e);
  }
  out.Views = g.Views;
  out.Sequences = g.Sequences;
  return out;
}

platform::Result<GraphPtr> cachedUnifiedGraph(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                              const manifest::ModelIndex& index, modelGraphCache& cache,
                                              CachedGraphs keep, std::vector<std::string>* missing) {
  const std::string fingerprint = fingerprintIndex(index);
  if (auto hit = cache.get(index.root, fingerprint)) return *hit;
  using Built = platform::Result<UnifiedModelGraph>;
  std::optional<Built> built = cache.buildOnce<Built>(ctx, index.root, fingerprint, [&]() -> Built {
    // A build that ended while this caller was on its way stored its graph.
    if (auto hit = cache.get(index.root, fingerprint)) return UnifiedModelGraph{*hit, {}, {}};
    auto [deadline, cancel] = platform::withTimeout(ctx, kModelGraphDeadline);
    platform::ScopeExit cancelAtEnd(cancel);
    auto unified = unifiedGraph(deadline, analyzer, index);
    if (unified && (keep == CachedGraphs::any || !IsIncompleteModel(unified->graph.get()))) {
      cache.put(index.root, fingerprint, unified->graph);
    }
    return unified;
  });
  if (!built) return platform::fail(*ctx.err());
  if (!*built) return platform::fail(built->error());
  if (missing) *missing = (*built)->missing;
  return (*built)->graph;
}

namespace {

void writeStatusBody(server::Response& res, const std::string& status, const std::string& message) {
  Json j = Json::object();
  j["status"] = status;
  if (!message.empty()) j["message"] = message;
  writeJSONBody(res, 200, j);
}

// The "depth" argument when it asks for a cut: an integer from 0 to below
// the model's maximum depth; anything else shows the whole graph.
std::optional<std::int64_t> depthLimit(std::string_view text, std::int64_t maxDepth) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (v < 0 || v >= maxDepth) return std::nullopt;
  return v;
}

}  // namespace

server::Handler ModelGraph(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                           std::shared_ptr<modelGraphCache> cache) {
  return [analyzer, project, cache](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (!analyzer) return writeJSONStatus(res, 503, "lsp_unavailable", "");
    std::string file(platform::trimSpace(req.queryValue("file").value_or("")));
    if (!file.empty()) {
      auto target = resolveModelFileTarget(file);
      if (!target) return writeJSONStatus(res, 400, "invalid_file", publicDetail(target.error()));
      file = *target;
    }
    const std::string projectRoot = project ? project->root() : std::string();
    auto dir = locateManifestDir(projectRoot, file);
    if (!dir) return writeStatusBody(res, "no_manifest", "");
    auto m = manifest::Load(*dir);
    if (!m) return writeStatusBody(res, "error", publicDetail(m.error()));
    auto index = manifest::Discover(*m);
    if (!index) return writeStatusBody(res, "error", publicDetail(index.error()));

    auto cached = cachedUnifiedGraph(req.context, *analyzer, *index, *cache, CachedGraphs::completeOnly);
    if (!cached) return writeJSONStatus(res, 502, "analysis_failed", publicDetail(cached.error()));
    GraphPtr graph = *cached;
    const std::string fingerprint = fingerprintIndex(*index);

    const auto depths = nodeDepthMap(*index);
    const std::int64_t maxDepth = maxOrder(depths);
    auto limit = depthLimit(platform::trimSpace(req.queryValue("depth").value_or("")), maxDepth);
    // Beyond the graph and the files the fingerprint covers, the body is
    // built from the cut, the identity ledger's bytes and the recovery
    // notice. A body is kept only when the ledger reads and there is no
    // notice, and it is found again only for the same cut and ledger bytes,
    // so a changed ledger is never answered with old identities.
    std::string ledgerBytes;
    auto ledger = identity::Load(index->root, &ledgerBytes);
    std::optional<std::string> variant;
    if (ledger && quarantinedRecoveryWarnings(projectRoot).empty()) {
      variant = platform::format("%s %s", limit ? std::to_string(*limit) : std::string("all"),
                                 platform::sha256Hex(ledgerBytes));
      if (auto body = cache->answer(index->root, fingerprint, graph, *variant)) {
        res.status = 200;
        res.body = *body;
        return;
      }
    }
    const GraphPtr stored = graph;

    // The cached graph is shared: depth and warnings go on one copy, which
    // the steps below then change in place.
    graph = std::make_shared<graph::Graph>(limit ? filterGraphByDepth(*graph, depths, *limit) : *graph);
    graph::writable(graph).MaxDepth = maxDepth;
    // A depth cut shows part of the model; what it leaves out is still there.
    std::vector<std::string> modelNames;
    if (limit) {
      for (const graph::Node& node : stored->Nodes) {
        modelNames.push_back(platform::trimSpace(node.FQN).empty() ? node.ID : node.FQN);
      }
    }
    graph = attachLedgerIdentity(index->root, ledger, std::move(graph), modelNames);
    graph = attachIndistinguishableMembers(&*index, std::move(graph));
    // A variant exists only when the notice was empty.
    if (!variant) graph = attachQuarantinedRecoveryWarnings(projectRoot, std::move(graph));
    writeJSONText(res, 200, graph::writeGraphJSON(*publishableGraph(std::move(graph))));
    if (variant) cache->keepAnswer(index->root, fingerprint, stored, *variant, res.body);
  };
}

}  // namespace kavor::handlers
