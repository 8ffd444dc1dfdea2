#pragma once
// Workspace apply: one modeller change written to the model source and to
// the view's arrangement as a single crash-safe unit. The sidecar is written
// first, under the crash journal; the source, its companions and the
// identity files are then published in one atomic step; a failure before
// that puts the sidecar back.
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "platform/context.h"
#include "platform/json.h"
#include "lsp/analyzer.h"
#include "server/handlers/editor_state.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/layout.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/modeler_commands_plan.h"
#include "server/handlers/project.h"
#include "server/handlers/source_editor.h"
#include "server/handlers/workspace_transaction.h"
#include "server/http/http.h"

namespace kavor::handlers {

// What the commit needs besides the prepared source side.
struct workspaceApplyPlan {
  std::string projectRoot;
  std::string operationId;
  std::string expectedSource;        // the request's "expectedSha256"
  std::string expectedPresentation;  // the request's presentation "expectedSha256"
  std::string layoutKey;
  editorSnapshot before;  // the view's sidecar as read; its View names the view
  layoutDocument layout;  // the complete new arrangement
  platform::Json identityHints = platform::Json::array();
  std::map<std::string, std::string> identityMap;
};

// The steps a workspace apply shares with workspace undo and redo.
// Writes the sidecar of the view of the model file keyed `layoutKey`
// (folder 0755, file 0644), or removes it for no bytes, with its audit
// line; a link on the way refuses it.
platform::Status writeWorkspaceSidecar(const std::string& layoutKey, const std::optional<std::string>& bytes,
                                       const std::string& view);
// Puts the sidecar back and drops the record after a refusal that came
// before the publication: the refusal, or "recovery_failed" when that fails.
std::optional<SourceTransactionFailure> rollbackWorkspaceRefusal(const std::string& folder,
                                                                 SourceTransactionFailure refusal);
// planIdentityFiles, with the change's test point.
platform::Result<identityPlanOutcome> planWorkspaceIdentityFiles(const std::optional<sourceIdentityPlan>& plan);

using WorkspaceApplyOutcome = std::expected<workspaceTransactionResponse, SourceTransactionFailure>;

// Journals, writes the sidecar, publishes the prepared source side, records
// the step (editor history and receipt, coordinator receipt and history
// entry) and closes the journal. The caller holds the admission and the
// editor's mutex. Once the publication succeeded nothing fails the answer:
// late problems give "committed_unreconciled".
WorkspaceApplyOutcome commitWorkspaceTransactionLocked(const platform::Context& ctx,
                                                       WorkspaceTransactionCoordinator& coordinator,
                                                       SourceEditor& editor, preparedSourceTransaction tx,
                                                       workspaceApplyPlan plan);

// The body of POST /api/model/workspace/apply: the planned modeller request
// and the view's complete new arrangement ("historyGroup" of the
// presentation is accepted and not used).
struct workspaceTransactionRequest {
  std::string operationId;
  std::string expectedSha256;
  ModelerDraftDocument document;
  saveLayoutRequest presentation;
};
bool fromJSON(const platform::Json& v, workspaceTransactionRequest& r, platform::JsonPath p);

// The whole apply: takes the admission, recovers the journal, answers a
// repeated request from its receipt, takes the source side from the kept
// plan or resolves it afresh, checks the arrangement against the one the
// client loaded, and commits both.
WorkspaceApplyOutcome applyWorkspaceTransaction(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                WorkspaceTransactionCoordinator& coordinator, SourceEditor& editor,
                                                ModelerCommandPlanStore& plans, const Project* project,
                                                const ModelerIdentityMapper& identity,
                                                const workspaceTransactionRequest& request);

// POST /api/model/workspace/apply.
server::Handler WorkspaceApply(AnalyzerSource analyzer, std::shared_ptr<WorkspaceTransactionCoordinator> coordinator,
                               std::shared_ptr<Project> project, std::shared_ptr<ModelerCommandPlanStore> plans,
                               std::shared_ptr<SourceEditor> editor,
                               ModelerIdentityMapper identity = canonicalModelerIdentityMapForCandidate);

}  // namespace kavor::handlers
