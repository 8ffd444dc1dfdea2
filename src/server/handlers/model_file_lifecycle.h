#pragma once
// Reorganising the files of the open model: renaming a source file and
// removing one into the model's trash (creation is in model_new_file.h).
// These are file operations, not text edits: they leave no undo step and
// no receipt. Each runs its work under the model write lock after checking
// again what the request read (withModelWriteLock), never replaces another
// file, and repoints the manifest when the file was its root file.
#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analyzer.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "server/handlers/project.h"
#include "server/handlers/project_root.h"
#include "server/handlers/modeler_commands_rename.h"
#include "server/handlers/source_edits.h"
#include "server/http/http.h"

namespace kavor::handlers {

// A model file a lifecycle request names, once found.
struct modelFileTarget {
  std::string modelRoot;  // the model folder
  std::string path;       // absolute and clean
};

// The answer of a rename or delete. Every key but "status" and "modelRoot"
// is left out when empty, false or absent; keys in this order.
struct modelFileLifecycleResponse {
  std::string status;
  std::string path;
  std::string name;
  std::string relativePath;
  std::string previousRelativePath;
  std::string modelRoot;
  std::string modelRevision;
  bool manifestRepaired = false;
  std::string repairedRootFile;
  std::string trashPath;
  std::optional<platform::Json> impact;
  platform::Json toJSON() const;
};

// The file a rename or delete names: "path" absolute or relative to the
// model folder of the project root (not to the root itself), a .sysml file
// of that model that exists. Refusals are 400 "invalid_file", 400
// "not_a_model" and 404 "file_missing".
std::expected<modelFileTarget, SourceTransactionFailure> resolveModelFileTarget(const Project& project,
                                                                                std::string_view path);

// `path` relative to `folder` with "/" separators; a path that climbs out
// stays as the relative form gives it ("../x"); the base name when no
// relative form exists.
std::string modelRelativePath(const std::string& folder, const std::string& path);

// Whether renaming `from` to `newName` in its folder changes only the
// letter case of one file: the names fold equal and the new path names the
// very same file, which only a case-insensitive mount makes true. On an
// ordinary Linux file system "Engine.sysml" and "engine.sysml" are two
// files, and renaming one onto the other must be refused, not done.
bool caseOnlyRename(const std::string& from, const std::string& to);

// The payload of a case-only rename that failed half-way and could not be
// undone: the file now stands under `temporary` (full path).
struct strandedRename {
  std::string temporary;
};

// Renames `from` to `to` without ever replacing a file there (a name taken
// meanwhile fails with EEXIST, see atomicfile::errnoOf), then syncs the
// folder. A case-only rename goes through a temporary ".kavor-rename-<ns>"
// name in the same folder; when its second step fails the file is given
// its old name back and the second step's error is returned; when that
// fails too, the error carries a strandedRename.
platform::Status renameOnDisk(const std::string& from, const std::string& to, bool caseOnly);

// Repoints the manifest of `modelRoot` from `previous` to `next` (relative
// paths) when its root file is `previous` (letter case and separator style
// aside). The new root file, or "" when the manifest named another file.
platform::Result<std::string> repairManifestRootFile(const std::string& modelRoot, const std::string& previous,
                                                     const std::string& next);

// One place where another model file still names a removed name.
struct modelFileReference {
  std::string name;
  std::string file;  // relative to the model folder, "/" separators
  std::int64_t line = 0;  // 1-based
  friend bool operator==(const modelFileReference&, const modelFileReference&) = default;
  friend auto operator<=>(const modelFileReference&, const modelFileReference&) = default;
};
platform::Json toJSON(const modelFileReference& r);

// What removing a file would take away.
struct modelFileImpact {
  bool empty = false;                  // only comments and white space: nothing was analysed
  std::vector<std::string> declares;   // each once, element before its children
  std::vector<std::string> removes;    // of those, the names no other file declares
  std::vector<modelFileReference> references;
  std::vector<std::string> drawings;   // sidecars naming a removed name, relative, sorted
  bool unreadable = false;             // no analysis said what the file declares
};
platform::Json toJSON(const modelFileImpact& impact);

// Whether the text holds nothing but comments and white space.
bool sourceHoldsNoSysML(std::string_view bytes);

// The 1-based lines on which `name` stands as a token (bare or quoted, in
// code), once per occurrence in text order. `spans` are those of `bytes`;
// a caller that searches one text for many names works them out once.
std::vector<std::int64_t> wholeFileNameLines(std::string_view bytes, std::string_view name,
                                             const sourceTextSpans& spans);
std::vector<std::int64_t> wholeFileNameLines(std::string_view bytes, std::string_view name);

// The rendering sidecars under the model folder that name one of `names`,
// relative to the folder, sorted. Like remainingModelFiles, the walk sees the
// folder as the model scan does.
std::vector<std::string> drawingsNaming(const std::string& modelRoot, const std::vector<std::string>& names);

// The model's .sysml files other than `file`, absolute, sorted byte-wise;
// tool and build folders and folders holding a model of their own are
// skipped, links to folders are not followed, a link to a file counts only
// when it leads inside the model, and the walk stops at a bound.
std::vector<std::string> remainingModelFiles(const std::string& modelRoot, const std::string& file);

// The first five references as "<name> is named in <file> line <n>",
// joined by "; ", then " (and <k> more)" when there are more.
std::string firstReferencesText(const std::vector<modelFileReference>& references);

// The refusal of a removal while other files name what it declares: the
// first five references, then how many more.
std::string refusalForReferences(const std::string& baseName, const std::vector<modelFileReference>& references);

// Moves `file` into <model>/.kavor/trash under a UTC time stamp and its base
// name (a counter added while that name is taken) and writes a record
// beside it; the entry's path. A record that cannot be written is logged,
// not a failure: the file is safe in the trash without it.
platform::Result<std::string> moveToModelTrash(const std::string& modelRoot, const std::string& file,
                                               const std::string& relativePath);

// What removing `file` (holding `bytes`) would take away from the model.
modelFileImpact modelFileDeletionImpact(const platform::Context& ctx, lsp::Analyzer* analyzer, const Project* project,
                                        const std::string& modelRoot, const std::string& file, std::string_view bytes);

// POST /api/model/file/delete.
server::Handler DeleteModelFile(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<WorkspaceAdmission> coordinator,
                                std::shared_ptr<Project> project);

// POST /api/model/file/rename.
server::Handler RenameModelFile(std::shared_ptr<WorkspaceAdmission> coordinator, std::shared_ptr<Project> project);

}  // namespace kavor::handlers
