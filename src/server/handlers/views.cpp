#include "server/handlers/views.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "platform/crashpoint.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/json.h"
#include "platform/path.h"
#include "server/handlers/layout.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::Json;

bool fromJSON(const Json& v, viewRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("uri", r.uri) && o.map("view", r.view) && o.map("newView", r.newView);
}

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

const char* const kViewTaken = "a view with that name already exists";

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The model's layout path and both names, normalised ("default" for
// blank).
struct openedViews {
  std::string layoutPath;
  std::string from;
  std::string to;
};

std::expected<openedViews, SourceTransactionFailure> openViews(const Project* project, const viewRequest& request) {
  auto file = resolveSidecarModelFile(project, request.uri);
  if (!file) return std::unexpected(file.error());
  return openedViews{canonicalLayoutPath(*file), normalizeLayoutViewName(request.view),
                     normalizeLayoutViewName(request.newView)};
}

// Whether a view of that name is stored: its current sidecar, or its flat
// or legacy form (the folder form belongs to the model's older layout and
// is replaced by the next save).
bool viewTaken(const std::string& layoutPath, const std::string& view) {
  return fileExists(renderingSidecarPathForView(layoutPath, view)) ||
         fileExists(flatRenderingSidecarPathForView(layoutPath, view)) ||
         fileExists(legacyLayoutSidecarPathForView(layoutPath, view));
}

// The refusal of a view file that leads out of the model's folder.
std::optional<SourceTransactionFailure> outsideModel(const std::string& layoutPath, const std::string& path) {
  if (renderingPathConfined(layoutPath, path)) return std::nullopt;
  return transactionFailure(403, "outside_project",
                            platform::format("%s leads outside the model's folder (a link); nothing was changed",
                                             platform::posix::base(path)));
}

}  // namespace

std::expected<std::string, SourceTransactionFailure> duplicateView(const Project* project, const viewRequest& request) {
  auto v = openViews(project, request);
  if (!v) return std::unexpected(v.error());
  if (v->from == "default" || v->to == "default") {
    return transactionRefusal(400, "invalid_view", "default is memory-only and cannot be duplicated");
  }
  if (v->from == v->to) return transactionRefusal(400, "invalid_view", "duplicate view name must differ");
  if (viewTaken(v->layoutPath, v->to)) return transactionRefusal(400, "invalid_view", kViewTaken);
  auto bytes = atomicfile::ReadFile(layoutReadPathForView(v->layoutPath, v->from), platform::FileKind::sidecar);
  if (!bytes) {
    if (platform::is(bytes.error(), platform::errNotExist())) return transactionRefusal(400, "invalid_view", "view not found");
    return transactionRefusal(500, "duplicate_failed", bytes.error());
  }
  std::string target = renderingSidecarPathForView(v->layoutPath, v->to);
  if (auto refused = outsideModel(v->layoutPath, target)) return std::unexpected(*refused);
  if (auto s = atomicfile::mkdirAll(platform::posix::dir(target), kFolderMode); !s) {
    return transactionRefusal(500, "duplicate_failed", s.error());
  }
  // The copy is staged whole beside its name and moved there without
  // replacing: a crash or a full disk never leaves a truncated view, and a
  // view created meanwhile keeps its bytes.
  auto temp = atomicfile::stageTemp(target, *bytes, kFileMode);
  if (!temp) return transactionRefusal(500, "duplicate_failed", temp.error());
  if (KAVOR_FAIL_POINT("views.duplicate-write")) {
    (void)atomicfile::seam().remove(*temp);
    return transactionRefusal(500, "duplicate_failed", platform::pathError("write", target, EIO));
  }
  if (auto s = atomicfile::publishNoReplace(*temp, target); !s) {
    (void)atomicfile::seam().remove(*temp);
    if (atomicfile::errnoOf(s.error()) == EEXIST) return transactionRefusal(400, "invalid_view", kViewTaken);
    return transactionRefusal(500, "duplicate_failed", s.error());
  }
  return v->to;
}

