#pragma once
// One document's verdict: its syntax diagnostics and the findings beyond
// syntax, in the deterministic order (start, end, code, message). Never
// throws: when the analysis fails, the verdict still comes, holding the
// syntax diagnostics and one warning that says the analysis was incomplete.
#include <string>

#include "analysis/analysis.h"
#include "analysis/workspace.h"
#include "analysis/document_store.h"

namespace sysmlls::lsp {

using Json = analysis::Json;

inline constexpr std::string_view kAnalysisFailedCode = "internal.analysis-failed";

struct AnalysisOptions {
  // Test-only fault hook: when not empty, analysing a text that contains it
  // throws. Set from the environment variable named by kFaultHookEnv.
  std::string faultMarker;
};

inline constexpr const char* kFaultHookEnv = "SYSML_LS_TEST_FAULT";

// The parse of the document's current text, built when missing. May throw.
const analysis::ParsedDocument& ensureParsed(analysis::Document& doc);

Json diagnosticsFor(analysis::Document& doc, const AnalysisOptions& options);
// The same over a workspace state that holds the document: resolution
// findings included. `workspaceFailure`, when not empty, is why that state
// could not be built; the document then gets the failure warning.
Json diagnosticsFor(analysis::Document& doc, const AnalysisOptions& options, const analysis::Workspace* workspace,
                    std::string_view workspaceFailure);

// Sorts LSP diagnostics by start, end, code and message.
void sortDiagnostics(Json& diagnostics);

}  // namespace sysmlls::lsp
