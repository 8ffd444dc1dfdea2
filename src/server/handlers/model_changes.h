#pragma once
// GET /api/model/changes: what changed in a model since the revision the
// client last saw. The engine remembers, in memory and per model, the last
// censuses it took; each request takes a census of the current revision,
// compares it with the one the client names (or the latest one), remembers
// it, and answers the change records with every blind spot that limits
// them.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "graph/census.h"
#include "lsp/analyzer.h"
#include "manifest/model_index.h"
#include "platform/context.h"
#include "platform/error.h"
#include "server/handlers/model_graph.h"
#include "server/handlers/project.h"
#include "server/http/http.h"

namespace kavor::handlers {

// The last censuses of each model, by model root: at most kCensuses per
// root (oldest first, no two consecutive of one revision) and at most
// kRoots roots (the first remembered goes first).
class modelLedger {
 public:
  static constexpr std::size_t kCensuses = 8;
  static constexpr std::size_t kRoots = 8;

  // The oldest remembered census of `root` whose revision is `revision`,
  // byte for byte.
  std::optional<graph::ModelCensus> recall(const std::string& root, const std::string& revision) const;
  // The census of `root` remembered last.
  std::optional<graph::ModelCensus> latest(const std::string& root) const;
  void observe(const std::string& root, graph::ModelCensus census);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<graph::ModelCensus>> byRoot_;
  std::vector<std::string> rootAge_;
};

struct ledgerBaseline {
  std::string status;  // "ok" or "baseline"
  std::vector<graph::BlindSpot> blind;
  graph::ModelCensus census;
};

// The census to compare `current` with: the one `since` names, else the
// latest (with a "baseline.gap" blind spot when `since` was given), else
// `current` itself with status "baseline".
ledgerBaseline resolveLedgerBaseline(const modelLedger& ledger, const std::string& root, const std::string& since,
                                     const graph::ModelCensus& current);

// Qualified names of the index's packages and members, and short member
// names declared in one file only, to the declaring file.
graph::FileByName fileByFQN(const manifest::ModelIndex& index);

struct modelCensusResult {
  graph::ModelCensus census;
  // The language server gave no model for some files: the census covers
  // the others only and must not be compared or remembered.
  bool incomplete = false;
};

// The census of the model in `manifestDir` at `revision`, its unified graph
// from `cache` (which keeps complete graphs only).
platform::Result<modelCensusResult> censusModel(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                modelGraphCache& cache, const std::string& manifestDir,
                                                const std::string& revision);

// Now, in UTC, to the second: "2026-01-02T03:04:05Z".
std::string nowStamp();

server::Handler ModelChanges(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                             std::shared_ptr<modelGraphCache> cache, std::shared_ptr<modelLedger> ledger);

}  // namespace kavor::handlers
