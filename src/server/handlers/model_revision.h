#pragma once
// The content revision of a model: one SHA-256 over its manifest and every
// .sysml and .kerml file, with line ends normalised, so that a change is
// detected whatever wrote it.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edits.h"
#include "server/http/http.h"

namespace kavor::handlers {

// Candidate contents by path, standing in for files not yet written.
using modelCandidate = std::map<std::string, std::string>;

struct RevisionFileSet {
  std::string root;
  std::vector<std::string> files;  // absolute, sorted byte-wise
};

// The manifest and the model's source files (tool folders skipped), or the
// file alone when no manifest holds it.
platform::Result<RevisionFileSet> modelRevisionFiles(const std::string& path);

// A leading byte-order mark dropped, CR LF and lone CR made LF.
std::string normalizeSourceForRevision(std::string_view bytes);

// The revision of the model holding `path`, with `candidates` (may be null)
// in place of the files they name.
platform::Result<std::string> modelDigest(const std::string& path, const modelCandidate* candidates);

// modelDigest without candidates, computed afresh.
platform::Result<std::string> currentModelRevision(const std::string& path);

// The key under which a candidate stands in for a file: the cleaned absolute
// path, letter case kept (A.sysml and a.sysml are two files here).
std::string canonicalRevisionKey(const std::string& path);

// The sizes and modification times of the model's revision files: when it
// is unchanged, so is the revision. A file whose status cannot be read
// counts as "missing"; only a walk that fails is an error. Lower-case hex of
// a 64-bit FNV-1a, without leading zeros.
platform::Result<std::string> modelChangeToken(const std::string& path);

// currentModelRevision, remembered per model file together with its change
// token and computed again only when the token differs.
platform::Result<std::string> modelContentRevision(const std::string& path);

// The revision the model would have with `candidates` written.
platform::Result<std::string> modelContentRevisionForCandidate(const std::string& path,
                                                               const modelCandidate& candidates);

// The file a revision request names: an existing .sysml source inside the
// active project, or the refusal (400 "invalid_file", 403
// "outside_project", 404 "source_not_found").
std::optional<SourceTransactionFailure> resolveModelRevisionTarget(const Project* project, const std::string& file,
                                                                   std::string& out);

// The revision the engine once recorded: the same digest over the files'
// raw bytes, line ends and byte-order marks kept.
platform::Result<std::string> legacyByteModelRevision(const std::string& path);

// The revision to show for one recorded in a saved arrangement: a recorded
// raw-byte revision of the current model is shown as its content revision;
// every other (blank included) as recorded.
std::string adoptRecordedModelRevision(const std::string& path, const std::string& recorded);

// GET /api/model/revision?file=: the model's content revision.
server::Handler ModelRevision(std::shared_ptr<Project> project);

// How often a watch looks at the model's files, and how long it waits.
struct ModelWatchTiming {
  std::chrono::steady_clock::duration tick = std::chrono::seconds(1);
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(25);
};

// GET /api/model/watch?file=&since=: answers "changed" with the revision as
// soon as it differs from "since" (letter case ignored), 204 when the
// timeout passes first, and nothing when the client leaves. Every waiting
// watch of one model shares one look at its files per tick.
server::Handler ModelWatch(std::shared_ptr<Project> project, ModelWatchTiming timing = {});

// How many looks at a model's files the waiting watches have made, every
// model together, since the engine started.
std::uint64_t modelWatchLooks();

}  // namespace kavor::handlers
