#pragma once
// Source transactions: every change the engine makes to a model's SysML
// source is checked against the digest its caller saw, built in memory,
// checked as a whole model by the language server, published in one atomic
// step under the model write lock, and recorded as one undo step, with a
// receipt under its operation id so that a repeated request answers as
// before instead of applying the change twice.
//
// Lock order, outermost first: the admission (the workspace coordinator),
// the editor's mutex, the model write lock. Histories and receipts live in
// memory only and end with the process.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analyzer.h"
#include "platform/context.h"
#include "server/handlers/diagnostics_result.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edits.h"
#include "server/handlers/workspace_transaction.h"

namespace kavor::handlers {

// Turns a file's current bytes into its candidate bytes.
using SourceBuild = std::function<platform::Result<std::string>(const std::string& current)>;

// A companion file requested by the caller.
struct sourceCandidateBuilder {
  std::string path;
  std::string expectedSHA256;  // empty: no precondition
  SourceBuild build;
};

// The refusal for a companion whose bytes differ from the digest its
// builder was worked out on: its edits would land on text they were not
// computed for. None without an expected digest.
std::optional<SourceTransactionFailure> companionChangedRefusal(const sourceCandidateBuilder& builder,
                                                                std::string_view bytes);

struct sourceTransactionResult {
  std::string body;
  diagnosticsSummary diagnostics;
  bool canUndo = false;
  bool canRedo = false;
  bool renderingsRewritten = false;
  // Old qualified name -> new one, for the elements a rename or move (or
  // its undo or redo) relocated.
  std::map<std::string, std::string> identityMap;
};

using TransactionOutcome = std::expected<sourceTransactionResult, SourceTransactionFailure>;

struct sourceCompanionRevision {
  std::string path;
  std::string before;
  std::string after;
};

// One undo step.
struct sourceRevision {
  std::string before;
  std::string after;
  std::string label;
  std::vector<sourceCompanionRevision> companions;
  std::uint64_t seq = 0;
  // The rename or move the step made; undo plans its identity files with it
  // reversed, redo as it was. The files themselves are not kept.
  std::optional<sourceIdentityPlan> identity;
};

struct sourceHistory {
  std::vector<sourceRevision> past;    // last: next to undo
  std::vector<sourceRevision> future;  // last: next to redo
  std::size_t depth() const { return past.size() + future.size(); }
  // The first step of past, or the last of future when past is empty.
  void dropOldest();
};

struct sourceOperationReceipt {
  std::string path;
  std::string expected;
  sourceTransactionResult result;
  std::map<std::string, std::string> companionDigests;
  std::uint64_t seq = 0;
};

// A problem of a refused candidate: "path:line message".
struct candidateProblem {
  std::string path;
  std::int64_t line = 0;
  std::string message;
  // For unresolved names only: the line, trimmed, and the name as written.
  std::string text{};
  std::string name{};
  std::string str() const;
};

struct candidateVerdict {
  diagnosticsSummary summary;
  std::vector<candidateProblem> problems;
  // Every name the language server could not resolve ("semantic.unresolved"
  // and its kinds), whatever its severity, in file order.
  std::vector<candidateProblem> unresolved{};
};

// The unresolved names of `candidate` beyond those of `before`: a finding
// counts as new when its file holds more findings of its message than the
// model before the change did.
std::vector<candidateProblem> newUnresolvedNames(const candidateVerdict& before, const candidateVerdict& candidate);

// The whole-model check of candidate texts: in memory when the analyser
// can take candidates, else through a staging copy. An error means no
// check was made.
platform::Result<candidateVerdict> validateCandidate(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                     const Project* project, const std::string& primary,
                                                     writeTimer* timer, const std::string& candidate,
                                                     const std::vector<sourceCompanionFile>& companions);

// A manifest model's files, in model order, with unsaved texts in place of
// some of them.
struct candidateModelFiles {
  std::string root;
  std::vector<std::string> files;
  lsp::CandidateTexts candidates;
};

// The model's files with the candidates in place, when the primary is a
// file of a manifest model and every candidate is one of its files.
std::optional<candidateModelFiles> modelCandidateFiles(const Project* project, const std::string& primary,
                                                       const std::string& candidate,
                                                       const std::vector<sourceCompanionFile>& companions);

// The text, " — ", and the problems joined by "; " (the text alone without
// problems); when `errors` counts more errors than are listed, "; and N
// more" follows them.
std::string refusalMessage(const std::string& text, const std::vector<candidateProblem>& problems,
                           std::int64_t errors = 0);
// The same for a check's verdict: its problems, of all its errors.
std::string refusalMessage(const std::string& text, const candidateVerdict& verdict);

// A staging copy of the candidate model in the system's temporary folder.
struct candidateStage {
  std::string folder;
  std::vector<std::string> files;
  std::string primary;
};
platform::Result<candidateStage> stageCandidateModel(const Project* project, const std::string& primary,
                                                     const std::string& candidate,
                                                     const std::vector<sourceCompanionFile>& companions);

// The undo or redo of a step, as the history endpoints run it.
enum class HistoryDirection { undo, redo };

class SourceEditor {
 public:
  // `admission` may be null: then admit() gates nothing.
  explicit SourceEditor(std::shared_ptr<WorkspaceTransactionCoordinator> admission);

