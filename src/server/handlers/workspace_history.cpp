#include "server/handlers/workspace_history.h"

#include "atomicfile/atomicfile.h"
#include "platform/crashpoint.h"
#include "platform/log.h"
#include "platform/scope_exit.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/respond.h"
#include "server/handlers/workspace_apply.h"
#include "server/handlers/workspace_journal.h"

namespace kavor::handlers {

namespace {

std::unexpected<SourceTransactionFailure> refuse(SourceTransactionFailure f) {
  return std::unexpected<SourceTransactionFailure>(std::move(f));
}

}  // namespace

bool sourceRevisionsEqual(const sourceRevision& a, const sourceRevision& b) {
  return a.before == b.before && a.after == b.after;
}

std::vector<sourceCompanionRevision> workspaceCompanionRevisions(const std::vector<sourceCompanionFile>& companions) {
  std::vector<sourceCompanionRevision> out;
  out.reserve(companions.size());
  for (const sourceCompanionFile& c : companions) out.push_back({c.path, c.original, c.candidate});
  return out;
}

bool fromJSON(const platform::Json& v, workspaceHistoryRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("operationId", r.operationId) && o.map("file", r.file) &&
         o.map("expectedSourceSha256", r.expectedSourceSha256) &&
         o.map("expectedPresentationSha256", r.expectedPresentationSha256);
}

platform::Json toJSON(const workspaceHistoryResponse& r) {
  return platform::ObjectWriter()
      .field("status", r.status)
      .field("operationId", r.operationId)
      .field("file", r.file)
      .field("sha256", r.sha256)
      .field("presentationSha256", r.presentationSha256)
      .field("warning", r.warning, platform::omitEmpty)
      .field("diagnostics", r.diagnostics)
      .field("canUndo", r.canUndo)
      .field("canRedo", r.canRedo)
      .put("identityMap", r.identityMap.empty() ? platform::Json::object() : platform::toJSON(r.identityMap))
      .take();
}

WorkspaceHistoryOutcome workspaceHistoryStep(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                             WorkspaceTransactionCoordinator& coordinator, SourceEditor& editor,
                                             const Project* project, const workspaceHistoryRequest& request,
                                             HistoryDirection direction) {
  const bool undo = direction == HistoryDirection::undo;
  const std::string directionName = undo ? "undo" : "redo";
  const std::string root = project ? project->root() : std::string();

  platform::ScopeExit admitted(coordinator.Admit());
  if (auto s = coordinator.RecoverAdmitted(root); !s) {
    return refuse(transactionFailure(500, "recovery_failed", s.error()));
  }
  std::shared_ptr<workspaceHistoryEntry> entry = coordinator.historyEntry(request.operationId);
  if (!entry || entry->undone == undo) {
    return refuse(
        transactionFailure(409, "history_empty", std::string("no matching workspace history step is available")));
  }
  std::string path;
  if (auto refused = resolveEditableSourcePath(project, request.file, true, path)) return refuse(*refused);
  if (!samePath(path, entry->sourcePath)) {
    return refuse(
        transactionFailure(409, "operation_conflict", std::string("workspace history belongs to another source")));
  }

  platform::ScopeExit unlocked(editor.lock());
  auto bytes = atomicfile::ReadFile(entry->sourcePath);
  if (!bytes) return refuse(transactionFailure(404, "source_read_failed", bytes.error()));
  auto current = readLayoutSnapshot(entry->layoutKey, entry->after.View);
  if (!current) return refuse(transactionFailure(500, "read_failed", current.error()));
  if (!sameDigest(sourceDigest(*bytes), request.expectedSourceSha256)) {
    return refuse(
        transactionFailure(409, "source_conflict", std::string("the source changed since the workspace command")));
  }
  if (!sameDigest(layoutSnapshotDigest(*current), request.expectedPresentationSha256)) {
    return refuse(transactionFailure(409, "presentation_conflict",
                                     std::string("the rendering changed since the workspace command")));
  }
  auto revision = currentModelRevision(entry->sourcePath);
  if (!revision) return refuse(transactionFailure(500, "model_revision_failed", revision.error()));

  const sourceHistory* history = editor.historyLocked(entry->sourcePath);
  if (!history) return refuse(transactionFailure(409, "history_empty", std::string("source history is unavailable")));
  const std::vector<sourceRevision>& list = undo ? history->past : history->future;
  if (list.empty() || !sourceRevisionsEqual(list.back(), entry->source)) {
    return refuse(transactionFailure(409, "history_diverged",
                                     std::string("source history no longer matches the workspace command")));
  }
  // The client's digest may be fresh while another program changed the
  // file: its bytes must still be what the step left (or started from), or
  // taking the step would overwrite that change.
  if (*bytes != (undo ? entry->source.after : entry->source.before)) {
    return refuse(changedSinceStepRefusal(undo, entry->sourcePath));
  }

  const std::string& target = undo ? entry->source.before : entry->source.after;
  editorSnapshot targetSnapshot = cloneSnapshot(undo ? entry->before : entry->after);
  targetSnapshot.View = current->View;
  std::vector<sourceCompanionFile> companions = undoCompanions(undo, entry->source.companions);
  std::optional<sourceIdentityPlan> identityPlan = undo ? reversed(entry->source.identity) : entry->source.identity;

  auto verdict = validateCandidate(ctx, analyzer, project, entry->sourcePath, nullptr, target, companions);
  if (!verdict) return refuse(transactionFailure(502, "analysis_failed", verdict.error()));
  if (verdict->summary.errors > 0) {
    return refuse(transactionFailure(
        422, "validation_failed", refusalMessage("workspace history snapshot has LSP errors", *verdict)));
  }

  preparedSourceTransaction tx;
  tx.path = entry->sourcePath;
  tx.expectedSHA256 = sourceDigest(*bytes);
  tx.modelRevision = *revision;
  tx.operationID = request.operationId;
  tx.before = *bytes;
  tx.candidate = target;
  tx.companions = std::move(companions);
  auto folder = prepareWorkspaceRecoveryRecord(root, request.operationId + "-" + directionName, entry->layoutKey,
                                               current->View, tx, *current, targetSnapshot);
  if (!folder) return refuse(transactionFailure(500, "prepare_failed", folder.error()));

  const std::string sidecar = renderingSidecarPathForView(entry->layoutKey, current->View);
  if (auto written = writeWorkspaceSidecar(entry->layoutKey,
                                           targetSnapshot.LayoutExists ? std::optional(targetSnapshot.Layout)
                                                                       : std::nullopt,
                                           current->View);
      !written) {
    (void)removeWorkspaceRecordFolder(*folder);
    return refuse(transactionFailure(500, "write_failed", written.error()));
  }
  KAVOR_CRASH_POINT("ws.sidecar.written");
  if (auto s = setWorkspaceRecoveryPhase(*folder, kPhasePresentationCommitted); !s) {
    if (auto r = recoverWorkspaceTransaction(root, *folder); !r) {
      platform::logf("[workspace] recovery after a failed journal write failed: %v", r.error());
    }
    return refuse(transactionFailure(500, "journal_failed", s.error()));
  }
  KAVOR_CRASH_POINT("ws.presentation-committed");

  auto planned = planWorkspaceIdentityFiles(identityPlan);
  if (!planned) {
    return refuse(*rollbackWorkspaceRefusal(*folder, transactionFailure(500, "identity_failed", planned.error())));
  }
  std::string finalPresentation = layoutSnapshotDigest(targetSnapshot);
  tx.identityFiles = std::move(planned->files);
  for (const sourceCompanionFile& f : tx.identityFiles) {
    if (samePath(f.path, sidecar)) finalPresentation = sourceDigest(f.candidate);
  }
  if (auto s = journalWorkspaceIdentityFiles(*folder, tx.identityFiles); !s) {
    return refuse(*rollbackWorkspaceRefusal(*folder, transactionFailure(500, "journal_failed", s.error())));
  }
  KAVOR_CRASH_POINT("ws.identity.journaled");
  if (auto refused = publishModelTransaction(ctx, "Modeler " + directionName, tx)) {
    return refuse(*rollbackWorkspaceRefusal(*folder, *refused));
  }

  afterCommitReconciliation bookkeeping;
  bookkeeping.note("recording the publication in the transaction journal",
                   setWorkspaceRecoveryPhase(*folder, kPhaseSourceCommitted));
  KAVOR_CRASH_POINT("ws.source-committed");
  if (targetSnapshot.LayoutExists) removeLegacyLayout(entry->layoutKey, current->View);
  bookkeeping.closeJournal(*folder);

  sourceRevision moved = entry->source;
  moved.seq = 0;
  editor.moveHistoryStepLocked(entry->sourcePath, direction, std::move(moved));
  entry->undone = undo;

  workspaceHistoryResponse response;
  std::tie(response.status, response.warning) = bookkeeping.status();
  response.operationId = request.operationId;
  response.file = entry->sourcePath;
  response.sha256 = sourceDigest(target);
  response.presentationSha256 = finalPresentation;
  response.diagnostics = verdict->summary;
  const sourceHistory* after = editor.historyLocked(entry->sourcePath);
  response.canUndo = after && !after->past.empty();
  response.canRedo = after && !after->future.empty();
  response.identityMap = planned->identityMap();
  return response;
}

server::Handler WorkspaceHistory(AnalyzerSource analyzer, std::shared_ptr<WorkspaceTransactionCoordinator> coordinator,
                                 HistoryDirection direction, std::shared_ptr<Project> project,
                                 std::shared_ptr<SourceEditor> editor) {
  return [analyzer = std::move(analyzer), coordinator = std::move(coordinator), direction,
          project = std::move(project), editor = std::move(editor)](server::Request& req, server::Response& res) {
    std::shared_ptr<lsp::Analyzer> a = analyzer ? analyzer() : nullptr;
    if (!a || !coordinator || !editor) {
      writeJSONStatus(res, 503, "transaction_unavailable", "");
      return;
    }
    auto body = req.bodyError ? platform::Result<workspaceHistoryRequest>(platform::fail("unreadable body"))
                              : platform::decodeJSON<workspaceHistoryRequest>(req.body);
    if (!body) {
      writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
      return;
    }
    WorkspaceHistoryOutcome out =
        workspaceHistoryStep(req.context, *a, *coordinator, *editor, project.get(), *body, direction);
    if (!out) {
      writeSourceTransactionFailure(res, out.error());
      return;
    }
    setJSONContentType(res);
    writeJSONBody(res, 200, toJSON(*out));
  };
}

}  // namespace kavor::handlers
