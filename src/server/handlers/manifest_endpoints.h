#pragma once
// GET /api/manifest and /api/demo: the manifest and model index of a model;
// POST /api/manifest: a default manifest for a folder of model files, or a
// new (or cleared) home. Every answer but an undecodable body is HTTP 200,
// whatever its "status".
#include <chrono>
#include <memory>

#include "server/handlers/project.h"
#include "server/handlers/project_manifest.h"
#include "server/http/http.h"

namespace kavor::handlers {

// How long a home change waits for the model write lock.
inline constexpr std::chrono::milliseconds kManifestLockBound = std::chrono::seconds(30);

// GET: the model of the "file" argument, or of the holder's root.
server::Handler ModelManifest(std::shared_ptr<Project> project);

// POST: creates the default manifest in "dir" (the active root when blank),
// or sets or clears the home of the manifest found upward from it. Folders
// outside the project are refused.
server::Handler CreateManifest(std::shared_ptr<Project> project,
                               std::chrono::milliseconds lockBound = kManifestLockBound);

}  // namespace kavor::handlers
