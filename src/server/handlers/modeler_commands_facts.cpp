#include "server/handlers/modeler_commands_facts.h"

#include <string_view>

#include "atomicfile/atomicfile.h"
#include "platform/json.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/modeler_commands_names.h"
#include "server/handlers/modeler_commands_rename.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"
#include "server/handlers/source_location.h"

namespace kavor::handlers {

using platform::Json;

namespace {

struct modelFactCommandRequest {
  std::string operationId;
  std::string expectedSha256;
  std::string file;
  std::string fqn;
  std::string name;
  std::string command;
  std::string replacement;
};

bool fromJSON(const Json& v, modelFactCommandRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("operationId", r.operationId) && o.map("expectedSha256", r.expectedSha256) &&
         o.map("file", r.file) && o.map("fqn", r.fqn) && o.map("name", r.name) && o.map("command", r.command) &&
         o.map("replacement", r.replacement);
}

}  // namespace

std::string modelFactOperationId(const std::string& expectedSha256, const std::string& path, const std::string& fqn,
                                 const std::string& name, const std::string& command, const std::string& replacement) {
  std::string joined = expectedSha256;
  for (const std::string* part : {&path, &fqn, &name, &command, &replacement}) {
    joined += '\0';
    joined += *part;
  }
  return "modeler-fact-" + sourceDigest(joined).substr(0, 16);
}

platform::Result<std::string> applyModelFactEdits(const std::string& current, const std::vector<lsp::TextEdit>& edits) {
  std::vector<SourceTextEdit> converted;
  converted.reserve(edits.size());
  for (const lsp::TextEdit& e : edits) {
    SourceTextEdit s;
    s.range = {{e.Range.Start.Line, e.Range.Start.Character}, {e.Range.End.Line, e.Range.End.Character}};
    s.newText = e.NewText;
    converted.push_back(std::move(s));
  }
  auto out = applySourceEdits(current, converted);
  if (!out && platform::is(out.error(), errOverlappingEdits())) return platform::fail("the rename edits overlap");
  return out;
}

namespace {

std::optional<modelFactCommandRequest> decodeModelFactCommand(const server::Request& req) {
  if (req.bodyError) return std::nullopt;
  auto body = platform::decodeJSON<modelFactCommandRequest>(req.body);
  if (!body) return std::nullopt;
  return *body;
}

}  // namespace

server::Handler ApplyModelFactCommand(std::shared_ptr<SourceEditor> editor, AnalyzerSource analyzer,
                                      std::shared_ptr<Project> project) {
  SourceWrite<modelFactCommandRequest> run = [editor, project](server::Request& req, server::Response& res,
                                                               lsp::Analyzer& a, modelFactCommandRequest& body,
                                                               const std::string& path) {
    auto [bounded, cancel] = platform::withTimeout(req.context, std::chrono::seconds(30));
    platform::ScopeExit stop(cancel);
    auto analysis = a.AnalyzeFile(bounded, path);
    if (!analysis) return writeJSONStatus(res, 502, "analysis_failed", publicDetail(analysis.error()));
    std::vector<lsp::DocumentSymbol> symbols = analysis->Symbols.value_or(std::vector<lsp::DocumentSymbol>{});
    auto candidate = findSourceSymbolCandidate(symbols, body.fqn, body.name);
    if (!candidate) {
      return writeJSONStatus(res, 404, "source_not_found", "the language server did not expose the selected declaration");
    }
    std::string command(platform::trimSpace(body.command));
    std::string replacement(platform::trimSpace(body.replacement));
    if (command != "rename" && command != "delete") {
      return writeJSONStatus(res, 400, "unsupported_command", "only rename and delete are supported");
    }
    if (command == "rename" && replacement.empty()) {
      return writeJSONStatus(res, 400, "invalid_name", "enter a replacement name");
    }
    if (!modelerNameWritable(replacement)) {
      return writeJSONStatus(res, 400, "invalid_name",
                             "a name cannot hold control characters (such as a line break, a tab or NUL)",
                             RefusalMessage::verbatim);
    }
    std::string operationId(platform::trimSpace(body.operationId));
    if (operationId.empty()) {
      operationId = modelFactOperationId(body.expectedSha256, path, body.fqn, body.name, command, replacement);
    }
    std::vector<lsp::TextEdit> edits;
    std::string label;
    std::optional<sourceIdentityPlan> identity;
    if (command == "delete") {
      // The exact range: what stands around the declaration on its lines stays.
      edits.push_back(lsp::TextEdit{candidate->symbol.Range, ""});
      label = "Delete " + body.name;
    } else {
      auto bytes = atomicfile::ReadFile(path);
      if (!bytes) return writeJSONStatus(res, 500, "read_failed", publicDetail(bytes.error()));
      edits = renameEditsInFile(req.context, &a, path, *bytes, candidate->symbol.SelectionRange, replacement);
      label = "Rename " + body.name + " to " + replacement;
      identity = renameIdentityHalf(project.get(), path, replacement, *candidate);
    }
    SourceBuild build = [&edits](const std::string& current) { return applyModelFactEdits(current, edits); };
    TransactionOutcome outcome = editor->applyTransactionWithIdentity(
        req.context, a, project.get(), path, build, body.expectedSha256, operationId, label, identity);
    if (!outcome) return writeSourceTransactionFailure(res, outcome.error());
    writeSourceEditResponse(res, path, outcome->body, outcome->canUndo, outcome->canRedo, outcome->diagnostics,
                            outcome->renderingsRewritten, {}, {operationId, Json::array()});
  };
  return sourceWriteEndpoint<modelFactCommandRequest>(std::move(editor), std::move(analyzer), std::move(project),
                                                      decodeModelFactCommand, std::move(run));
}

}  // namespace kavor::handlers
