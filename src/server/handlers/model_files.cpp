#include "server/handlers/model_files.h"

#include <filesystem>
#include <system_error>

#include "manifest/manifest.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"
#include "server/handlers/source_edit_endpoints.h"
#include "server/handlers/source_editor.h"
#include "server/http/multipart.h"

namespace kavor::handlers {

using platform::Json;

namespace {

struct openModelRequest {
  std::string path;
  bool adoptProject = false;
};

bool fromJSON(const Json& v, openModelRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("path", r.path) && o.map("adoptProject", r.adoptProject);
}

std::string lowerASCII(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The extension of a name: from its last "." on, lower-cased; "" without.
std::string extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : lowerASCII(std::string(name.substr(dot)));
}

bool modelExtension(const std::string& ext) { return ext == ".sysml" || ext == ".kerml"; }

// A name with a byte below 0x20 or 0x7F would be cut at a NUL by the system
// calls or forge a line of the audit log.
bool hasControlByte(std::string_view name) {
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

platform::Status makeFolders(const std::string& path, std::string_view what) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return platform::fail(platform::format("%s: mkdir %s: %s", what, path, ec.message()));
  return {};
}

// Analyses the stored or opened file, pushes the answer to every window,
// then writes it.
void answerAnalysed(server::Request& req, server::Response& res, lsp::Analyzer& analyzer, ws::Hub* hub,
                    const std::string& target) {
  auto [ctx, cancel] = platform::withTimeout(req.context, kModelFileDeadline);
  platform::ScopeExit cancelAtEnd(cancel);
  auto analysis = analyzer.AnalyzeFile(ctx, target);
  if (!analysis) return writeJSONStatus(res, 502, "analysis_failed", publicDetail(analysis.error()));
  fileUploadResponse r;
  r.filename = platform::posix::base(target);
  r.uri = analysis->URI;
  if (analysis->Diagnostics) r.diagnostics = *analysis->Diagnostics;
  if (analysis->Symbols) r.symbols = *analysis->Symbols;
  if (auto revision = modelContentRevision(target)) r.modelRevision = *revision;
  r.modelRoot = manifest::Find(target);
  broadcastDiagnostics(hub, r);
  writeJSONBody(res, 200, toJSON(r));
}

}  // namespace

Json toJSON(const fileUploadResponse& r) {
  Json out = Json::object();
  out["status"] = "ok";
  out["filename"] = r.filename;
  out["uri"] = r.uri;
  Json diagnostics = Json::array();
  for (const lsp::Diagnostic& d : r.diagnostics) diagnostics.push_back(lsp::toJSON(d));
  out["diagnostics"] = std::move(diagnostics);
  Json symbols = Json::array();
  for (const lsp::DocumentSymbol& s : r.symbols) symbols.push_back(lsp::toJSON(s));
  out["symbols"] = std::move(symbols);
  if (r.modelRevision) out["modelRevision"] = *r.modelRevision;
  if (r.modelRoot) out["modelRoot"] = *r.modelRoot;
  return out;
}

std::string clientBaseName(std::string_view clientName) {
  size_t sep = clientName.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? clientName : clientName.substr(sep + 1));
}

platform::Result<uploadedModel> readUploadedModel(const server::Request& req) {
  if (req.bodyError) return platform::fail(platform::errorf("parse multipart form: %w", *req.bodyError));
  const std::string contentType = req.headers.get("Content-Type").value_or("");
  auto form = server::parseMultipartForm(contentType, req.body);
  if (!form) return platform::fail(platform::errorf("parse multipart form: %w", form.error()));
  // A form without the part fails with the parser's own text.
  auto file = server::multipartFile(std::move(*form), "file");
  if (!file) return std::unexpected(file.error());
  const std::string& name = *file->filename;
  std::string ext = extensionOf(clientBaseName(name));
  if (!modelExtension(ext)) return platform::fail(platform::format("unsupported model extension %q", ext));
  if (hasControlByte(name)) return platform::fail(platform::format("unsupported model file name %q", name));
  return uploadedModel{name, std::string(file->content)};
}

std::string sanitizeWorkspaceName(std::string_view text) {
  std::string_view trimmed = platform::trimSpace(text);
  std::string out;
  bool inRun = false;
  for (char c : trimmed) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
    if (keep) {
      out.push_back(c);
      inRun = false;
    } else if (!inRun) {
      out.push_back('_');
      inRun = true;
    }
  }
  size_t start = out.find_first_not_of("._-");
  if (start == std::string::npos) return "model";
  size_t end = out.find_last_not_of("._-");
  return out.substr(start, end - start + 1);
}

std::string workspaceUploadPath(const std::string& root, const std::string& clientName) {
  std::string name = clientBaseName(clientName);
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  if (stem.empty()) stem = "model";
  return platform::posix::join({root, sanitizeWorkspaceName(stem), name});
}

platform::Result<std::string> ensureWorkspacePaths(const std::string& root, const std::string& clientName) {
  if (auto st = makeFolders(root, "create model directory"); !st) return std::unexpected(st.error());
  std::string target = workspaceUploadPath(root, clientName);
  std::string folder = platform::posix::dir(target);
  if (auto st = makeFolders(folder, "create workspace directory"); !st) return std::unexpected(st.error());
  return target;
}

