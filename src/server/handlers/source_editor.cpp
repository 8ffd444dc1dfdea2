#include "server/handlers/source_editor.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "atomicfile/atomicfile.h"
#include "platform/crashpoint.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/lock_order.h"
#include "server/handlers/model_revision.h"

namespace kavor::handlers {

using platform::Error;

namespace {

constexpr std::size_t kMaxSteps = 200;
constexpr std::size_t kMaxReceipts = 200;
const char* const kDefaultLabel = "Edit SysML model";

platform::Result<std::string> readSource(const std::string& path) {
  if (KAVOR_FAIL_POINT("prepare.read")) return platform::fail(platform::pathError("read", path, EIO));
  return atomicfile::ReadFile(path);
}

std::unexpected<SourceTransactionFailure> refuse(SourceTransactionFailure f) { return std::unexpected(std::move(f)); }

}  // namespace

std::optional<SourceTransactionFailure> companionChangedRefusal(const sourceCandidateBuilder& builder,
                                                                std::string_view bytes) {
  if (builder.expectedSHA256.empty() || sameDigest(builder.expectedSHA256, sourceDigest(bytes))) return std::nullopt;
  return transactionFailure(
      409, "source_conflict",
      platform::format("%s changed since this change was worked out, and it is one of the files the change "
                       "writes. Nothing was written — reopen the diagram and make the change again.",
                       platform::posix::base(builder.path)));
}

void sourceHistory::dropOldest() {
  if (!past.empty()) {
    past.erase(past.begin());
  } else if (!future.empty()) {
    future.pop_back();
  }
}

SourceEditor::SourceEditor(std::shared_ptr<WorkspaceTransactionCoordinator> admission)
    : admission_(std::move(admission)) {}

std::function<void()> SourceEditor::admit() { return admitOn(admission_.get()); }

std::function<void()> SourceEditor::lock() {
  lockTaken(LockLevel::editor);
  mu_.lock();
  auto done = std::make_shared<bool>(false);
  return [this, done] {
    if (*done) return;
    *done = true;
    mu_.unlock();
    lockReleased(LockLevel::editor);
  };
}

TransactionOutcome SourceEditor::applyTransaction(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                  const Project* project, const std::string& path,
                                                  const SourceBuild& build, const std::string& expected,
                                                  const std::string& operationID, const std::string& label) {
  return applyTransactionWithIdentity(ctx, analyzer, project, path, build, expected, operationID, label, std::nullopt);
}

TransactionOutcome SourceEditor::applyTransactionWithIdentity(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                              const Project* project, const std::string& path,
                                                              const SourceBuild& build, const std::string& expected,
                                                              const std::string& operationID,
                                                              const std::string& label,
                                                              const std::optional<sourceIdentityPlan>& identity) {
  return applyModelTransaction(ctx, analyzer, project, {}, path, expected, build, operationID, label, identity);
}

TransactionOutcome SourceEditor::applyModelTransaction(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                       const Project* project,
                                                       const std::vector<sourceCandidateBuilder>& companions,
                                                       const std::string& path, const std::string& expected,
                                                       const SourceBuild& build, const std::string& operationID,
                                                       const std::string& label,
                                                       const std::optional<sourceIdentityPlan>& identity) {
  platform::ScopeExit unlock(lock());
  Prepared p = prepareModelTransactionLocked(ctx, analyzer, project, companions, path, expected, build, operationID,
                                             label, identity);
  if (p.failure) return refuse(*p.failure);
  if (p.replayed) return *p.replayed;
  KAVOR_CRASH_POINT("edit.prepared");
  return commitPreparedTransactionLocked(ctx, *p.prepared);
}

SourceEditor::Prepared SourceEditor::prepareModelTransactionLocked(
    const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project,
    const std::vector<sourceCandidateBuilder>& companions, const std::string& path, const std::string& expected,
    const SourceBuild& build, const std::string& operationID, const std::string& label,
    const std::optional<sourceIdentityPlan>& identity) {
  Prepared out;
  std::shared_ptr<writeTimer> timer = newWriteTimer("write " + platform::posix::base(path));

  if (auto r = receiptLocked(operationID)) {
    if (r->path == path && sameDigest(r->expected, expected)) {
      out.replayed = r->result;
      return out;
    }
    out.failure = transactionFailure(409, "operation_conflict",
                                     std::string("operation id was already used for another source transaction"));
    return out;
  }

  auto before = readSource(path);
  if (!before) {
    out.failure = transactionFailure(404, "source_read_failed", before.error());
    return out;
  }
  if (expected.empty() || !sameDigest(expected, sourceDigest(*before))) {
    out.failure = transactionFailure(409, "source_conflict", std::string("the source changed since it was loaded"));
    return out;
  }
  timerPhase(timer.get(), "read-primary");

  auto candidate = build(*before);
  timerPhase(timer.get(), "build-candidate");
  if (!candidate) {
    if (const StaleRangeRefusal* stale = asStaleRange(candidate.error())) {
      out.failure = transactionFailure(409, "source_conflict", stale->detail);
    } else {
      out.failure = transactionFailure(400, "invalid_edit", candidate.error());
    }
    return out;
  }

  std::vector<sourceCompanionFile> built;
  for (const sourceCandidateBuilder& b : companions) {
    if (samePath(b.path, path)) {
      out.failure = transactionFailure(500, "write_failed",
                                       "Kavor hit an internal condition: one change named " +
                                           platform::posix::base(path) + " twice; nothing was written");
      return out;
    }
    auto bytes = readSource(b.path);
    if (!bytes) {
      out.failure = transactionFailure(404, "source_read_failed", bytes.error());
      return out;
    }
    if (auto changed = companionChangedRefusal(b, *bytes)) {
      out.failure = std::move(*changed);
      return out;
    }
    auto c = b.build(*bytes);
    if (!c) {
      out.failure = transactionFailure(400, "invalid_edit", c.error());
      return out;
    }
    built.push_back(sourceCompanionFile{b.path, b.expectedSHA256, *bytes, *c});
  }
  timerPhase(timer.get(), "companions");

  auto revision = currentModelRevision(path);
  if (!revision) {
    out.failure = transactionFailure(500, "model_revision_failed", revision.error());
    return out;
  }
  timerPhase(timer.get(), "model-revision");

  auto verdict = validateCandidate(ctx, analyzer, project, path, timer.get(), *candidate, built);
  if (!verdict) {
    out.failure = transactionFailure(502, "analysis_failed", verdict.error());
    return out;
  }
  if (verdict->summary.errors > 0) {
    out.failure = transactionFailure(422, "validation_failed",
                                     refusalMessage("candidate model has LSP errors", *verdict));
    return out;
  }

  preparedSourceTransaction tx;
  tx.path = path;
  tx.expectedSHA256 = expected;
  tx.modelRevision = *revision;
  tx.operationID = operationID;
  std::string trimmed(platform::trimSpace(label));
  tx.label = trimmed.empty() ? kDefaultLabel : trimmed;
  tx.before = std::move(*before);
  tx.candidate = std::move(*candidate);
  tx.companions = std::move(built);
  tx.diagnostics = verdict->summary;
  tx.identity = identity;
  tx.timer = timer;
  out.prepared = std::move(tx);
  return out;
}

std::optional<sourceOperationReceipt> SourceEditor::receiptLocked(const std::string& operationID) {
  if (operationID.empty()) return std::nullopt;
  auto it = receipts_.find(operationID);
  if (it == receipts_.end()) return std::nullopt;
  const sourceOperationReceipt& r = it->second;
  // A receipt whose result an undo or another writer has replaced since
  // answers nothing: the change is no longer what the files hold.
  bool still = !r.path.empty() && !r.result.body.empty();
  if (still) {
    auto now = atomicfile::ReadFile(r.path);
    still = now && *now == r.result.body;
  }
  for (const auto& [cpath, digest] : r.companionDigests) {
    if (!still) break;
    auto now = atomicfile::ReadFile(cpath);
    still = now && sameDigest(sourceDigest(*now), digest);
  }
  if (!still) {
    receipts_.erase(it);
    return std::nullopt;
  }
  return r;
}

TransactionOutcome SourceEditor::commitPreparedTransactionLocked(const platform::Context& ctx,
                                                                 preparedSourceTransaction& tx) {
  std::map<std::string, std::string> identityMap;
  if (tx.identity && tx.identityFiles.empty()) {
    auto planned = planIdentityFiles(tx.identity);
    if (!planned) return refuse(transactionFailure(500, "identity_failed", planned.error()));
    tx.identityFiles = std::move(planned->files);
    tx.renderingsRewritten = planned->renderingsRewritten;
    identityMap = planned->identityMap();
  }
  timerPhase(tx.timer.get(), "identity");
  if (auto refused = publishModelTransaction(ctx, "source transaction", tx)) return refuse(*refused);
  timerPhase(tx.timer.get(), "publish");
  sourceTransactionResult result = recordPreparedTransactionLocked(tx);
  result.identityMap = std::move(identityMap);
  // A repeated request answers from the receipt: it must say what the first
  // answer said, identities included.
  if (auto it = receipts_.find(tx.operationID); !tx.operationID.empty() && it != receipts_.end()) {
    it->second.result.identityMap = result.identityMap;
  }
  timerPhase(tx.timer.get(), "history");
  timerLog(tx.timer.get());
  return result;
}

sourceTransactionResult SourceEditor::recordPreparedTransactionLocked(const preparedSourceTransaction& tx) {
  sourceHistory& h = history_[tx.path];
  ++sequence_;
  sourceRevision step;
  step.before = tx.before;
  step.after = tx.candidate;
  step.label = tx.label;
  step.seq = sequence_;
  step.identity = tx.identity;
  for (const sourceCompanionFile& c : tx.companions) step.companions.push_back({c.path, c.original, c.candidate});
  h.past.push_back(std::move(step));
  h.future.clear();

  sourceTransactionResult result;
  result.body = tx.candidate;
  result.diagnostics = tx.diagnostics;
  result.canUndo = !h.past.empty();
  result.canRedo = false;
  result.renderingsRewritten = tx.renderingsRewritten;

  if (!tx.operationID.empty()) {
    sourceOperationReceipt r;
    r.path = tx.path;
    r.expected = tx.expectedSHA256;
    r.result = result;
    for (const sourceCompanionFile& c : tx.companions) r.companionDigests[c.path] = sourceDigest(c.candidate);
    r.seq = sequence_;
    receipts_[tx.operationID] = std::move(r);
  }
  evictBeyondDepthLocked();
  return result;
}

void SourceEditor::evictBeyondDepthLocked() {
  auto total = [this] {
    std::size_t n = 0;
    for (const auto& [_, h] : history_) n += h.depth();
    return n;
  };
  while (total() > kMaxSteps) {
    std::map<std::string, sourceHistory>::iterator oldest = history_.end();
    std::uint64_t oldestSeq = std::numeric_limits<std::uint64_t>::max();
    for (auto it = history_.begin(); it != history_.end();) {
      if (it->second.depth() == 0) {
        it = history_.erase(it);
        continue;
      }
      const sourceRevision& s = it->second.past.empty() ? it->second.future.back() : it->second.past.front();
      if (s.seq < oldestSeq) {
        oldestSeq = s.seq;
        oldest = it;
      }
      ++it;
    }
    if (oldest == history_.end()) break;
    oldest->second.dropOldest();
    if (oldest->second.depth() == 0) history_.erase(oldest);
  }
  while (receipts_.size() > kMaxReceipts) {
    auto smallest = std::min_element(receipts_.begin(), receipts_.end(),
                                     [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
    receipts_.erase(smallest);
  }
}

std::vector<sourceCompanionFile> undoCompanions(bool undo, const std::vector<sourceCompanionRevision>& revisions) {
  std::vector<sourceCompanionFile> out;
  for (const sourceCompanionRevision& r : revisions) {
    if (undo) {
      out.push_back({r.path, sourceDigest(r.after), r.after, r.before});
    } else {
      out.push_back({r.path, sourceDigest(r.before), r.before, r.after});
    }
  }
  return out;
}

std::string sourceHistoryMechanism(bool undo) { return undo ? "source undo" : "source redo"; }

TransactionOutcome SourceEditor::historyStep(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                             const Project* project, const std::string& path,
                                             const std::string& expected, HistoryDirection direction) {
  const bool undo = direction == HistoryDirection::undo;
  platform::ScopeExit unlock(lock());

  auto bytes = readSource(path);
  if (!bytes) return refuse(transactionFailure(404, "source_read_failed", bytes.error()));
  if (expected.empty() || !sameDigest(expected, sourceDigest(*bytes))) {
    return refuse(transactionFailure(409, "source_conflict", std::string("the source changed since it was loaded")));
  }
  auto revision = currentModelRevision(path);
  if (!revision) return refuse(transactionFailure(500, "model_revision_failed", revision.error()));

  auto found = history_.find(path);
  if (found == history_.end() || (undo ? found->second.past.empty() : found->second.future.empty())) {
    return refuse(transactionFailure(409, "history_empty", std::string("no source history step is available")));
  }
  sourceHistory& h = found->second;
  std::vector<sourceRevision>& from = undo ? h.past : h.future;
  std::vector<sourceRevision>& to = undo ? h.future : h.past;
  // The step stays where it is until it is published: a refusal on any
  // way out below leaves both stacks as they were, so it can be retried.
  const sourceRevision& step = from.back();
  // The file must still hold what the step left (or, for a redo, what it
  // started from): a change made since by anything else is never
  // overwritten by taking the step back or putting it forward again.
  if (*bytes != (undo ? step.after : step.before)) return refuse(changedSinceStepRefusal(undo, path));

  const std::string& candidate = undo ? step.before : step.after;
  std::vector<sourceCompanionFile> companions = undoCompanions(undo, step.companions);
  for (const sourceCompanionFile& c : companions) {
    auto now = readSource(c.path);
    if (!now || !sameDigest(sourceDigest(*now), c.expectedSHA256)) {
      return refuse(transactionFailure(
          409, "source_conflict",
          platform::format("%s changed since the step you are taking back, and that step also wrote it. Nothing was "
                           "undone — reopen the model to see what it says.",
                           platform::posix::base(c.path))));
    }
  }

  auto verdict = validateCandidate(ctx, analyzer, project, path, nullptr, candidate, companions);
  if (!verdict) return refuse(transactionFailure(502, "analysis_failed", verdict.error()));
  if (verdict->summary.errors > 0) {
    return refuse(transactionFailure(422, "validation_failed",
                                     refusalMessage("history snapshot has LSP errors", *verdict)));
  }

  // The rename or move of the step runs the other way for an undo.
  auto identity = planIdentityFiles(undo ? reversed(step.identity) : step.identity);
  if (!identity) return refuse(transactionFailure(500, "identity_failed", identity.error()));

  KAVOR_CRASH_POINT("edit.prepared");
  preparedSourceTransaction tx;
  tx.path = path;
  tx.expectedSHA256 = sourceDigest(*bytes);
  tx.modelRevision = *revision;
  tx.before = *bytes;
  tx.candidate = candidate;
  tx.companions = std::move(companions);
  tx.identityFiles = std::move(identity->files);
  if (auto refused = publishModelTransaction(ctx, sourceHistoryMechanism(undo), tx)) return refuse(*refused);

  to.push_back(std::move(from.back()));
  from.pop_back();
  sourceTransactionResult result;
  result.body = std::move(tx.candidate);
  result.diagnostics = verdict->summary;
  result.canUndo = !h.past.empty();
  result.canRedo = !h.future.empty();
  result.renderingsRewritten = identity->renderingsRewritten;
  result.identityMap = identity->identityMap();
  return result;
}

std::size_t SourceEditor::stepCount() {
  std::lock_guard g(mu_);
  std::size_t n = 0;
  for (const auto& [_, h] : history_) n += h.depth();
  return n;
}

std::size_t SourceEditor::receiptCount() {
  std::lock_guard g(mu_);
  return receipts_.size();
}

const sourceHistory* SourceEditor::historyLocked(const std::string& path) const {
  auto it = history_.find(path);
  return it == history_.end() ? nullptr : &it->second;
}

void SourceEditor::moveHistoryStepLocked(const std::string& path, HistoryDirection direction, sourceRevision step) {
  sourceHistory& h = history_[path];
  std::vector<sourceRevision>& from = direction == HistoryDirection::undo ? h.past : h.future;
  std::vector<sourceRevision>& to = direction == HistoryDirection::undo ? h.future : h.past;
  if (!from.empty()) from.pop_back();
  to.push_back(std::move(step));
}

SourceTransactionFailure changedSinceStepRefusal(bool undo, const std::string& path) {
  std::string name = platform::posix::base(path);
  return transactionFailure(
      409, "source_conflict",
      undo ? platform::format("%s was changed after the step you are taking back, and undoing it would overwrite "
                              "that change. Nothing was undone — the file keeps what it holds now; reopen the "
                              "model to see what it says.",
                              name)
           : platform::format("%s was changed after the step you are putting back, and redoing it would overwrite "
                              "that change. Nothing was redone — the file keeps what it holds now; reopen the "
                              "model to see what it says.",
                              name));
}

bool SourceEditor::canUndo(const std::string& path) {
  std::lock_guard g(mu_);
  auto it = history_.find(path);
  return it != history_.end() && !it->second.past.empty();
}

bool SourceEditor::canRedo(const std::string& path) {
  std::lock_guard g(mu_);
  auto it = history_.find(path);
  return it != history_.end() && !it->second.future.empty();
}

SourceEditor::HistoryStacks SourceEditor::historyStacks(const std::string& path) {
  std::lock_guard g(mu_);
  HistoryStacks out;
  if (auto it = history_.find(path); it != history_.end()) {
    for (const sourceRevision& s : it->second.past) out.past.push_back(s.seq);
    for (const sourceRevision& s : it->second.future) out.future.push_back(s.seq);
  }
  return out;
}

}  // namespace kavor::handlers
