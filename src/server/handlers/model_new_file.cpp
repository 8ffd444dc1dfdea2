/*
 * Serves the request that adds one source file to a model. The name is checked first, then the
 * manifest is located and loaded to choose the folder, and the resulting path must lie inside the
 * model and be unused. The model's revision is read before the new content is analysed, and
 * publishModelFile checks that same revision again under the write lock, so a verdict reached on
 * an older model is not published. Each refusal goes out as a SourceTransactionFailure and ends
 * the request before the write.
 */
#include "server/handlers/model_new_file.h"

#include <sys/stat.h>

#include "platform/format.h"
#include "platform/json.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/model_file_lifecycle.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/respond.h"
#include "server/handlers/source_edit_endpoints.h"
#include "server/handlers/source_editor.h"

namespace kavor::handlers {

namespace posix = platform::posix;
using platform::Json;

namespace {

SourceTransactionFailure invalidName(std::string text) {
  return transactionFailure(400, "invalid_file", "Unsupported, not a tool failure: " + std::move(text));
}

struct createRequest {
  std::string name;
  std::string content;
};

bool fromJSON(const Json& v, createRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("name", r.name) && o.map("content", r.content);
}

}  // namespace

// Trims first and tests only the trimmed text, while most messages quote the name as received. For
// example " Pump.SYSML " comes back as "Pump.SYSML".
std::expected<std::string, SourceTransactionFailure> newModelFileName(std::string_view name) {
  std::string trimmed(platform::trimSpace(name));
  std::string asReceived(name);
  if (trimmed.empty()) return std::unexpected(invalidName("a new file needs a name."));
  // The ".." test looks anywhere in the name, so "a..b.sysml" is refused as well as "../b.sysml".
  if (trimmed.find_first_of("/\\") != std::string::npos || trimmed.find("..") != std::string::npos ||
      posix::isAbs(trimmed) || posix::base(trimmed) != trimmed) {
    return std::unexpected(
        invalidName("give the file a name, not a path — " + asReceived + " names a folder or leaves the model."));
  }
  if (trimmed.find_first_of("<>:\"|?*") != std::string::npos) {
    return std::unexpected(
        invalidName(asReceived + " cannot be a file name: < > : \" | ? * are not allowed in one."));
  }
  for (char c : trimmed) {
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative there,
    // compare below 0x20 and get a name such as "é.sysml" refused.
    if (static_cast<unsigned char>(c) < 0x20) {
      return std::unexpected(invalidName("a file name cannot hold control characters."));
    }
  }
  if (!platform::equalFold(posix::ext(trimmed), ".sysml")) {
    return std::unexpected(invalidName(asReceived + " is not a .sysml — a model holds SysML source files."));
  }
  // The extension is already known to match, so a length of exactly six characters means nothing
  // stands in front of it.
  if (trimmed.size() == std::string_view(".sysml").size()) {
    return std::unexpected(invalidName("a new file needs a name in front of its .sysml."));
  }
  return trimmed;
}

std::string newModelFileFolder(const manifest::Manifest& m) {
  if (!platform::trimSpace(m.rootFile).empty()) {
    std::string folder = posix::dir(m.rootFilePath());
    if (insideByLocation(m.dir, folder)) return folder;
  }
  return m.dir;
}

server::Handler CreateModelFile(std::shared_ptr<lsp::Analyzer> analyzer,
                                std::shared_ptr<WorkspaceAdmission> coordinator, std::shared_ptr<Project> project) {
  return [analyzer, coordinator, project](server::Request& req, server::Response& res) {
    // Answered before anything else, because the analyzer is dereferenced further down without
    // another test.
    if (!analyzer) {
      setJSONContentType(res);
      return writeJSONStatus(res, 503, "lsp_unavailable", "");
    }
    // Admission is held until the handler returns, on every path; without a coordinator the exit
    // action does nothing.
    platform::ScopeExit admitted(coordinator ? coordinator->admit() : [] {});
    auto fail = [&res](const SourceTransactionFailure& f) { writeSourceTransactionFailure(res, f); };
    if (req.bodyError) return fail(transactionFailure(400, "invalid_request", std::string("invalid JSON body")));
    auto body = platform::decodeJSON<createRequest>(req.body);
    if (!body) return fail(transactionFailure(400, "invalid_request", std::string("invalid JSON body")));
    auto name = newModelFileName(body->name);
    if (!name) return fail(name.error());
    auto root = locateManifestDir(project->root(), "");
    if (!root) {
      return fail(transactionFailure(400, "not_a_model",
                                     std::string("Unsupported, not a tool failure: this folder is not a model yet, so "
                                                 "there is nothing for a new file to belong to. Turn it into a model "
                                                 "first, then add files to it.")));
    }
    auto m = manifest::Load(*root);
    if (!m) return fail(transactionFailure(500, "invalid_manifest", m.error()));
    std::string path = posix::join(newModelFileFolder(*m), *name);
    // A plain name is not enough, since the folder may lead elsewhere by its real location. The
    // full path is tested before anything is looked up or written there.
    if (!insideByLocation(*root, path)) {
      return fail(transactionFailure(
          400, "invalid_file",
          "Unsupported, not a tool failure: " + *name + " would not be inside this model; nothing was created."));
    }
    struct stat st;
    // lstat does not follow links, so a dangling link of that name also counts as taken; stat
    // would report it as missing.
    if (::lstat(path.c_str(), &st) == 0) {
      return fail(transactionFailure(
          409, "file_exists",
          platform::format("%s is already a file of this model, and nothing was changed. Choose another name.", *name)));
    }
    // Must be read before validation: a change to the model made while the analyzer runs then
    // shows up as a different revision at publication.
    auto revision = currentModelRevision(path);
    if (!revision) return fail(transactionFailure(500, "model_revision_failed", revision.error()));
    auto verdict = validateCandidate(req.context, *analyzer, project.get(), path, nullptr, body->content, {});
    if (!verdict) return fail(transactionFailure(502, "analysis_failed", verdict.error()));
    if (verdict->summary.errors > 0) {
      std::string text = "adding " + *name + " would leave this model with errors. Nothing was created";
      return fail(transactionFailure(422, "validation_failed", refusalMessage(text, *verdict)));
    }
    // No digest is given because no bytes are replaced. The final true makes publication refuse if
    // the file has appeared since the lstat above.
    publishPrecondition absent{"new file", "", *revision, true};
    if (auto refused = publishModelFile(req.context, path, body->content, absent)) return fail(*refused);
    Json j = Json::object();
    j["status"] = "ok";
    j["path"] = path;
    j["name"] = *name;
    j["relativePath"] = modelRelativePath(*root, path);
    j["modelRoot"] = *root;
    // The file is already written here, so a failure to compute the new revision leaves the field
    // empty rather than turning the answer into an error.
    auto after = currentModelRevision(path);
    j["modelRevision"] = after ? *after : std::string();
    j["diagnostics"] = toJSON(verdict->summary);
    setJSONContentType(res);
    writeJSONBody(res, 200, j);
  };
}

}  // namespace kavor::handlers
