/*
 * Lists the names of a model's saved arrangements by looking at the files on disk. The request
 * handler checks the "file" parameter and resolves it to a local path, listRenderings walks the
 * model's Rendering folder, and each sidecar path found there is turned into a name. A set then
 * removes duplicates and puts the names in order.
 */
#include "server/handlers/renderings.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "server/handlers/model_layout.h"
#include "server/handlers/project.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSidecarExt = ".dazuzavuvarovi";

// Every sidecar file under `dir`, as a path relative to the Rendering
// folder with "/" separators; entries in byte order of their names.
void walk(const fs::path& dir, const std::string& rel, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that is missing or cannot be opened adds nothing, so a model without a Rendering
  // folder gives an empty list, not an error.
  if (ec) return;
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const fs::directory_entry& e : entries) {
    std::string name = e.path().filename().string();
    std::string path = rel.empty() ? name : rel + "/" + name;
    std::error_code sec;
    // A symbolic link to a folder is never followed: a loop must not hang.
    if (e.is_symlink(sec)) {
      // The type checks look through the link, so a link to a sidecar file is listed like the file
      // itself.
      if (!e.is_directory(sec) && e.is_regular_file(sec) && name.ends_with(kSidecarExt)) out.push_back(path);
      continue;
    }
    if (e.is_directory(sec)) {
      walk(e.path(), path, out);
      continue;
    }
    if (e.is_regular_file(sec) && name.ends_with(kSidecarExt)) out.push_back(path);
  }
}

}  // namespace

std::vector<std::string> listRenderings(const std::string& modelFile) {
  std::string anchor = stripModelExt(canonicalLayoutPath(modelFile));
  std::size_t slash = anchor.find_last_of("/\\");
  std::string b = slash == std::string::npos ? anchor : anchor.substr(slash + 1);
  std::vector<std::string> files;
  walk(fs::path(renderingDir(canonicalLayoutPath(modelFile))), "", files);
  std::set<std::string> names;
  const std::string folderForm = "/" + b + std::string(kSidecarExt);
  for (const std::string& rel : files) {
    std::string name;
    // Exactly one folder level counts as the folder form. For a model "Car",
    // "Side/Car.dazuzavuvarovi" and "Side.dazuzavuvarovi" both give "Side", which the set holds
    // once, while "a/b/Car.dazuzavuvarovi" keeps its path and gives "a/b/Car".
    if (rel.ends_with(folderForm) && std::count(rel.begin(), rel.end(), '/') == 1) {
      name = rel.substr(0, rel.size() - folderForm.size());
    } else {
      name = rel.substr(0, rel.size() - kSidecarExt.size());
    }
    // Tested on the finished name, so both file forms are filtered alike.
    if (isWorkingArrangement(name)) continue;
    names.insert(name);
  }
  return {names.begin(), names.end()};
}

server::Handler ListRenderings() {
  return [](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    std::string file = req.queryValue("file").value_or("");
    if (file.empty()) {
      writeJSONStatus(res, 400, "missing_file", "");
      return;
    }
    // The parameter comes from the client, so listRenderings gets only the path this call
    // resolved, never the raw text.
    auto local = resolveModelFileTarget(file);
    if (!local) {
      writeJSONStatus(res, 400, "invalid_file", publicDetail(local.error()));
      return;
    }
    platform::Json body = platform::Json::object();
    body["status"] = "ok";
    body["renderings"] = listRenderings(*local);
    writeJSONBody(res, 200, body);
  };
}

}  // namespace kavor::handlers
