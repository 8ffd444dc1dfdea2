#include "server/handlers/workspace_apply.h"

#include <cerrno>
#include <filesystem>
#include <memory>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "platform/crashpoint.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/rendering_schema.h"
#include "server/handlers/respond.h"
#include "server/handlers/source_edits.h"
#include "server/handlers/workspace_history.h"
#include "server/handlers/workspace_journal.h"

namespace kavor::handlers {

namespace {

std::unexpected<SourceTransactionFailure> refuse(SourceTransactionFailure f) {
  return std::unexpected<SourceTransactionFailure>(std::move(f));
}

}  // namespace

platform::Status writeWorkspaceSidecar(const std::string& layoutKey, const std::optional<std::string>& bytes,
                                       const std::string& view) {
  const std::string path = renderingSidecarPathForView(layoutKey, view);
  if (auto s = checkRenderingPath(layoutKey, path); !s) return s;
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
  if (auto s = writeWorkspaceSidecar(plan.layoutKey, *bytes, view); !s) {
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

bool fromJSON(const platform::Json& v, workspaceTransactionRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("operationId", r.operationId) && o.map("expectedSha256", r.expectedSha256) &&
         o.map("document", r.document) && o.map("presentation", r.presentation);
}

WorkspaceApplyOutcome applyWorkspaceTransaction(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                WorkspaceTransactionCoordinator& coordinator, SourceEditor& editor,
                                                ModelerCommandPlanStore& plans, const Project* project,
                                                const ModelerIdentityMapper& identity,
                                                const workspaceTransactionRequest& request) {
  const std::string id(platform::trimSpace(request.operationId));
  const std::string expected(platform::trimSpace(request.expectedSha256));
  if (id.empty() || expected.empty()) {
    return refuse(transactionFailure(400, "missing_plan",
                                     std::string("operationId and expectedSha256 from Plan are required")));
  }
  const saveLayoutRequest& presentation = request.presentation;
  if (!presentation.expectedSha256) {
    return refuse(transactionFailure(400, "missing_presentation_revision",
                                     std::string("the loaded rendering revision is required")));
  }
  const std::string& expectedPresentation = *presentation.expectedSha256;
  const std::string root = project ? project->root() : std::string();

  platform::ScopeExit admitted(coordinator.Admit());
  if (auto s = coordinator.RecoverAdmitted(root); !s) {
    return refuse(transactionFailure(500, "recovery_failed", s.error()));
  }
  if (const workspaceTransactionReceipt* receipt = coordinator.receipt(id)) {
    if (workspaceReceiptStillApplied(*receipt)) {
      if (sameDigest(receipt->expectedSource, expected) &&
          sameDigest(receipt->expectedPresentation, expectedPresentation)) {
        return receipt->response;
      }
      return refuse(transactionFailure(409, "operation_conflict",
                                       std::string("operation id was already used for another workspace transaction")));
    }
    coordinator.dropReceipt(id);
  }

  // A kept plan is committed as it was checked; without one (another
  // draft, another digest, or the model moved on) the request is resolved
  // and checked afresh.
  std::optional<plannedModelerCommand> stored = plans.get(id, expected, request.document);
  std::optional<resolvedModelerCommand> resolved;
  if (!stored) {
    auto r = resolveModelerCommand(ctx, analyzer, project,
                                   ModelerCommandRequest{id, expected, request.document});
    if (!r) return refuse(r.error());
    resolved = std::move(*r);
  }
  const std::string& primary = stored ? stored->path : resolved->path;

  auto local = resolveGraphTarget(std::string(platform::trimSpace(presentation.uri)));
  if (!local) return refuse(transactionFailure(400, "invalid_rendering_file", local.error()));
  const std::string layoutKey = canonicalLayoutPath(*local);
  if (!samePath(layoutKey, canonicalLayoutPath(primary))) {
    return refuse(transactionFailure(400, "workspace_mismatch",
                                     std::string("source and rendering must belong to the same model")));
  }
  auto before = readLayoutSnapshot(layoutKey, normalizeLayoutViewName(presentation.view));
  if (!before) return refuse(transactionFailure(500, "read_failed", before.error()));
  if (!sameDigest(layoutSnapshotDigest(*before), expectedPresentation)) {
    return refuse(
        transactionFailure(409, "presentation_conflict", std::string("the rendering changed since it was loaded")));
  }

  platform::ScopeExit unlocked(editor.lock());
  const std::string label = modelerApplyLabel(request.document);
  const SourceTransactionFailure partial =
      transactionFailure(409, "partial_operation", std::string("this operation was already used by a source-only transaction"));
  preparedSourceTransaction tx;
  workspaceApplyPlan plan;
  if (stored) {
    if (editor.receiptLocked(id)) return refuse(partial);
    auto bytes = atomicfile::ReadFile(stored->path);
    if (!bytes) return refuse(transactionFailure(404, "source_read_failed", bytes.error()));
    if (!sameDigest(sourceDigest(*bytes), expected)) {
      return refuse(transactionFailure(409, "source_conflict", std::string("the source changed since Plan")));
    }
    tx = preparedFromPlan(*stored, id, label, std::move(*bytes));
    plan.identityMap = stored->identityMap;
    for (const ModelerIdentityHint& h : stored->identityHints) plan.identityHints.push_back(toJSON(h));
  } else {
    SourceEditor::Prepared prepared =
        editor.prepareModelTransactionLocked(ctx, analyzer, project, resolved->companions, resolved->path, expected,
                                             resolved->build, id, label, resolved->identity);
    if (prepared.failure) return refuse(*prepared.failure);
    if (prepared.replayed) return refuse(partial);
    tx = std::move(*prepared.prepared);
    // Worked out before anything is written, so that this refusal always
    // means nothing changed.
    auto map = identity(ctx, analyzer, project, tx.path, tx.candidate, request.document);
    if (!map) return refuse(transactionFailure(502, "identity_failed", map.error()));
    plan.identityMap = std::move(*map);
    for (const ModelerIdentityHint& h : resolved->identityHints) plan.identityHints.push_back(toJSON(h));
  }
  plan.projectRoot = root;
  plan.operationId = id;
  plan.expectedSource = expected;
  plan.expectedPresentation = expectedPresentation;
  plan.layoutKey = layoutKey;
  plan.before = std::move(*before);
  plan.layout = presentation.layout;
  return commitWorkspaceTransactionLocked(ctx, coordinator, editor, std::move(tx), std::move(plan));
}

server::Handler WorkspaceApply(AnalyzerSource analyzer, std::shared_ptr<WorkspaceTransactionCoordinator> coordinator,
                               std::shared_ptr<Project> project, std::shared_ptr<ModelerCommandPlanStore> plans,
                               std::shared_ptr<SourceEditor> editor, ModelerIdentityMapper identity) {
  return [analyzer = std::move(analyzer), coordinator = std::move(coordinator), project = std::move(project),
          plans = std::move(plans), editor = std::move(editor),
          identity = std::move(identity)](server::Request& req, server::Response& res) {
    std::shared_ptr<lsp::Analyzer> a = analyzer ? analyzer() : nullptr;
    if (!a) {
      writeJSONStatus(res, 503, "lsp_unavailable", "");
      return;
    }
    if (!coordinator || !editor || !plans) {
      writeJSONStatus(res, 503, "transaction_unavailable", "");
      return;
    }
    // Bytes that are not UTF-8 would reach the model as replacement
    // characters, so they are no request either.
    auto body = req.bodyError || !platform::isValidUTF8(req.body)
                    ? platform::Result<workspaceTransactionRequest>(platform::fail("unreadable body"))
                    : platform::decodeJSON<workspaceTransactionRequest>(req.body);
    if (!body) {
      writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
      return;
    }
    WorkspaceApplyOutcome out =
        applyWorkspaceTransaction(req.context, *a, *coordinator, *editor, *plans, project.get(), identity, *body);
    if (!out) {
      writeSourceTransactionFailure(res, out.error());
      return;
    }
    setJSONContentType(res);
    writeJSONBody(res, 200, toJSON(*out));
  };
}

}  // namespace kavor::handlers
