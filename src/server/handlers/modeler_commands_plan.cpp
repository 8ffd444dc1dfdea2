#include "server/handlers/modeler_commands_plan.h"

#include <algorithm>

#include "server/handlers/model_revision.h"
#include "server/handlers/source_edits.h"

namespace kavor::handlers {

void ModelerCommandPlanStore::put(const std::string& operationID, plannedModelerCommand plan) {
  std::lock_guard lock(mu_);
  auto stored = std::make_shared<const plannedModelerCommand>(std::move(plan));
  auto [it, inserted] = plans_.insert_or_assign(operationID, std::move(stored));
  if (inserted) order_.push_back(operationID);
  while (order_.size() > maximum_) {
    plans_.erase(order_.front());
    order_.erase(order_.begin());
  }
}

std::optional<plannedModelerCommand> ModelerCommandPlanStore::get(const std::string& operationID,
                                                                  const std::string& expectedSHA256,
                                                                  const ModelerDraftDocument& document) {
  std::shared_ptr<const plannedModelerCommand> plan;
  {
    std::lock_guard lock(mu_);
    auto it = plans_.find(operationID);
    if (it == plans_.end()) return std::nullopt;
    plan = it->second;
  }
  if (!sameDigest(plan->expectedSHA256, expectedSHA256)) return std::nullopt;
  if (modelerDocumentDigest(document) != plan->documentDigest) return std::nullopt;
  auto revision = currentModelRevision(plan->path);
  if (!revision || plan->modelRevision.empty() || !sameDigest(*revision, plan->modelRevision)) return std::nullopt;
  return *plan;
}

std::size_t ModelerCommandPlanStore::size() {
  std::lock_guard lock(mu_);
  return plans_.size();
}

}  // namespace kavor::handlers
