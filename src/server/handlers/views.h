#pragma once
// Named views of a model as sidecar files (POST /api/views/duplicate,
// /rename and /delete). The working arrangement "default" lives in the
// front end's memory and is refused by all three. They take no lock and
// check no revision; a copy or a move never replaces a view created
// meanwhile and never leaves a half-written one.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "server/handlers/project.h"
#include "server/handlers/source_edits.h"
#include "server/http/http.h"

namespace kavor::handlers {

struct viewRequest {
  std::string uri;      // the model file, a path or a file URL
  std::string view;     // the existing view
  std::string newView;  // duplicate and rename only
};

// Each gives the new view's normalised name, or the refusal.
std::expected<std::string, SourceTransactionFailure> duplicateView(const Project* project, const viewRequest& request);
std::expected<std::string, SourceTransactionFailure> renameView(const Project* project, const viewRequest& request);
// Removes every stored form of the view, and its folders once empty.
std::optional<SourceTransactionFailure> deleteView(const Project* project, const viewRequest& request);

server::Handler DuplicateView(std::shared_ptr<Project> project);
server::Handler RenameView(std::shared_ptr<Project> project);
server::Handler DeleteView(std::shared_ptr<Project> project);

}  // namespace kavor::handlers
