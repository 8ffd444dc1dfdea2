#include "server/handlers/manifest_endpoints.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "atomicfile/lock.h"
#include "manifest/model_index.h"
#include "platform/json.h"
#include "platform/path.h"
#include "platform/unicode.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::Json;

namespace {

constexpr const char* kOutsideProject =
    "Unsupported, not a tool failure: that folder is outside the open project; nothing was written.";

struct CreateManifestRequest {
  std::string dir;
  std::string modelName;
  std::optional<manifest::Home> home;
  bool clearHome = false;
};

bool fromJSON(const Json& v, CreateManifestRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("dir", r.dir) && o.map("modelName", r.modelName) && o.map("home", r.home) &&
         o.map("clearHome", r.clearHome);
}

// The answer of all three endpoints: status, root, manifest, index, message,
// the last four left out when empty.
struct Answer {
  std::string status;
  std::string root;
  std::optional<manifest::Manifest> manifest;
  std::optional<manifest::ModelIndex> index;
  std::string message;
};

void writeAnswer(server::Response& res, const Answer& a) {
  platform::ObjectWriter w;
  w.field("status", a.status).field("root", a.root, platform::omitEmpty);
  if (a.manifest) w.field("manifest", *a.manifest);
  if (a.index) w.field("index", *a.index);
  w.field("message", a.message, platform::omitEmpty);
  writeJSONBody(res, 200, w.take());
}

// The loaded manifest and its index, or the answer that says why not.
Answer answerFor(const std::string& folder) {
  auto m = manifest::Load(folder);
  if (!m) return Answer{"error", folder, std::nullopt, std::nullopt, publicDetail(m.error())};
  auto index = manifest::Discover(*m);
  if (!index) return Answer{"error", m->dir, *m, std::nullopt, publicDetail(index.error())};
  return Answer{"ok", m->dir, *m, std::move(*index), ""};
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

void writeManifestHome(const platform::Context& ctx, server::Response& res, const std::string& folder,
                       const std::optional<manifest::Home>& home, std::chrono::milliseconds lockBound) {
  auto dir = manifest::Find(folder);
  if (!dir) {
    writeAnswer(res, Answer{"no_manifest", folder, std::nullopt, std::nullopt, ""});
    return;
  }
  {
    // A rename that re-points rootFile holds the same lock: without it, a
    // home change could silently undo that rewrite.
    auto [lockCtx, cancel] = platform::withTimeout(ctx, lockBound);
    auto unlock = atomicfile::Lock(lockCtx, atomicfile::modelLockPath(*dir));
    if (!unlock) {
      cancel();
      writeAnswer(res, Answer{"error", *dir, std::nullopt, std::nullopt, publicDetail(unlock.error())});
      return;
    }
    auto written = manifest::SetHome(*dir, home);
    (*unlock)();
    cancel();
    if (!written) {
      writeAnswer(res, Answer{"error", *dir, std::nullopt, std::nullopt, publicDetail(written.error())});
      return;
    }
  }
  writeAnswer(res, answerFor(*dir));
}

server::Handler ModelManifest(std::shared_ptr<Project> project) {
  return [project](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (req.method != "GET") {
      writeJSONStatus(res, 405, "method_not_allowed", "");
      return;
    }
    const std::string root = project->root();
    std::string file(platform::trimSpace(req.queryValue("file").value_or("")));
    if (!file.empty()) {
      if (auto resolved = resolveGraphTarget(file)) file = *resolved;
      // A file outside the project names no model here: the endpoint reads
      // only models the open project holds.
      auto abs = platform::hostAbs(file);
      if (!abs || !pathWithin(root, *abs)) {
        writeAnswer(res, Answer{"no_manifest", root, std::nullopt, std::nullopt, ""});
        return;
      }
    }
    auto dir = locateManifestDir(root, file);
    if (!dir) {
      writeAnswer(res, Answer{"no_manifest", root, std::nullopt, std::nullopt, ""});
      return;
    }
    writeAnswer(res, answerFor(*dir));
  };
}

server::Handler CreateManifest(std::shared_ptr<Project> project, std::chrono::milliseconds lockBound) {
  return [project, lockBound](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (req.method != "POST") {
      writeJSONStatus(res, 405, "method_not_allowed", "");
      return;
    }
    if (req.bodyError) {
      writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
      return;
    }
    CreateManifestRequest body;
    if (!platform::trimSpace(req.body).empty()) {
      auto decoded = platform::decodeJSON<CreateManifestRequest>(req.body);
      if (!decoded) {
        writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
        return;
      }
      body = std::move(*decoded);
    }
    const std::string root = project->root();
    std::string folder(platform::trimSpace(body.dir));
    if (folder.empty()) folder = root;
    if (!insideProject(root, folder)) {
      writeAnswer(res, Answer{"error", folder, std::nullopt, std::nullopt, kOutsideProject});
      return;
    }
    if (body.home || body.clearHome) {
      writeManifestHome(req.context, res, folder, body.home, lockBound);
      return;
    }
    auto created = manifest::CreateDefault(folder, body.modelName);
    if (!created) {
      writeAnswer(res, Answer{"error", folder, std::nullopt, std::nullopt, publicDetail(created.error())});
      return;
    }
    auto index = manifest::Discover(*created);
    if (!index) {
      writeAnswer(res, Answer{"error", created->dir, *created, std::nullopt, publicDetail(index.error())});
      return;
    }
    writeAnswer(res, Answer{"ok", created->dir, *created, std::move(*index), ""});
  };
}

}  // namespace kavor::handlers
