#include "server/handlers/workspace_transaction.h"

#include <algorithm>
#include <memory>

#include "platform/crashpoint.h"
#include "platform/file.h"
#include "server/handlers/lock_order.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/source_edits.h"
#include "server/handlers/workspace_history.h"
#include "server/handlers/workspace_journal.h"

namespace kavor::handlers {

platform::Json toJSON(const workspaceTransactionResponse& r) {
  return platform::ObjectWriter()
      .field("status", r.status)
      .field("operationId", r.operationId)
      .field("file", r.file)
      .field("sha256", r.sha256)
      .field("presentationSha256", r.presentationSha256)
      .field("warning", r.warning, platform::omitEmpty)
      .field("modelRevision", r.modelRevision)
      .field("diagnostics", r.diagnostics)
      .field("canUndo", r.canUndo)
      .field("canRedo", r.canRedo)
      .put("identityHints", r.identityHints.is_array() ? r.identityHints : platform::Json::array())
      .put("identityMap", r.identityMap.empty() ? platform::Json::object() : platform::toJSON(r.identityMap))
      .field("renderingsRewritten", r.renderingsRewritten)
      .take();
}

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
  return recoverWorkspaceTransactions(root);
}

void WorkspaceTransactionCoordinator::recordCommitted(const std::string& operationID,
                                                      std::shared_ptr<workspaceHistoryEntry> entry,
                                                      workspaceTransactionReceipt receipt) {
  const std::string sourcePath = entry ? entry->sourcePath : std::string();
  receipts_[operationID] = std::move(receipt);
  history_[operationID] = std::move(entry);
  for (auto& [path, ids] : recorded_) {
    std::erase(ids, operationID);
  }
  std::vector<std::string>& ids = recorded_[sourcePath];
  ids.push_back(operationID);
  while (ids.size() > kRecordedPerFile) {
    receipts_.erase(ids.front());
    history_.erase(ids.front());
    ids.erase(ids.begin());
  }
  std::erase_if(recorded_, [](const auto& item) { return item.second.empty(); });
}

const workspaceTransactionReceipt* WorkspaceTransactionCoordinator::receipt(const std::string& operationID) const {
  auto it = receipts_.find(operationID);
  return it == receipts_.end() ? nullptr : &it->second;
}

void WorkspaceTransactionCoordinator::dropReceipt(const std::string& operationID) { receipts_.erase(operationID); }

std::shared_ptr<workspaceHistoryEntry> WorkspaceTransactionCoordinator::historyEntry(
    const std::string& operationID) const {
  auto it = history_.find(operationID);
  return it == history_.end() ? nullptr : it->second;
}

std::vector<std::string> WorkspaceTransactionCoordinator::recordedFor(const std::string& sourcePath) const {
  auto it = recorded_.find(sourcePath);
  return it == recorded_.end() ? std::vector<std::string>{} : it->second;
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

bool workspaceReceiptStillApplied(const workspaceTransactionReceipt& receipt) {
  const workspaceTransactionResponse& r = receipt.response;
  if (r.file.empty() || r.sha256.empty()) return false;
  auto bytes = platform::readFile(r.file);
  return bytes && sameDigest(sourceDigest(*bytes), r.sha256);
}

void afterCommitReconciliation::note(const std::string& description, const platform::Status& st) {
  if (st) return;
  problems.push_back(description + " (" + publicDetail(st.error()) + ")");
}

void afterCommitReconciliation::closeJournal(const std::string& folder) {
  note("closing the transaction journal", setWorkspaceRecoveryPhase(folder, kPhaseComplete));
  KAVOR_CRASH_POINT("ws.complete");
  platform::Status removed = KAVOR_FAIL_POINT("ws.journal.remove")
                                 ? platform::Status(platform::fail(platform::pathError("remove", folder, EIO)))
                                 : removeWorkspaceRecordFolder(folder);
  note("removing the transaction journal", removed);
}

std::pair<std::string, std::string> afterCommitReconciliation::status() const {
  if (problems.empty()) return {"ok", ""};
  std::string joined;
  for (const std::string& p : problems) joined += (joined.empty() ? "" : "; ") + p;
  return {"committed_unreconciled",
          "Your change WAS written \u2014 the .sysml model and its arrangement are on disk. Kavor could not finish its "
          "own bookkeeping afterwards: " +
              joined + ". Reload to work from the written state."};
}

}  // namespace kavor::handlers