std::expected<std::string, SourceTransactionFailure> importUploadedModel(const platform::Context& ctx,
                                                                         lsp::Analyzer& analyzer,
                                                                         const Project* project, std::string root,
                                                                         const std::string& clientName,
                                                                         const std::string& bytes) {
  if (root.empty()) {
    auto demo = platform::hostAbs("Demo");
    if (!demo) return std::unexpected(transactionFailure(500, "write_failed", demo.error()));
    root = *demo;
  }
  // A linked folder or file where the upload goes would carry it outside.
  if (!insideByLocation(root, workspaceUploadPath(root, clientName))) {
    return std::unexpected(transactionFailure(
        403, "outside_project",
        platform::format("%s leads outside the model folder (a link); nothing was written",
                         platform::posix::base(workspaceUploadPath(root, clientName)))));
  }
  auto target = ensureWorkspacePaths(root, clientName);
  if (!target) return std::unexpected(transactionFailure(500, "write_failed", target.error()));

  auto current = platform::readModelFile(*target);
  if (!current) {
    if (!platform::is(current.error(), platform::errNotExist())) {
      return std::unexpected(transactionFailure(500, "read_failed", current.error()));
    }
    // A new file is stored as it comes: nothing else of the model changes.
    publishPrecondition absent{"import (new file)", "", "", true};
    if (auto refused = publishModelFile(ctx, *target, bytes, absent)) return std::unexpected(*refused);
    return *target;
  }
  if (*current == bytes) return *target;

  auto revision = currentModelRevision(*target);
  if (!revision) return std::unexpected(transactionFailure(500, "model_revision_failed", revision.error()));
  auto verdict = validateCandidate(ctx, analyzer, project, *target, nullptr, bytes, {});
  if (!verdict) return std::unexpected(transactionFailure(502, "analysis_failed", verdict.error()));
  if (verdict->summary.errors > 0) {
    std::string text = "importing this file would replace " + platform::posix::base(*target) +
                       ", and the model would then have errors. Nothing was written \u2014 rename the file you are "
                       "importing, or fix it first.";
    return std::unexpected(transactionFailure(422, "validation_failed", refusalMessage(text, *verdict)));
  }
  publishPrecondition replacing{"import (replacing)", sourceDigest(*current), *revision, false};
  if (auto refused = publishModelFile(ctx, *target, bytes, replacing)) return std::unexpected(*refused);
  return *target;
}

platform::Result<std::string> prepareModelWorkspace(const std::string&, const std::string& path) {
  return platform::hostAbs(path);
}

void broadcastDiagnostics(ws::Hub* hub, const fileUploadResponse& response) {
  if (!hub) return;
  auto message = ws::encodeMessage("diagnostics", platform::writeJSON(toJSON(response)));
  if (!message) return;
  hub->BroadcastJSON(std::move(*message));
}

server::Handler FileUpload(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<WorkspaceAdmission> coordinator,
                           std::shared_ptr<Project> project, std::shared_ptr<ws::Hub> hub) {
  return [analyzer, coordinator, project, hub](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (!analyzer) return writeJSONStatus(res, 503, "lsp_unavailable", "");
    // Held until the answer is written: an upload never interleaves with a
    // source edit, a workspace transaction or a re-point of the project.
    platform::ScopeExit releaseAtEnd(coordinator ? coordinator->admit() : [] {});
    std::string root = project ? project->root() : "";
    auto upload = readUploadedModel(req);
    if (!upload) return writeJSONStatus(res, 400, "invalid_upload", publicDetail(upload.error()));
    auto target = importUploadedModel(req.context, *analyzer, project.get(), root, upload->clientName, upload->bytes);
    if (!target) return writeSourceTransactionFailure(res, target.error());
    answerAnalysed(req, res, *analyzer, hub.get(), *target);
  };
}

server::Handler OpenModel(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<WorkspaceAdmission> coordinator,
                          std::shared_ptr<Project> project, std::shared_ptr<ws::Hub> hub) {
  return [analyzer, coordinator, project, hub](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (!analyzer) return writeJSONStatus(res, 503, "lsp_unavailable", "");
    std::string root = project ? project->root() : "";
    if (req.bodyError || req.body.empty()) return writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
    auto decoded = platform::decodeJSON<openModelRequest>(req.body);
    if (!decoded) return writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
    // Adopting re-points somebody's open window: only that window may.
    if (decoded->adoptProject && !admitWindowOnly(req, res)) return;
    auto target = resolveGraphTarget(std::string(platform::trimSpace(decoded->path)));
    if (!target) return writeJSONStatus(res, 400, "invalid_file", publicDetail(target.error()));
    if (!modelExtension(extensionOf(platform::posix::base(*target)))) {
      return writeJSONStatus(res, 400, "invalid_file", "path must point to a .sysml or .kerml file");
    }
    // Inside a model folder, only a file that really lies in that model opens.
    if (auto st = platform::checkModelFile(*target, manifest::Find(*target).value_or(std::string())); !st) {
      return writeJSONStatus(res, 400, "invalid_file", publicDetail(st.error()));
    }
    if (decoded->adoptProject && project) {
      std::string folder = manifest::Find(*target).value_or(platform::posix::dir(*target));
      platform::ScopeExit releaseAfterRepoint(coordinator ? coordinator->admit() : [] {});
      auto repointed = repointProject(*project, coordinator.get(), folder);
      if (!repointed && repointed.error().kind == RepointRefusal::Kind::recoveryFailed) {
        return writeJSONStatus(res, 500, "recovery_failed", publicDetail(repointed.error().error));
      }
      if (!repointed) return writeJSONStatus(res, 400, "invalid_project", publicDetail(repointed.error().error));
    }
    auto absolute = prepareModelWorkspace(root, *target);
    if (!absolute) {
      return writeJSONStatus(res, 500, "workspace_failed",
                             publicDetail(platform::errorf("resolve model path: %w", absolute.error())));
    }
    answerAnalysed(req, res, *analyzer, hub.get(), *absolute);
  };
}

}  // namespace kavor::handlers
