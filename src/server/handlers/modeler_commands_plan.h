#pragma once
// Planned modeller commands: POST /api/model/commands/plan checks a
// modeller's request and keeps the checked plan; POST
// /api/model/commands/apply commits a kept plan without asking the language
// server again, or, when no kept plan fits any more, resolves and checks
// the request afresh. The store keeps the most recent plans in memory only.
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/handlers/diagnostics_result.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/modeler_commands_draft.h"
#include "server/handlers/modeler_commands_identity_map.h"
#include "server/handlers/modeler_commands_resolve.h"
#include "server/handlers/source_edit_endpoints.h"
#include "server/http/http.h"

namespace kavor::handlers {

// How many plans one engine keeps.
inline constexpr std::size_t kModelerPlanStoreSize = 128;

// One checked plan.
struct plannedModelerCommand {
  std::string path;            // the primary file
  std::string expectedSHA256;  // its digest as read while resolving
  std::string modelRevision;   // the model's revision taken before the check
  std::string documentDigest;  // modelerDocumentDigest of the planned draft
  std::string candidate;       // the primary file's candidate bytes
  std::vector<sourceCompanionFile> companions;
  diagnosticsSummary diagnostics;
  std::vector<ModelerIdentityHint> identityHints;
  std::map<std::string, std::string> identityMap;
  std::optional<sourceIdentityPlan> identity;
};

// The plans of the whole engine by operation id, the oldest first stored
// evicted beyond the maximum. A plan is found only while the file, the
// draft and the model are those it was planned for, so any change to any
// model file retires it without removing it.
class ModelerCommandPlanStore {
 public:
  explicit ModelerCommandPlanStore(std::size_t maximum = kModelerPlanStoreSize) : maximum_(maximum) {}

  // Stores `plan` under `operationID`, replacing a plan stored under it; a
  // known id keeps its place in the eviction order.
  void put(const std::string& operationID, plannedModelerCommand plan);
  // A copy of the plan stored under `operationID` (exactly as given) when
  // its digest equals `expectedSHA256` (any letter case), its document is
  // `document` and the model's revision is still the one it was checked
  // against; nothing otherwise.
  std::optional<plannedModelerCommand> get(const std::string& operationID, const std::string& expectedSHA256,
                                           const ModelerDraftDocument& document);

  std::size_t size();

 private:
  std::mutex mu_;
  // Shared and never changed once stored, so that get copies a plan's
  // bytes outside the mutex.
  std::map<std::string, std::shared_ptr<const plannedModelerCommand>> plans_;
  std::vector<std::string> order_;  // ids in the order first stored
  std::size_t maximum_;
};

// How an endpoint computes the identity map of a text; the engine's is
// canonicalModelerIdentityMapForCandidate.
using ModelerIdentityMapper = std::function<platform::Result<ModelerIdentityMap>(
    const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project, const std::string& path,
    const std::string& candidate, const ModelerDraftDocument& document)>;

// The answer of a successful plan.
struct modelerCommandPlan {
  std::string operationId;
  std::string file;
  std::string expectedSha256;
  std::string preview;
  std::string modelRevision;
  diagnosticsSummary diagnostics;
  std::vector<ModelerIdentityHint> identityHints;
  ModelerIdentityMap identityMap;
};
platform::Json toJSON(const modelerCommandPlan& plan);

// A refused plan: a refusal, or a candidate the language server found
// errors in (422 "validation_failed" with the problems beside it).
struct modelerPlanRefusal {
  SourceTransactionFailure failure;
  std::optional<candidateVerdict> verdict;
};

// The request resolved, built, checked and stored under its operation id.
std::expected<modelerCommandPlan, modelerPlanRefusal> planModelerCommand(
    const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project, ModelerCommandPlanStore& plans,
    const ModelerCommandRequest& request, const ModelerIdentityMapper& identity);

// The answer of a successful apply.
struct modelerCommandApplied {
  std::string operationId;
  std::string file;
  sourceTransactionResult result;
  // Null in the answer when absent: none kept with an empty stored plan's
  // hints, none computed when the map failed after the change was written.
  std::optional<std::vector<ModelerIdentityHint>> identityHints;
  std::optional<ModelerIdentityMap> identityMap;
};
platform::Json toJSON(const modelerCommandApplied& applied);

// The transaction that commits a kept plan as it was checked, with the
// primary's bytes as read now for `before`.
preparedSourceTransaction preparedFromPlan(const plannedModelerCommand& plan, const std::string& operationID,
                                           const std::string& label, std::string before);

// The "History" label of an applied request.
std::string modelerApplyLabel(const ModelerDraftDocument& document);

// The request applied: its stored plan committed as checked, or, without
// one, resolved, checked and committed afresh. The caller holds the
// admission.
std::expected<modelerCommandApplied, SourceTransactionFailure> applyModelerCommand(
    const platform::Context& ctx, SourceEditor& editor, lsp::Analyzer& analyzer, const Project* project,
    ModelerCommandPlanStore& plans, const ModelerCommandRequest& request, const ModelerIdentityMapper& identity);

server::Handler PlanModelerCommands(AnalyzerSource analyzer, std::shared_ptr<Project> project,
                                    std::shared_ptr<ModelerCommandPlanStore> plans,
                                    ModelerIdentityMapper identity = canonicalModelerIdentityMapForCandidate);
server::Handler ApplyModelerCommands(std::shared_ptr<SourceEditor> editor, AnalyzerSource analyzer,
                                     std::shared_ptr<ModelerCommandPlanStore> plans, std::shared_ptr<Project> project,
                                     ModelerIdentityMapper identity = canonicalModelerIdentityMapForCandidate);

}  // namespace kavor::handlers
