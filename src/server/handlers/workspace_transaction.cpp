#include "server/handlers/workspace_transaction.h"

#include <memory>

#include "server/handlers/lock_order.h"

namespace kavor::handlers {

std::function<void()> WorkspaceTransactionCoordinator::Admit() {
  lockTaken(LockLevel::admission);
  mu_.lock();
  auto done = std::make_shared<bool>(false);
  return [this, done] {
    if (*done) return;
    *done = true;
    mu_.unlock();
    lockReleased(LockLevel::admission);
  };
}

platform::Status WorkspaceTransactionCoordinator::Recover(const std::string& root) {
  auto release = Admit();
  platform::Status st = RecoverAdmitted(root);
  release();
  return st;
}

platform::Status WorkspaceTransactionCoordinator::RecoverAdmitted(const std::string& root) {
  (void)root;  // the workspace journal is not kept yet: nothing to recover
  return {};
}

std::function<void()> admitOn(WorkspaceTransactionCoordinator* coordinator) {
  if (!coordinator) return [] {};
  return coordinator->Admit();
}

platform::Status recoverOn(WorkspaceTransactionCoordinator* coordinator, const std::string& root) {
  if (!coordinator) return {};
  return coordinator->Recover(root);
}

platform::Status recoverAdmittedOn(WorkspaceTransactionCoordinator* coordinator, const std::string& root) {
  if (!coordinator) return {};
  return coordinator->RecoverAdmitted(root);
}

}  // namespace kavor::handlers
