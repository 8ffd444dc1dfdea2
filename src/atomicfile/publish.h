#pragma once
// Journaled multi-file publication: files that must change together are
// staged beside their targets, an intent record naming every target with the
// digests of its old and new content is made durable, and only then are the
// targets replaced. A failure part-way puts the replaced files back; a crash
// part-way is finished by RecoverPublications where that is provably safe,
// or the record is moved to "unresolved" with the reason.
//
// Callers hold the model write lock around both operations, run recovery
// before each publication, and pass <model folder>/.kavor/publications as
// the journal folder.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace kavor::atomicfile {

struct Publication {
  std::string path;
  std::string data;
  // The content before the change, to put the file back; nullopt when the
  // target did not exist (not the same as empty content).
  std::optional<std::string> previous;
  mode_t perm = 0;  // 0 means 0644
};

// A publication that failed at a replacement. Its cause is that failure.
struct PartialPublishError {
  std::vector<std::string> published;  // replaced and not put back
  std::vector<std::string> restored;   // replaced, then put back
  std::string target;                  // the replacement that failed
};

struct Recovery {
  std::string mechanism;
  std::vector<std::string> completed;
  std::vector<std::string> alreadyPublished;
  std::map<std::string, std::string> unresolved;  // target (or record folder) -> reason
  std::string recordDir;  // its place under "unresolved" after a quarantine
};

// The journal folder of a model folder: <dir>/.kavor/publications.
std::string journalDir(const std::string& modelDir);

platform::Status WriteFiles(const std::string& journal, const std::string& mechanism,
                            const std::vector<Publication>& pubs);

struct RecoveryReport {
  std::vector<Recovery> recoveries;  // one per record handled before any error
  std::optional<platform::Error> error;
};

// Recovers every record of the journal in byte order of the record names.
// The first error stops the walk; the recoveries finished before it stay in
// the report (the failing record's is not among them).
RecoveryReport RecoverPublications(const std::string& journal);

// Removes the writer's temporary files (".atomicfile-<random>.tmp") under
// `modelDir` that no record of `journal` names, quarantined records
// included: whole staged copies left by writes killed before their record
// was made or after it was settled, which nothing else would ever remove.
// Only files last changed at least `minAge` ago are removed, so a write in
// flight elsewhere keeps its file. Links are not followed. When a record of
// the journal cannot be read, nothing is removed; a quarantined record that
// cannot be read names nothing. Callers hold the model write lock and
// have run RecoverPublications. Gives how many were removed.
platform::Result<std::size_t> RemoveStrayTemporaries(const std::string& modelDir, const std::string& journal,
                                                     std::chrono::seconds minAge);

// Whether anything under `modelDir` is left of an interrupted write: a record
// in `journal` or a writer's temporary file. Reads only, so a model that was
// never written by this engine can be checked without taking its lock (which
// would leave a lock file behind in a folder the user never edited).
bool HasInterruptedWrites(const std::string& modelDir, const std::string& journal);

// SHA-256 of the bytes, 64 lowercase hex digits.
std::string digestOf(std::string_view data);

}  // namespace kavor::atomicfile
