/*
 * Answers two endpoints with the language server's verdict on a file or its model. Both refuse
 * early when there is no analyzer, settle on one target file, and collect the verdict under a
 * deadline tied to the request. The first returns every entry; the second boils the result down to
 * a valid flag and the files with problems, and can judge an unsaved text instead of the stored
 * one.
 */
#include "server/handlers/diagnostics.h"

#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/diagnostics_result.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::Json;

namespace {

struct validateRequest {
  std::string file;
  std::string path;
  std::optional<std::string> text;  // absent or null: check the stored files
};

// Stops at the first member that does not map; the handler then refuses the whole body.
bool fromJSON(const Json &v, validateRequest &r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("file", r.file) && o.map("path", r.path) && o.map("text", r.text);
}

std::string trimmed(const std::string &s) { return std::string(platform::trimSpace(s)); }

// A failed verdict: the file could not be read (404) or the analysis failed.
void writeCollectFailure(server::Response &res, const platform::Error &err) {
  // Only an unreadable file is a 404. Other failures, such as the context error of a request whose
  // time ran out while waiting on a shared check, become 502.
  if (platform::is(err, lsp::ErrCouldNotRead())) return writeJSONStatus(res, 404, "file_unreadable", publicDetail(err));
  writeJSONStatus(res, 502, "analysis_failed", publicDetail(err));
}

void putResultKeys(Json &out, const diagnosticsResult &r) {
  out["scope"] = r.scope;
  // The root is empty for scope "file", so only a model's answer carries the key.
  if (!r.root.empty()) out["root"] = r.root;
  out["summary"] = toJSON(r.summary);
}

Json filesJSON(const diagnosticsResult &r) {
  Json files = Json::array();
  for (const fileDiagnostics &f : r.files) files.push_back(toJSON(f));
  return files;
}

}  // namespace

server::Handler Diagnostics(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                            std::shared_ptr<platform::SingleFlight> checks) {
  return [analyzer, project, checks](server::Request &req, server::Response &res) {
    setJSONContentType(res);
    if (!analyzer) return writeJSONStatus(res, 503, "lsp_unavailable", "");
    std::string file = trimmed(req.queryValue("file").value_or(""));
    if (file.empty()) return writeJSONStatus(res, 400, "missing_file", "");
    auto target = resolveModelFileTarget(file);
    if (!target) return writeJSONStatus(res, 400, "invalid_file", publicDetail(target.error()));

    // The deadline derives from the request's own context. The scope exit cancels the derived
    // context on every return path, failures included.
    auto [ctx, cancel] = platform::withTimeout(req.context, kDiagnosticsDeadline);
    platform::ScopeExit cancelAtEnd(cancel);
    auto result = collectDiagnostics(ctx, *analyzer, project.get(), *target, checks.get());
    if (!result) return writeCollectFailure(res, result.error());
    Json out = Json::object();
    out["status"] = "ok";
    putResultKeys(out, *result);
    out["files"] = filesJSON(*result);
    writeJSONBody(res, 200, out);
  };
}

server::Handler Validate(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                         std::shared_ptr<platform::SingleFlight> checks) {
  return [analyzer, project, checks](server::Request &req, server::Response &res) {
    setJSONContentType(res);
    if (!analyzer) return writeJSONStatus(res, 503, "lsp_unavailable", "");
    if (req.bodyError) return writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
    validateRequest body;
    // An empty body is accepted because the file may come from the query; a body that is present
    // must decode. "file" wins over "path", and the query parameter comes last, each counting as
    // missing when blank.
    if (!req.body.empty()) {
      auto decoded = platform::decodeJSON<validateRequest>(req.body);
      if (!decoded) return writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
      body = std::move(*decoded);
    }
    std::string file = trimmed(body.file);
    if (file.empty()) file = trimmed(body.path);
    if (file.empty()) file = trimmed(req.queryValue("file").value_or(""));
    if (file.empty()) return writeJSONStatus(res, 400, "missing_file", "");
    auto target = resolveModelFileTarget(file);
    if (!target) return writeJSONStatus(res, 400, "invalid_file", publicDetail(target.error()));

    auto [ctx, cancel] = platform::withTimeout(req.context, kDiagnosticsDeadline);
    platform::ScopeExit cancelAtEnd(cancel);
    // An empty string is still a text and checks the target as if it were empty; only an absent or
    // null text means the stored files. The candidate check is not given `checks`, since its
    // verdict depends on the text this request sent.
    auto result = body.text ? collectCandidateDiagnostics(ctx, *analyzer, project.get(), *target, *body.text)
                            : collectDiagnostics(ctx, *analyzer, project.get(), *target, checks.get());
    if (!result) return writeCollectFailure(res, result.error());
    Json out = Json::object();
    out["status"] = "ok";
    // Only errors make a file invalid: 0 errors and 3 warnings give valid true, while the files
    // with those warnings are still listed in problemFiles.
    out["valid"] = result->summary.errors == 0;
    putResultKeys(out, *result);
    Json problemFiles = Json::array();
    for (const fileDiagnostics &f : result->files) {
      if (!f.diagnostics.empty()) problemFiles.push_back(f.relativePath);
    }
    out["problemFiles"] = std::move(problemFiles);
    // Full entries are sent only for an unsaved text; a check of the stored files names the
    // problem files alone.
    if (body.text && !result->files.empty()) out["files"] = filesJSON(*result);
    writeJSONBody(res, 200, out);
  };
}

}  // namespace kavor::handlers
