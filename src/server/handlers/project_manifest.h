#pragma once
// The manifest of a model in the open project, as the manifest endpoints
// report it: read from the model a file (or the project root) belongs to,
// created for a folder of model files, or given a new (or no) home.
#include <chrono>
#include <optional>
#include <string>

#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/context.h"

namespace kavor::handlers {

// What the manifest endpoints answer, whatever happened: "status" is "ok",
// "no_manifest" or "error"; the model folder; the manifest and its index
// when they could be read; a message saying what went wrong.
struct ManifestAnswer {
  std::string status;
  std::string root;
  std::optional<manifest::Manifest> manifest;
  std::optional<manifest::ModelIndex> index;
  std::string message;
  // Anything but 200 is a refusal, answered as {"message", "status"} only.
  int httpStatus = 200;
};

// The model of `file` (a request's target, resolved here; blank for the
// project's own model) inside the project `root`. A file outside the
// project names no model.
ManifestAnswer projectManifest(const std::string& root, const std::string& file);

// A change a request asks for: a default manifest for `dir` (the project
// root when blank) named `modelName`, or, with `home` or `clearHome`, a new
// or no home for the manifest found upward from `dir`.
struct ManifestChange {
  std::string dir;
  std::string modelName;
  std::optional<manifest::Home> home;
  bool clearHome = false;
};
// Folders outside the project `root` are refused.
ManifestAnswer changeProjectManifest(const platform::Context& ctx, const std::string& root,
                                     const ManifestChange& change, std::chrono::milliseconds lockBound);

// Sets (or, with no home, removes) the home of the manifest found upward
// from `folder`, under the model write lock, waiting at most `lockBound`.
ManifestAnswer setManifestHome(const platform::Context& ctx, const std::string& folder,
                               const std::optional<manifest::Home>& home, std::chrono::milliseconds lockBound);

}  // namespace kavor::handlers