std::expected<std::string, SourceTransactionFailure> renameView(const Project* project, const viewRequest& request) {
  auto v = openViews(project, request);
  if (!v) return std::unexpected(v.error());
  if (v->from == "default" || v->to == "default") {
    return transactionRefusal(400, "invalid_view", "default is memory-only and cannot be renamed");
  }
  if (v->from == v->to) return transactionRefusal(400, "invalid_view", "new view name must differ");
  if (viewTaken(v->layoutPath, v->to)) return transactionRefusal(400, "invalid_view", kViewTaken);
  std::string source = layoutReadPathForView(v->layoutPath, v->from);
  if (!fileExists(source)) return transactionRefusal(400, "invalid_view", "view not found");
  std::string target = renderingSidecarPathForView(v->layoutPath, v->to);
  for (const std::string& path : {source, target}) {
    if (auto refused = outsideModel(v->layoutPath, path)) return std::unexpected(*refused);
  }
  if (auto s = atomicfile::mkdirAll(platform::posix::dir(target), kFolderMode); !s) {
    return transactionRefusal(500, "rename_failed", s.error());
  }
  // A view created under the new name since the check above is never
  // replaced.
  if (auto s = atomicfile::publishNoReplace(source, target); !s) {
    if (atomicfile::errnoOf(s.error()) == EEXIST) return transactionRefusal(400, "invalid_view", kViewTaken);
    return transactionRefusal(500, "rename_failed", s.error());
  }
  removeLegacyLayout(v->layoutPath, v->from);
  return v->to;
}

std::optional<SourceTransactionFailure> deleteView(const Project* project, const viewRequest& request) {
  auto v = openViews(project, request);
  if (!v) return v.error();
  if (v->from == "default") return transactionFailure(400, "invalid_view", std::string("the default view cannot be deleted"));
  std::string current = renderingSidecarPathForView(v->layoutPath, v->from);
  if (auto refused = outsideModel(v->layoutPath, current)) return refused;
  if (::unlink(current.c_str()) != 0 && errno != ENOENT) {
    return transactionFailure(500, "delete_failed", platform::pathError("remove", current, errno));
  }
  // No older form may stay behind for reads to fall back to; emptied
  // folders go, and one still holding anything (the schema file) stays.
  removeLegacyLayout(v->layoutPath, v->from);
  if (renderingPathConfined(v->layoutPath, platform::posix::dir(current))) {
    (void)::rmdir(platform::posix::dir(current).c_str());
  }
  return std::nullopt;
}

namespace {

template <class Fn>
server::Handler viewEndpoint(std::shared_ptr<Project> project, Fn fn) {
  return [project, fn](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    auto body = req.bodyError ? platform::Result<viewRequest>(platform::fail(*req.bodyError))
                              : platform::decodeJSON<viewRequest>(req.body);
    if (!body) return writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
    fn(project.get(), *body, res);
  };
}

void writeViewOutcome(server::Response& res, const std::expected<std::string, SourceTransactionFailure>& outcome) {
  if (!outcome) return writeJSONStatus(res, outcome.error().httpStatus, outcome.error().status, outcome.error().message);
  Json out = Json::object();
  out["status"] = "ok";
  out["view"] = *outcome;
  writeJSONBody(res, 200, out);
}

}  // namespace

server::Handler DuplicateView(std::shared_ptr<Project> project) {
  return viewEndpoint(std::move(project), [](const Project* p, const viewRequest& r, server::Response& res) {
    writeViewOutcome(res, duplicateView(p, r));
  });
}

server::Handler RenameView(std::shared_ptr<Project> project) {
  return viewEndpoint(std::move(project), [](const Project* p, const viewRequest& r, server::Response& res) {
    writeViewOutcome(res, renameView(p, r));
  });
}

server::Handler DeleteView(std::shared_ptr<Project> project) {
  return viewEndpoint(std::move(project), [](const Project* p, const viewRequest& r, server::Response& res) {
    if (auto refused = deleteView(p, r)) {
      return writeJSONStatus(res, refused->httpStatus, refused->status, refused->message);
    }
    Json out = Json::object();
    out["status"] = "ok";
    writeJSONBody(res, 200, out);
  });
}

}  // namespace kavor::handlers
