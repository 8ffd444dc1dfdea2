#include "server/handlers/modeler_commands_plan.h"

#include <algorithm>

#include "atomicfile/atomicfile.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/modeler_commands_body.h"
#include "server/handlers/respond.h"
#include "server/handlers/source_edits.h"
#include "server/handlers/write_timing.h"

namespace kavor::handlers {

void ModelerCommandPlanStore::put(const std::string& operationID, plannedModelerCommand plan) {
  std::lock_guard lock(mu_);
  auto stored = std::make_shared<const plannedModelerCommand>(std::move(plan));
  auto [it, inserted] = plans_.insert_or_assign(operationID, std::move(stored));
  if (inserted) order_.push_back(operationID);
  while (order_.size() > maximum_) {
    plans_.erase(order_.front());
    order_.erase(order_.begin());
  }
}

std::optional<plannedModelerCommand> ModelerCommandPlanStore::get(const std::string& operationID,
                                                                  const std::string& expectedSHA256,
                                                                  const ModelerDraftDocument& document) {
  std::shared_ptr<const plannedModelerCommand> plan;
  {
    std::lock_guard lock(mu_);
    auto it = plans_.find(operationID);
    if (it == plans_.end()) return std::nullopt;
    plan = it->second;
  }
  if (!sameDigest(plan->expectedSHA256, expectedSHA256)) return std::nullopt;
  if (modelerDocumentDigest(document) != plan->documentDigest) return std::nullopt;
  auto revision = currentModelRevision(plan->path);
  if (!revision || plan->modelRevision.empty() || !sameDigest(*revision, plan->modelRevision)) return std::nullopt;
  return *plan;
}

std::size_t ModelerCommandPlanStore::size() {
  std::lock_guard lock(mu_);
  return plans_.size();
}

}  // namespace kavor::handlers

