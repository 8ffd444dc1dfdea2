#pragma once
// The variants endpoints: the variability model of a model with its saved
// configurations (GET /api/variants), checking a configuration (POST
// /api/variants/validate), the model's graph reduced to it (POST
// /api/variants/resolve), and saving or deleting a named configuration
// (POST /api/variants/config and /api/variants/config/delete).
//
// Reading works on any model the engine can open, like /api/graph. Saving
// and deleting write the model's variants sidecar, so they are limited to
// models inside the open project.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lsp/analyzer.h"
#include "platform/context.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edits.h"
#include "server/http/http.h"
#include "variants/configs.h"
#include "variants/model.h"

namespace kavor::handlers {

// How long one variants request may spend analysing the whole model.
inline constexpr std::chrono::seconds kVariantsRequestDeadline{120};

using VariantsRefusal = SourceTransactionFailure;
template <class T>
using VariantsOutcome = std::expected<T, VariantsRefusal>;

// The request's "file" as a local path: trimmed; empty is 400
// "missing_file", an unresolvable target 400 "invalid_file".
VariantsOutcome<std::string> resolveVariantsTarget(std::string_view file);

// The analysed files of the model holding `target` (every file of its
// manifest model, in model order, or the file alone) and the model folder
// ("" without a manifest). Failures are 502 "analysis_failed".
struct VariantModelFiles {
  std::vector<lsp::FileModel> files;
  std::string root;
};
VariantsOutcome<VariantModelFiles> modelFilesForTarget(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                       const std::string& projectRoot, const std::string& target);

// Saves and deletes stay inside the open project: the target, lexically
// and by its real location, must lie within the project root; otherwise
// (or with no project) 403 "outside_project".
std::optional<VariantsRefusal> refuseOutsideProject(const Project* project, const std::string& target);

// The saved configurations for the model answer: an unreadable sidecar
// gives none and a "problem" (logged as a warning), never a failure.
struct SavedConfigurations {
  std::vector<variants::Config> configurations;
  std::optional<platform::Json> problem;
};
SavedConfigurations loadSavedConfigurations(const std::string& target);

server::Handler VariantModel(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                             std::chrono::steady_clock::duration deadline = kVariantsRequestDeadline);
server::Handler VariantValidate(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                                std::chrono::steady_clock::duration deadline = kVariantsRequestDeadline);
server::Handler VariantResolve(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                               std::chrono::steady_clock::duration deadline = kVariantsRequestDeadline);
server::Handler VariantSaveConfig(std::shared_ptr<Project> project);
server::Handler VariantDeleteConfig(std::shared_ptr<Project> project);

}  // namespace kavor::handlers
