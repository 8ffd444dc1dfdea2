#include "server/handlers/workspace_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "manifest/manifest.h"
#include "platform/context.h"
#include "platform/crashpoint.h"
#include "platform/engine_path.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/timefmt.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/source_edits.h"

namespace kavor::handlers {

using platform::fail;

namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordFile = "transaction.json";
// An empty file made in a record folder before anything else: recovery
// removes only folders that carry it, so that a folder it did not make (one
// shipped with the model, or reached through a link) is never removed.
constexpr const char* kRecordMarker = ".kavor-record";
constexpr const char* kSourceBefore = "source.before";
constexpr const char* kLayoutBefore = "layout.before";

std::function<void(const std::string&)>& phaseObserver() {
  static std::function<void(const std::string&)> observer;
  return observer;
}

void observePhase(const std::string& phase) {
  if (phaseObserver()) phaseObserver()(phase);
}

std::string companionCopy(std::size_t i) { return platform::format("companion-%d.before", i); }
std::string identityCopy(std::size_t i) { return platform::format("identity-%d.before", i); }

platform::Error injected(const std::string& op, const std::string& path) {
  return platform::pathError(op, path, EIO);
}

// The project root and the path below it of a record folder
// (<root>/.kavor/transactions/<name>): every step on a record goes through
// the engine's confined paths from there.
struct recordPlace {
  std::string root;
  std::string rel;
};

recordPlace placeOf(const std::string& folder) {
  const std::string journal = platform::posix::dir(folder);
  const std::string root = platform::posix::dir(platform::posix::dir(journal));
  return {root, platform::posix::join(kTransactionsDir, platform::posix::base(folder))};
}

std::string inRecord(const recordPlace& at, std::string_view name) { return platform::posix::join(at.rel, name); }

// Whether `name` in the record folder exists as a plain file (never a link).
bool plainFileIn(const std::string& folder, std::string_view name) {
  std::error_code ec;
  return fs::symlink_status(platform::posix::join(folder, name), ec).type() == fs::file_type::regular;
}

// Whether the path is a real folder, judged without following a link.
bool realFolder(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

platform::Status writeRecord(const std::string& folder, const WorkspaceRecoveryRecord& record) {
  return atomicfile::WriteFile(platform::posix::join(folder, kRecordFile), platform::encodeJSON(record), 0600);
}

// The file's bytes, nullopt when it does not exist, an error otherwise.
platform::Result<std::optional<std::string>> readIfExists(const std::string& path) {
  auto bytes = atomicfile::ReadFile(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (platform::is(bytes.error(), platform::errNotExist())) return std::optional<std::string>();
  return fail(bytes.error());
}

platform::Status removeIfExists(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(platform::pathError("remove", path, ec.value()));
  return {};
}

// Puts the view's sidecar back as the record found it: the before-copy
// written, or the sidecar removed when the view had none.
platform::Status restoreLayout(const std::string& folder, const WorkspaceRecoveryRecord& record,
                               const char* mechanism) {
  if (record.layoutExists) {
    auto bytes = atomicfile::ReadFile(platform::posix::join(folder, kLayoutBefore));
    if (!bytes) return fail(bytes.error());
    if (auto s = atomicfile::mkdirAll(platform::posix::dir(record.layoutPath), 0755); !s) return s;
    if (auto s = atomicfile::WriteFile(record.layoutPath, *bytes, 0644); !s) return s;
    platform::logf("[audit] wrote rendering sidecar (%s, %d bytes): %s", mechanism, bytes->size(), record.layoutPath);
    return {};
  }
  if (auto s = removeIfExists(record.layoutPath); !s) return s;
  platform::logf("[audit] removed rendering sidecar (%s): %s", mechanism, record.layoutPath);
  return {};
}

// Finishes an interrupted publication of the record's model before its
// files are judged: a publication whose intent was durable will complete at
// the model's next write, so judging the files before it would restore the
// sidecar under a source change that then comes back.
platform::Status settleInterruptedPublications(const std::string& source) {
  auto unlock = lockModelForWriting(platform::background(), source);
  if (!unlock) return fail(unlock.error());
  std::optional<SourceTransactionFailure> refused = completeInterruptedPublications(source);
  (*unlock)();
  if (!refused) return {};
  if (refused->status == "interrupted_save") {
    // That pass has moved the publication's record aside and said why; the
    // files are judged as they are.
    platform::logf("[workspace] an interrupted save of %s could not be finished before recovery: %s", source,
                   refused->message);
    return {};
  }
  return fail(refused->message);
}

// Removes an identity file that the change created, under the model write
// lock and only while it still holds the bytes the change wrote.
platform::Status removeCreatedFile(const std::string& source, const WorkspaceRecoveryIdentityFile& file) {
  auto unlock = lockModelForWriting(platform::background(), source);
  if (!unlock) return fail(unlock.error());
  platform::ScopeExit release(*unlock);
  auto current = readIfExists(file.path);
  if (!current) return fail(current.error());
  if (!*current || !sameDigest(sourceDigest(**current), file.afterSha256)) return {};
  if (auto s = removeIfExists(file.path); !s) return s;
  if (auto s = atomicfile::seam().syncDir(platform::posix::dir(file.path)); !s) return s;
  platform::logf("[audit] removed identity/arrangement file (crash recovery restore): %s", file.path);
  return {};
}

// Whether the record's files lie where this project may write: the source
// inside the project root; every other file inside the root or inside the
// model folder that holds the source (a project opened on a sub-folder of a
// model keeps the model's sidecars and ledger above its root).
bool recordInsideProject(const std::string& root, const WorkspaceRecoveryRecord& record) {
  if (record.sourcePath.empty() || !insideByLocation(root, record.sourcePath)) return false;
  std::optional<std::string> modelDir = manifest::Find(record.sourcePath);
  auto allowed = [&](const std::string& path) {
    if (path.empty()) return false;
    return insideByLocation(root, path) || (modelDir && insideByLocation(*modelDir, path));
  };
  if (!allowed(record.layoutPath)) return false;
  for (const auto& c : record.companions) {
    if (!allowed(c.path)) return false;
  }
  for (const auto& f : record.identityFiles) {
    if (!allowed(f.path)) return false;
  }
  return true;
}

std::string unmarkedRecord() {
  return "it does not carry the mark Kavor puts on the records it makes (it was journalled by an older version of "
         "Kavor, or came with the folder), so nothing in it was put back or removed";
}

std::string olderVersionSource() {
  return "it was journalled by an older version of Kavor and does not say which bytes it expected to find";
}

std::string spansSeveralFiles(const std::string& file, const std::string& primary) {
  return "the change spans several files and " + platform::posix::base(file) + " is not on the same side of it as " +
         platform::posix::base(primary);
}

}  // namespace

void setWorkspacePhaseObserver(std::function<void(const std::string& phase)> observer) {
  phaseObserver() = std::move(observer);
}

std::string workspaceTransactionsDir(const std::string& projectRoot) {
  return platform::posix::join(projectRoot, kTransactionsDir);
}

std::string workspaceRecordFolderName(std::string_view operationId) {
  return sourceDigest(operationId).substr(0, 24);
}

platform::Result<std::string> prepareWorkspaceRecoveryRecord(const std::string& projectRoot,
                                                             const std::string& operationId,
                                                             const std::string& layoutKey, const std::string& view,
                                                             const preparedSourceTransaction& tx,
                                                             const editorSnapshot& before,
                                                             const editorSnapshot& after) {
  const std::string folder =
      platform::posix::join(workspaceTransactionsDir(projectRoot), workspaceRecordFolderName(operationId));
  // Recovery ran before this change under the same admission, so a folder
  // of this name can only be debris of a removal: nothing to keep. A folder
  // the engine did not make is left alone, and then stands in the way.
  if (auto s = removeWorkspaceRecordFolder(folder); !s) return fail(s.error());
  const recordPlace at = placeOf(folder);
  if (auto s = platform::makeEngineFolder(at.root, at.rel, 0700); !s) return fail(s.error());
  auto marker = platform::openEngineFile(at.root, inRecord(at, kRecordMarker), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!marker) return fail(marker.error());
  ::close(*marker);

  WorkspaceRecoveryRecord record;
  record.operationId = operationId;
  record.phase = kPhasePrepared;
  record.sourcePath = tx.path;
  record.sourceBeforeSha256 = sourceDigest(tx.before);
  record.sourceAfterSha256 = sourceDigest(tx.candidate);
  record.layoutPath = renderingSidecarPathForView(layoutKey, view);
  record.layoutExists = before.LayoutExists;
  record.layoutBeforeSha256 = layoutSnapshotDigest(before);
  record.layoutAfterExists = after.LayoutExists;
  record.layoutAfterSha256 = layoutSnapshotDigest(after);
  record.layoutVerifiable = true;

  auto written = [&]() -> platform::Status {
    auto copy = [&](const std::string& name, const std::string& bytes) {
      return atomicfile::WriteFile(platform::posix::join(folder, name), bytes, 0600);
    };
    if (auto s = copy(kSourceBefore, tx.before); !s) return s;
    for (std::size_t i = 0; i < tx.companions.size(); ++i) {
      const sourceCompanionFile& c = tx.companions[i];
      if (auto s = copy(companionCopy(i), c.original); !s) return s;
      record.companions.push_back({c.path, sourceDigest(c.original), sourceDigest(c.candidate)});
    }
    if (before.LayoutExists) {
      if (auto s = copy(kLayoutBefore, before.Layout); !s) return s;
    }
    KAVOR_CRASH_POINT("ws.record.copied");
    if (KAVOR_FAIL_POINT("ws.record.write")) {
      return fail(injected("write", platform::posix::join(folder, kRecordFile)));
    }
    return writeRecord(folder, record);
  }();
  if (!written) {
    (void)removeWorkspaceRecordFolder(folder);
    return fail(written.error());
  }
  observePhase(kPhasePrepared);
  KAVOR_CRASH_POINT("ws.record.written");
  return folder;
}

platform::Status setWorkspaceRecoveryPhase(const std::string& folder, const std::string& phase) {
  if ((phase == kPhasePresentationCommitted && KAVOR_FAIL_POINT("ws.phase.presentation")) ||
      (phase == kPhaseSourceCommitted && KAVOR_FAIL_POINT("ws.phase.source"))) {
    return fail(injected("write", platform::posix::join(folder, kRecordFile)));
  }
  auto record = readWorkspaceRecoveryRecord(folder);
  if (!record) return fail(record.error());
  record->phase = phase;
  if (auto s = writeRecord(folder, *record); !s) return s;
  observePhase(phase);
  return {};
}

platform::Status journalWorkspaceIdentityFiles(const std::string& folder,
                                               const std::vector<sourceCompanionFile>& identityFiles) {
  if (identityFiles.empty()) return {};
  if (KAVOR_FAIL_POINT("ws.identity.journal")) return fail(injected("write", folder));
  auto record = readWorkspaceRecoveryRecord(folder);
  if (!record) return fail(record.error());
  for (const sourceCompanionFile& f : identityFiles) {
    if (samePath(f.path, record->layoutPath)) {
      record->layoutFinalSha256 = sourceDigest(f.candidate);
      continue;
    }
    WorkspaceRecoveryIdentityFile entry;
    entry.path = f.path;
    // A planned file without an expected digest did not exist.
    entry.beforeExists = !f.expectedSHA256.empty();
    if (entry.beforeExists) entry.beforeSha256 = sourceDigest(f.original);
    entry.afterSha256 = sourceDigest(f.candidate);
    if (entry.beforeExists) {
      std::string name = identityCopy(record->identityFiles.size());
      if (auto s = atomicfile::WriteFile(platform::posix::join(folder, name), f.original, 0600); !s) return s;
    }
    record->identityFiles.push_back(std::move(entry));
  }
  return writeRecord(folder, *record);
}

platform::Status rollbackWorkspacePresentation(const std::string& folder) {
  if (KAVOR_FAIL_POINT("ws.rollback")) return fail(injected("restore", folder));
  auto record = readWorkspaceRecoveryRecord(folder);
  if (!record) return fail(record.error());
  if (auto s = restoreLayout(folder, *record, "workspace rollback"); !s) return s;
  return removeWorkspaceRecordFolder(folder);
}

platform::Status removeWorkspaceRecordFolder(const std::string& folder) {
  const recordPlace at = placeOf(folder);
  // Reached without links, so everything below is the journal's own.
  if (auto s = platform::checkEnginePath(at.root, at.rel); !s) return s;
  std::error_code ec;
  auto type = fs::symlink_status(folder, ec).type();
  if (type == fs::file_type::not_found) return {};
  if (type != fs::file_type::directory) {
    return fail(platform::errorf("%s is not a record folder Kavor made; it was left alone", folder));
  }
  std::vector<std::string> others;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(platform::pathError("open", folder, ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(platform::pathError("readdir", folder, ec.value()));
    std::string name = it->path().filename().string();
    if (name != kRecordFile && name != kRecordMarker) others.push_back(name);
  }
  // Only a folder the engine marked, or one that holds nothing, is removed.
  if (!plainFileIn(folder, kRecordMarker) && (!others.empty() || plainFileIn(folder, kRecordFile))) {
    return fail(platform::errorf("%s does not carry the mark of a record Kavor made; it was left alone", folder));
  }
  for (const std::string& name : others) {
    if (auto s = platform::removeEngineTree(at.root, inRecord(at, name)); !s) return s;
  }
  KAVOR_CRASH_POINT("ws.removing");
  if (auto s = platform::removeEngineTree(at.root, inRecord(at, kRecordFile)); !s) return s;
  // The mark goes last, so a folder interrupted here is still known as ours.
  if (auto s = platform::removeEngineTree(at.root, inRecord(at, kRecordMarker)); !s) return s;
  if (auto s = platform::removeEngineTree(at.root, at.rel); !s) return s;
  return atomicfile::seam().syncDir(platform::posix::dir(folder));
}

platform::Result<workspaceLayoutDecision> workspaceLayoutRestoreDecision(const WorkspaceRecoveryRecord& record) {
  auto current = readIfExists(record.layoutPath);
  if (!current) return fail(current.error());
  if (!record.layoutVerifiable) {
    return workspaceLayoutDecision{
        false,
        "it was journalled by an older version of Kavor and does not say which arrangement it expected to find"};
  }
  const bool exists = current->has_value();
  const std::string digest = exists ? sourceDigest(**current) : std::string();
  if (exists == record.layoutExists && (!exists || sameDigest(digest, record.layoutBeforeSha256))) {
    return workspaceLayoutDecision{};
  }
  if (exists == record.layoutAfterExists &&
      (!exists || sameDigest(digest, record.layoutAfterSha256) ||
       (!record.layoutFinalSha256.empty() && sameDigest(digest, record.layoutFinalSha256)))) {
    return workspaceLayoutDecision{true, ""};
  }
  return workspaceLayoutDecision{
      false, "the diagram's arrangement has changed since \u2014 it holds neither the layout Kavor recorded nor the one "
             "it was writing"};
}

platform::Status quarantineWorkspaceRecoveryRecord(const std::string& projectRoot, const std::string& folder,
                                                   const std::string& reason, WorkspaceRecoveryRecord record) {
  const std::string dir = platform::posix::join(projectRoot, kUnresolvedTransactionsDir);
  if (auto s = platform::makeEngineFolder(projectRoot, kUnresolvedTransactionsDir, 0700); !s) return s;
  auto now = std::chrono::system_clock::now();
  std::int64_t unix = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::string name = platform::format("%s-%d", platform::posix::base(folder), unix);
  const std::string target = platform::posix::join(dir, name);
  auto from = platform::engineRelative(projectRoot, folder);
  if (!from) return fail(from.error());
  if (auto s = platform::renameEnginePath(projectRoot, *from, platform::posix::join(kUnresolvedTransactionsDir, name));
      !s) {
    return s;
  }
  KAVOR_CRASH_POINT("ws.quarantine.moved");
  record.quarantineReason = reason;
  record.quarantinedAt = platform::rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(now),
                                           std::chrono::seconds(0), platform::TimePrecision::seconds);
  // The move is what keeps the files safe; the note only explains it.
  (void)writeRecord(target, record);
  platform::logf(
      "[audit] REFUSED a crash recovery restore of %s: %s. Nothing was written; the contents Kavor had recorded "
      "are kept at %s (operation %s, phase %s)",
      record.sourcePath, reason, target, record.operationId, record.phase);
  return {};
}

platform::Status recoverWorkspaceTransaction(const std::string& projectRoot, const std::string& folder) {
  if (!realFolder(folder)) {
    platform::logf("[warn] left alone %s in the workspace journal: it is not a folder (a link or a file), so it is "
                   "no record Kavor made",
                   folder);
    return {};
  }
  const std::string recordPath = platform::posix::join(folder, kRecordFile);
  const bool marked = plainFileIn(folder, kRecordMarker);
  std::error_code ec;
  auto recordType = fs::symlink_status(recordPath, ec).type();
  if (recordType == fs::file_type::not_found) {
    // The record is written after the before-copies and removed after
    // them: without it, nothing in the model had changed yet, or a removal
    // had already settled everything.
    if (!marked && !fs::is_empty(folder, ec)) {
      platform::logf("[warn] left alone %s in the workspace journal: it does not carry the mark of a record Kavor "
                     "made, so it is not removed",
                     folder);
      return {};
    }
    if (auto s = removeWorkspaceRecordFolder(folder); !s) return s;
    platform::logf(
        "[workspace] removed an unfinished transaction record from an earlier run (nothing had been written yet): %s",
        folder);
    return {};
  }
  if (recordType != fs::file_type::regular) {
    platform::logf("[warn] left alone %s in the workspace journal: its record is not a plain file", folder);
    return {};
  }
  auto record = readWorkspaceRecoveryRecord(folder);
  if (!record) return fail(record.error());
  if (!marked) {
    // Written by an older version, or shipped with the folder: its files
    // are neither put back nor removed; the user decides.
    return quarantineWorkspaceRecoveryRecord(projectRoot, folder, unmarkedRecord(), *record);
  }
  if (record->phase == kPhaseComplete || record->phase == kPhaseSourceCommitted) {
    return removeWorkspaceRecordFolder(folder);
  }
  if (!recordInsideProject(projectRoot, *record)) {
    return fail(platform::Error("recovery record points outside the active project"));
  }
  const WorkspaceRecoveryRecord& r = *record;
  auto quarantine = [&](const std::string& reason) {
    return quarantineWorkspaceRecoveryRecord(projectRoot, folder, reason, r);
  };

  if (auto s = settleInterruptedPublications(r.sourcePath); !s) return s;
  KAVOR_CRASH_POINT("ws.recover.settled");

  auto primary = readIfExists(r.sourcePath);
  if (!primary) return fail(primary.error());
  if (r.sourceBeforeSha256.empty() || r.sourceAfterSha256.empty()) return quarantine(olderVersionSource());
  if (!*primary) return quarantine("the file it is about no longer exists");

  // Which side of the change the files are on: every file must allow the
  // same side. A file whose bytes the change left alone allows both.
  const std::string primaryDigest = sourceDigest(**primary);
  bool canBefore = sameDigest(primaryDigest, r.sourceBeforeSha256);
  bool canAfter = sameDigest(primaryDigest, r.sourceAfterSha256);
  if (!canBefore && !canAfter) {
    return quarantine(
        "the file has changed since \u2014 it holds neither the contents Kavor recorded nor the ones it was writing");
  }
  auto narrow = [&](bool fileBefore, bool fileAfter) {
    canBefore = canBefore && fileBefore;
    canAfter = canAfter && fileAfter;
    return canBefore || canAfter;
  };
  for (const WorkspaceRecoveryCompanion& c : r.companions) {
    if (c.beforeSha256.empty() || c.afterSha256.empty()) {
      return quarantine("it does not say which bytes it expected to find in " + platform::posix::base(c.path));
    }
    auto current = readIfExists(c.path);
    if (!current) return fail(current.error());
    std::string digest = *current ? sourceDigest(**current) : std::string();
    bool before = *current && sameDigest(digest, c.beforeSha256);
    bool after = *current && sameDigest(digest, c.afterSha256);
    if (!narrow(before, after)) return quarantine(spansSeveralFiles(c.path, r.sourcePath));
  }
  for (const WorkspaceRecoveryIdentityFile& f : r.identityFiles) {
    if (f.afterSha256.empty() || (f.beforeExists && f.beforeSha256.empty())) {
      return quarantine("it does not say which bytes it expected to find in " + platform::posix::base(f.path));
    }
    auto current = readIfExists(f.path);
    if (!current) return fail(current.error());
    bool before, after;
    if (!*current) {
      // A file the change created counts as on either side while absent.
      before = after = !f.beforeExists;
    } else {
      std::string digest = sourceDigest(**current);
      before = f.beforeExists && sameDigest(digest, f.beforeSha256);
      after = sameDigest(digest, f.afterSha256);
    }
    if (!narrow(before, after)) return quarantine(spansSeveralFiles(f.path, r.sourcePath));
  }
  const bool onAfter = !canBefore;

  auto decision = workspaceLayoutRestoreDecision(r);
  if (!decision) return fail(decision.error());
  if (!decision->reason.empty()) return quarantine(decision->reason);

  if (onAfter) {
    for (const WorkspaceRecoveryIdentityFile& f : r.identityFiles) {
      if (f.beforeExists) continue;
      if (auto s = removeCreatedFile(r.sourcePath, f); !s) return s;
    }
    KAVOR_CRASH_POINT("ws.recover.removed-new");
    // Every other journaled file goes back in one publication, so a kill
    // part-way leaves a publication that the next pass completes first.
    preparedSourceTransaction restore;
    restore.path = r.sourcePath;
    restore.expectedSHA256 = r.sourceAfterSha256;
    auto before = atomicfile::ReadFile(platform::posix::join(folder, kSourceBefore));
    if (!before) return fail(before.error());
    restore.candidate = std::move(*before);
    for (std::size_t i = 0; i < r.companions.size(); ++i) {
      auto copy = atomicfile::ReadFile(platform::posix::join(folder, companionCopy(i)));
      if (!copy) return fail(copy.error());
      restore.companions.push_back({r.companions[i].path, r.companions[i].afterSha256, "", std::move(*copy)});
    }
    for (std::size_t i = 0; i < r.identityFiles.size(); ++i) {
      const WorkspaceRecoveryIdentityFile& f = r.identityFiles[i];
      if (!f.beforeExists) continue;
      auto copy = atomicfile::ReadFile(platform::posix::join(folder, identityCopy(i)));
      if (!copy) return fail(copy.error());
      restore.identityFiles.push_back({f.path, f.afterSha256, "", std::move(*copy)});
    }
    if (auto refused = publishModelTransaction(platform::background(), "crash recovery restore", restore)) {
      return fail(refused->message);
    }
    KAVOR_CRASH_POINT("ws.recover.restored");
  }
  if (decision->restore) {
    if (auto s = restoreLayout(folder, r, "crash recovery restore"); !s) return s;
    KAVOR_CRASH_POINT("ws.recover.layout");
  }
  return removeWorkspaceRecordFolder(folder);
}

platform::Status recoverWorkspaceTransactions(const std::string& projectRoot) {
  const std::string dir = workspaceTransactionsDir(projectRoot);
  // A journal or quarantine that is a link holds nothing of this model's:
  // recovery does not start, so nothing is removed or moved where it leads.
  for (std::string_view rel : {kTransactionsDir, kUnresolvedTransactionsDir}) {
    if (auto s = platform::checkEnginePath(projectRoot, std::string(rel)); !s) {
      return fail(platform::errorf("workspace recovery did not start: %w", s.error()));
    }
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail(platform::pathError("open", dir, ec.value()));
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(platform::pathError("readdir", dir, ec.value()));
    // Judged without following links: a link or a file here is left
    // alone with a warning.
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (auto s = recoverWorkspaceTransaction(projectRoot, platform::posix::join(dir, name)); !s) return s;
  }
  return {};
}

}  // namespace kavor::handlers
