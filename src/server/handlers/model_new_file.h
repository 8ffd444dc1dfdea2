#pragma once
// Adding a new source file to the open model: the rules for its name, the
// folder it goes in, and POST /api/model/file, which checks the model with
// the new file before anything is written and publishes it only when the
// model stays free of errors.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "lsp/analyzer.h"
#include "manifest/manifest.h"
#include "server/handlers/project.h"
#include "server/handlers/project_root.h"
#include "server/handlers/source_edits.h"
#include "server/http/http.h"

namespace kavor::handlers {

// The name of a new model file as accepted (trimmed, letter case kept), or
// 400 "invalid_file" with the rule it breaks: a plain name, no path; none
// of < > : " | ? *; no control characters; a .sysml extension (any case)
// with a name in front of it.
std::expected<std::string, SourceTransactionFailure> newModelFileName(std::string_view name);

// Where new files go: the folder of the manifest's root file when that lies
// within the model folder (by its real location too), else the model folder.
std::string newModelFileFolder(const manifest::Manifest& m);

// POST /api/model/file.
server::Handler CreateModelFile(std::shared_ptr<lsp::Analyzer> analyzer,
                                std::shared_ptr<WorkspaceAdmission> coordinator, std::shared_ptr<Project> project);

}  // namespace kavor::handlers
