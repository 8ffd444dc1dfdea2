#include "server/handlers/workspace_apply.h"

#include <cerrno>
#include <filesystem>
#include <memory>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "platform/crashpoint.h"
#include "platform/log.h"
#include "platform/path.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/rendering_schema.h"
#include "server/handlers/workspace_history.h"
#include "server/handlers/workspace_journal.h"

namespace kavor::handlers {

namespace {

std::unexpected<SourceTransactionFailure> refuse(SourceTransactionFailure f) {
  return std::unexpected<SourceTransactionFailure>(std::move(f));
}

}  // namespace

platform::Status writeWorkspaceSidecar(const std::string& path, const std::optional<std::string>& bytes,
                                       const std::string& view) {
  if (KAVOR_FAIL_POINT("ws.sidecar.write")) return platform::fail(platform::pathError("write", path, EIO));
  if (!bytes) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return platform::fail(platform::pathError("remove", path, ec.value()));
    platform::logf("[audit] removed rendering sidecar (%s): %s", view, path);
    return {};
  }
  if (auto s = atomicfile::mkdirAll(platform::posix::dir(path), 0755); !s) return s;
  if (auto s = atomicfile::WriteFile(path, *bytes, 0644); !s) return s;
  platform::logf("[audit] wrote rendering sidecar (%s, %d bytes): %s", view, bytes->size(), path);
  return {};
}

std::optional<SourceTransactionFailure> rollbackWorkspaceRefusal(const std::string& folder,
                                                                 SourceTransactionFailure refusal) {
  if (auto s = rollbackWorkspacePresentation(folder); !s) return transactionFailure(500, "recovery_failed", s.error());
  return refusal;
}

platform::Result<identityPlanOutcome> planWorkspaceIdentityFiles(const std::optional<sourceIdentityPlan>& plan) {
  if (KAVOR_FAIL_POINT("ws.identity.plan")) {
    return platform::fail(platform::pathError("plan", plan ? plan->modelRoot : std::string(), EIO));
  }
  return planIdentityFiles(plan);
}

WorkspaceApplyOutcome commitWorkspaceTransactionLocked(const platform::Context& ctx,
                                                       WorkspaceTransactionCoordinator& coordinator,
                                                       SourceEditor& editor, preparedSourceTransaction tx,
                                                       workspaceApplyPlan plan) {
  const std::string view = plan.before.View;

  // The sidecar carries the revision the model has after the change.
  modelCandidate candidates;
  candidates[tx.path] = tx.candidate;
  for (const sourceCompanionFile& c : tx.companions) candidates[c.path] = c.candidate;
  auto revision = modelContentRevisionForCandidate(tx.path, candidates);
  if (!revision) return refuse(transactionFailure(500, "model_revision_failed", revision.error()));
  plan.layout.modelRevision = *revision;
  auto bytes = serializeLayoutDocumentForView(view, plan.layout);
  if (!bytes) return refuse(transactionFailure(400, "invalid_rendering", bytes.error()));
  editorSnapshot after;
  after.Layout = *bytes;
  after.LayoutExists = true;
  after.View = view;

  auto folder =
      prepareWorkspaceRecoveryRecord(plan.projectRoot, plan.operationId, plan.layoutKey, view, tx, plan.before, after);
  if (!folder) return refuse(transactionFailure(500, "prepare_failed", folder.error()));

  const std::string sidecar = renderingSidecarPathForView(plan.layoutKey, view);
  if (auto s = writeWorkspaceSidecar(sidecar, *bytes, view); !s) {
    (void)removeWorkspaceRecordFolder(*folder);
    return refuse(transactionFailure(500, "write_failed", s.error()));
  }
  KAVOR_CRASH_POINT("ws.sidecar.written");
  if (auto s = setWorkspaceRecoveryPhase(*folder, kPhasePresentationCommitted); !s) {
    if (auto r = recoverWorkspaceTransaction(plan.projectRoot, *folder); !r) {
      platform::logf("[workspace] recovery after a failed journal write failed: %v", r.error());
    }
    return refuse(transactionFailure(500, "journal_failed", s.error()));
  }
  KAVOR_CRASH_POINT("ws.presentation-committed");

  // The identity files are planned from disk now, so the sidecar just
  // written is relocated too when its keys move.
  std::string finalPresentation = *bytes;
  if (tx.identity) {
    auto planned = planWorkspaceIdentityFiles(tx.identity);
    if (!planned) {
      return refuse(*rollbackWorkspaceRefusal(*folder, transactionFailure(500, "identity_failed", planned.error())));
    }
    tx.identityFiles = std::move(planned->files);
    tx.renderingsRewritten = planned->renderingsRewritten;
    for (const sourceCompanionFile& f : tx.identityFiles) {
      if (samePath(f.path, sidecar)) finalPresentation = f.candidate;
    }
  }
  if (auto s = journalWorkspaceIdentityFiles(*folder, tx.identityFiles); !s) {
    return refuse(*rollbackWorkspaceRefusal(*folder, transactionFailure(500, "journal_failed", s.error())));
  }
  KAVOR_CRASH_POINT("ws.identity.journaled");

  if (auto refused = publishModelTransaction(ctx, "Modeler command", tx)) {
    return refuse(*rollbackWorkspaceRefusal(*folder, *refused));
  }

  // On disk now: nothing below may fail the answer.
  sourceTransactionResult result = editor.recordPreparedTransactionLocked(tx);
  workspaceTransactionResponse response;
  response.status = "ok";
  response.operationId = plan.operationId;
  response.file = tx.path;
  response.sha256 = sourceDigest(result.body);
  response.presentationSha256 = sourceDigest(finalPresentation);
  response.modelRevision = *revision;
  response.diagnostics = result.diagnostics;
  response.canUndo = result.canUndo;
  response.canRedo = result.canRedo;
  response.identityHints = plan.identityHints;
  response.identityMap = plan.identityMap;
  response.renderingsRewritten = result.renderingsRewritten;

  auto entry = std::make_shared<workspaceHistoryEntry>();
  entry->operationID = plan.operationId;
  entry->sourcePath = tx.path;
  entry->source.before = tx.before;
  entry->source.after = tx.candidate;
  entry->source.label = tx.label;
  entry->source.companions = workspaceCompanionRevisions(tx.companions);
  entry->source.identity = tx.identity;
  entry->layoutKey = plan.layoutKey;
  entry->before = cloneSnapshot(plan.before);
  entry->after = cloneSnapshot(after);
  entry->after.Layout = finalPresentation;
  coordinator.recordCommitted(plan.operationId, entry,
                              workspaceTransactionReceipt{plan.expectedSource, plan.expectedPresentation, response});

  afterCommitReconciliation bookkeeping;
  bookkeeping.note("recording the publication in the transaction journal",
                   setWorkspaceRecoveryPhase(*folder, kPhaseSourceCommitted));
  KAVOR_CRASH_POINT("ws.source-committed");
  ensureRenderingSchema(plan.layoutKey);
  removeLegacyLayout(plan.layoutKey, view);
  bookkeeping.closeJournal(*folder);
  std::tie(response.status, response.warning) = bookkeeping.status();
  return response;
}

}  // namespace kavor::handlers
