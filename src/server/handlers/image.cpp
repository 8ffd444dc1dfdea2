#include "server/handlers/image.h"

#include <sys/stat.h>

#include <cerrno>

#include "atomicfile/atomicfile.h"
#include "platform/crashpoint.h"
#include "platform/engine_path.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/unicode.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"
#include "server/handlers/source_edit_endpoints.h"
#include "server/handlers/source_edits.h"
#include "server/http/multipart.h"

namespace kavor::handlers {

namespace {

using platform::fail;

constexpr std::string_view kImagesFolder = platform::kImagesDir;
constexpr int kCandidates = 1000;

// A picture opened directly in the browser runs in the engine's origin: a
// script inside an SVG could call the write API. The sandbox keeps it inert;
// the picture still shows in <img> and in exports.
constexpr std::string_view kPictureSecurityPolicy =
    "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'";

// The extension of the last element of a "/"-separated name, lower-cased.
std::string lowerExtension(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return platform::lowerASCII(name.substr(dot));
}

std::string baseOf(std::string_view name) {
  std::size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string slashed(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

void removeQuietly(const std::string& path) { (void)atomicfile::seam().remove(path); }

}  // namespace

const std::vector<PictureFormat>& pictureFormats() {
  static const std::vector<PictureFormat> formats = {
      {".png", "image/png"},   {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},   {".webp", "image/webp"}, {".svg", "image/svg+xml"},
  };
  return formats;
}

std::optional<std::string_view> pictureContentType(std::string_view path) {
  std::string ext = lowerExtension(slashed(path));
  for (const PictureFormat& f : pictureFormats()) {
    if (f.extension == ext) return f.contentType;
  }
  return std::nullopt;
}

std::string pictureFormatList() {
  std::string out;
  for (const PictureFormat& f : pictureFormats()) {
    if (!out.empty()) out += ", ";
    out += f.extension;
  }
  return out;
}

platform::Result<std::string> modelImageRoot(const std::string& fileTarget) {
  auto local = resolveModelFileTarget(std::string(platform::trimSpace(fileTarget)));
  if (!local) return fail(local.error());
  auto abs = platform::hostAbs(*local);
  if (!abs) return fail(abs.error());
  return platform::posix::dir(canonicalLayoutPath(*abs));
}

platform::FilePlace picturePlace(const std::string& root) {
  return {root, [](std::string_view name) { return pictureContentType(name).has_value(); }};
}

platform::Result<std::string> resolveStoredImage(const std::string& root, std::string_view relative) {
  std::string_view trimmed = platform::trimSpace(relative);
  if (trimmed.empty()) return fail("no image path was given");
  std::string path = slashed(trimmed);
  if (platform::posix::isAbs(path) || path.starts_with('/') || path.find(':') != std::string::npos) {
    return fail("an image path is relative to the model, never absolute");
  }
  std::string joined = platform::posix::join(root, path);
  if (!pathWithin(root, joined)) return fail("that image path leaves the model folder");
  if (!pictureContentType(joined)) {
    return fail(platform::format("%s is not one of the picture formats Kavor stores", platform::posix::base(joined)));
  }
  return joined;
}

std::string sanitizeImageName(std::string_view uploaded) {
  std::string name = baseOf(slashed(platform::trimSpace(uploaded)));
  std::string ext = lowerExtension(name);
  if (!pictureContentType(ext)) return "";
  std::string stem = sanitizeFileComponent(std::string_view(name).substr(0, name.size() - ext.size()));
  if (stem.empty()) stem = "image";
  return stem + ext;
}

platform::Result<std::string> freeImagePath(const std::string& folder, const std::string& name,
                                            std::string_view bytes) {
  std::string ext = lowerExtension(name);
  std::string stem = name.substr(0, name.size() - ext.size());
  for (int n = 0; n < kCandidates; ++n) {
    std::string candidate =
        platform::posix::join(folder, n == 0 ? name : platform::format("%s-%d%s", stem, n, ext));
    auto existing = atomicfile::seam().readFile(candidate);
    if (!existing) {
      if (platform::is(existing.error(), platform::errNotExist())) return candidate;
      return fail(existing.error());
    }
    if (*existing == bytes) return candidate;
  }
  return fail(platform::format("there are already a thousand pictures named %s in this model", name));
}

platform::Result<std::string> storeModelImage(const std::string& root, const std::string& name,
                                              std::string_view bytes) {
  std::string folder = platform::posix::join(root, kImagesFolder);
  if (::mkdir(folder.c_str(), 0755) == 0) {
    // Set explicitly: the umask must not decide who can read the pictures.
    if (::chmod(folder.c_str(), 0755) != 0) return fail(platform::pathError("chmod", folder, errno));
  } else if (errno != EEXIST) {
    return fail(platform::pathError("mkdir", folder, errno));
  }
  auto staged = atomicfile::stageTemp(platform::posix::join(folder, name), bytes, 0644);
  if (!staged) return fail(staged.error());
  const std::string temp = *staged;
  // Another upload may take a free name between the look and the move: the
  // move never replaces, so the loser looks again and gets the next name,
  // or the winner's name when both pictures are the same.
  for (int attempt = 0; attempt < kCandidates; ++attempt) {
    auto candidate = freeImagePath(folder, name, bytes);
    if (!candidate) {
      removeQuietly(temp);
      return fail(candidate.error());
    }
    platform::Status moved = KAVOR_FAIL_POINT("image.publish")
                                 ? platform::Status(fail(atomicfile::renameError(temp, *candidate, EIO)))
                                 : atomicfile::publishNoReplace(temp, *candidate);
    if (moved) return platform::posix::rel(root, *candidate);
    if (atomicfile::errnoOf(moved.error()) != EEXIST) {
      removeQuietly(temp);
      return fail(moved.error());
    }
    auto there = atomicfile::seam().readFile(*candidate);
    if (there && *there == bytes) {  // the same picture: it keeps its name
      removeQuietly(temp);
      return platform::posix::rel(root, *candidate);
    }
  }
  removeQuietly(temp);
  return fail(platform::format("there are already a thousand pictures named %s in this model", name));
}

namespace {

void serveModelImage(server::Response& res, const std::string& root, const std::string& relative) {
  auto path = resolveStoredImage(root, relative);
  if (!path) {
    setJSONContentType(res);
    return writeJSONStatus(res, 400, "invalid_image", publicDetail(path.error()));
  }
  auto bytes = platform::readFile(*path, platform::FileKind::picture, picturePlace(root));
  if (!bytes) {
    setJSONContentType(res);
    return writeJSONStatus(res, 404, "image_not_found",
                           platform::format("%s is not in this model's folder", slashed(relative)),
                           RefusalMessage::verbatim);
  }
  res.headers.set("Content-Type", std::string(*pictureContentType(*path)));
  res.headers.set("Cache-Control", "no-cache");
  res.headers.set("Content-Security-Policy", std::string(kPictureSecurityPolicy));
  res.headers.set("X-Content-Type-Options", "nosniff");
  res.status = 200;
  res.body = std::move(*bytes);
}

void storeUploadedImage(server::Response& res, const server::Request& req, const Project* project,
                        const std::string& target, const std::string& root) {
  setJSONContentType(res);
  // Pictures are written only into models inside the active project.
  auto local = resolveGraphTarget(std::string(platform::trimSpace(target)));
  auto abs = local ? platform::hostAbs(*local) : platform::Result<std::string>(fail(local.error()));
  if (!abs) return writeJSONStatus(res, 400, "invalid_file", publicDetail(abs.error()));
  if (auto refused = checkInsideProject(project, platform::posix::clean(*abs))) {
    return writeSourceTransactionFailure(res, *refused);
  }
  if (req.bodyError) return writeJSONStatus(res, 400, "invalid_upload", publicDetail(*req.bodyError));
  auto file = server::multipartFile(req.headers.get("Content-Type").value_or(""), req.body, "file");
  if (!file) return writeJSONStatus(res, 400, "invalid_upload", publicDetail(file.error()));
  std::string name = sanitizeImageName(*file->filename);
  if (name.empty()) {
    return writeJSONStatus(res, 400, "invalid_upload",
                           platform::format("%s is not one of the picture formats Kavor stores (%s)",
                                            *file->filename, pictureFormatList()));
  }
  // A linked Images folder, or a link among its pictures, would carry the
  // picture outside the model.
  if (!platform::checkEnginePath(root, platform::posix::join({root, kImagesFolder, name}))) {
    return writeSourceTransactionFailure(
        res, transactionFailure(403, "outside_project",
                                std::string("the model's pictures folder leads outside it (a link); nothing was "
                                            "written")));
  }
  auto stored = storeModelImage(root, name, file->content);
  if (!stored) return writeJSONStatus(res, 500, "write_failed", publicDetail(stored.error()));
  platform::Json body = platform::Json::object();
  body["status"] = "ok";
  body["path"] = *stored;
  writeJSONBody(res, 200, body);
}

}  // namespace

server::Handler ModelImage(std::shared_ptr<Project> project) {
  return [project](server::Request& req, server::Response& res) {
    std::string target = req.queryValue("file").value_or("");
    auto root = modelImageRoot(target);
    if (!root) {
      setJSONContentType(res);
      return writeJSONStatus(res, 400, "invalid_file", publicDetail(root.error()));
    }
    if (req.method == "GET") return serveModelImage(res, *root, req.queryValue("path").value_or(""));
    if (req.method == "POST") return storeUploadedImage(res, req, project.get(), target, *root);
    setJSONContentType(res);
    writeJSONStatus(res, 405, "method_not_allowed", "");
  };
}

}  // namespace kavor::handlers
