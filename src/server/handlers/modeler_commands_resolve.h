#pragma once
// A modeller's request turned into source changes: the file that receives
// the drawn text, the edits of existing declarations in their own files,
// all merged into one ordered list of byte edits per file, duplicates
// dropped and overlaps refused, with a build per file that the source
// editor runs again on the bytes current when it commits.
//
// Resolution reads files and asks the language server, but it writes
// nothing and takes no lock; everything it gathers lives in one
// ModelerResolution and dies with it, except what the builders keep.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analyzer.h"
#include "lsp/protocol.h"
#include "platform/context.h"
#include "platform/json.h"
#include "server/handlers/modeler_delete_impact.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/modeler_commands_draft.h"
#include "server/handlers/modeler_commands_placement.h"
#include "server/handlers/source_editor.h"
#include "server/handlers/source_location.h"

namespace kavor::handlers {

// The opening of every refusal of something the engine does not support
// (as opposed to one of its own faults).
inline constexpr std::string_view kModelerRefusalPrefix = "Unsupported, not a tool failure: ";

// The verb of an operation type in descriptions and refusals: "delete",
// "rename" (update), "dissolve", "move" (reparent), "move the relation on"
// (retarget-relation), "edit" for any other.
std::string_view modelerOperationVerb(std::string_view type);

// What an answer says about one drawn element or relation, so that the
// front end can match it with what the graph shows after the change.
struct ModelerIdentityHint {
  std::string clientId;
  std::string semanticKind;
  std::string name;     // left out of the JSON when empty
  std::string ownerId;  // left out of the JSON when empty
  friend bool operator==(const ModelerIdentityHint&, const ModelerIdentityHint&) = default;
};
platform::Json toJSON(const ModelerIdentityHint& hint);
// One per drawn element, then one per drawn relation, in document order.
std::vector<ModelerIdentityHint> modelerIdentityHints(const ModelerDraftDocument& document);

// A member text inserted into the body of an existing declaration.
struct modelerMemberInsertion {
  std::string file;
  lsp::Range range;  // the owner's whole declaration
  std::string text;
  std::string what;  // the change as a refusal names it
};

// A supertype added to the head of an existing declaration.
struct modelerHeadInsertion {
  std::string file;
  lsp::Range declaration;
  lsp::Range name;         // the owner's declared name
  std::string supertype;   // as written from the owner's namespace
  std::string what;
};

// A declaration lifted out of its owner and inserted into another body.
struct modelerReparentMove {
  lsp::Range declaration;  // the declaration that moves
  lsp::Range lift;         // the whole lines removed
  lsp::Range destination;  // the new owner's declaration
  std::string liftFile;
  std::string insertFile;
  std::string what;
};

// An edit of an existing declaration made by an operation on it.
struct modelerSourceOperationEdit {
  ModelerDraftOperation operation;
  ModelerDraftSourceTarget source;
  std::string file;
  lsp::Range range;
  std::string text;         // the replacement
  bool dissolve = false;    // the text is the declaration's body moved out
  lsp::Range name;          // the declaration's name
  std::string despecialize; // a supertype to take out of the head; "" for none
};

// A file as one resolution read and analysed it.
struct ModelerLoadedFile {
  lsp::AnalysisResult analysis;
  std::string bytes;
};

// An existing declaration found for a name: the file it is written in and
// its symbol there.
struct ModelerOwner {
  std::string file;
  sourceSymbolCandidate candidate;
};

// The declaration an operation names: its source target (the qualified
// name in its plain spelling), the file declaring it, that file as read and
// its symbol there.
struct ModelerDeclaration {
  ModelerDraftSourceTarget source;
  std::string file;
  const ModelerLoadedFile* loaded = nullptr;
  sourceSymbolCandidate candidate;
};

// The files that open a package, and whether it is the model's entry
// package; no files when none of the names is a package.
struct ModelerPackageOpening {
  std::vector<std::string> files;
  bool entryPackage = false;
};

// The state of one resolution. The operations step reads the inputs and
// uses the loader and look-ups; it fills the lists under "filled by the
// operations step".
struct ModelerResolution {
  ModelerResolution(const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project,
                    const ModelerDraftDocument& document);
  ModelerResolution(const ModelerResolution&) = delete;
  ModelerResolution& operator=(const ModelerResolution&) = delete;

  const platform::Context& ctx;
  lsp::Analyzer& analyzer;
  const Project* project;
  const ModelerDraftDocument& document;
  ModelerDraftIndex draft;

  std::string modelKeyPath;  // the scope's "modelKey", resolved
  std::string targetPath;    // the file receiving the drawn text
  std::string draftText;     // "" when nothing drawn goes into the subject
  // The operations carrying a "sourceTarget", in request order.
  std::vector<const ModelerDraftOperation*> sourceOperations;
  std::optional<lsp::DocumentSymbol> subject;

  // Filled by the operations step.
  std::vector<modelerSourceOperationEdit> operationEdits;
  std::vector<modelerReparentMove> moves;
  std::vector<modelerRemoval> removals;
  std::optional<sourceIdentityPlan> identity;  // the last rename or move's
  int renamesAndMoves = 0;                     // completed renames and moves

