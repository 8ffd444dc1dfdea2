#include "server/handlers/model_changes.h"

#include <chrono>
#include <set>

#include "manifest/manifest.h"
#include "platform/format.h"
#include "platform/timefmt.h"
#include "server/handlers/model_access.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"
#include "server/handlers/source_edit_endpoints.h"

namespace kavor::handlers {

std::optional<graph::ModelCensus> modelLedger::recall(const std::string& root, const std::string& revision) const {
  std::lock_guard lock(mu_);
  auto it = byRoot_.find(root);
  if (it == byRoot_.end()) return std::nullopt;
  for (const graph::ModelCensus& c : it->second) {
    if (c.Revision == revision) return c;
  }
  return std::nullopt;
}

std::optional<graph::ModelCensus> modelLedger::latest(const std::string& root) const {
  std::lock_guard lock(mu_);
  auto it = byRoot_.find(root);
  if (it == byRoot_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

void modelLedger::observe(const std::string& root, graph::ModelCensus census) {
  std::lock_guard lock(mu_);
  auto it = byRoot_.find(root);
  if (it != byRoot_.end() && !it->second.empty() && it->second.back().Revision == census.Revision) return;
  if (it == byRoot_.end()) {
    rootAge_.push_back(root);
    while (rootAge_.size() > kRoots) {
      byRoot_.erase(rootAge_.front());
      rootAge_.erase(rootAge_.begin());
    }
  }
  std::vector<graph::ModelCensus>& list = byRoot_[root];
  list.push_back(std::move(census));
  if (list.size() > kCensuses) list.erase(list.begin(), list.end() - kCensuses);
}

namespace {

graph::BlindSpot baselineUnavailable() {
  return {"baseline.unavailable", "",
          "This is the first look at this model in this session, so there is nothing to compare against yet. An "
          "empty list here means \"not yet watching\", not \"nothing changed\"."};
}

}  // namespace

ledgerBaseline resolveLedgerBaseline(const modelLedger& ledger, const std::string& root, const std::string& since,
                                     const graph::ModelCensus& current) {
  if (!since.empty()) {
    if (auto found = ledger.recall(root, since)) return {"ok", {}, std::move(*found)};
  }
  if (auto last = ledger.latest(root)) {
    ledgerBaseline out{"ok", {}, std::move(*last)};
    if (!since.empty()) {
      out.blind.push_back(
          {"baseline.gap", since,
           platform::format("The revision you last saw (%s) is older than the %d the engine still remembers, so "
                            "this comparison starts from a later state. Anything changed between them is not listed.",
                            since.substr(0, 12), static_cast<std::int64_t>(modelLedger::kCensuses))});
    }
    return out;
  }
  return {"baseline", {baselineUnavailable()}, current};
}

graph::FileByName fileByFQN(const manifest::ModelIndex& index) {
  graph::FileByName out;
  std::map<std::string, std::string> shortNames;
  std::set<std::string> ambiguous;
  for (const manifest::Package& p : index.packages) {
    out[p.fqn] = p.file;
    for (const manifest::Member& m : p.members) {
      out[m.qualifiedName] = m.file;
      auto [it, added] = shortNames.emplace(m.name, m.file);
      if (!added && it->second != m.file) ambiguous.insert(m.name);
    }
  }
  for (const auto& [name, file] : shortNames) {
    if (!ambiguous.contains(name)) out.emplace(name, file);
  }
  return out;
}

platform::Result<modelCensusResult> censusModel(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                modelGraphCache& cache, const std::string& manifestDir,
                                                const std::string& revision) {
  auto m = manifest::Load(manifestDir);
  if (!m) return platform::fail(m.error());
  auto index = manifest::Discover(*m);
  if (!index) return platform::fail(index.error());
  const auto total = static_cast<std::int64_t>(modelFiles(*index).absolute.size());
  std::vector<std::string> missing;
  auto graph = cachedUnifiedGraph(ctx, analyzer, *index, cache, CachedGraphs::completeOnly, &missing);
  if (!graph) return platform::fail(graph.error());
  modelCensusResult out;
  out.incomplete = IsIncompleteModel(graph->get());
  // Files the language server skipped are not covered: their elements are
  // simply absent from this census.
  const std::int64_t scanned = total - static_cast<std::int64_t>(missing.size());
  out.census = graph::BuildCensus(graph->get(), revision, fileByFQN(*index), scanned, total);
  return out;
}

std::string nowStamp() {
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return platform::rfc3339(now, std::chrono::seconds(0), platform::TimePrecision::seconds);
}

server::Handler ModelChanges(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                             std::shared_ptr<modelGraphCache> cache, std::shared_ptr<modelLedger> ledger) {
  return [analyzer, project, cache, ledger](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    std::string path;
    if (auto refused = resolveModelRevisionTarget(project.get(), req.queryValue("file").value_or(""), path)) {
      return writeSourceTransactionFailure(res, *refused);
    }
    if (!analyzer) return writeJSONStatus(res, 503, "lsp_unavailable", "");
    auto revision = modelContentRevision(path);
    if (!revision) return writeJSONStatus(res, 500, "model_revision_failed", publicDetail(revision.error()));
    const std::string since = req.queryValue("since").value_or("");
    graph::ChangeSet set;
    set.ObservedAt = nowStamp();
    set.Cause = graph::ParseChangeCause(req.queryValue("cause").value_or(""));

    auto dir = locateManifestDir(project ? project->root() : std::string(), path);
    if (!dir) {
      set.Status = "no_manifest";
      set.ToRevision = *revision;
      set.Coverage.Blind.push_back({"coverage.no_manifest", "",
                                    "This file is open on its own, without a model manifest, so the ledger has no "
                                    "model to compare. Changes are not being tracked."});
      return writeJSONBody(res, 200, graph::toJSON(set));
    }
    auto taken = censusModel(req.context, *analyzer, *cache, *dir, *revision);
    if (!taken) return writeJSONStatus(res, 502, "analysis_failed", publicDetail(taken.error()));
    const graph::ModelCensus& current = taken->census;
    if (taken->incomplete) {
      // Compared, a census that lacks whole files would report their
      // elements removed, and remembered, added again on the next look.
      // It is answered as a first look and forgotten.
      set.Status = "baseline";
      set.FromRevision = set.ToRevision = current.Revision;
      set.Coverage = current.Coverage;
      return writeJSONBody(res, 200, graph::toJSON(set));
    }
    ledgerBaseline baseline = resolveLedgerBaseline(*ledger, *dir, since, current);
    ledger->observe(*dir, current);
    set.Status = baseline.status;
    set.FromRevision = baseline.census.Revision;
    set.ToRevision = current.Revision;
    if (baseline.status == "ok") set.Records = graph::DiffCensus(baseline.census, current);
    graph::StampChangeRecords(set.Records, set.ObservedAt, set.Cause);
    set.Coverage = current.Coverage;
    set.Coverage.Blind = std::move(baseline.blind);
    set.Coverage.Blind.insert(set.Coverage.Blind.end(), current.Coverage.Blind.begin(), current.Coverage.Blind.end());
    writeJSONBody(res, 200, graph::toJSON(set));
  };
}

}  // namespace kavor::handlers