  std::function<void()> admit();

  TransactionOutcome applyTransaction(const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project,
                                      const std::string& path, const SourceBuild& build, const std::string& expected,
                                      const std::string& operationID, const std::string& label);
  // One file changed by a rename or move: the plan's identity files are
  // published with it.
  TransactionOutcome applyTransactionWithIdentity(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                  const Project* project, const std::string& path,
                                                  const SourceBuild& build, const std::string& expected,
                                                  const std::string& operationID, const std::string& label,
                                                  const std::optional<sourceIdentityPlan>& identity);

  TransactionOutcome applyModelTransaction(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                           const Project* project,
                                           const std::vector<sourceCandidateBuilder>& companions,
                                           const std::string& path, const std::string& expected,
                                           const SourceBuild& build, const std::string& operationID,
                                           const std::string& label,
                                           const std::optional<sourceIdentityPlan>& identity = std::nullopt);

  // Exactly one of the three holds. The caller holds the editor mutex.
  struct Prepared {
    std::optional<sourceTransactionResult> replayed;
    std::optional<preparedSourceTransaction> prepared;
    std::optional<SourceTransactionFailure> failure;
  };
  Prepared prepareModelTransactionLocked(const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project,
                                         const std::vector<sourceCandidateBuilder>& companions,
                                         const std::string& path, const std::string& expected,
                                         const SourceBuild& build, const std::string& operationID,
                                         const std::string& label,
                                         const std::optional<sourceIdentityPlan>& identity = std::nullopt);
  // Plans the identity files of the transaction's rename or move (unless
  // given already) and publishes them with the source.
  TransactionOutcome commitPreparedTransactionLocked(const platform::Context& ctx, preparedSourceTransaction& tx);
  sourceTransactionResult recordPreparedTransactionLocked(const preparedSourceTransaction& tx);
  // The receipt of `operationID` while the files still hold its result (a
  // receipt that no longer holds is dropped). The caller holds the editor
  // mutex.
  std::optional<sourceOperationReceipt> receiptLocked(const std::string& operationID);
  void evictBeyondDepthLocked();

  // Undo or redo the last step of `path`'s history (admission held by the
  // caller; takes the editor mutex).
  TransactionOutcome historyStep(const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project,
                                 const std::string& path, const std::string& expected, HistoryDirection direction);

  // For workspace undo and redo, with the editor mutex held: the file's
  // history (null when it has none), and moving a step between its lists:
  // the last of the undo list (undo) or of the redo list (redo) is dropped
  // and `step` appended to the other list.
  const sourceHistory* historyLocked(const std::string& path) const;
  void moveHistoryStepLocked(const std::string& path, HistoryDirection direction, sourceRevision step);

  // Locks the editor mutex with the lock-order check; the result unlocks.
  std::function<void()> lock();

  // For tests: the steps and receipts held.
  std::size_t stepCount();
  std::size_t receiptCount();
  bool canUndo(const std::string& path);
  bool canRedo(const std::string& path);
  // The sequence values of `path`'s steps, each stack in its stored order.
  struct HistoryStacks {
    std::vector<std::uint64_t> past;
    std::vector<std::uint64_t> future;
    bool operator==(const HistoryStacks&) const = default;
  };
  HistoryStacks historyStacks(const std::string& path);

 private:
  std::mutex mu_;
  std::map<std::string, sourceHistory> history_;
  std::shared_ptr<WorkspaceTransactionCoordinator> admission_;
  std::map<std::string, sourceOperationReceipt> receipts_;
  std::uint64_t sequence_ = 0;
};

// The companions of an undo (after -> before) or a redo (before -> after).
std::vector<sourceCompanionFile> undoCompanions(bool undo, const std::vector<sourceCompanionRevision>& revisions);
std::string sourceHistoryMechanism(bool undo);
// The refusal of an undo (redo) of a step whose file no longer holds what
// the step left (started from): taking it would overwrite that change.
SourceTransactionFailure changedSinceStepRefusal(bool undo, const std::string& path);

}  // namespace kavor::handlers
