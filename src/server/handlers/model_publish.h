#pragma once
// Publication of checked source changes under the model write lock: an
// interrupted earlier publication of the model is finished first, every
// file's digest and the model's revision are checked again, and all files
// are written in one journaled step, with an audit line per file.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "server/handlers/diagnostics_result.h"
#include "server/handlers/source_edits.h"
#include "server/handlers/write_timing.h"

namespace kavor::handlers {

// A file of a change besides its primary, once built.
struct sourceCompanionFile {
  std::string path;
  std::string expectedSHA256;  // may be empty: no precondition
  std::string original;        // the bytes read when the candidate was built
  std::string candidate;       // the bytes to publish
};

// The identity side of a rename or move: the qualified name before and
// after, and the names of the declaration and everything named inside it
// (the declaration first). A reversed relocation (undo) carries no names.
struct identityRelocation {
  std::string From;
  std::string To;
  std::vector<std::string> Elements;
};

// What a source transaction that renames or moves a declaration rewrites
// besides the source: the model's identity ledger (in `modelRoot`) and the
// sidecars of its presentation (anchored at `layoutKey`). element_identity.h
// turns it into files.
struct sourceIdentityPlan {
  std::string modelRoot;
  std::string layoutKey;
  identityRelocation relocation;
  // Further relocations of the same change, planned after the first in
  // order: the other members a dissolve lifts out of their owner.
  std::vector<identityRelocation> also;
};

// A checked transaction not yet published.
struct preparedSourceTransaction {
  std::string path;
  std::string expectedSHA256;
  std::string modelRevision;
  std::string operationID;
  std::string label;
  std::string before;
  std::string candidate;
  std::vector<sourceCompanionFile> companions;
  diagnosticsSummary diagnostics;
  std::optional<sourceIdentityPlan> identity;
  std::vector<sourceCompanionFile> identityFiles;
  bool renderingsRewritten = false;
  std::shared_ptr<writeTimer> timer;
};

// The model folder of a file: the nearest folder upward holding a
// manifest, else the file's own folder.
std::string modelFolderOf(const std::string& path);
// <model folder>/.kavor/model.lock and <model folder>/.kavor/publications.
std::string modelLockPathOf(const std::string& path);
std::string publicationRecordRoot(const std::string& path);

// What a single-file publication must find on disk.
struct publishPrecondition {
  std::string mechanism;
  std::string expectedDigest;  // a digest, "absent", or empty
  std::string modelRevision;   // may be empty
  bool mustBeAbsent = false;
};

// Publishes the primary, its companions and identity files. The caller
// holds the source editor's mutex when the transaction is recorded after.
std::optional<SourceTransactionFailure> publishModelTransaction(const platform::Context& ctx,
                                                                const std::string& mechanism,
                                                                const preparedSourceTransaction& tx);

// Finishes interrupted publications of the model holding `path`, then
// removes the writer's temporary files there that no record names and that
// are older than a minute (a write in flight keeps its file). The caller
// holds the model write lock.
std::optional<SourceTransactionFailure> completeInterruptedPublications(const std::string& path);

// At start-up, before any request: under the model write lock of the model
// in `root` (the project root or its first model sub-folder), finishes its
// interrupted publications and removes every temporary file of the writer
// that no record names. Failures are logged; start-up goes on. A model with
// nothing left over is only read: no lock file appears in it.
void reclaimInterruptedWrites(const std::string& root);

// `current` is the file's bytes, nullopt when it does not exist.
std::optional<SourceTransactionFailure> checkPublishPrecondition(const std::string& path,
                                                                 const std::optional<std::string>& current,
                                                                 const std::string& expectedDigest,
                                                                 const std::string& modelRevision, bool mustBeAbsent);

// The model write lock of the model holding `path`, waited for at most as
// long as a publication waits (or until `ctx` ends); the result releases
// the lock. Fails with the lock's own error.
platform::Result<std::function<void()>> lockModelForWriting(const platform::Context& ctx, const std::string& path);

// The refusal of a model write lock that could not be had. A wait that ran
// out (another writer held it, or the request went away) is `busy`; the
// folder refusing the lock file is no writer at all and is answered as
// itself: 403 "model_read_only" naming the cause (a read-only disk, or no
// permission to write there), which waiting would never change; any other
// failure to make the lock file is 500 "write_failed".
SourceTransactionFailure lockRefusal(const platform::Error& err, SourceTransactionFailure busy);

// What a file operation must still find once it holds the model write
// lock: the file's digest and the model's revision as the request read
// them. An empty digest or revision is not checked.
struct modelWritePrecondition {
  std::string expectedDigest;
  std::string modelRevision;
};

// The work of a file operation, run under the model write lock.
using ModelWriteWork = std::function<std::optional<SourceTransactionFailure>()>;

// Runs `work` under the model write lock of the model holding `path`, waited
// for at most as long as a publication waits (409 "model_busy" beyond),
// after finishing interrupted publications and checking `precondition`
// again: what the request was based on may have changed while it waited.
// The lock is released on every way out.
std::optional<SourceTransactionFailure> withModelWriteLock(const platform::Context& ctx, const std::string& path,
                                                           const modelWritePrecondition& precondition,
                                                           const ModelWriteWork& work);

// One file written like a transaction, without history or receipt.
std::optional<SourceTransactionFailure> publishModelFile(const platform::Context& ctx, const std::string& path,
                                                         const std::string& bytes,
                                                         const std::optional<publishPrecondition>& precondition);

// The first 12 characters of a digest.
std::string shortDigest(const std::string& text);

}  // namespace kavor::handlers
