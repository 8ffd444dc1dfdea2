#pragma once
// The workspace transaction coordinator: one per process. Its mutex is the
// admission, the outermost lock of every request that writes model files,
// so such requests run one at a time and never interleave with recovery.
// Recovery of the workspace journal is not kept yet: Recover and
// RecoverAdmitted touch nothing and report no error.
#include <functional>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "server/handlers/project_root.h"

namespace kavor::handlers {

class WorkspaceTransactionCoordinator final : public WorkspaceAdmission {
 public:
  // Waits for the admission; the result releases it (only its first call
  // has an effect). Take and release it on one thread.
  std::function<void()> Admit();
  // Takes the admission itself: never call it while holding it.
  platform::Status Recover(const std::string& root);
  // For a caller that holds the admission.
  platform::Status RecoverAdmitted(const std::string& root);

  std::function<void()> admit() override { return Admit(); }
  platform::Status recoverAdmitted(const std::string& root) override { return RecoverAdmitted(root); }

 private:
  std::mutex mu_;  // not re-entrant
};

// The same three on a coordinator that may be missing: a missing one admits
// at once (the release does nothing) and recovers nothing.
std::function<void()> admitOn(WorkspaceTransactionCoordinator* coordinator);
platform::Status recoverOn(WorkspaceTransactionCoordinator* coordinator, const std::string& root);
platform::Status recoverAdmittedOn(WorkspaceTransactionCoordinator* coordinator, const std::string& root);

}  // namespace kavor::handlers