namespace kavor::handlers {

namespace {

std::unexpected<modelerPlanRefusal> refusePlan(SourceTransactionFailure f) {
  return std::unexpected(modelerPlanRefusal{std::move(f), std::nullopt});
}

std::unexpected<SourceTransactionFailure> refuse(SourceTransactionFailure f) { return std::unexpected(std::move(f)); }

platform::Json hintsJSON(const std::vector<ModelerIdentityHint>& hints) {
  platform::Json out = platform::Json::array();
  for (const ModelerIdentityHint& h : hints) out.push_back(toJSON(h));
  return out;
}

platform::Json mapJSON(const ModelerIdentityMap& map) {
  platform::Json out = platform::Json::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

platform::Json problemsJSON(const std::vector<candidateProblem>& problems) {
  platform::Json out = platform::Json::array();
  for (const candidateProblem& p : problems) {
    platform::Json j = platform::Json::object();
    j["path"] = p.path;
    j["line"] = p.line;
    j["message"] = p.message;
    out.push_back(std::move(j));
  }
  return out;
}

// The request body, or nothing when it is not a modeller request. Bytes
// that are not UTF-8 would reach the model as replacement characters, so
// they are no request either.
std::optional<ModelerCommandRequest> decodeRequest(const server::Request& req) {
  if (req.bodyError || !platform::isValidUTF8(req.body)) return std::nullopt;
  auto decoded = decodeModelerCommandRequest(req.body);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The last net under every other check: a change that makes the model
// name something it cannot resolve is refused, even where the language
// server rates the name a warning. Only names the model before the change
// resolved count, so an unresolved name already there never blocks an edit.
std::optional<SourceTransactionFailure> refuseNewUnresolvedNames(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                                 const Project* project, const std::string& path,
                                                                 writeTimer* timer, const std::string& current,
                                                                 const candidateVerdict& candidate) {
  if (candidate.unresolved.empty()) return std::nullopt;
  auto before = validateCandidate(ctx, analyzer, project, path, timer, current, {});
  if (!before) return transactionFailure(502, "analysis_failed", before.error());
  std::vector<candidateProblem> added = newUnresolvedNames(*before, candidate);
  if (added.empty()) return std::nullopt;
  std::string list;
  for (std::size_t i = 0; i < added.size() && i < 5; ++i) {
    if (i) list += "; ";
    list += added[i].str();
  }
  if (added.size() > 5) list += platform::format(" (and %d more)", added.size() - 5);
  SourceTransactionFailure refused = transactionFailure(
      409, "unresolved_reference",
      std::string(kModelerRefusalPrefix) + "this change would leave the model naming what it cannot find — " + list +
          ". Change the drafts so that every name they write, and every name they move or take away, still resolves. "
          "Nothing was written: press Ctrl+Z to take this change back.");
  for (const candidateProblem& p : added) {
    refused.references.push_back({p.name, p.path, p.line, p.text});
  }
  refused.whole = true;
  return refused;
}

// The same net for an apply without a stored plan, checked on the files as
// they are now; the transaction then checks its own candidate for errors.
std::optional<SourceTransactionFailure> refuseUnplannedNewNames(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                                const Project* project,
                                                                const resolvedModelerCommand& resolved) {
  const std::string current = atomicfile::ReadFile(resolved.path).value_or("");
  auto candidate = resolved.build(current);
  if (!candidate) return std::nullopt;
  auto companions = resolveModelerCompanions(resolved.companions);
  if (!companions) return std::nullopt;
  auto verdict = validateCandidate(ctx, analyzer, project, resolved.path, nullptr, *candidate, *companions);
  if (!verdict) return std::nullopt;
  return refuseNewUnresolvedNames(ctx, analyzer, project, resolved.path, nullptr, current, *verdict);
}

}  // namespace

platform::Json toJSON(const modelerCommandPlan& plan) {
  platform::Json j = platform::Json::object();
  j["status"] = "ok";
  j["operationId"] = plan.operationId;
  j["file"] = plan.file;
  j["expectedSha256"] = plan.expectedSha256;
  j["preview"] = plan.preview;
  j["modelRevision"] = plan.modelRevision;
  j["diagnostics"] = toJSON(plan.diagnostics);
  j["identityHints"] = hintsJSON(plan.identityHints);
  j["identityMap"] = mapJSON(plan.identityMap);
  return j;
}

platform::Json toJSON(const modelerCommandApplied& applied) {
  // Keys in ascending order, as every apply answer has them.
  platform::Json j = platform::Json::object();
  j["canRedo"] = applied.result.canRedo;
  j["canUndo"] = applied.result.canUndo;
  j["diagnostics"] = toJSON(applied.result.diagnostics);
  j["file"] = applied.file;
  j["identityHints"] = applied.identityHints ? hintsJSON(*applied.identityHints) : platform::Json();
  j["identityMap"] = applied.identityMap ? mapJSON(*applied.identityMap) : platform::Json();
  j["operationId"] = applied.operationId;
  j["renderingsRewritten"] = applied.result.renderingsRewritten;
  j["sha256"] = sourceDigest(applied.result.body);
  j["status"] = "ok";
  return j;
}

preparedSourceTransaction preparedFromPlan(const plannedModelerCommand& plan, const std::string& operationID,
                                           const std::string& label, std::string before) {
  preparedSourceTransaction tx;
  tx.path = plan.path;
  tx.expectedSHA256 = plan.expectedSHA256;  // the request's digest, as the engine writes digests
  tx.modelRevision = plan.modelRevision;
  tx.operationID = operationID;
  tx.label = label;
  tx.before = std::move(before);
  tx.candidate = plan.candidate;
  tx.companions = plan.companions;
  tx.diagnostics = plan.diagnostics;
  tx.identity = plan.identity;
  return tx;
}

std::string modelerApplyLabel(const ModelerDraftDocument& document) {
  return "Apply " + document.scope.standardView + " Modeler commands";
}

std::expected<modelerCommandPlan, modelerPlanRefusal> planModelerCommand(
    const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project, ModelerCommandPlanStore& plans,
    const ModelerCommandRequest& request, const ModelerIdentityMapper& identity) {
  std::shared_ptr<writeTimer> timer = newWriteTimer("plan");
  auto resolved = resolveModelerCommand(ctx, analyzer, project, request);
  timerPhase(timer.get(), "resolve");
  if (!resolved) return refusePlan(resolved.error());
  const std::string& path = resolved->path;

  const std::string current = atomicfile::ReadFile(path).value_or("");
  auto candidate = resolved->build(current);
  if (!candidate) return refusePlan(transactionFailure(400, "invalid_command", candidate.error()));
  auto companions = resolveModelerCompanions(resolved->companions);
  if (!companions) return refusePlan(companions.error());

  auto revision = currentModelRevision(path);
  timerPhase(timer.get(), "model-revision");
  if (!revision) return refusePlan(transactionFailure(500, "model_revision_failed", revision.error()));
  auto verdict = validateCandidate(ctx, analyzer, project, path, timer.get(), *candidate, *companions);
  if (!verdict) return refusePlan(transactionFailure(502, "analysis_failed", verdict.error()));
  auto recheck = currentModelRevision(path);
  timerPhase(timer.get(), "model-revision-recheck");
  if (!recheck) return refusePlan(transactionFailure(500, "model_revision_failed", recheck.error()));
  if (*recheck != *revision) {
    return refusePlan(transactionFailure(
        409, "source_conflict",
        std::string("this model changed while the change was being checked, so the check does not describe the "
                    "model on disk. Nothing was written — make the change again.")));
  }
  if (verdict->summary.errors > 0) {
    return std::unexpected(modelerPlanRefusal{
        transactionFailure(422, "validation_failed", refusalMessage("candidate model has LSP errors", *verdict)),
        std::move(*verdict)});
  }
  if (auto refused = refuseNewUnresolvedNames(ctx, analyzer, project, path, timer.get(), current, *verdict)) {
    return refusePlan(std::move(*refused));
  }

  auto map = identity(ctx, analyzer, project, path, *candidate, request.document);
  timerPhase(timer.get(), "identity-map");
  if (!map) return refusePlan(transactionFailure(502, "identity_failed", map.error()));
  timerLog(timer.get());

  plannedModelerCommand stored;
  stored.path = path;
  stored.expectedSHA256 = resolved->expectedSHA256;
  stored.modelRevision = *revision;
  stored.documentDigest = modelerDocumentDigest(request.document);
  stored.candidate = *candidate;
  stored.companions = std::move(*companions);
  stored.diagnostics = verdict->summary;
  stored.identityHints = resolved->identityHints;
  stored.identityMap = *map;
  stored.identity = resolved->identity;
  plans.put(resolved->operationID, std::move(stored));

  modelerCommandPlan out;
  out.operationId = resolved->operationID;
  out.file = path;
  out.expectedSha256 = resolved->expectedSHA256;
  out.preview = resolved->preview;
  out.modelRevision = *revision;
  out.diagnostics = verdict->summary;
  out.identityHints = std::move(resolved->identityHints);
  out.identityMap = std::move(*map);
  return out;
}

std::expected<modelerCommandApplied, SourceTransactionFailure> applyModelerCommand(
    const platform::Context& ctx, SourceEditor& editor, lsp::Analyzer& analyzer, const Project* project,
    ModelerCommandPlanStore& plans, const ModelerCommandRequest& request, const ModelerIdentityMapper& identity) {
  const std::string expected(platform::trimSpace(request.expectedSha256));
  if (expected.empty()) {
    return refuse(transactionFailure(400, "missing_revision",
                                     std::string("expectedSha256 from a successful plan is required")));
  }
  const std::string label = modelerApplyLabel(request.document);

  if (auto plan = plans.get(request.operationId, expected, request.document)) {
    // The plan was checked as a whole model; what is left is to see that
    // the files are still the ones it was checked on, and to commit.
    platform::ScopeExit unlock(editor.lock());
    modelerCommandApplied out;
    out.operationId = request.operationId;
    out.file = plan->path;
    if (!plan->identityHints.empty()) out.identityHints = plan->identityHints;
    out.identityMap = plan->identityMap;
    if (auto receipt = editor.receiptLocked(request.operationId)) {
      if (receipt->path != plan->path || !sameDigest(receipt->expected, expected)) {
        return refuse(transactionFailure(409, "operation_conflict",
                                         std::string("operation id was already used for another source transaction")));
      }
      out.result = receipt->result;
      return out;
    }
    auto before = atomicfile::ReadFile(plan->path);
    if (!before) return refuse(transactionFailure(404, "source_read_failed", before.error()));
    if (!sameDigest(sourceDigest(*before), expected)) {
      return refuse(transactionFailure(409, "source_conflict", std::string("the source changed since Plan")));
    }
    for (const sourceCompanionFile& c : plan->companions) {
      auto bytes = atomicfile::ReadFile(c.path);
      if (!bytes || !sameDigest(sourceDigest(*bytes), c.expectedSHA256)) {
        return refuse(transactionFailure(
            409, "source_conflict",
            platform::posix::base(c.path) + " changed since this change was worked out, and the change also writes it"));
      }
    }
    preparedSourceTransaction tx = preparedFromPlan(*plan, request.operationId, label, std::move(*before));
    auto committed = editor.commitPreparedTransactionLocked(ctx, tx);
    if (!committed) return refuse(committed.error());
    out.result = std::move(*committed);
    return out;
  }

  auto resolved = resolveModelerCommand(ctx, analyzer, project, request);
  if (!resolved) return refuse(resolved.error());
  if (auto refused = refuseUnplannedNewNames(ctx, analyzer, project, *resolved)) return refuse(std::move(*refused));
  auto outcome = editor.applyModelTransaction(ctx, analyzer, project, resolved->companions, resolved->path, expected,
                                              resolved->build, resolved->operationID, label, resolved->identity);
  if (!outcome) return refuse(outcome.error());
  modelerCommandApplied out;
  out.operationId = resolved->operationID;
  out.file = resolved->path;
  out.identityHints = std::move(resolved->identityHints);
  out.result = std::move(*outcome);
  // The change is on disk: a map that cannot be made now is reported in the
  // log and left out of the answer, never answered as a failed change.
  auto map = identity(ctx, analyzer, project, out.file, out.result.body, request.document);
  if (map) {
    out.identityMap = std::move(*map);
  } else {
    platform::logf("[warn] the identity map could not be computed after a change was written: %v",
                   map.error().message());
  }
  return out;
}

server::Handler PlanModelerCommands(AnalyzerSource analyzer, std::shared_ptr<Project> project,
                                    std::shared_ptr<ModelerCommandPlanStore> plans, ModelerIdentityMapper identity) {
  return [analyzer, project, plans, identity](server::Request& req, server::Response& res) {
    std::shared_ptr<lsp::Analyzer> a = analyzer ? analyzer() : nullptr;
    if (!a) {
      writeJSONStatus(res, 503, "lsp_unavailable", "");
      return;
    }
    std::optional<ModelerCommandRequest> request = decodeRequest(req);
    if (!request) {
      writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
      return;
    }
    auto plan = planModelerCommand(req.context, *a, project.get(), *plans, *request, identity);
    if (!plan && plan.error().verdict) {
      const candidateVerdict& verdict = *plan.error().verdict;
      platform::Json j = platform::Json::object();
      j["diagnostics"] = toJSON(verdict.summary);
      j["message"] = plan.error().failure.message;
      j["problems"] = problemsJSON(verdict.problems);
      j["status"] = plan.error().failure.status;
      setJSONContentType(res);
      writeJSONBody(res, plan.error().failure.httpStatus, j);
      return;
    }
    if (!plan) {
      writeSourceTransactionFailure(res, plan.error().failure);
      return;
    }
    setJSONContentType(res);
    writeJSONBody(res, 200, toJSON(*plan));
  };
}

server::Handler ApplyModelerCommands(std::shared_ptr<SourceEditor> editor, AnalyzerSource analyzer,
                                     std::shared_ptr<ModelerCommandPlanStore> plans, std::shared_ptr<Project> project,
                                     ModelerIdentityMapper identity) {
  return [editor, analyzer, plans, project, identity](server::Request& req, server::Response& res) {
    std::shared_ptr<lsp::Analyzer> a = analyzer ? analyzer() : nullptr;
    if (!a) {
      writeJSONStatus(res, 503, "lsp_unavailable", "");
      return;
    }
    platform::ScopeExit admitted(editor->admit());
    std::optional<ModelerCommandRequest> request = decodeRequest(req);
    if (!request) {
      writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
      return;
    }
    auto applied = applyModelerCommand(req.context, *editor, *a, project.get(), *plans, *request, identity);
    if (!applied) {
      writeSourceTransactionFailure(res, applied.error());
      return;
    }
    setJSONContentType(res);
    writeJSONBody(res, 200, toJSON(*applied));
  };
}

}  // namespace kavor::handlers
