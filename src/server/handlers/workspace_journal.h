#pragma once
// The crash journal of workspace transactions: a change that writes a view's
// sidecar and then publishes model source keeps, under the project root, a
// record folder with a copy of every file it touches as it was before and a
// record of what it expected before and after and how far it got. Recovery
// reads these records after an interruption and, for each, keeps the change
// (it reached the source side), puts every journaled file back, or, when a
// file is in neither recorded state, writes nothing and moves the record
// aside for the user.
//
// Everything here runs while the coordinator's admission is held; restores
// of model files take the model write lock as well.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "server/handlers/editor_state.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/workspace_recovery.h"

namespace kavor::handlers {

// <root>/.kavor/transactions.
std::string workspaceTransactionsDir(const std::string& projectRoot);
// The record folder's name: the first 24 hex characters of the operation
// identifier's SHA-256.
std::string workspaceRecordFolderName(std::string_view operationId);

// Writes the before-copies and then "transaction.json" in phase "prepared"
// (durable before the caller touches any file of the model). The view's
// sidecar is `before`/`after` at renderingSidecarPathForView(layoutKey,
// view). A failure leaves no folder behind.
platform::Result<std::string> prepareWorkspaceRecoveryRecord(const std::string& projectRoot,
                                                             const std::string& operationId,
                                                             const std::string& layoutKey, const std::string& view,
                                                             const preparedSourceTransaction& tx,
                                                             const editorSnapshot& before, const editorSnapshot& after);

// For tools that drive a change to its crash points: called with each phase
// once it is durable. Set it before the first change; empty by default.
void setWorkspacePhaseObserver(std::function<void(const std::string& phase)> observer);

// Rewrites the record with a new phase; the other fields stay as read.
platform::Status setWorkspaceRecoveryPhase(const std::string& folder, const std::string& phase);

// Journals the identity files planned for the change: a before-copy of each
// that exists, then the record rewritten to list them. The view's own
// sidecar (the record's layout path) is not listed; its relocated bytes
// become the record's second after state instead.
platform::Status journalWorkspaceIdentityFiles(const std::string& folder,
                                               const std::vector<sourceCompanionFile>& identityFiles);

// For a change that failed in this process before its source was
// published: puts the view's sidecar back (or removes it when the view had
// none) and removes the record folder. No digests are compared: the caller
// still holds the locks under which the sidecar was written.
platform::Status rollbackWorkspacePresentation(const std::string& folder);

// Every record folder under the project root, in name order; the first
// error stops the pass and leaves the rest for the next one. A quarantine is
// not an error.
platform::Status recoverWorkspaceTransactions(const std::string& projectRoot);
platform::Status recoverWorkspaceTransaction(const std::string& projectRoot, const std::string& folder);

// Whether the view's sidecar must be put back, or why it cannot be judged
// (a non-empty reason quarantines the record).
struct workspaceLayoutDecision {
  bool restore = false;
  std::string reason;
};
platform::Result<workspaceLayoutDecision> workspaceLayoutRestoreDecision(const WorkspaceRecoveryRecord& record);

// Moves the record folder into the quarantine and notes the reason there.
platform::Status quarantineWorkspaceRecoveryRecord(const std::string& projectRoot, const std::string& folder,
                                                   const std::string& reason, WorkspaceRecoveryRecord record);

// Removes a record folder: the before-copies and stray temporaries first,
// "transaction.json" last, then the folder, then syncs its parent. So a
// folder without "transaction.json" is always one whose preparation never
// finished or whose removal was finishing: either way nothing is left to do.
platform::Status removeWorkspaceRecordFolder(const std::string& folder);

}  // namespace kavor::handlers
