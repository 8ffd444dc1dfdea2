#pragma once
// POST /api/file and POST /api/file/open: a model file uploaded into the
// project's workspace folders (a replacing upload is checked first and
// written only when the model stays free of errors), or opened where it is,
// optionally adopting its model as the project. Both push the file's
// diagnostics to every open window before they answer.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analyzer.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "server/handlers/project.h"
#include "server/handlers/project_root.h"
#include "server/handlers/source_edits.h"
#include "server/http/http.h"
#include "ws/hub.h"

namespace kavor::handlers {

// How long the analysis of an uploaded or opened file may take.
inline constexpr std::chrono::seconds kModelFileDeadline{30};

// The answer of both endpoints, and the payload of the pushed message.
struct fileUploadResponse {
  std::string filename;
  std::string uri;
  std::vector<lsp::Diagnostic> diagnostics;
  std::vector<lsp::DocumentSymbol> symbols;
  std::optional<std::string> modelRevision;
  std::optional<std::string> modelRoot;
};
platform::Json toJSON(const fileUploadResponse& r);

struct uploadedModel {
  std::string clientName;
  std::string bytes;
};

// The "file" part of the request's form, with a model extension and a name
// free of control characters. Each failure answers 400 "invalid_upload".
platform::Result<uploadedModel> readUploadedModel(const server::Request& req);

// The text after the last "/" or "\" of a client's file name.
std::string clientBaseName(std::string_view clientName);

// Trimmed; each run of characters other than ASCII letters, digits, ".",
// "_" and "-" becomes one "_"; ".", "_" and "-" trimmed from both ends;
// "model" when nothing is left.
std::string sanitizeWorkspaceName(std::string_view text);

// <root>/<sanitized stem>/<base name>: where an upload of that name goes.
std::string workspaceUploadPath(const std::string& root, const std::string& clientName);

// Creates the root and the workspace folder of the name; gives
// workspaceUploadPath.
platform::Result<std::string> ensureWorkspacePaths(const std::string& root, const std::string& clientName);

// Stores `bytes` as the uploaded file: a new file as it comes, the same
// bytes not at all, other bytes only when the whole model with them stays
// free of errors and nothing changed meanwhile. Gives the target path.
std::expected<std::string, SourceTransactionFailure> importUploadedModel(const platform::Context& ctx,
                                                                         lsp::Analyzer& analyzer,
                                                                         const Project* project, std::string root,
                                                                         const std::string& clientName,
                                                                         const std::string& bytes);

// The absolute form of `path` (the root is not used).
platform::Result<std::string> prepareModelWorkspace(const std::string& root, const std::string& path);

// Pushes {"type":"diagnostics","payload":<the response>} to every window;
// nothing when the hub is null or the message cannot be encoded.
void broadcastDiagnostics(ws::Hub* hub, const fileUploadResponse& response);

server::Handler FileUpload(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<WorkspaceAdmission> coordinator,
                           std::shared_ptr<Project> project, std::shared_ptr<ws::Hub> hub);
// With "adoptProject" the project is re-pointed as POST /api/project does it:
// under the admission, its interrupted work recovered first.
server::Handler OpenModel(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<WorkspaceAdmission> coordinator,
                          std::shared_ptr<Project> project, std::shared_ptr<ws::Hub> hub);

}  // namespace kavor::handlers
