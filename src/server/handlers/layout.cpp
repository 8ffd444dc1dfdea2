/*
 * Reads and saves the arrangement of one view, kept in a sidecar beside the model file. Both
 * handlers turn the HTTP request into plain arguments, call readLayout or saveLayout, and let
 * writeLayoutOutcome turn the result or the failure into an answer. A save keeps a fixed order:
 * admission, recovery, path resolution, model write lock, digest comparison, write. The digest
 * that a read or a save returns is what the client sends back as expectedSha256 on its next save,
 * which is how a stale arrangement is noticed.
 */
#include "server/handlers/layout.h"

#include <chrono>

#include "atomicfile/lock.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/editor_state.h"
#include "server/handlers/lock_order.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::Json;

namespace {

constexpr auto kModelLockBound = std::chrono::seconds(30);

Json responseJSON(const layoutResponse& r) {
  Json out = Json::object();
  out["status"] = "ok";
  out["layout"] = layoutDocumentToJSON(r.layout);
  out["sha256"] = r.sha256;
  return out;
}

// A failure carries its own HTTP status, so a conflict found deep in saveLayout reaches the client
// as a 409 without either handler knowing about it.
void writeLayoutOutcome(server::Response& res, const LayoutOutcome& outcome) {
  if (!outcome) {
    writeJSONStatus(res, outcome.error().httpStatus, outcome.error().status, outcome.error().message);
    return;
  }
  writeJSONBody(res, 200, responseJSON(*outcome));
}

}  // namespace

LayoutOutcome readLayout(const std::string& file, const std::string& view) {
  auto local = resolveModelFileTarget(file);
  if (!local) return std::unexpected(transactionFailure(400, "invalid_file", local.error()));
  std::string layoutPath = canonicalLayoutPath(*local);
  // One read: the document and its digest come from the same bytes, so a
  // save landing in between cannot pair one content with another's revision.
  auto snapshot = readLayoutSnapshot(layoutPath, view);
  if (!snapshot) return std::unexpected(transactionFailure(500, "layout_failed", snapshot.error()));
  layoutResponse out;
  if (snapshot->LayoutExists) {
    auto doc = parseLayoutDocument(snapshot->Layout);
    if (!doc) return std::unexpected(transactionFailure(500, "layout_failed", doc.error()));
    out.layout = std::move(*doc);
  } else {
    // A view without a sidecar is not an error: the client gets a fresh document to start from,
    // and the digest tells it that nothing is stored yet.
    out.layout = freshLayoutDocument();
  }
  out.layout.modelRevision = adoptRecordedModelRevision(*local, out.layout.modelRevision);
  // Taken from the snapshot and not from out.layout, whose model revision may just have been
  // replaced. saveLayout compares against a digest made the same way, so the two must stay in
  // step.
  out.sha256 = layoutSnapshotDigest(*snapshot);
  return out;
}

// A missing "layout" is accepted and leaves req.layout as it was. When this returns false, req may
// already hold some of the fields, so it must not be used.
bool fromJSON(const Json& v, saveLayoutRequest& req, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  if (!o || !o.map("uri", req.uri) || !o.map("view", req.view) || !o.map("expectedSha256", req.expectedSha256))
    return false;
  if (const Json* layout = o.find("layout")) {
    auto doc = layoutDocumentFromJSON(*layout);
    if (!doc) return false;
    req.layout = std::move(*doc);
  }
  return true;
}

