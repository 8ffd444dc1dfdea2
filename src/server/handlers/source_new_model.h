#pragma once
// POST /api/model/create: a new, empty model folder (a manifest and one
// first source file) inside the active project. The folder is assembled and
// checked by the language server in a stage under the chosen directory's
// ".kavor" folder, which no scan of the engine reads, and then moved onto
// its name in one rename that never replaces anything, so the model appears
// whole or not at all.
#include <expected>
#include <memory>
#include <string>

#include "lsp/analyzer.h"
#include "platform/context.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edit_endpoints.h"
#include "server/handlers/source_edits.h"
#include "server/http/http.h"

namespace kavor::handlers {

struct createModelRequest {
  std::string directory;    // blank: the project root
  std::string modelName;    // the model's name and its folder's
  std::string packageName;  // optional: the package the first file declares
  std::string fileName;     // blank: "model.sysml"
};

struct createdModel {
  std::string file;    // the first file, absolute
  std::string root;    // the new model folder, absolute
  std::string sha256;  // digest of the first file's bytes
};

// The first file's bytes and the manifest's, as written.
std::string newModelSource(const std::string& packageName);
std::string newModelManifest(const std::string& modelName, const std::string& packageName,
                             const std::string& fileName);

// Makes the model, or says why not; no trace is left on a refusal.
std::expected<createdModel, SourceTransactionFailure> createEditableModel(const platform::Context& ctx,
                                                                          lsp::Analyzer& analyzer,
                                                                          const Project* project,
                                                                          createModelRequest request);

server::Handler CreateEditableModel(AnalyzerSource analyzer, std::shared_ptr<Project> project);

}  // namespace kavor::handlers
