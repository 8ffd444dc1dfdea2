#pragma once
// Moving a saved arrangement to the current model revision (POST
// /api/rendering/restamp). An arrangement records the model revision it was
// drawn against; stamping a newer one claims that it still draws the model.
// So every element key it places or styles and every relation it routes is
// first checked against the whole model as the language server sees it, and
// only then is the one "modelRevision" line rewritten, every other byte
// kept. Anything that would be lost refuses the restamp with the list.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graph/graph.h"
#include "lsp/analyzer.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edit_endpoints.h"
#include "server/handlers/source_edits.h"
#include "server/http/http.h"

namespace kavor::handlers {

// What an arrangement would lose. `viewKey` is the key of the per-view map
// that names the thing, "" for the shared maps; `kind` is "element" or
// "relation"; `detail` says why a relation no longer fits.
struct restampLoss {
  std::string viewKey;
  std::string kind;
  std::string id;
  std::string detail;
  friend bool operator==(const restampLoss&, const restampLoss&) = default;
};

// The ends and kind of a drawn relation.
struct relationSignature {
  std::string source;
  std::string target;
  std::string kind;
};

// What the current model holds: every node's id and qualified name, the
// keys of notes anchored on annotations, and every edge by id.
struct renderingIdentityIndex {
  std::unordered_set<std::string> known;
  std::unordered_map<std::string, relationSignature> edges;
};

renderingIdentityIndex newRenderingIdentityIndex(const graph::Graph& graph);

// A signature's "source", "target" and "kind", each a non-empty text; none
// for anything else.
std::optional<relationSignature> relationSignatureFields(const platform::Json& value);

// Every element key and relation of the document the model no longer has,
// sorted by view key, kind and id. Free notes, code boxes and pictures
// ("note::", "code::", "image::") are the arrangement's own and never lost.
std::vector<restampLoss> renderingRestampLosses(const renderingIdentityIndex& index, const layoutDocument& doc);

struct recordedRevisionRewrite {
  std::string bytes;
  std::string previous;
};

// The sidecar's bytes with the value of its first usable "modelRevision"
// line (YAML or JSON form, comments skipped, empty values passed over)
// replaced by `revision`, keeping the line's indentation, quotes, comma and
// line end and every other byte.
platform::Result<recordedRevisionRewrite> replaceRecordedModelRevision(std::string_view bytes,
                                                                       std::string_view revision);

// The identity index of the whole model holding `target`, and the model
// revision read just before the analysis that built it.
struct checkedModel {
  renderingIdentityIndex index;
  std::string revision;
};
std::expected<checkedModel, SourceTransactionFailure> restampIdentityIndex(const platform::Context& ctx,
                                                                           lsp::Analyzer& analyzer,
                                                                           const Project* project,
                                                                           const std::string& target);

struct restampRenderingRequest {
  std::string uri;
  std::string view;
  // Not given (absent or null) is apart from "".
  std::optional<std::string> expectedSha256;
};

// The answer of a restamp that was checked: "ok", "already_current" (200)
// or "arrangement_no_longer_fits" (409).
struct restampRenderingResponse {
  int httpStatus = 200;
  std::string status;
  std::string revision;
  std::string previousRevision;
  std::string sha256;
  std::vector<restampLoss> losses;
  std::string message;
};
platform::Json toJSON(const restampRenderingResponse& response);

std::expected<restampRenderingResponse, SourceTransactionFailure> restampRendering(const platform::Context& ctx,
                                                                                   lsp::Analyzer* analyzer,
                                                                                   const Project* project,
                                                                                   const restampRenderingRequest& request);

server::Handler RestampRendering(AnalyzerSource analyzer, std::shared_ptr<Project> project);

}  // namespace kavor::handlers