std::optional<saveLayoutRequest> decodeSaveLayoutRequest(std::string_view body) {
  auto value = platform::parseJSON(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto req = platform::bindJSON<saveLayoutRequest>(*value);
  if (!req) return std::nullopt;
  return std::move(*req);
}

std::expected<std::string, SourceTransactionFailure> resolveSidecarModelFile(const Project* project,
                                                                             const std::string& uri) {
  auto local = resolveGraphTarget(uri);
  if (!local) return std::unexpected(transactionFailure(400, "invalid_file", local.error()));
  if (platform::trimSpace(*local).empty())
    return std::unexpected(transactionFailure(400, "invalid_file", std::string("a valid file is required")));
  auto abs = platform::hostAbs(*local);
  if (!abs) return std::unexpected(transactionFailure(400, "invalid_file", abs.error()));
  // Cleaned before the project check, so that the check, the lock path and the sidecar path all
  // start from one spelling: "/p/a/../m" is checked and used as "/p/m".
  std::string file = platform::posix::clean(*abs);
  // Writes beside the model create folders, the lock file, sidecars and the
  // schema: only inside the project, never beside an arbitrary path.
  if (auto refused = checkInsideProject(project, file)) return std::unexpected(*refused);
  return file;
}

LayoutOutcome saveLayout(const platform::Context& ctx, WorkspaceTransactionCoordinator* coordinator,
                         const Project* project, saveLayoutRequest request) {
  // The save is serialised with every source-writing request; recovery of an
  // interrupted workspace change goes first, and its failure does not stop a
  // save that touches only the sidecar and is guarded by its own revision.
  platform::ScopeExit admitted(admitOn(coordinator));
  // A null project has no root to recover, so this step is skipped; checkInsideProject still gets
  // the null and decides what it means for the save.
  if (project) {
    if (auto s = recoverAdmittedOn(coordinator, project->root()); !s)
      platform::logf("[workspace] recovery before an arrangement save failed: %v", s.error());
  }
  auto resolved = resolveSidecarModelFile(project, request.uri);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& file = *resolved;
  std::string layoutPath = canonicalLayoutPath(file);
  // The snapshot and the write below share this one name, so the revision that is checked belongs
  // to the view that is written.
  std::string view = normalizeLayoutViewName(request.view);

  auto [bounded, cancel] = platform::withTimeout(ctx, kModelLockBound);
  // Recorded before the wait, so in debug builds a wrong order asserts instead of blocking. Taking
  // modelWrite while only lower levels are held passes; taking it a second time on the same thread
  // asserts.
  lockTaken(LockLevel::modelWrite);
  auto unlock = atomicfile::Lock(bounded, modelLockPathOf(file));
  // The scope guard below does not exist yet, so this branch has to undo the level record and the
  // timeout itself.
  if (!unlock) {
    lockReleased(LockLevel::modelWrite);
    cancel();
    return std::unexpected(lockRefusal(
        unlock.error(),
        transactionFailure(409, "model_busy",
                           std::string("another Kavor window is writing this model and did not finish in time; your "
                                       "arrangement was not saved"))));
  }
  // Runs on every return from here on. Being declared after `admitted`, it is destroyed first, so
  // the model lock is given up before the admission.
  platform::ScopeExit release([unlockFn = *unlock, cancel] {
    unlockFn();
    lockReleased(LockLevel::modelWrite);
    cancel();
  });

  // Read under the lock: nobody else who takes this lock can change the sidecar between the
  // comparison and the write.
  auto snapshot = readLayoutSnapshot(layoutPath, view);
  if (!snapshot) return std::unexpected(transactionFailure(500, "read_failed", snapshot.error()));
  std::string current = layoutSnapshotDigest(*snapshot);
  // A client that loaded a view without a sidecar sends "". If another window has saved one since,
  // the current digest is no longer "" and the save ends in a conflict instead of overwriting it.
  if (request.expectedSha256) {
    if (!sameDigest(*request.expectedSha256, current)) {
      return std::unexpected(
          transactionFailure(409, "presentation_conflict", std::string("the rendering changed since it was loaded")));
    }
  } else if (snapshot->LayoutExists) {
    // Leaving the revision out is accepted only while the view has no sidecar; replacing an
    // existing one requires saying which revision was loaded.
    return std::unexpected(transactionFailure(
        400, "missing_presentation_revision",
        std::string("this arrangement already exists — send the revision it was loaded at")));
  }
  auto revision = modelContentRevision(file);
  if (!revision) return std::unexpected(transactionFailure(500, "model_revision_failed", revision.error()));
  // Overwrites whatever model revision the client sent, so the sidecar records the model as it is
  // at the time of this save.
  request.layout.modelRevision = *revision;
  auto bytes = writeLayoutDocumentForView(layoutPath, view, request.layout);
  if (!bytes) return std::unexpected(transactionFailure(500, "write_failed", bytes.error()));
  // The digest comes from the bytes just written, so the client can use it for its next save
  // without loading the arrangement again.
  return layoutResponse{std::move(request.layout), sourceDigest(*bytes)};
}

server::Handler Layout() {
  return [](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    std::string file = req.queryValue("file").value_or("");
    if (file.empty()) {
      writeJSONStatus(res, 400, "missing_file", "");
      return;
    }
    writeLayoutOutcome(res, readLayout(file, req.queryValue("view").value_or("")));
  };
}

server::Handler SaveLayout(std::shared_ptr<WorkspaceTransactionCoordinator> coordinator,
                           std::shared_ptr<Project> project) {
  // The captured shared pointers keep the coordinator and the project alive as long as the
  // handler; saveLayout only borrows them for the call.
  return [coordinator, project](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (req.method != "POST") {
      writeJSONStatus(res, 405, "method_not_allowed", "");
      return;
    }
    // A body that failed to arrive is never parsed; it gets the same 400 as one that does not
    // decode.
    auto body = req.bodyError ? std::nullopt : decodeSaveLayoutRequest(req.body);
    if (!body) {
      writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
      return;
    }
    writeLayoutOutcome(res, saveLayout(req.context, coordinator.get(), project.get(), std::move(*body)));
  };
}

}  // namespace kavor::handlers
