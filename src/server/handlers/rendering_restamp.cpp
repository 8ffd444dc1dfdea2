#include "server/handlers/rendering_restamp.h"

#include <algorithm>
#include <chrono>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/format.h"
#include "platform/scope_exit.h"
#include "server/handlers/editor_state.h"
#include "server/handlers/layout.h"
#include "server/handlers/lock_order.h"
#include "server/handlers/model_access.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::Json;

bool fromJSON(const Json& v, restampRenderingRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("uri", r.uri) && o.map("view", r.view) && o.map("expectedSha256", r.expectedSha256);
}

namespace {

// The whole model is analysed, as a graph request of the whole model is.
constexpr std::chrono::seconds kRestampAnalysisDeadline{120};
// The wait for the model write lock, as long as a publication waits.
constexpr std::chrono::seconds kModelLockBound{30};

const char* const kNoLongerFits =
    "this arrangement places elements or routes relations the model no longer has, so re-stamping it would claim "
    "it still draws a model it does not. Open the board and redraw it instead.";

bool presentationKeySurvives(const renderingIdentityIndex& index, const std::string& key) {
  return key.empty() || key.starts_with("note::") || key.starts_with("code::") || key.starts_with("image::") ||
         index.known.contains(key);
}

class LossCollector {
 public:
  explicit LossCollector(const renderingIdentityIndex& index) : index_(index) {}

  void element(const std::string& viewKey, const std::string& key) {
    if (presentationKeySurvives(index_, key)) return;
    // One loss per (view key, key), however many maps name it.
    if (!seen_.insert(viewKey + '\0' + key).second) return;
    losses_.push_back({viewKey, "element", key, ""});
  }
  void keysOf(const std::string& viewKey, const Json& map) {
    if (!map.is_object()) return;
    for (auto it = map.begin(); it != map.end(); ++it) element(viewKey, it.key());
  }
  void packageKeys(const std::string& viewKey, const Json& packages) {
    if (!packages.is_object()) return;
    for (const char* part : {"nodes", "sizes"}) {
      auto at = packages.find(part);
      if (at != packages.end()) keysOf(viewKey, *at);
    }
  }
  void relation(const std::string& viewKey, const std::string& id, const relationSignature& drawn) {
    auto at = index_.edges.find(id);
    if (at == index_.edges.end()) {
      losses_.push_back({viewKey, "relation", id, "the model no longer declares this relation"});
      return;
    }
    const relationSignature& now = at->second;
    if (now.source == drawn.source && now.target == drawn.target && now.kind == drawn.kind) return;
    losses_.push_back({viewKey, "relation", id,
                       platform::format("drawn as %s → %s (%s), the model now declares %s → %s (%s)", drawn.source,
                                        drawn.target, drawn.kind, now.source, now.target, now.kind)});
  }
  std::vector<restampLoss> take() {
    std::sort(losses_.begin(), losses_.end(), [](const restampLoss& a, const restampLoss& b) {
      if (a.viewKey != b.viewKey) return a.viewKey < b.viewKey;
      if (a.kind != b.kind) return a.kind < b.kind;
      return a.id < b.id;
    });
    return std::move(losses_);
  }

