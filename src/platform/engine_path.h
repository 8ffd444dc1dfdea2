#pragma once
// The folders and files the engine keeps beside a model, and the one way to
// open, make, move or remove them.
//
// A model folder comes from anyone, so any of those places may already hold
// a link (shipped in an archive or a repository, or made while the engine
// runs). Every one of them is reached by walking from its anchor (the model
// folder, the folder of a model file, or the working folder for logs) one
// element at a time with openat(O_NOFOLLOW): a link at any element is
// refused with "<path> leads outside the model folder (a link); nothing was
// written", and nothing is made, moved or removed where it leads.
#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavor::platform {

// What an engine-owned path is measured from.
enum class EngineAnchor {
  model,      // the model folder (the one holding kavor.manifest.json)
  modelFile,  // the folder of the model file it belongs to
  working,    // the engine's working folder
};

// One place the engine keeps something of its own. A `path` holding "*"
// stands for any name there (one per model file, view or record).
struct EnginePath {
  std::string_view path;
  EngineAnchor anchor;
  bool folder;
  std::string_view what;
};

inline constexpr std::string_view kEngineDir = ".kavor";
inline constexpr std::string_view kModelLockFile = ".kavor/model.lock";
inline constexpr std::string_view kPublicationsDir = ".kavor/publications";
inline constexpr std::string_view kPublicationsUnresolvedDir = ".kavor/publications/unresolved";
inline constexpr std::string_view kTransactionsDir = ".kavor/transactions";
inline constexpr std::string_view kUnresolvedTransactionsDir = ".kavor/transactions-unresolved";
inline constexpr std::string_view kTrashDir = ".kavor/trash";
inline constexpr std::string_view kLogsDir = ".kavor/logs";
inline constexpr std::string_view kPageLogName = "frontend.jsonl";
inline constexpr std::string_view kRenderingDir = "Rendering";
inline constexpr std::string_view kImagesDir = "Images";
inline constexpr std::string_view kLedgerName = "kavor.identity.json";

// Every engine-owned path, the one list start-up, the routes and the tests
// go by.
std::span<const EnginePath> enginePaths();

// The refusal of a link on the way to an engine-owned path.
const Error& errEngineLink();

// Refuses a link at any element of `path` (absolute, or relative to the
// anchor) below `anchor` that exists; elements that do not exist yet pass.
// `path` outside `anchor` by its text is refused as well.
Status checkEnginePath(const std::string& anchor, const std::string& path);

// Opens the folder `rel` below `anchor` (O_DIRECTORY, O_NOFOLLOW at every
// element), making missing folders with `mode` when `create` is set and
// syncing the folder each new one was made in. The caller closes the
// descriptor.
Result<int> openEngineFolder(const std::string& anchor, std::string_view rel, bool create, mode_t mode = 0755);

// Opens the file `rel` below `anchor` with `flags` (O_NOFOLLOW and
// O_CLOEXEC are always added); its folder must exist unless `flags` holds
// O_CREAT, in which case missing folders are made 0755.
Result<int> openEngineFile(const std::string& anchor, std::string_view rel, int flags, mode_t mode = 0600);

// Makes the folder `rel` below `anchor` and its missing parents.
Status makeEngineFolder(const std::string& anchor, std::string_view rel, mode_t mode = 0755);

// Removes the folder `rel` below `anchor` and everything in it without
// following any link: a link inside is removed itself, never what it leads
// to. A missing folder is no error. The caller syncs the folder it lay in
// once its removals are done.
Status removeEngineTree(const std::string& anchor, std::string_view rel);

// Renames `from` to `to`, both below `anchor`, each folder reached without
// links; fails with EEXIST rather than replacing `to`.
Status renameEnginePath(const std::string& anchor, std::string_view from, std::string_view to);

// `path` relative to `anchor` when it lies below it by its text.
Result<std::string> engineRelative(const std::string& anchor, const std::string& path);

}  // namespace kavor::platform
