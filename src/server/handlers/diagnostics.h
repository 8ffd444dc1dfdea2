#pragma once
// GET /api/diagnostics and POST /api/validate: the language server's verdict
// on a file or its whole model, as stored or with an unsaved text in place
// of one file. Neither writes a model file.
#include <chrono>
#include <memory>

#include "lsp/analyzer.h"
#include "platform/single_flight.h"
#include "server/handlers/project.h"
#include "server/http/http.h"

namespace kavor::handlers {

// How long one request may wait for the language server's verdict.
inline constexpr std::chrono::seconds kDiagnosticsDeadline{120};

// `analyzer` may be null (no language server): every request then answers
// 503 "lsp_unavailable".
// Each shares the checks of the stored files among its requests that run at
// once (`checks`, one per endpoint; see collectDiagnostics).
server::Handler Diagnostics(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                            std::shared_ptr<platform::SingleFlight> checks = std::make_shared<platform::SingleFlight>());
server::Handler Validate(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                         std::shared_ptr<platform::SingleFlight> checks = std::make_shared<platform::SingleFlight>());

}  // namespace kavor::handlers
