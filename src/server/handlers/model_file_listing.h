#pragma once
// GET /api/files: every model file under the active project, grouped by
// workspace folder (the first folder below the root), each with the saved
// views of its model. GET /api/bundled: the models of the folder the engine
// started with, which stay reachable after the user opens another folder.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "server/handlers/project.h"
#include "server/http/http.h"

namespace kavor::handlers {

struct modelFileEntry {
  std::string path;          // the root joined with relativePath
  std::string filename;
  std::string relativePath;  // "/"-separated
  std::string workspace;     // the first segment of relativePath (all of it for a file in the root)
  std::vector<std::string> views;
};
platform::Json toJSON(const modelFileEntry& e);

// The .sysml and .kerml files below `root` (extension in any letter case;
// tool folders such as "node_modules" skipped, links to folders not
// entered), sorted by relative path. A folder that cannot be read fails the
// whole listing.
platform::Result<std::vector<modelFileEntry>> listWorkspaceModels(const std::string& root);

// The names of the saved views of the model holding `modelFile`, sorted and
// each once; working arrangements ("default") are never listed. Unreadable
// folders contribute nothing.
std::vector<std::string> discoverModelViews(const std::string& modelFile);

struct bundledModel {
  std::string root;          // the model folder
  std::string modelName;     // the manifest's, or the folder's name when blank
  std::string rootFilePath;  // absolute
};
platform::Json toJSON(const bundledModel& m);

// The model of `folder`, when its manifest loads.
std::optional<bundledModel> loadBundledModel(const std::string& folder);

// The folder itself when it holds a manifest (none when that does not
// load), otherwise its sub-folders that hold a loadable manifest, in byte
// order of their names. None for a blank folder or one that cannot be
// listed.
std::optional<std::vector<bundledModel>> discoverBundledModels(const std::string& folder);

server::Handler ListModelFiles(std::shared_ptr<Project> project);
server::Handler BundledModels(std::shared_ptr<Project> startup);

}  // namespace kavor::handlers
