#pragma once
// Planned modeller commands: the plan that a checked request leaves behind,
// and the store that keeps the most recent ones in memory so that applying
// a plan commits its already checked candidate without asking the language
// server again.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/handlers/diagnostics_result.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/modeler_commands_draft.h"
#include "server/handlers/modeler_commands_resolve.h"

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

}  // namespace kavor::handlers
