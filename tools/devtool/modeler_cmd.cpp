// kavor-devtool modeler-draft / modeler-target: run a modeller request file
// through the engine's draft text layer by hand.
//
//   modeler-draft REQUEST.json
//     {"canonical": the document's canonical encoding, "documentDigest": its
//      SHA-256, "text": the new top-level text | "refusal": the sentence}
//   modeler-target --root PROJECT REQUEST.json
//     {"file": the file that receives the new text, "votes": [...],
//      "reopenedPackages": {package: [files]}}; paths relative to PROJECT.
#include <cstdio>
#include <optional>
#include <string>

#include "devtool.h"
#include "manifest/model_index.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/path.h"
#include "server/handlers/modeler_commands_draft.h"
#include "server/handlers/modeler_commands_placement.h"
#include "server/handlers/modeler_commands_serialise.h"
#include "server/handlers/project.h"

namespace kavor::devtool {
namespace {

using platform::Json;

std::optional<handlers::ModelerCommandRequest> readRequest(const char* tool, const std::string& path) {
  platform::Result<std::string> body = platform::readFile(path);
  if (!body) {
    std::fprintf(stderr, "kavor-devtool %s: %s\n", tool, body.error().message().c_str());
    return std::nullopt;
  }
  platform::Result<handlers::ModelerCommandRequest> request = handlers::decodeModelerCommandRequest(*body);
  if (!request) {
    std::fprintf(stderr, "kavor-devtool %s: not a modeller request: %s\n", tool, request.error().message().c_str());
    return std::nullopt;
  }
  return std::move(*request);
}

void print(const Json& value) {
  // Read by people at a terminal: no \u escapes for < > &.
  std::string out = platform::writeJSON(value, {.indent = true, .escapeHtml = false});
  std::fwrite(out.data(), 1, out.size(), stdout);
}

int runDraft(const Args& args) {
  constexpr const char* kUsage = "usage: kavor-devtool modeler-draft REQUEST.json\n";
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (args.size() != 1) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::optional<handlers::ModelerCommandRequest> request = readRequest("modeler-draft", args[0]);
  if (!request) return 1;
  const std::string canonical = handlers::encodeModelerDraftDocument(request->document);
  Json out = Json::object();
  out["canonical"] = canonical;
  out["documentDigest"] = handlers::modelerDocumentDigest(request->document);
  platform::Result<std::string> text = handlers::serializeModelerDraft(request->document);
  if (text) {
    out["text"] = *text;
  } else {
    out["refusal"] = text.error().message();
  }
  print(out);
  return 0;
}

int runTarget(const Args& args) {
  constexpr const char* kUsage = "usage: kavor-devtool modeler-target --root PROJECT REQUEST.json\n";
  std::string root;
  std::string requestPath;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--root" && i + 1 < args.size()) {
      root = args[++i];
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::printf("%s", kUsage);
      return 0;
    } else if (requestPath.empty() && !args[i].starts_with("-")) {
      requestPath = args[i];
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  if (root.empty() || requestPath.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::optional<handlers::ModelerCommandRequest> request = readRequest("modeler-target", requestPath);
  if (!request) return 1;
  handlers::Project project(root);
  const std::string projectRoot = project.root();
  // A model key relative to nothing in particular is read from the project.
  std::string key = request->document.scope.modelKey;
  if (!key.empty() && !platform::posix::isAbs(key)) key = platform::posix::join(projectRoot, key);
  std::string requested;
  if (auto refusal = handlers::resolveEditableSourcePath(&project, key, true, requested)) {
    std::fprintf(stderr, "kavor-devtool modeler-target: %s: %s\n", refusal->status.c_str(), refusal->message.c_str());
    return 1;
  }
  handlers::ModelerDraftIndex draft(request->document);
  platform::Result<std::string> text = handlers::serializeModelerDraft(draft);
  const bool hasNewText = text && !text->empty();
  auto shown = [&](const std::string& path) { return manifest::relSlash(projectRoot, path); };

  Json out = Json::object();
  out["file"] = shown(handlers::modelerWriteFile(&project, requested, hasNewText, draft));
  Json votes = Json::array();
  if (auto declared = handlers::modelerDeclaredFiles(&project, requested)) {
    for (const handlers::ModelerWriteVote& v : handlers::modelerWriteVotes(*declared, hasNewText, draft)) {
      votes.push_back(shown(v.file));
    }
  }
  out["votes"] = std::move(votes);
  Json reopened = Json::object();
  if (auto packages = handlers::modelerPackageOpenFiles(&project, requested)) {
    for (const auto& [fqn, files] : packages->files) {
      if (files.size() < 2) continue;
      Json list = Json::array();
      for (const std::string& f : files) list.push_back(shown(f));
      reopened[fqn] = std::move(list);
    }
  }
  out["reopenedPackages"] = std::move(reopened);
  print(out);
  return 0;
}

const Subcommand kDraft("modeler-draft",
                        "print a modeller request's canonical document, its digest and its SysML text or refusal",
                        runDraft);
const Subcommand kTarget("modeler-target",
                         "print the file a modeller request writes to, its votes and the reopened packages "
                         "(--root PROJECT)",
                         runTarget);

}  // namespace
}  // namespace kavor::devtool
