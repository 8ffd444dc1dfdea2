/*
 * Brings checked source changes to disk, with the model folder as the unit: its lock and its
 * publication records are both derived from that folder, so files of one model share them. A
 * writer takes the lock, settles interrupted publications, compares the disk with what the request
 * was based on, and only then writes. That order matters, because recovery can itself change the
 * files being compared. Single-file publication is turned into a one-file transaction, and
 * withModelWriteLock gives other file operations the same preparation around their own work.
 * Failures come back as SourceTransactionFailure values, and nullopt means success.
 */
#include "server/handlers/model_publish.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <functional>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "atomicfile/publish.h"
#include "manifest/manifest.h"
#include "platform/crashpoint.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "server/handlers/lock_order.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/project.h"

namespace kavor::handlers {

using platform::Error;
using platform::errorf;

namespace {

// Limits the wait for the model write lock; the caller's context can end the wait sooner.
constexpr auto kLockBound = std::chrono::seconds(30);

std::string mechanismText(const std::string& m) { return m.empty() ? "unnamed mechanism" : m; }

std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

// The file's bytes; nullopt when it does not exist; an error for any other
// failure to read it.
platform::Result<std::optional<std::string>> readCurrent(const std::string& path) {
  // When this fail point fires, the read reports EIO. That is not a "does not exist" error, so
  // callers take their refusal path instead of treating the file as new.
  if (KAVOR_FAIL_POINT("publish.read-current")) {
    return platform::fail(platform::pathError("read", path, EIO));
  }
  auto bytes = atomicfile::ReadFile(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Only this error turns into an empty optional. Callers rely on the difference: an empty
  // optional means a new file, an error stops the publication.
  if (platform::is(bytes.error(), platform::errNotExist())) return std::optional<std::string>();
  return platform::fail(bytes.error());
}

// Permission bits to carry over to the replacement, including set-id and sticky bits; the mask
// drops the file type. If stat fails, the default for new files, 0644, is used.
mode_t modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0644;
  return st.st_mode & 07777;
}

// One entry of a transaction, borrowed by pointer from the preparedSourceTransaction, which must
// outlive it. The identity flag only selects the wording of the audit line.
struct FileToPublish {
  const std::string* path;
  const std::string* expected;
  const std::string* candidate;
  bool identity;
};

}  // namespace

// Both the lock and the record folder depend on this answer. Without a manifest the path is made
// absolute first, so a relative path still yields a definite folder; if that fails, the path is
// used as given.
std::string modelFolderOf(const std::string& path) {
  if (auto dir = manifest::Find(path)) return *dir;
  auto abs = platform::hostAbs(path);
  return platform::posix::dir(abs ? *abs : path);
}

std::string modelLockPathOf(const std::string& path) { return atomicfile::modelLockPath(modelFolderOf(path)); }

std::string publicationRecordRoot(const std::string& path) { return atomicfile::journalDir(modelFolderOf(path)); }

// Shorter text passes through whole, so the marker "absent" stays readable in audit lines while a
// full hex digest is cut to 12 characters.
std::string shortDigest(const std::string& text) { return text.size() <= 12 ? text : text.substr(0, 12); }

namespace {

// Removes stray temporary files of the writer in the model folder and logs
// how many went.
void removeStrayTemporaries(const std::string& modelDir, std::chrono::seconds minAge) {
  auto removed = atomicfile::RemoveStrayTemporaries(modelDir, atomicfile::journalDir(modelDir), minAge);
  // A failed clean-up is logged and not returned, so leftover temporaries do not block the write
  // that follows.
  if (!removed) {
    platform::logf("[write] leftover temporary files were not checked: %v", removed.error());
    return;
  }
  if (*removed > 0) {
    platform::logf("[write] removed %d temporary file(s) left by interrupted writes in %s", *removed, modelDir);
  }
}

// Declared ahead because both entry points below use it before its definition. The caller must
// hold the model write lock; strayAge is the minimum age of the temporaries to remove.
std::optional<SourceTransactionFailure> completeInterruptedPublicationsIn(const std::string& modelDir,
                                                                          std::chrono::seconds strayAge);

}  // namespace

std::optional<SourceTransactionFailure> completeInterruptedPublications(const std::string& path) {
  return completeInterruptedPublicationsIn(modelFolderOf(path), std::chrono::minutes(1));
}

void reclaimInterruptedWrites(const std::string& root) {
  auto dir = locateManifestDir(root, "");
  if (!dir) return;
  // Tested before locking, since taking the lock would leave a lock file in a model that has
  // nothing to recover.
  if (!atomicfile::HasInterruptedWrites(*dir, atomicfile::journalDir(*dir))) return;
  auto [bounded, cancel] = platform::withTimeout(platform::background(), std::chrono::seconds(30));
  auto unlock = atomicfile::Lock(bounded, atomicfile::modelLockPath(*dir));
  // The time limit is meant for the wait alone, so it is cancelled as soon as the lock attempt has
  // ended, whether or not it succeeded.
  cancel();
  if (!unlock) {
    platform::logf("[write] interrupted writes were not checked at start-up: %v", unlock.error());
    return;
  }
  platform::ScopeExit release(*unlock);
  // An age of zero removes even fresh temporaries. This relies on running at start-up and under
  // the lock, when no write of this model is in flight; during normal requests the limit is one
  // minute.
  if (auto refused = completeInterruptedPublicationsIn(*dir, std::chrono::seconds(0))) {
    platform::logf("[write] interrupted writes at start-up: %s", refused->message);
  }
}

namespace {

// How many unresolved files a refusal names.
constexpr std::size_t kNamedUnresolved = 5;

// Logs what recovery finished and turns the first record with unresolved files into a refusal.
// That return also skips the removal of temporaries at the end, which is reached only when nothing
// is unresolved and the check itself did not fail.
std::optional<SourceTransactionFailure> completeInterruptedPublicationsIn(const std::string& modelDir,
                                                                          std::chrono::seconds strayAge) {
  atomicfile::RecoveryReport report = atomicfile::RecoverPublications(atomicfile::journalDir(modelDir));
  for (const atomicfile::Recovery& r : report.recoveries) {
    if (!r.completed.empty()) {
      platform::logf("[audit] completed an interrupted save (%s): finished %s, already done %s",
                     mechanismText(r.mechanism), listText(r.completed), listText(r.alreadyPublished));
    }
    if (!r.unresolved.empty()) {
      std::vector<std::string> entries;
      for (const auto& [target, reason] : r.unresolved) {
        entries.push_back(platform::posix::base(target) + " (" + reason + ")");
      }
      // Sorting keeps the text independent of the order in which the record lists its files, and
      // so decides which names make the shortened answer.
      std::sort(entries.begin(), entries.end());
      std::string list;
      for (const std::string& e : entries) list += (list.empty() ? "" : "; ") + e;
      platform::logf("[audit] an interrupted save could NOT be completed: %s", list);
      // The answer names the first few files, so that its advice is never
      // crowded out; the log above names them all.
      if (entries.size() > kNamedUnresolved) {
        list.clear();
        for (std::size_t i = 0; i < kNamedUnresolved; ++i) list += (list.empty() ? "" : "; ") + entries[i];
        list += platform::format("; and %d more", entries.size() - kNamedUnresolved);
      }
      return transactionFailure(
          409, "interrupted_save",
          platform::format("%sKavor was interrupted part-way through an earlier change to this model and cannot "
                           "finish it: %s. Nothing was written. Reopen the model to see what it says before "
                           "changing it again.",
                           "Kavor hit an internal condition: ", list));
    }
  }
  // Looked at after the loop, so a record with unresolved files is reported in preference to a
  // general failure of the check.
  if (report.error) {
    return transactionFailure(
        500, "write_failed",
        "Kavor hit an internal condition: an interrupted save could not be checked: " + report.error->message());
  }
  removeStrayTemporaries(modelDir, strayAge);
  return std::nullopt;
}

}  // namespace

// Tests run from the narrowest to the widest: absence, then the file's own digest, then the whole
// model's revision. An absence check that passes returns at once without looking at the revision,
// so a caller needing both has to make a second call, as publishModelTransaction does.
std::optional<SourceTransactionFailure> checkPublishPrecondition(const std::string& path,
                                                                 const std::optional<std::string>& current,
                                                                 const std::string& expectedDigest,
                                                                 const std::string& modelRevision, bool mustBeAbsent) {
  if (mustBeAbsent || expectedDigest == "absent") {
    if (current) {
      return transactionFailure(409, "stale_revision",
                                std::string("a file of that name appeared in this model while this import was being "
                                            "checked; nothing was written"));
    }
    return std::nullopt;
  }
  // An empty digest skips this block, and `current` is then not consulted at all. That lets
  // callers pass nullopt when only the revision matters.
  if (!expectedDigest.empty()) {
    if (!current) {
      return transactionFailure(404, "source_read_failed", platform::pathError("open", path, ENOENT));
    }
    if (!sameDigest(sourceDigest(*current), expectedDigest)) {
      return transactionFailure(409, "stale_revision",
                                std::string("this file changed while the action was being validated — another window "
                                            "or another engine published first; nothing was written"));
    }
  }
  if (!modelRevision.empty()) {
    // Computed from the files' contents on disk, not taken from the cached revision, so the
    // comparison does not depend on sizes and modification times.
    auto now = currentModelRevision(path);
    if (!now) return transactionFailure(500, "model_revision_failed", now.error());
    if (!sameDigest(*now, modelRevision)) {
      return transactionFailure(409, "stale_revision",
                                std::string("another file of this model changed while the action was being validated, "
                                            "so what was checked is no longer the model; nothing was written"));
    }
  }
  return std::nullopt;
}

platform::Result<std::function<void()>> lockModelForWriting(const platform::Context& ctx, const std::string& path) {
  auto [bounded, cancel] = platform::withTimeout(ctx, kLockBound);
  // Recorded before the wait begins, which is why the failure branch below has to take it back.
  lockTaken(LockLevel::modelWrite);
  auto unlock = atomicfile::Lock(bounded, modelLockPathOf(path));
  if (!unlock) {
    lockReleased(LockLevel::modelWrite);
    cancel();
    return platform::fail(unlock.error());
  }
  // The caller must run this function to let go of the lock. The bounded context is kept until
  // then and cancelled last, after the lock is released.
  return [unlockFn = *unlock, cancel] {
    unlockFn();
    lockReleased(LockLevel::modelWrite);
    cancel();
  };
}

SourceTransactionFailure lockRefusal(const platform::Error& err, SourceTransactionFailure busy) {
  int e = atomicfile::errnoOf(err);
  // Zero means the error carries no system error number, which is how a wait that ran out arrives
  // here. The caller supplies that answer, since only it knows how to word it.
  if (e == 0) return busy;
  if (e == EROFS) {
    return transactionFailure(403, "model_read_only",
                              std::string("Kavor cannot write to this model: its folder is on a read-only disk. Nothing "
                                          "was changed. Copy the model to a folder you can write to, then try again."));
  }
  if (e == EACCES || e == EPERM) {
    return transactionFailure(403, "model_read_only",
                              std::string("Kavor cannot write to this model: you have no permission to write in its "
                                          "folder. Nothing was changed. Make the folder writable, or copy the model "
                                          "to one you can write to, then try again."));
  }
  return transactionFailure(500, "write_failed",
                            "Kavor hit an internal condition: the model's write lock could not be taken: " +
                                err.message());
}

namespace {

// lockModelForWriting, refused as a busy model when it cannot be had.
std::expected<std::function<void()>, SourceTransactionFailure> takeModelWriteLock(const platform::Context& ctx,
                                                                                   const std::string& path) {
  auto locked = lockModelForWriting(ctx, path);
  if (!locked) {
    return std::unexpected(lockRefusal(
        locked.error(), transactionFailure(409, "model_busy",
                                           std::string("Kavor hit an internal condition: another engine is writing "
                                                       "this model and did not finish in time; nothing was changed"))));
  }
  return std::move(*locked);
}

}  // namespace

std::optional<SourceTransactionFailure> withModelWriteLock(const platform::Context& ctx, const std::string& path,
                                                           const modelWritePrecondition& precondition,
                                                           const ModelWriteWork& work) {
  auto locked = takeModelWriteLock(ctx, path);
  if (!locked) return locked.error();
  // Set up straight after the lock is obtained, so every return below releases it, and `work` at
  // the end still runs while it is held.
  platform::ScopeExit release(*locked);
  if (auto refused = completeInterruptedPublications(path)) return refused;
  std::optional<std::string> current;
  // The file is read only when there is a digest to compare. With an empty one `current` stays
  // nullopt, which does not mean that the file is missing.
  if (!precondition.expectedDigest.empty()) {
    auto read = readCurrent(path);
    // A file that is there but cannot be read is not "gone": its own error
    // says why.
    if (!read) return transactionFailure(404, "source_read_failed", read.error());
    current = std::move(*read);
  }
  if (auto refused =
          checkPublishPrecondition(path, current, precondition.expectedDigest, precondition.modelRevision, false)) {
    return refused;
  }
  KAVOR_CRASH_POINT("lifecycle.locked");
  return work();
}

// Works in two passes: every file is read and checked first, and only then are they all handed to
// one WriteFiles call. A stale companion therefore refuses the change before the primary has been
// touched.
std::optional<SourceTransactionFailure> publishModelTransaction(const platform::Context& ctx,
                                                                const std::string& mechanism,
                                                                const preparedSourceTransaction& tx) {
  auto locked = takeModelWriteLock(ctx, tx.path);
  if (!locked) return locked.error();
  platform::ScopeExit release(*locked);
  KAVOR_CRASH_POINT("publish.locked");

  // Has to come before the reads below: finishing an earlier save can change these same files, and
  // digests compared beforehand would describe bytes that are no longer there.
  if (auto refused = completeInterruptedPublications(tx.path)) return refused;

  // The primary goes first, then companions, then identity files; the audit numbering follows this
  // order. One companion and two identity files make four entries.
  std::vector<FileToPublish> files;
  files.push_back({&tx.path, &tx.expectedSHA256, &tx.candidate, false});
  for (const auto& c : tx.companions) files.push_back({&c.path, &c.expectedSHA256, &c.candidate, false});
  for (const auto& c : tx.identityFiles) files.push_back({&c.path, &c.expectedSHA256, &c.candidate, true});

  std::vector<atomicfile::Publication> pubs;
  for (const FileToPublish& f : files) {
    auto current = readCurrent(*f.path);
    // Only a file that does not exist is new; one that cannot be read is
    // never treated as empty, or a rollback would write that over it.
    if (!current) return transactionFailure(404, "source_read_failed", current.error());
    if (auto refused = checkPublishPrecondition(*f.path, *current, *f.expected, "", false)) return refused;
    atomicfile::Publication p;
    p.path = *f.path;
    p.data = *f.candidate;
    // The bytes just checked are kept as the state to roll back to; an empty optional records that
    // the file did not exist.
    p.previous = *current;
    p.perm = current->has_value() ? modeOf(*f.path) : 0644;
    pubs.push_back(std::move(p));
  }
  // The revision covers the whole model, so it is checked once here rather than per file. The
  // separate call also covers new files, whose "absent" check returns before reaching the
  // revision.
  if (auto refused = checkPublishPrecondition(tx.path, std::nullopt, "", tx.modelRevision, false)) return refused;
  KAVOR_CRASH_POINT("publish.checked");

  if (auto st = atomicfile::WriteFiles(publicationRecordRoot(tx.path), mechanism, pubs); !st) {
    return transactionFailure(500, "write_failed", st.error());
  }
  KAVOR_CRASH_POINT("publish.done");

  // Runs only after the whole write succeeded, so a failed transaction leaves no "wrote" lines. A
  // new file expected to be absent is logged as "absent -> " followed by the short digest of its
  // new bytes.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileToPublish& f = files[i];
    platform::logf("[audit] wrote %s (%s, %d of %d, %d bytes, %s -> %s): %s",
                   f.identity ? "identity/arrangement file" : "model file", mechanismText(mechanism), i + 1,
                   files.size(), f.candidate->size(), shortDigest(*f.expected), shortDigest(sourceDigest(*f.candidate)),
                   *f.path);
  }
  return std::nullopt;
}

