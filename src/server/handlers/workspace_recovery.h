#pragma once
// The crash journal of workspace transactions, as far as graph answers need
// it: the record a journal folder holds, and the notice every served graph
// carries while a record the recovery refused to restore is kept aside.
#include <memory>
#include <string>
#include <vector>

#include "graph/graph.h"
#include "platform/engine_path.h"
#include "platform/error.h"
#include "platform/json.h"

namespace kavor::handlers {

// Where records of changes in progress are kept, and where refused records
// are kept aside, under the project root.
using platform::kTransactionsDir;
using platform::kUnresolvedTransactionsDir;

// The phases a change passes, in order; they only move forward.
inline constexpr const char* kPhasePrepared = "prepared";
inline constexpr const char* kPhasePresentationCommitted = "presentation_committed";
inline constexpr const char* kPhaseSourceCommitted = "source_committed";
inline constexpr const char* kPhaseComplete = "complete";

struct WorkspaceRecoveryCompanion {
  std::string path;
  std::string beforeSha256;
  std::string afterSha256;
};

// A ledger or another view's sidecar that a rename or move rewrites with the
// source. One that did not exist before has no before-copy and no before
// digest.
struct WorkspaceRecoveryIdentityFile {
  std::string path;
  std::string beforeSha256;
  std::string afterSha256;
  bool beforeExists = false;
};

// One journal record ("transaction.json" of a record folder).
struct WorkspaceRecoveryRecord {
  std::string operationId;
  std::string phase;
  std::string sourcePath;
  std::string sourceBeforeSha256;
  std::string sourceAfterSha256;
  std::vector<WorkspaceRecoveryCompanion> companions;
  std::vector<WorkspaceRecoveryIdentityFile> identityFiles;
  std::string layoutPath;
  bool layoutExists = false;
  std::string layoutBeforeSha256;
  std::string layoutAfterSha256;
  // The view's own sidecar after a rename or move relocated its keys: a
  // second after state.
  std::string layoutFinalSha256;
  bool layoutAfterExists = false;
  bool layoutVerifiable = false;
  std::string quarantineReason;
  std::string quarantinedAt;
};

bool fromJSON(const platform::Json& v, WorkspaceRecoveryCompanion& c, platform::JsonPath p);
bool fromJSON(const platform::Json& v, WorkspaceRecoveryIdentityFile& f, platform::JsonPath p);
bool fromJSON(const platform::Json& v, WorkspaceRecoveryRecord& r, platform::JsonPath p);
// The stored form: keys in a fixed order, empty texts and lists and the
// false optional flags left out.
platform::Json toJSON(const WorkspaceRecoveryCompanion& c);
platform::Json toJSON(const WorkspaceRecoveryIdentityFile& f);
platform::Json toJSON(const WorkspaceRecoveryRecord& r);

// Reads the record of a record folder.
platform::Result<WorkspaceRecoveryRecord> readWorkspaceRecoveryRecord(const std::string& folder);

// At most one "workspace.recovery_refused" warning naming every refused
// record under the project root; none for a blank root or no such folder.
std::vector<graph::GraphWarning> quarantinedRecoveryWarnings(const std::string& projectRoot);

// The graph with the notice appended to its warnings, changed in place only
// when the handle passed is its only holder (graph::writable); no graph
// gives no graph.
std::shared_ptr<const graph::Graph> attachQuarantinedRecoveryWarnings(const std::string& projectRoot,
                                                                       std::shared_ptr<const graph::Graph> graph);

}  // namespace kavor::handlers