 private:
  const renderingIdentityIndex& index_;
  std::unordered_set<std::string> seen_;
  std::vector<restampLoss> losses_;
};

// Calls `fn(viewKey, inner)` for every entry of a per-view map.
template <class Fn>
void eachView(const Json& map, Fn fn) {
  if (!map.is_object()) return;
  for (auto it = map.begin(); it != map.end(); ++it) fn(it.key(), it.value());
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

renderingIdentityIndex newRenderingIdentityIndex(const graph::Graph& graph) {
  renderingIdentityIndex index;
  index.known.reserve(graph.Nodes.size() * 2);
  for (const graph::Node& n : graph.Nodes) {
    index.known.insert(n.ID);
    if (!n.FQN.empty()) index.known.insert(n.FQN);
  }
  if (graph.Annotations) {
    for (const graph::Annotation& a : *graph.Annotations) {
      if (a.Anchor.empty()) continue;
      index.known.insert("annotation::" + a.Anchor);
      index.known.insert("comment::" + a.Anchor);
    }
  }
  for (const graph::Edge& e : graph.Edges) index.edges[e.ID] = {e.Source, e.Target, e.Kind};
  return index;
}

std::optional<relationSignature> relationSignatureFields(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  relationSignature out;
  for (auto [key, field] : {std::pair{"source", &out.source}, {"target", &out.target}, {"kind", &out.kind}}) {
    auto at = value.find(key);
    if (at == value.end() || !at->is_string()) return std::nullopt;
    *field = at->get<std::string>();
    if (field->empty()) return std::nullopt;
  }
  return out;
}

std::vector<restampLoss> renderingRestampLosses(const renderingIdentityIndex& index, const layoutDocument& doc) {
  LossCollector c(index);
  for (const Json* shared : {&doc.nodes, &doc.sizes, &doc.colors, &doc.elementStyles, &doc.modelNotePresentations}) {
    c.keysOf("", *shared);
  }
  c.packageKeys("", doc.packages);
  eachView(doc.viewElementIds, [&](const std::string& view, const Json& ids) {
    if (!ids.is_array()) return;
    for (const Json& id : ids) {
      if (id.is_string()) c.element(view, id.get<std::string>());
    }
  });
  for (const Json* perView : {&doc.viewNodes, &doc.viewSizes, &doc.viewColors, &doc.viewElementStyles,
                              &doc.viewPortColors, &doc.viewModelNotePresentations}) {
    eachView(*perView, [&](const std::string& view, const Json& inner) { c.keysOf(view, inner); });
  }
  eachView(doc.viewPackages, [&](const std::string& view, const Json& packages) { c.packageKeys(view, packages); });
  eachView(doc.viewRelationSignatures, [&](const std::string& view, const Json& signatures) {
    if (!signatures.is_object()) return;
    for (auto it = signatures.begin(); it != signatures.end(); ++it) {
      if (auto drawn = relationSignatureFields(it.value())) c.relation(view, it.key(), *drawn);
    }
  });
  return c.take();
}

platform::Result<recordedRevisionRewrite> replaceRecordedModelRevision(std::string_view bytes,
                                                                       std::string_view revision) {
  std::size_t lineStart = 0;
  while (lineStart < bytes.size()) {
    std::size_t lf = bytes.find('\n', lineStart);
    std::size_t next = lf == std::string_view::npos ? bytes.size() : lf + 1;
    std::size_t contentEnd = lf == std::string_view::npos ? bytes.size() : lf;
    if (contentEnd > lineStart && lf != std::string_view::npos && bytes[contentEnd - 1] == '\r') --contentEnd;
    std::string_view content = bytes.substr(lineStart, contentEnd - lineStart);
    std::size_t indent = content.find_first_not_of(" \t");
    std::string_view body = indent == std::string_view::npos ? std::string_view() : content.substr(indent);

    std::string_view key;
    if (body.starts_with("#")) {
      // A comment, even one that names the key.
    } else if (body.starts_with("\"modelRevision\":")) {
      key = body.substr(0, 16);
    } else if (body.starts_with("modelRevision:")) {
      key = body.substr(0, 14);
    }
    if (!key.empty()) {
      std::string_view value = trimBlanks(body.substr(key.size()));
      bool comma = false;
      bool quoted = false;
      if (value.ends_with(",")) {
        comma = true;
        value = trimBlanks(value.substr(0, value.size() - 1));
      }
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        quoted = true;
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      }
      if (!value.empty()) {
        std::string out(bytes.substr(0, lineStart));
        out += content.substr(0, indent);
        out += key;
        out += ' ';
        if (quoted) out += '"';
        out += revision;
        if (quoted) out += '"';
        if (comma) out += ',';
        out += bytes.substr(lineStart + content.size());
        return recordedRevisionRewrite{std::move(out), std::string(value)};
      }
    }
    lineStart = next;
  }
  return platform::fail("this arrangement records no modelRevision, so there is nothing to refresh");
}

std::expected<checkedModel, SourceTransactionFailure> restampIdentityIndex(const platform::Context& ctx,
                                                                           lsp::Analyzer& analyzer,
                                                                           const Project* project,
                                                                           const std::string& target) {
  auto dir = locateManifestDir(project ? project->root() : std::string(), target);
  if (!dir) {
    return transactionRefusal(400, "no_manifest",
                  "only a manifest-defined model carries a model revision, so only one of those can be re-stamped");
  }
  auto manifest = manifest::Load(*dir);
  if (!manifest) return transactionRefusal(400, "manifest_failed", manifest.error());
  auto index = manifest::Discover(*manifest);
  if (!index) return transactionRefusal(400, "manifest_failed", index.error());
  // The revision stamped later must be the one of the model compared here:
  // it is read before the analysis and checked again under the lock.
  auto revision = currentModelRevision(target);
  if (!revision) return transactionRefusal(500, "model_revision_failed", revision.error());
  auto [actx, cancel] = platform::withTimeout(ctx, kRestampAnalysisDeadline);
  platform::ScopeExit cancelAtEnd(cancel);
  auto unified = unifiedGraph(actx, analyzer, *index);
  if (!unified) return transactionRefusal(502, "analysis_failed", unified.error());
  if (IsIncompleteModel(unified->graph.get())) {
    return transactionRefusal(502, "model_incomplete",
                  "the language server did not return every file of this model, so an element it is missing would "
                  "read as one this arrangement lost");
  }
  return checkedModel{newRenderingIdentityIndex(*unified->graph), std::move(*revision)};
}

Json toJSON(const restampRenderingResponse& r) {
  platform::ObjectWriter w;
  w.field("status", r.status)
      .field("revision", r.revision, platform::omitEmpty)
      .field("previousRevision", r.previousRevision, platform::omitEmpty)
      .field("sha256", r.sha256, platform::omitEmpty);
  if (!r.losses.empty()) {
    Json losses = Json::array();
    for (const restampLoss& l : r.losses) {
      platform::ObjectWriter lw;
      lw.field("viewKey", l.viewKey).field("kind", l.kind).field("id", l.id).field("detail", l.detail,
                                                                                  platform::omitEmpty);
      losses.push_back(lw.take());
    }
    w.put("losses", std::move(losses));
  }
  w.field("message", r.message, platform::omitEmpty);
  return w.take();
}

std::expected<restampRenderingResponse, SourceTransactionFailure> restampRendering(
    const platform::Context& ctx, lsp::Analyzer* analyzer, const Project* project,
    const restampRenderingRequest& request) {
  auto target = resolveSidecarModelFile(project, request.uri);
  if (!target) return std::unexpected(target.error());
  std::string layoutPath = canonicalLayoutPath(*target);
  std::string view = normalizeLayoutViewName(request.view);
  if (analyzer == nullptr) {
    return transactionRefusal(503, "lsp_unavailable",
                  "the language server is not running, so nothing can say whether this arrangement still fits the "
                  "model");
  }
  auto checked = restampIdentityIndex(ctx, *analyzer, project, *target);
  if (!checked) return std::unexpected(checked.error());

  // From here the model write lock serialises the check and the rewrite
  // with every other writer, so the digest checked is that of the bytes
  // rewritten.
  auto [bounded, cancel] = platform::withTimeout(ctx, kModelLockBound);
  lockTaken(LockLevel::modelWrite);
  auto unlock = atomicfile::Lock(bounded, modelLockPathOf(*target));
  if (!unlock) {
    lockReleased(LockLevel::modelWrite);
    cancel();
    return std::unexpected(lockRefusal(
        unlock.error(), transactionFailure(409, "model_busy",
                                           std::string("another Kavor window is writing this model and did not "
                                                       "finish in time; the arrangement was not re-stamped"))));
  }
  platform::ScopeExit release([unlockFn = *unlock, cancel] {
    unlockFn();
    lockReleased(LockLevel::modelWrite);
    cancel();
  });

  auto snapshot = readLayoutSnapshot(layoutPath, view);
  if (!snapshot) return transactionRefusal(500, "read_failed", snapshot.error());
  if (!snapshot->LayoutExists) {
    return transactionRefusal(404, "no_such_rendering", "there is no saved arrangement under that name to re-stamp");
  }
  std::string digest = layoutSnapshotDigest(*snapshot);
  if (!request.expectedSha256) {
    return transactionRefusal(400, "missing_presentation_revision",
                  "this arrangement already exists — send the revision it was loaded at");
  }
  if (!sameDigest(*request.expectedSha256, digest)) {
    return transactionRefusal(409, "presentation_conflict", "the rendering changed since it was loaded");
  }
  auto revision = currentModelRevision(*target);
  if (!revision) return transactionRefusal(500, "model_revision_failed", revision.error());
  if (!sameDigest(*revision, checked->revision)) {
    return transactionRefusal(409, "stale_revision",
                  "the model changed while this arrangement was being checked, so it was not re-stamped; nothing "
                  "was written — try again");
  }
  auto doc = parseLayoutDocument(snapshot->Layout);
  if (!doc) return transactionRefusal(500, "read_failed", doc.error());
  restampRenderingResponse answer;
  answer.losses = renderingRestampLosses(checked->index, *doc);
  if (!answer.losses.empty()) {
    answer.httpStatus = 409;
    answer.status = "arrangement_no_longer_fits";
    answer.message = kNoLongerFits;
    return answer;
  }
  auto rewrite = replaceRecordedModelRevision(snapshot->Layout, *revision);
  if (!rewrite) return transactionRefusal(400, "no_recorded_revision", rewrite.error());
  answer.revision = *revision;
  answer.previousRevision = rewrite->previous;
  if (sameDigest(rewrite->previous, *revision)) {
    answer.status = "already_current";
    answer.sha256 = digest;
    return answer;
  }
  // The file that was read, which may be an older form of the sidecar: it
  // keeps its name and every byte but the one line.
  if (auto s = atomicfile::WriteFile(layoutReadPathForView(layoutPath, view), rewrite->bytes, 0644); !s) {
    return transactionRefusal(500, "write_failed", s.error());
  }
  answer.status = "ok";
  answer.sha256 = sourceDigest(rewrite->bytes);
  return answer;
}

server::Handler RestampRendering(AnalyzerSource analyzer, std::shared_ptr<Project> project) {
  return [analyzer, project](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    auto body = req.bodyError ? platform::Result<restampRenderingRequest>(platform::fail(*req.bodyError))
                              : platform::decodeJSON<restampRenderingRequest>(req.body);
    if (!body) return writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
    std::shared_ptr<lsp::Analyzer> a = analyzer ? analyzer() : nullptr;
    auto answer = restampRendering(req.context, a.get(), project.get(), *body);
    if (!answer) return writeJSONStatus(res, answer.error().httpStatus, answer.error().status, answer.error().message);
    writeJSONBody(res, answer->httpStatus, toJSON(*answer));
  };
}

}  // namespace kavor::handlers
