#include "server/handlers/source_new_model.h"

#include <errno.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "atomicfile/atomicfile.h"
#include "platform/crashpoint.h"
#include "platform/format.h"
#include "platform/json.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/diagnostics_result.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"
#include "server/handlers/source_stage_cleanup.h"

namespace kavor::handlers {

using platform::Json;

bool fromJSON(const Json& v, createModelRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("directory", r.directory) && o.map("modelName", r.modelName) &&
         o.map("packageName", r.packageName) && o.map("fileName", r.fileName);
}

namespace {

// The language server reads a whole new model; its first file is small,
// but the server may still be busy warming up.
constexpr std::chrono::seconds kNewModelAnalysisDeadline{120};

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// A stage inside `<dir>/.kavor`; `madeEngineFolder` tells whether that
// folder was made for it (0755, without parents), so that it goes with the
// stage when the request is refused. A chosen directory that does not
// exist is refused here rather than created.
platform::Result<std::string> makeStage(const std::string& dir, bool& madeEngineFolder) {
  std::string folder = platform::posix::join(dir, ".kavor");
  // A linked ".kavor" would carry the stage outside the project.
  if (!insideByLocation(dir, platform::posix::join(folder, kModelStagePrefix))) {
    return platform::fail(platform::errorf("%s leads outside the folder (a link)", folder));
  }
  if (::mkdir(folder.c_str(), kFolderMode) == 0) {
    madeEngineFolder = true;
    if (::chmod(folder.c_str(), kFolderMode) != 0) return platform::fail(platform::pathError("chmod", folder, errno));
  } else if (errno != EEXIST) {
    return platform::fail(platform::pathError("mkdir", folder, errno));
  }
  std::string pattern = platform::posix::join(folder, std::string(kModelStagePrefix) + "XXXXXX");
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return platform::fail(platform::pathError("mkdtemp", pattern, errno));
  return std::string(buf.data());
}

}  // namespace

std::string newModelSource(const std::string& packageName) {
  if (packageName.empty()) return "";
  return "package " + packageName + " {\n}\n";
}

std::string newModelManifest(const std::string& modelName, const std::string& packageName,
                             const std::string& fileName) {
  Json m = Json::object();
  m["entryPackage"] = packageName;
  m["modelName"] = modelName;
  m["rootFile"] = fileName;
  m["version"] = "0.1.0";
  return platform::writeJSON(m, {.indent = true, .escapeHtml = false});
}

std::expected<createdModel, SourceTransactionFailure> createEditableModel(const platform::Context& ctx,
                                                                          lsp::Analyzer& analyzer,
                                                                          const Project* project,
                                                                          createModelRequest request) {
  std::string modelName(platform::trimSpace(request.modelName));
  if (!sysMLIdentifier(modelName)) return transactionRefusal(400, "invalid_name", "modelName must be a SysML identifier");
  std::string packageName(platform::trimSpace(request.packageName));
  if (!packageName.empty() && !sysMLIdentifier(packageName)) {
    return transactionRefusal(400, "invalid_name", "packageName must be a SysML identifier");
  }
  std::string fileName(platform::trimSpace(request.fileName));
  if (fileName.empty()) fileName = "model.sysml";
  if (platform::posix::base(fileName) != fileName || platform::lowerASCII(platform::posix::ext(fileName)) != ".sysml") {
    return transactionRefusal(400, "invalid_file", "fileName must be a simple .sysml name");
  }

  std::string directory(platform::trimSpace(request.directory));
  if (directory.empty() && project != nullptr) directory = project->root();
  auto absDir = platform::hostAbs(directory);
  if (!absDir) return transactionRefusal(400, "invalid_directory", absDir.error());
  std::string dir = platform::posix::clean(*absDir);
  // Both the folder as written and its real location must lie in the
  // project, so a linked folder inside it cannot carry the model outside.
  if (checkInsideProject(project, dir)) {
    return transactionRefusal(403, "outside_project", "new models must be created under the active project");
  }

  std::string target = platform::posix::join(dir, modelName);
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) {
    return transactionRefusal(409, "model_exists", "target model directory already exists");
  }

  bool madeEngineFolder = false;
  // Whatever happens from here, the stage goes (after the final rename
  // there is nothing left under its name), and so does a ".kavor" made for
  // it: a refused request leaves the folder as it was.
  std::string stagePath;
  platform::ScopeExit dropStage([&stagePath, &madeEngineFolder, &dir] {
    std::error_code ec;
    if (!stagePath.empty()) std::filesystem::remove_all(stagePath, ec);
    if (madeEngineFolder) (void)::rmdir(platform::posix::join(dir, ".kavor").c_str());
  });
  auto stage = makeStage(dir, madeEngineFolder);
  if (!stage) return transactionRefusal(500, "stage_failed", stage.error());
  stagePath = *stage;

  std::string source = newModelSource(packageName);
  std::string stagedFile = platform::posix::join(*stage, fileName);
  if (auto s = atomicfile::WriteFile(stagedFile, source, kFileMode); !s) {
    return transactionRefusal(500, "stage_failed", s.error());
  }
  if (auto s = atomicfile::WriteFile(platform::posix::join(*stage, "kavor.manifest.json"),
                                     newModelManifest(modelName, packageName, fileName), kFileMode);
      !s) {
    return transactionRefusal(500, "stage_failed", s.error());
  }

  {
    auto [actx, cancel] = platform::withTimeout(ctx, kNewModelAnalysisDeadline);
    platform::ScopeExit cancelAtEnd(cancel);
    auto analysis = analyzer.AnalyzeFile(actx, stagedFile);
    if (!analysis) return transactionRefusal(502, "analysis_failed", analysis.error());
    if (analysis->Diagnostics) {
      for (const lsp::Diagnostic& d : *analysis->Diagnostics) {
        if (severityBucket(d.Severity) == "error") return transactionRefusal(422, "validation_failed", d.Message);
      }
    }
  }

  // mkdtemp made the stage owner-only; the model folder is an ordinary one.
  if (::chmod(stage->c_str(), kFolderMode) != 0) {
    return transactionRefusal(500, "stage_failed", platform::pathError("chmod", *stage, errno));
  }
  KAVOR_CRASH_POINT("create.staged");
  // A folder created under the model's name meanwhile, even an empty one,
  // is never replaced.
  if (auto s = atomicfile::publishNoReplace(*stage, target); !s) return transactionRefusal(500, "write_failed", s.error());
  return createdModel{platform::posix::join(target, fileName), target, sourceDigest(source)};
}

server::Handler CreateEditableModel(AnalyzerSource analyzer, std::shared_ptr<Project> project) {
  return [analyzer, project](server::Request& req, server::Response& res) {
    std::shared_ptr<lsp::Analyzer> a = analyzer ? analyzer() : nullptr;
    if (!a) return writeJSONStatus(res, 503, "lsp_unavailable", "");
    auto body = req.bodyError ? platform::Result<createModelRequest>(platform::fail(*req.bodyError))
                              : platform::decodeJSON<createModelRequest>(req.body);
    if (!body) return writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
    auto made = createEditableModel(req.context, *a, project.get(), std::move(*body));
    if (!made) return writeSourceTransactionFailure(res, made.error());
    Json out = Json::object();
    out["file"] = made->file;
    out["root"] = made->root;
    out["sha256"] = made->sha256;
    out["status"] = "ok";
    writeJSONBody(res, 201, out);
  };
}

}  // namespace kavor::handlers