  // Filled by the insertion passes.
  std::vector<modelerMemberInsertion> memberInsertions;
  std::vector<modelerHeadInsertion> headInsertions;

  // A file read, then analysed (30 seconds at most), each path text once
  // per resolution; later calls answer the same bytes and analysis.
  // Refuses 404 "source_read_failed" or 502 "analysis_failed".
  std::expected<const ModelerLoadedFile*, SourceTransactionFailure> load(const std::string& path);
  // Puts a file already read and analysed into the cache.
  void remember(const std::string& path, lsp::AnalysisResult analysis, std::string bytes);
  // The bytes each file had when it was read, by path text.
  std::map<std::string, std::string> contents() const;
  // The editable file declaring a qualified name (or its nearest listed
  // owner), or "".
  std::string declaringFile(std::string_view name);
  // The declaration a qualified name (quoted or not) means, for writing
  // into it: first in the target file, then in its declaring file, then,
  // for a package, in each file that opens it. Nothing when none has
  // exactly one; a refusal when a file cannot be read.
  std::expected<std::optional<ModelerOwner>, SourceTransactionFailure> owner(std::string_view name);
  // The declaration a source target names, for rewriting it: the strict
  // symbol search, by the qualified name quoted or not, in the file the
  // model index says declares it, then in the file the target names.
  // Nothing when neither declares it; a refusal when a file cannot be used.
  std::expected<std::optional<ModelerDeclaration>, SourceTransactionFailure> declaration(
      const ModelerDraftSourceTarget& target);
  // The first of the names (trimmed, blanks skipped) that is a package of
  // the model.
  ModelerPackageOpening packageOpening(const std::vector<std::string>& names);

 private:
  // The declaration a qualified name means in one loaded file, by the
  // strict search over the file's outline, flattened once per file.
  std::optional<sourceSymbolCandidate> writable(const std::string& path, const ModelerLoadedFile& file,
                                                std::string_view qualifiedName, std::string_view simpleName);

  std::map<std::string, ModelerLoadedFile> files_;
  std::map<std::string, std::vector<sourceSymbolCandidate>> outlines_;
  std::optional<ModelerDeclaredFiles> declared_;
  bool packagesRead_ = false;
  std::optional<ModelerPackageFiles> packages_;
};

// The step that turns the operations carrying a "sourceTarget" into edits,
// moves, removals and the identity plan, and then refuses a deletion that
// would strand references. It answers the first refusal, or nothing.
using ModelerSourceOperationStep = std::function<std::optional<SourceTransactionFailure>(ModelerResolution&)>;
// The engine's step: deletes (whole lines, or one supertype out of the
// head), renames with the references in other files, dissolves, moves
// into another owner and retargeted relations, each found by the strict
// symbol search in the file declaring it. After the last operation it
// refuses 409 "declaration_referenced" while another file still names
// something a delete removes.
std::optional<SourceTransactionFailure> resolveModelerSourceOperations(ModelerResolution& resolution);

// Everything the builds of one resolution apply, frozen when it ends.
struct ModelerPlannedChanges {
  std::map<std::string, std::string> contents;  // path text -> bytes read
  std::string targetPath;
  std::string draftText;
  std::optional<lsp::Range> subject;  // the subject's declaration
  std::vector<modelerReparentMove> moves;
  std::vector<modelerMemberInsertion> memberInsertions;
  std::vector<modelerHeadInsertion> headInsertions;
  std::vector<modelerSourceOperationEdit> operationEdits;
};

// The candidate bytes of `file` when it holds `current`: every planned
// change of that file, sorted by start and then end, both descending
// (stable), applied last to first. An edit equal to the one applied just
// before is written once; one reaching into bytes already rewritten fails
// with overlappingSourceEditsError. Of several insertions at one offset,
// the one applied last stands first.
platform::Result<std::string> modelerFileBuild(const ModelerPlannedChanges& changes, const std::string& file,
                                               const std::string& current);

// The operation id: the requested one trimmed, else "modeler-" and the
// first 16 hex digits of the SHA-256 of the target's digest text followed
// by the draft's canonical encoding.
std::string modelerOperationID(std::string_view requested, std::string_view targetDigest,
                               const ModelerDraftDocument& document);

// The result of a resolution.
struct resolvedModelerCommand {
  std::string path;            // the file receiving the drawn text
  std::string expectedSHA256;  // its digest as read
  std::string operationID;
  std::string preview;
  SourceBuild build;           // the build of `path`
  std::vector<sourceCandidateBuilder> companions;  // every further file, in order
  std::vector<ModelerIdentityHint> identityHints;
  // The rename or move's identity plan when the request holds exactly one.
  std::optional<sourceIdentityPlan> identity;
};

// The request resolved, every build dry-run once so that conflicting edits
// are refused before anything is planned. `operations` is the step for
// operations on existing declarations (tests give their own).
std::expected<resolvedModelerCommand, SourceTransactionFailure> resolveModelerCommand(
    const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project,
    const ModelerCommandRequest& request, const ModelerSourceOperationStep& operations = resolveModelerSourceOperations);

}  // namespace kavor::handlers
