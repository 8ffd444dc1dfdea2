#pragma once
// POST /api/model/edit, GET /api/model/source-revision and POST
// /api/model/history/undo and /redo, with the answers every source-writing
// endpoint gives: the success answer of a source transaction and its
// refusal.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lsp/analyzer.h"
#include "platform/json.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/diagnostics_result.h"
#include "server/handlers/project.h"
#include "server/handlers/respond.h"
#include "server/handlers/source_edits.h"
#include "server/handlers/source_editor.h"
#include "server/http/http.h"

namespace kavor::handlers {

// The analyser the endpoints use; null when there is none.
using AnalyzerSource = std::function<std::shared_ptr<lsp::Analyzer>()>;

server::Handler EditSource(std::shared_ptr<SourceEditor> editor, AnalyzerSource analyzer,
                           std::shared_ptr<Project> project);
server::Handler SourceRevision(std::shared_ptr<Project> project);
server::Handler SourceHistory(std::shared_ptr<SourceEditor> editor, AnalyzerSource analyzer,
                              std::shared_ptr<Project> project, HistoryDirection direction);

// What a modeller answer adds to that of a source transaction: the
// operation id it ran under (after "status") and its identity hints (before
// "renderingsRewritten"); each left out when absent.
struct sourceEditAnswerExtras {
  std::string operationId;
  std::optional<platform::Json> identityHints;
};

// The success answer of a source transaction (status 200).
void writeSourceEditResponse(server::Response& res, const std::string& file, const std::string& body, bool canUndo,
                             bool canRedo, const diagnosticsSummary& summary, bool renderingsRewritten,
                             const std::map<std::string, std::string>& identityMap,
                             const sourceEditAnswerExtras& extras = {});

// Writes a refusal through writeJSONStatus; "validation_failed" keeps its
// message as it is and carries a JSON content type.
void writeSourceTransactionFailure(server::Response& res, const SourceTransactionFailure& failure);


// What a source-writing endpoint does once its request is opened.
template <class Body>
using SourceWrite = std::function<void(server::Request&, server::Response&, lsp::Analyzer&, Body&,
                                       const std::string& path)>;

// The opening every source-writing endpoint shares, in the order it
// refuses: no language server, then (holding the admission until the answer
// is written) a body that does not decode, then a file that is not an
// editable source of the active project. `run` gets the rest.
template <class Body>
server::Handler sourceWriteEndpoint(std::shared_ptr<SourceEditor> editor, AnalyzerSource analyzer,
                                    std::shared_ptr<Project> project,
                                    std::optional<Body> (*decode)(const server::Request&), SourceWrite<Body> run) {
  return [editor, analyzer, project, decode, run](server::Request& req, server::Response& res) {
    std::shared_ptr<lsp::Analyzer> a = analyzer ? analyzer() : nullptr;
    if (!a) {
      writeJSONStatus(res, 503, "lsp_unavailable", "");
      return;
    }
    platform::ScopeExit admitted(editor->admit());
    // The JSON reader would turn invalid bytes into U+FFFD, so the file
    // would get text the user never sent: refused before anything is staged.
    if (!req.bodyError && !platform::isValidUTF8(req.body)) {
      writeJSONStatus(res, 400, "invalid_request", "the request is not valid UTF-8; nothing was written");
      return;
    }
    std::optional<Body> body = decode(req);
    if (!body) {
      writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
      return;
    }
    std::string path;
    if (auto refused = resolveEditableSourcePath(project.get(), body->file, true, path)) {
      writeSourceTransactionFailure(res, *refused);
      return;
    }
    run(req, res, *a, *body, path);
  };
}

}  // namespace kavor::handlers
