#include "server/handlers/project_manifest.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "atomicfile/lock.h"
#include "platform/path.h"
#include "platform/unicode.h"
#include "server/handlers/project.h"
#include "server/handlers/public_detail.h"

namespace kavor::handlers {

namespace {

constexpr const char* kOutsideProject =
    "Unsupported, not a tool failure: that folder is outside the open project; nothing was written.";

ManifestAnswer refused(const std::string& status, const std::string& root, const std::string& message = "") {
  return ManifestAnswer{status, root, std::nullopt, std::nullopt, message};
}

// The loaded manifest and its index, or the answer that says why not.
ManifestAnswer answerFor(const std::string& folder) {
  auto m = manifest::Load(folder);
  if (!m) return refused("error", folder, publicDetail(m.error()));
  auto index = manifest::Discover(*m);
  if (!index) return ManifestAnswer{"error", m->dir, *m, std::nullopt, publicDetail(index.error())};
  return ManifestAnswer{"ok", m->dir, *m, std::move(*index), ""};
}

std::optional<std::string> realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// Whether a folder a request names lies inside the project: lexically, and,
// when it exists, with links resolved, so a link inside the project cannot
// lead a write outside it.
bool insideProject(const std::string& root, const std::string& folder) {
  auto abs = platform::hostAbs(folder);
  if (!abs || !pathWithin(root, *abs)) return false;
  struct stat st {};
  if (::lstat(abs->c_str(), &st) != 0) return true;
  auto real = realPath(*abs);
  auto realRoot = realPath(root);
  if (!real || !realRoot) return false;
  return pathWithin(*realRoot, *real);
}

}  // namespace

ManifestAnswer projectManifest(const std::string& root, const std::string& target) {
  std::string file(platform::trimSpace(target));
  if (!file.empty()) {
    // Only a model file names a model, as for the graph.
    auto resolved = resolveModelFileTarget(file);
    if (!resolved) {
      ManifestAnswer invalid = refused("invalid_file", root, publicDetail(resolved.error()));
      invalid.httpStatus = 400;
      return invalid;
    }
    file = *resolved;
    // A file outside the project names no model here: the endpoint reads
    // only models the open project holds.
    auto abs = platform::hostAbs(file);
    if (!abs || !pathWithin(root, *abs)) return refused("no_manifest", root);
  }
  auto dir = locateManifestDir(root, file);
  if (!dir) return refused("no_manifest", root);
  return answerFor(*dir);
}

ManifestAnswer setManifestHome(const platform::Context& ctx, const std::string& folder,
                               const std::optional<manifest::Home>& home, std::chrono::milliseconds lockBound) {
  auto dir = manifest::Find(folder);
  if (!dir) return refused("no_manifest", folder);
  {
    // A rename that re-points rootFile holds the same lock: without it, a
    // home change could silently undo that rewrite.
    auto [lockCtx, cancel] = platform::withTimeout(ctx, lockBound);
    auto unlock = atomicfile::Lock(lockCtx, atomicfile::modelLockPath(*dir));
    if (!unlock) {
      cancel();
      return refused("error", *dir, publicDetail(unlock.error()));
    }
    auto written = manifest::SetHome(*dir, home);
    (*unlock)();
    cancel();
    if (!written) return refused("error", *dir, publicDetail(written.error()));
  }
  return answerFor(*dir);
}

ManifestAnswer changeProjectManifest(const platform::Context& ctx, const std::string& root,
                                     const ManifestChange& change, std::chrono::milliseconds lockBound) {
  std::string folder(platform::trimSpace(change.dir));
  if (folder.empty()) folder = root;
  // The system would cut the name at a NUL and work on another folder.
  if (std::any_of(folder.begin(), folder.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    ManifestAnswer invalid = refused("invalid_directory", root, "the folder name holds a control character");
    invalid.httpStatus = 400;
    return invalid;
  }
  if (!insideProject(root, folder)) {
    ManifestAnswer outside = refused("outside_project", folder, kOutsideProject);
    outside.httpStatus = 403;
    return outside;
  }
  if (change.home || change.clearHome) return setManifestHome(ctx, folder, change.home, lockBound);
  auto created = manifest::CreateDefault(folder, change.modelName);
  if (!created) return refused("error", folder, publicDetail(created.error()));
  auto index = manifest::Discover(*created);
  if (!index) return ManifestAnswer{"error", created->dir, *created, std::nullopt, publicDetail(index.error())};
  return ManifestAnswer{"ok", created->dir, *created, std::move(*index), ""};
}

}  // namespace kavor::handlers
