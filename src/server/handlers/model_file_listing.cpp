#include "server/handlers/model_file_listing.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "atomicfile/lock.h"
#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/unicode.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/renderings.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

namespace fs = std::filesystem;
using platform::Json;

namespace {

constexpr const char* kManifestName = "kavor.manifest.json";
constexpr std::string_view kSidecarExt = ".dazuzavuvarovi";

struct folderEntry {
  std::string name;
  fs::file_type type;  // of the entry itself, links not followed
};

// The entries of `dir` in byte order of their names.
platform::Result<std::vector<folderEntry>> readFolder(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return platform::fail(platform::errorf("read folder %s: %s", dir, ec.message()));
  std::vector<folderEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return platform::fail(platform::errorf("read folder %s: %s", dir, ec.message()));
    std::error_code sec;
    out.push_back({it->path().filename().string(), it->symlink_status(sec).type()});
  }
  if (ec) return platform::fail(platform::errorf("read folder %s: %s", dir, ec.message()));
  std::sort(out.begin(), out.end(), [](const folderEntry& a, const folderEntry& b) { return a.name < b.name; });
  return out;
}

platform::Status walkModels(const std::string& root, const std::string& dir, const std::string& rel,
                            std::vector<modelFileEntry>& out) {
  auto entries = readFolder(dir);
  if (!entries) return platform::fail(entries.error());
  for (const folderEntry& e : *entries) {
    const std::string path = platform::posix::join(dir, e.name);
    const std::string relPath = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.type == fs::file_type::directory) {
      if (manifest::isToolFolderName(e.name)) continue;
      if (auto s = walkModels(root, path, relPath, out); !s) return s;
      continue;
    }
    if (!manifest::isModelFileName(e.name)) continue;
    modelFileEntry entry;
    entry.path = platform::posix::join(root, relPath);
    entry.filename = e.name;
    entry.relativePath = relPath;
    entry.workspace = relPath.substr(0, relPath.find('/'));
    entry.views = discoverModelViews(entry.path);
    out.push_back(std::move(entry));
  }
  return {};
}

}  // namespace

Json toJSON(const modelFileEntry& e) {
  Json j = Json::object();
  j["path"] = e.path;
  j["filename"] = e.filename;
  j["relativePath"] = e.relativePath;
  j["workspace"] = e.workspace;
  j["views"] = e.views;
  return j;
}

Json toJSON(const bundledModel& m) {
  Json j = Json::object();
  j["root"] = m.root;
  j["modelName"] = m.modelName;
  j["rootFilePath"] = m.rootFilePath;
  return j;
}

platform::Result<std::vector<modelFileEntry>> listWorkspaceModels(const std::string& root) {
  std::vector<modelFileEntry> out;
  if (auto s = walkModels(root, root, "", out); !s) return platform::fail(s.error());
  std::stable_sort(out.begin(), out.end(),
                   [](const modelFileEntry& a, const modelFileEntry& b) { return a.relativePath < b.relativePath; });
  return out;
}

std::vector<std::string> discoverModelViews(const std::string& modelFile) {
  const std::string anchor = stripModelExt(canonicalLayoutPath(modelFile));
  const std::string folder = platform::posix::dir(anchor);
  const std::string base = platform::posix::base(anchor);
  std::set<std::string> views;
  // Sidecars under Rendering: the current form names the view alone; the
  // older flat form prefixes it with the model's base name, which alone
  // names the working arrangement.
  for (const std::string& name : listRenderings(modelFile)) {
    if (name == base) continue;
    if (name.starts_with(base + ".")) {
      std::string view = name.substr(base.size() + 1);
      if (!view.empty() && !isWorkingArrangement(view)) views.insert(view);
      continue;
    }
    views.insert(name);
  }
  // The oldest arrangement files beside the model: <base>.layout[.<view>].yaml.
  if (auto entries = readFolder(folder)) {
    const std::string prefix = base + ".layout";
    for (const folderEntry& e : *entries) {
      if (e.type == fs::file_type::directory) continue;
      if (!e.name.starts_with(prefix) || !e.name.ends_with(".yaml")) continue;
      std::string rest = e.name.substr(0, e.name.size() - 5);
      if (rest.size() < prefix.size()) continue;
      rest = rest.substr(prefix.size());
      if (rest.starts_with(".")) rest = rest.substr(1);
      if (!rest.empty()) views.insert(rest);
    }
  }
  return {views.begin(), views.end()};
}

std::optional<bundledModel> loadBundledModel(const std::string& folder) {
  auto m = manifest::Load(folder);
  if (!m) return std::nullopt;
  bundledModel out;
  out.root = folder;
  out.modelName = std::string(platform::trimSpace(m->modelName));
  if (out.modelName.empty()) out.modelName = platform::posix::base(folder);
  out.rootFilePath = m->rootFilePath();
  return out;
}

std::optional<std::vector<bundledModel>> discoverBundledModels(const std::string& folder) {
  if (platform::trimSpace(folder).empty()) return std::nullopt;
  std::error_code ec;
  if (fs::symlink_status(platform::posix::join(folder, kManifestName), ec).type() != fs::file_type::not_found &&
      !ec) {
    auto model = loadBundledModel(folder);
    if (!model) return std::nullopt;
    return std::vector<bundledModel>{*model};
  }
  auto entries = readFolder(folder);
  if (!entries) return std::nullopt;
  std::vector<bundledModel> out;
  for (const folderEntry& e : *entries) {
    std::error_code sec;
    const std::string sub = platform::posix::join(folder, e.name);
    if (!fs::is_directory(sub, sec)) continue;
    if (fs::symlink_status(platform::posix::join(sub, kManifestName), sec).type() == fs::file_type::not_found || sec) {
      continue;
    }
    if (auto model = loadBundledModel(sub)) out.push_back(std::move(*model));
  }
  return out;
}

server::Handler ListModelFiles(std::shared_ptr<Project> project) {
  return [project](server::Request&, server::Response& res) {
    setJSONContentType(res);
    std::string given = project ? project->root() : std::string();
    if (platform::trimSpace(given).empty()) given = "Demo";
    auto root = platform::hostAbs(given);
    if (!root) return writeJSONStatus(res, 500, "invalid_root", publicDetail(root.error()));
    if (auto s = atomicfile::mkdirAll(*root, 0755); !s) {
      return writeJSONStatus(res, 500, "read_failed", publicDetail(s.error()));
    }
    auto files = listWorkspaceModels(*root);
    if (!files) return writeJSONStatus(res, 500, "read_failed", publicDetail(files.error()));
    Json out = Json::object();
    out["status"] = "ok";
    out["root"] = *root;
    Json list = Json::array();
    for (const modelFileEntry& e : *files) list.push_back(toJSON(e));
    out["files"] = std::move(list);
    writeJSONBody(res, 200, out);
  };
}

server::Handler BundledModels(std::shared_ptr<Project> startup) {
  return [startup](server::Request&, server::Response& res) {
    setJSONContentType(res);
    const std::string root = startup ? startup->root() : std::string();
    auto models = discoverBundledModels(root);
    Json out = Json::object();
    out["status"] = models && !models->empty() ? "ok" : "no_manifest";
    if (!root.empty()) out["root"] = root;
    if (models) {
      Json list = Json::array();
      for (const bundledModel& m : *models) list.push_back(toJSON(m));
      out["models"] = std::move(list);
    } else {
      out["models"] = nullptr;
    }
    writeJSONBody(res, 200, out);
  };
}

}  // namespace kavor::handlers