std::optional<SourceTransactionFailure> publishModelFile(const platform::Context& ctx, const std::string& path,
                                                         const std::string& bytes,
                                                         const std::optional<publishPrecondition>& precondition) {
  // A missing precondition is refused rather than read as "no conditions", so a caller that
  // forgets it cannot overwrite a file unchecked.
  if (!precondition) {
    return transactionFailure(500, "write_failed",
                              std::string("Kavor hit an internal condition: a model publication reached the writer "
                                          "with nothing to check it against; nothing was written"));
  }
  // mustBeAbsent takes precedence over any digest given alongside it. The resulting "absent" is
  // not empty, so it satisfies the next test even without a revision.
  std::string expected = precondition->mustBeAbsent ? "absent" : precondition->expectedDigest;
  if (expected.empty() && precondition->modelRevision.empty()) {
    return transactionFailure(500, "write_failed",
                              std::string("Kavor hit an internal condition: a model publication named neither the "
                                          "bytes it expected to replace nor the model it was validated against; "
                                          "nothing was written"));
  }
  // Companions and identity files stay empty, so the transaction holds exactly one file and its
  // audit line reads "1 of 1".
  preparedSourceTransaction tx;
  tx.path = path;
  tx.expectedSHA256 = expected;
  tx.modelRevision = precondition->modelRevision;
  tx.candidate = bytes;
  return publishModelTransaction(ctx, precondition->mechanism, tx);
}

}  // namespace kavor::handlers
