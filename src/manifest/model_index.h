#pragma once
// The model index: which model files make up a model, the packages they
// declare, their imports and direct members, and which packages the entry
// package reaches, read from the text alone (no language server).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "platform/error.h"
#include "platform/json.h"

namespace kavor::manifest {

struct Member {
  std::string name;  // a quoted name without its quotes, escapes as written
  std::string kind;  // "part def", "def", "view", "part", ...
  std::string qualifiedName;
  std::string file;      // relative slash path of the declaring file
  std::string filePath;  // absolute path of the declaring file
};

struct Package {
  std::string fqn;
  std::string file;      // first declaring file, in walk order
  std::string filePath;
  std::vector<std::string> files;      // every declaring file, walk order
  std::vector<std::string> filePaths;
  std::vector<std::string> imports;    // targets as written
  std::vector<Member> members;         // definitions and views
  std::vector<Member> usages;
  bool isEntry = false;
  bool reachable = false;
  std::int64_t order = -1;  // import distance from the entry; -1 unreachable
};

struct ModelIndex {
  std::string modelName;
  std::string version;
  std::string entryPackage;
  std::string rootFile;
  std::string rootFilePath;
  std::optional<ResolvedHome> home;
  bool homeDeclared = false;
  std::string homeWarning;
  std::string opensOn;
  std::string initialRenderingView;
  std::string root;
  std::vector<Package> packages;     // sorted by qualified name
  std::vector<std::string> files;    // relative slash paths, sorted
  std::vector<std::string> warnings;
};

// The JSON forms, keys in their fixed order; lists that are always present
// are written [] when empty.
platform::Json toJSON(const Member& m);
platform::Json toJSON(const Package& p);
platform::Json toJSON(const ModelIndex& index);
platform::Json toJSON(const ResolvedHome& h);
platform::Json toJSON(const Home& h);
// The manifest as its file holds it: modelName, version, entryPackage,
// rootFile, then home, opensOn and initialRendering when set.
platform::Json toJSON(const Manifest& m);

// Whether a file name ends in ".sysml" or ".kerml", in any letter case.
bool isModelFileName(std::string_view name);

// Whether a folder of this name holds tools' output or state rather than
// model files ("node_modules", ".git", "build", ...): walks for model files
// never enter it. Letter case counts.
bool isToolFolderName(std::string_view name);

struct ScanResult {
  std::vector<Package> packages;   // sorted by qualified name
  std::vector<std::string> files;  // relative slash paths, sorted
  std::vector<std::string> warnings;  // one per model file left out, in walk order
  // Files read by this scan; the others were unchanged since an earlier
  // scan read them, and what it found is taken again.
  std::size_t filesRead = 0;
};

// Walks `dir` (tool folders and nested models skipped) and reads every
// .sysml/.kerml file with the light package scanner; a file whose stamp is
// unchanged since an earlier scan read it is not read again. A model file whose real location lies outside the folder's real
// root (a link out of the model) is left out with a warning naming the link;
// links that stay inside are read. A walk or read error fails the whole scan.
platform::Result<ScanResult> ScanModelDir(const std::string& dir);

// The model index of a loaded manifest: the scan, reachability from the
// entry package and the model's warnings.
platform::Result<ModelIndex> Discover(const Manifest& m);

// Warnings for packages declared in several files: nested packages merged
// silently, and same-named members from different files.
std::vector<std::string> IndistinguishableMemberWarnings(const std::vector<Package>& packages);

// The qualified name of the package an import names, or "" (an imported
// member names its owner).
std::string importTargetPackage(std::string_view text, const std::map<std::string, std::size_t>& byName);

// Sets reachable and order on `packages` from the entry package and the
// packages first declared in the root file (`rootFile`, relative slash path).
void markReachable(std::vector<Package>& packages, const std::string& entry, const std::string& rootFile);

// `path` relative to `base` (host paths, "/"-separated); `path` itself when
// there is no relative form. A "\" stays: on this system it belongs to a
// file name.
std::string relSlash(const std::string& base, const std::string& path);

// Writes a first manifest for a folder of model files: entry package and
// root file from its packages, the model named `name` or after the folder.
platform::Result<Manifest> CreateDefault(const std::string& dir, const std::string& name);

// The entry package of a new manifest: the first "Core" package, else the
// first package with the fewest "::". `packages` must not be empty.
const Package& chooseEntryPackage(const std::vector<Package>& packages);

}  // namespace kavor::manifest
