#pragma once
// Text edits in language-server coordinates, and the small path and digest
// routines every writer of model source shares: resolving an editable
// source inside the active project, comparing paths, the source digest.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/location.h"

namespace kavor::handlers {

class Project;

// 0-based line and character; the character counts UTF-16 code units of
// the line.
struct SourcePosition {
  std::int64_t line = 0;
  std::int64_t character = 0;
};

struct SourceRange {
  SourcePosition start;
  SourcePosition end;
};

// One edit of POST /api/model/edit. `expectedText` absent (or null in the
// request) means the edit expects nothing; "" is a real expectation.
struct SourceTextEdit {
  SourceRange range;
  std::string newText;
  std::optional<std::string> expectedText;
};

// The text an edit was about is no longer what the file holds. Callers
// answer 409 "source_conflict" with its detail.
struct StaleRangeRefusal {
  std::string detail;
};
platform::Error staleRangeRefusal(std::string detail);
// The refusal carried by `err`, or nullptr.
const StaleRangeRefusal* asStaleRange(const platform::Error& err);

// The refusal value of every step of a source write: HTTP status, the
// snake_case code and the public message.
// A line of the model a refusal is about: where a name stands that the
// change would leave naming nothing.
struct SourceReferringLine {
  std::string name;
  std::string file;  // relative to the model folder, "/" separators
  std::int64_t line = 0;  // 1-based
  std::string text;  // the line, trimmed
  friend bool operator==(const SourceReferringLine&, const SourceReferringLine&) = default;
};

struct SourceTransactionFailure {
  int httpStatus = 0;
  std::string status;
  std::string message;
  // Every line the refusal is about, answered as "references" (left out
  // when there are none).
  std::vector<SourceReferringLine> references{};
  // A message composed only of what the user may see (declared names,
  // model-relative paths, line numbers) goes out whole: scrubbing would turn
  // "sub/a.sysml" into a placeholder and the cut would drop the references
  // it lists.
  bool whole = false;
};
SourceTransactionFailure transactionFailure(int httpStatus, std::string code, std::string message);
// The error's public detail (scrubbed and shortened) as the message.
SourceTransactionFailure transactionFailure(int httpStatus, std::string code, const platform::Error& detail);
// The same as the failure side of an expected result, for functions that
// answer a value or a refusal.
std::unexpected<SourceTransactionFailure> transactionRefusal(int httpStatus, std::string code, std::string message);
std::unexpected<SourceTransactionFailure> transactionRefusal(int httpStatus, std::string code,
                                                             const platform::Error& detail);

// The byte offset of `pos` in `text`.
platform::Result<std::size_t> lspPositionOffset(std::string_view text, SourcePosition pos);

// "overlapping edits are not allowed": two edits of one change reach into
// each other.
const platform::Error& errOverlappingEdits();

// Applies `edits` (all positions refer to `text` as given) and returns the
// new text. Errors are a stale-range refusal, errOverlappingEdits() or a
// plain error.
platform::Result<std::string> applySourceEdits(std::string_view text, const std::vector<SourceTextEdit>& edits);

// For an edit that carries an expectation, a position error means the file
// moved under the edit: a stale-range refusal naming its line. Otherwise the
// error unchanged.
platform::Error movedFileOrMalformedEdit(const SourceTextEdit& edit, const platform::Error& positionError);

// SHA-256 of the bytes as 64 lowercase hex digits.
std::string sourceDigest(std::string_view bytes);
// Digest texts compare without regard to case.
bool sameDigest(std::string_view a, std::string_view b);

// Whether two paths name the same file: absolute, cleaned and compared
// exactly (the file systems this runs on are case-sensitive).
bool samePath(const std::string& a, const std::string& b);

// A plain SysML name: ASCII letters, "_", and digits after the first place.
bool sysMLIdentifier(std::string_view text);

// Whether `path` (absolute, cleaned) lies inside `folder` both as written
// and by its real location (symbolic links resolved; the nearest existing
// folder for a file not yet there).
using platform::insideByLocation;

// Refuses a write to `path` (absolute, cleaned) unless it lies inside the
// active project, both as written and by its real location (symbolic links
// resolved; the nearest existing folder for a file not yet there).
std::optional<SourceTransactionFailure> checkInsideProject(const Project* project, const std::string& path);

// The absolute, cleaned path of an editable .sysml source inside the active
// project, or the refusal. The path keeps the caller's spelling; its real
// location (symbolic links resolved) must lie within the project's real
// location too.
std::optional<SourceTransactionFailure> resolveEditableSourcePath(const Project* project, const std::string& target,
                                                                  bool mustExist, std::string& out);

}  // namespace kavor::handlers
