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
#include "server/handlers/diagnostics_result.h"
#include "server/handlers/project.h"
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

}  // namespace kavor::handlers
