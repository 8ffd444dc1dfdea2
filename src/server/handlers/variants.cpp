/*
 * Answers the variants endpoints: reading a model's variability, checking a configuration,
 * reducing the graph to one, and saving or deleting a named one. Each handler decodes its input,
 * calls a plain function that returns either JSON or a refusal, and lets answer turn that into the
 * response. The three reading endpoints go through analysingHandler, which requires an analyzer
 * and sets a deadline. Saving and deleting do no analysis, but must pass refuseOutsideProject
 * before they touch the sidecar. Refusals travel as the error side of VariantsOutcome, so each
 * step returns at the first one.
 */
#include "server/handlers/variants.h"

#include "graph/unified_graph.h"
#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/engine_path.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/unicode.h"
#include "server/handlers/model_access.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"
#include "variants/resolve.h"

namespace kavor::handlers {

namespace {

using platform::Json;
using platform::ObjectWriter;

constexpr const char* kOutsideProject =
    "Unsupported, not a tool failure: that model is outside the open project; nothing was written.";
constexpr const char* kUnreadableConfigurations =
    "The saved configurations could not be read. This is not an empty list: the sidecar file exists and something "
    "is wrong with it, so saving now would replace whatever it still holds.";

// The body for validating, resolving and saving alike. Only saving uses the configuration's name;
// the other two read just its selections.
struct ConfigRequest {
  std::string file;
  variants::Config configuration;
};

bool fromJSON(const Json& v, ConfigRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  // The chain stops at the first field that does not map, and decodeBody then refuses the whole
  // body.
  return o && o.map("file", r.file) && o.map("configuration", r.configuration);
}

struct DeleteRequest {
  std::string file;
  std::string name;
};

bool fromJSON(const Json& v, DeleteRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("file", r.file) && o.map("name", r.name);
}

template <class T>
VariantsOutcome<T> decodeBody(const server::Request& req) {
  // A body that was not received properly is refused before any parsing, with the same answer as
  // malformed JSON.
  if (req.bodyError) return std::unexpected(transactionFailure(400, "invalid_request", std::string("invalid JSON body")));
  auto decoded = platform::decodeJSON<T>(req.body);
  if (!decoded) return std::unexpected(transactionFailure(400, "invalid_request", std::string("invalid JSON body")));
  return std::move(*decoded);
}

void refuse(server::Response& res, const VariantsRefusal& r) { writeJSONStatus(res, r.httpStatus, r.status, r.message); }

// Ends the request's analysis deadline when the answer has been written.
struct Deadline {
  platform::Context ctx;
  platform::CancelFunc cancel;
  // Running in the destructor, the cancel happens on each way out of the handler, also when the
  // work ends in a refusal.
  ~Deadline() { cancel(); }
};

// The files are kept beside the model because resolveAnswer builds its graph from them without a
// second analysis.
struct Analysed {
  VariantModelFiles files;
  variants::Model model;
};

VariantsOutcome<Analysed> analyseTarget(const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project,
                                        const std::string& target) {
  auto files = modelFilesForTarget(ctx, analyzer, project ? project->root() : std::string(), target);
  if (!files) return std::unexpected(files.error());
  // Discover has to read the files before the next line moves them into the result.
  variants::Model model = variants::Discover(files->files);
  return Analysed{std::move(*files), std::move(model)};
}

Json configurationsJSON(const std::vector<variants::Config>& configs) { return platform::toJSON(configs); }

}  // namespace

VariantsOutcome<std::string> resolveVariantsTarget(std::string_view file) {
  const std::string trimmed(platform::trimSpace(file));
  // A value of only spaces ends here as "missing_file" and is never tried as a path; what does not
  // resolve further down is "invalid_file".
  if (trimmed.empty()) return std::unexpected(transactionFailure(400, "missing_file", std::string()));
  auto target = resolveModelFileTarget(trimmed);
  if (!target) return std::unexpected(transactionFailure(400, "invalid_file", target.error()));
  return std::move(*target);
}

VariantsOutcome<VariantModelFiles> modelFilesForTarget(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                       const std::string& projectRoot, const std::string& target) {
  // Gives every failure below the same status and code, with the underlying error as its message.
  auto failed = [](const platform::Error& err) {
    return std::unexpected(transactionFailure(502, "analysis_failed", err));
  };
  // Once a manifest folder is found, the whole model is analysed or the request fails. A manifest
  // that does not load is reported and does not fall back to the single file, which would pass off
  // a part as the model.
  if (auto dir = locateManifestDir(projectRoot, target)) {
    auto m = manifest::Load(*dir);
    if (!m) return failed(m.error());
    auto index = manifest::Discover(*m);
    if (!index) return failed(index.error());
    AnalyzedFiles analysed = analyzeFiles(ctx, analyzer, *index);
    // An error discards the files analysed so far, so callers never work on part of a model.
    if (analysed.error) return failed(*analysed.error);
    return VariantModelFiles{std::move(analysed.files), index->root};
  }
  auto files = analyzer.AnalyzeModel(ctx, {target});
  if (!files) return failed(files.error());
  // The empty root marks a file without a manifest; modelAnswer then leaves "root" out.
  return VariantModelFiles{std::move(*files), std::string()};
}

std::optional<VariantsRefusal> refuseOutsideProject(const Project* project, const std::string& target) {
  // The project rule of every source write, with this endpoint's own message.
  auto abs = platform::hostAbs(target);
  // A path that cannot be made absolute is refused like one outside the project. The path is
  // cleaned first, so that ".." parts are resolved before the comparison: /p/a/../../x becomes /x,
  // which is not inside /p.
  if (!abs || checkInsideProject(project, platform::posix::clean(*abs)))
    return transactionFailure(403, "outside_project", std::string(kOutsideProject));
  // The configurations are written beside the model file, never through a
  // link in their place.
  const std::string sidecar = variantsSidecarPath(*abs);
  // Passing the project rule covers the model file only, so the sidecar's own path is checked as
  // well. The code stays "outside_project", but the message is the one from this check.
  if (auto s = platform::checkEnginePath(platform::posix::dir(sidecar), sidecar); !s) {
    return transactionFailure(403, "outside_project", s.error().message());
  }
  // None means the write may go ahead.
  return std::nullopt;
}

SavedConfigurations loadSavedConfigurations(const std::string& target) {
  auto configs = variants::LoadConfigs(variantsSidecarPath(target));
  if (configs) return {std::move(*configs), std::nullopt};
  // The log gets the full error, while the client sees only what publicDetail lets through, and no
  // cause at all when that is empty.
  platform::logf("[warn] variants sidecar exists but could not be read: %v", configs.error());
  std::string message = kUnreadableConfigurations;
  if (std::string detail = publicDetail(configs.error()); !detail.empty()) message += " Reported cause: " + detail;
  // The empty list comes with a problem object, so a client can tell it from a model that has no
  // saved configurations.
  return {{}, ObjectWriter().field("code", "configurations_unreadable").field("message", message).take()};
}

namespace {

// The plain work of each endpoint: the answer, or the refusal.

VariantsOutcome<Json> modelAnswer(const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project,
                                  const std::string& file) {
  auto target = resolveVariantsTarget(file);
  if (!target) return std::unexpected(target.error());
  auto analysed = analyseTarget(ctx, analyzer, project, *target);
  if (!analysed) return std::unexpected(analysed.error());
  // Read after the analysis has succeeded. An unreadable sidecar does not spoil the answer: the
  // status remains "ok" and the model is sent, with "problem" added.
  SavedConfigurations saved = loadSavedConfigurations(*target);
  ObjectWriter out;
  out.field("status", "ok").field("root", analysed->files.root, platform::omitEmpty);
  out.put("model", variants::toJSON(analysed->model)).put("configurations", configurationsJSON(saved.configurations));
  if (saved.problem) out.put("problem", *saved.problem);
  return out.take();
}

VariantsOutcome<Json> validateAnswer(const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project,
                                     const ConfigRequest& request) {
  auto target = resolveVariantsTarget(request.file);
  if (!target) return std::unexpected(target.error());
  auto analysed = analyseTarget(ctx, analyzer, project, *target);
  if (!analysed) return std::unexpected(analysed.error());
  // The outcome of the check is data, not a refusal: selections that break a rule still give 200
  // with "status" "ok", and the client must look into "validation".
  variants::Validation validation = variants::Validate(analysed->model, request.configuration.Selections);
  return ObjectWriter().field("status", "ok").put("validation", variants::toJSON(validation)).take();
}

VariantsOutcome<Json> resolveAnswer(const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project,
                                    const ConfigRequest& request) {
  auto target = resolveVariantsTarget(request.file);
  if (!target) return std::unexpected(target.error());
  auto analysed = analyseTarget(ctx, analyzer, project, *target);
  if (!analysed) return std::unexpected(analysed.error());
  auto unified = graph::ModelToUnifiedGraph(analysed->files.files, ctx);
  if (!unified) return std::unexpected(transactionFailure(500, "graph_failed", unified.error()));
  const variants::Selections& selections = request.configuration.Selections;
  // The drop set is worked out on the full graph, and FilterGraph then produces a separate graph
  // without it. The full one must stay unchanged until the answer is built, because DroppedList is
  // given it to describe what was taken out.
  std::set<std::string> drop = variants::DropSet(analysed->model, selections, &*unified);
  auto filtered = std::make_shared<graph::Graph>(variants::FilterGraph(&*unified, drop));
  // Validation does not hold the graph back; the client receives both and can show a reduced graph
  // for a configuration with problems.
  variants::Validation validation = variants::Validate(analysed->model, selections);
  return ObjectWriter()
      .field("status", "ok")
      .put("validation", variants::toJSON(validation))
      .field("dropped", variants::DroppedList(drop, &*unified))
      .put("graph", graph::toJSON(*publishableGraph(std::move(filtered))))
      .take();
}

VariantsOutcome<Json> saveAnswer(const Project* project, const ConfigRequest& request) {
  auto target = resolveVariantsTarget(request.file);
  if (!target) return std::unexpected(target.error());
  // This check has to come before SaveConfig, the step that writes; a refusal here leaves the
  // sidecar as it was.
  if (auto outside = refuseOutsideProject(project, *target)) return std::unexpected(*outside);
  auto saved =
      variants::SaveConfig(variantsSidecarPath(*target), request.configuration.Name, request.configuration.Selections);
  if (!saved) return std::unexpected(transactionFailure(400, "save_failed", saved.error()));
  // The answer carries the list that the save returned, so the client need not ask for it again.
  return ObjectWriter().field("status", "ok").put("configurations", configurationsJSON(*saved)).take();
}

VariantsOutcome<Json> deleteAnswer(const Project* project, const DeleteRequest& request) {
  auto target = resolveVariantsTarget(request.file);
  if (!target) return std::unexpected(target.error());
  // Deleting rewrites the same sidecar as saving, so it is bound by the same rule and the same
  // order.
  if (auto outside = refuseOutsideProject(project, *target)) return std::unexpected(*outside);
  auto left = variants::DeleteConfig(variantsSidecarPath(*target), request.name);
  if (!left) return std::unexpected(transactionFailure(400, "delete_failed", left.error()));
  // The list sent back is what DeleteConfig returned after the removal.
  return ObjectWriter().field("status", "ok").put("configurations", configurationsJSON(*left)).take();
}

void answer(server::Response& res, const VariantsOutcome<Json>& outcome) {
  // The refusal carries its own HTTP status; 200 is used only for an outcome that holds JSON.
  if (!outcome) return refuse(res, outcome.error());
  writeJSONBody(res, 200, *outcome);
}

// The endpoints that analyse the model: no language server, no answer;
// the analysis runs under the request's deadline.
template <class Decode, class Work>
server::Handler analysingHandler(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                                 std::chrono::steady_clock::duration deadline, Decode decode, Work work) {
  return [analyzer, project, deadline, decode, work](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    // Checked before decoding, so without an analyzer even a malformed request gets 503, not 400.
    if (!analyzer) return writeJSONStatus(res, 503, "lsp_unavailable", "");
    auto request = decode(req);
    if (!request) return refuse(res, request.error());
    // The deadline is derived from the request's own context and starts after decoding, so a
    // refused body never sets up a timer.
    auto [ctx, cancel] = platform::withTimeout(req.context, deadline);
    // Must stay a named local: a temporary would cancel the context at once, before the work below
    // has run.
    Deadline end{ctx, cancel};
    answer(res, work(ctx, *analyzer, project.get(), *request));
  };
}

// A missing parameter becomes an empty string, which resolveVariantsTarget turns into 400
// "missing_file". The query itself is therefore never refused here; the outcome type only matches
// what analysingHandler expects of a decoder.
VariantsOutcome<std::string> fileQuery(const server::Request& req) { return req.queryValue("file").value_or(""); }

}  // namespace

server::Handler VariantModel(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                             std::chrono::steady_clock::duration deadline) {
  // The only analysing endpoint that takes its file from the query; the other two decode a JSON
  // body.
  return analysingHandler(std::move(analyzer), std::move(project), deadline, fileQuery, modelAnswer);
}

server::Handler VariantValidate(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                                std::chrono::steady_clock::duration deadline) {
  return analysingHandler(std::move(analyzer), std::move(project), deadline, decodeBody<ConfigRequest>,
                          validateAnswer);
}

server::Handler VariantResolve(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                               std::chrono::steady_clock::duration deadline) {
  return analysingHandler(std::move(analyzer), std::move(project), deadline, decodeBody<ConfigRequest>,
                          resolveAnswer);
}

server::Handler VariantSaveConfig(std::shared_ptr<Project> project) {
  // Takes neither analyzer nor deadline, so configurations can be saved while no language server
  // is available.
  return [project](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    auto request = decodeBody<ConfigRequest>(req);
    if (!request) return refuse(res, request.error());
    answer(res, saveAnswer(project.get(), *request));
  };
}

server::Handler VariantDeleteConfig(std::shared_ptr<Project> project) {
  return [project](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    // A delete names its configuration directly, so the body has "name" at the top level and no
    // "configuration" object.
    auto request = decodeBody<DeleteRequest>(req);
    if (!request) return refuse(res, request.error());
    answer(res, deleteAnswer(project.get(), *request));
  };
}

}  // namespace kavor::handlers
