#pragma once
// The content revision of a model: one SHA-256 over its manifest and every
// .sysml and .kerml file, with line ends normalised, so that a change is
// detected whatever wrote it.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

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

// The sizes and modification times of the model's revision files: when it
// is unchanged, so is the revision.
platform::Result<std::string> modelChangeToken(const std::string& path);

// currentModelRevision, remembered per model file together with its change
// token and computed again only when the token differs.
platform::Result<std::string> modelContentRevision(const std::string& path);

// The revision the engine once recorded: the same digest over the files'
// raw bytes, line ends and byte-order marks kept.
platform::Result<std::string> legacyByteModelRevision(const std::string& path);

// The revision to show for one recorded in a saved arrangement: a recorded
// raw-byte revision of the current model is shown as its content revision;
// every other (blank included) as recorded.
std::string adoptRecordedModelRevision(const std::string& path, const std::string& recorded);

}  // namespace kavor::handlers
