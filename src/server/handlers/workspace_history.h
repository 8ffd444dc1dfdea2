#pragma once
// Workspace undo and redo: one committed workspace transaction taken back or
// put forward as a whole, source, companions and the view's arrangement
// alike, with the identity relocation of a rename or move reversed or
// applied again. Journaled and written in the same order as the transaction
// itself.
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "lsp/analyzer.h"
#include "platform/context.h"
#include "server/handlers/editor_state.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edit_endpoints.h"
#include "server/handlers/source_editor.h"
#include "server/handlers/workspace_transaction.h"
#include "server/http/http.h"

namespace kavor::handlers {

struct workspaceHistoryEntry {
  std::string operationID;
  std::string sourcePath;
  // Primary and companions before and after, the label and the identity
  // plan; its sequence number is 0, so eviction drops it first.
  sourceRevision source;
  std::string layoutKey;
  editorSnapshot before;
  editorSnapshot after;
  bool undone = false;
};

// Same before and same after bytes of the primary; nothing else compared.
bool sourceRevisionsEqual(const sourceRevision& a, const sourceRevision& b);

// Each companion's original bytes as before and candidate bytes as after.
std::vector<sourceCompanionRevision> workspaceCompanionRevisions(const std::vector<sourceCompanionFile>& companions);

struct workspaceHistoryRequest {
  std::string operationId;
  std::string file;
  std::string expectedSourceSha256;
  std::string expectedPresentationSha256;
};
bool fromJSON(const platform::Json& v, workspaceHistoryRequest& r, platform::JsonPath p);

// The answer of a workspace undo or redo, in its wire order.
struct workspaceHistoryResponse {
  std::string status;
  std::string operationId;
  std::string file;
  std::string sha256;
  std::string presentationSha256;
  std::string warning;  // left out when empty
  diagnosticsSummary diagnostics;
  bool canUndo = false;
  bool canRedo = false;
  std::map<std::string, std::string> identityMap;
};
platform::Json toJSON(const workspaceHistoryResponse& r);

using WorkspaceHistoryOutcome = std::expected<workspaceHistoryResponse, SourceTransactionFailure>;

// The whole step: takes the admission, recovers the journal, checks the
// step against the disk and the file's source history, validates, journals,
// writes the arrangement and publishes the source.
WorkspaceHistoryOutcome workspaceHistoryStep(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                             WorkspaceTransactionCoordinator& coordinator, SourceEditor& editor,
                                             const Project* project, const workspaceHistoryRequest& request,
                                             HistoryDirection direction);

// POST /api/model/workspace/history/undo and /redo, one handler per
// direction.
server::Handler WorkspaceHistory(AnalyzerSource analyzer, std::shared_ptr<WorkspaceTransactionCoordinator> coordinator,
                                 HistoryDirection direction, std::shared_ptr<Project> project,
                                 std::shared_ptr<SourceEditor> editor);

}  // namespace kavor::handlers
