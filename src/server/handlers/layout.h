#pragma once
// Reading and saving the arrangement of one view (GET and POST
// /api/layout). A save is guarded by the arrangement revision the client
// loaded and by the model write lock, so two windows on one model never
// overwrite each other's arrangement unnoticed, and it stamps the model's
// content revision into the sidecar.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/context.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edits.h"
#include "server/handlers/workspace_transaction.h"
#include "server/http/http.h"

namespace kavor::handlers {

// The answer of a read and of a save: the document and the arrangement
// revision of the bytes it came from ("" without a sidecar).
struct layoutResponse {
  layoutDocument layout;
  std::string sha256;
};

struct saveLayoutRequest {
  std::string uri;
  layoutDocument layout;
  std::string view;
  // Not given (absent or null) is apart from "" (the view had no sidecar).
  std::optional<std::string> expectedSha256;
};

using LayoutOutcome = std::expected<layoutResponse, SourceTransactionFailure>;

// The view's document and the digest of the very bytes it was parsed from,
// with a recorded raw-byte model revision shown as the content revision.
LayoutOutcome readLayout(const std::string& file, const std::string& view);

// The model file a request that writes beside it names ("uri"), absolute
// and cleaned: refused with "invalid_file" when it cannot be resolved and
// with 403 "outside_project" unless it lies in the active project, as
// written and by its real location. The model folder found above it may lie
// higher (a project opened on a sub-folder of a model).
std::expected<std::string, SourceTransactionFailure> resolveSidecarModelFile(const Project* project,
                                                                             const std::string& uri);

// Saves under the admission (after recovering the project) and the model
// write lock (bounded by 30 s and
// by `ctx`). The answer echoes the document as received, its model
// revision stamped.
LayoutOutcome saveLayout(const platform::Context& ctx, WorkspaceTransactionCoordinator* coordinator,
                         const Project* project, saveLayoutRequest request);

// A save's request as a member of a larger body (the workspace apply's
// "presentation"): a layout that does not decode fails it.
bool fromJSON(const platform::Json& v, saveLayoutRequest& req, platform::JsonPath p);
// The body of a save; nullopt when it is not a valid request.
std::optional<saveLayoutRequest> decodeSaveLayoutRequest(std::string_view body);

server::Handler Layout();
server::Handler SaveLayout(std::shared_ptr<WorkspaceTransactionCoordinator> coordinator,
                           std::shared_ptr<Project> project);

}  // namespace kavor::handlers
