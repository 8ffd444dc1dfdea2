#pragma once
// The workspace transaction coordinator: one per process. Its mutex is the
// admission, the outermost lock of every request that writes model files,
// so such requests run one at a time and never interleave with recovery of
// the workspace journal. It also keeps, in memory only, what workspace
// transactions need afterwards: a receipt per operation id, so a repeated
// request is answered as before, and the history entry its undo and redo
// work on.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "server/handlers/diagnostics_result.h"
#include "server/handlers/project_root.h"

namespace kavor::handlers {

// The answer of a workspace apply, in its wire order.
struct workspaceTransactionResponse {
  std::string status;
  std::string operationId;
  std::string file;
  std::string sha256;
  std::string presentationSha256;
  std::string warning;  // left out when empty
  std::string modelRevision;
  diagnosticsSummary diagnostics;
  bool canUndo = false;
  bool canRedo = false;
  platform::Json identityHints = platform::Json::array();
  std::map<std::string, std::string> identityMap;
  bool renderingsRewritten = false;
};
platform::Json toJSON(const workspaceTransactionResponse& r);

struct workspaceTransactionReceipt {
  std::string expectedSource;
  std::string expectedPresentation;
  workspaceTransactionResponse response;  // status "ok", no warning
};

// One committed workspace transaction as its undo and redo see it
// (workspace_history.h).
struct workspaceHistoryEntry;

class WorkspaceTransactionCoordinator final : public WorkspaceAdmission {
 public:
  // How many workspace transactions per source file stay answerable and
  // undoable.
  static constexpr std::size_t kRecordedPerFile = 200;

  // Waits for the admission; the result releases it (only its first call
  // has an effect). Take and release it on one thread.
  std::function<void()> Admit();
  // Takes the admission itself: never call it while holding it.
  platform::Status Recover(const std::string& root);
  // For a caller that holds the admission.
  platform::Status RecoverAdmitted(const std::string& root);

  std::function<void()> admit() override { return Admit(); }
  platform::Status recoverAdmitted(const std::string& root) override { return RecoverAdmitted(root); }

  // The rest: the caller holds the admission.
  // Stores the receipt and the entry under the id, moves the id to the end
  // of its source file's list (out of every other file's list, so trimming
  // one file never drops another file's receipt) and forgets the oldest of
  // the file beyond the bound.
  void recordCommitted(const std::string& operationID, std::shared_ptr<workspaceHistoryEntry> entry,
                       workspaceTransactionReceipt receipt);
  const workspaceTransactionReceipt* receipt(const std::string& operationID) const;
  void dropReceipt(const std::string& operationID);
  // The stored entry itself: undo and redo change it in place.
  std::shared_ptr<workspaceHistoryEntry> historyEntry(const std::string& operationID) const;
  // The ids recorded for a source file, oldest first.
  std::vector<std::string> recordedFor(const std::string& sourcePath) const;

 private:
  std::mutex mu_;  // not re-entrant
  std::map<std::string, workspaceTransactionReceipt> receipts_;
  std::map<std::string, std::shared_ptr<workspaceHistoryEntry>> history_;
  std::map<std::string, std::vector<std::string>> recorded_;
};

// The same three on a coordinator that may be missing: a missing one admits
// at once (the release does nothing) and recovers nothing.
std::function<void()> admitOn(WorkspaceTransactionCoordinator* coordinator);
platform::Status recoverOn(WorkspaceTransactionCoordinator* coordinator, const std::string& root);
platform::Status recoverAdmittedOn(WorkspaceTransactionCoordinator* coordinator, const std::string& root);

// Whether the file the receipt answered still holds the answered digest.
bool workspaceReceiptStillApplied(const workspaceTransactionReceipt& receipt);

// What is left to do once a workspace change reached the disk: failures are
// collected and never fail the request.
struct afterCommitReconciliation {
  std::vector<std::string> problems;
  // Notes "<description> (<public detail>)" when `st` failed.
  void note(const std::string& description, const platform::Status& st);
  // Phase "complete", then the record folder removed, each failure noted.
  void closeJournal(const std::string& folder);
  // "ok" and no warning, or "committed_unreconciled" and the warning.
  std::pair<std::string, std::string> status() const;
};

}  // namespace kavor::handlers
