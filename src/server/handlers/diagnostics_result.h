#pragma once
// The language server's verdicts shaped for answers: entries per file with
// model-relative paths, and counts by severity.
#include <cstdint>
#include <string>
#include <vector>

#include "lsp/analyzer.h"
#include "lsp/protocol.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/single_flight.h"
#include "server/handlers/project.h"

namespace kavor::handlers {

struct diagnosticsSummary {
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
  std::int64_t information = 0;
  std::int64_t hint = 0;
  std::int64_t files = 0;
  std::int64_t filesWithProblems = 0;
  friend bool operator==(const diagnosticsSummary&, const diagnosticsSummary&) = default;
};

struct fileDiagnostics {
  std::string path;
  std::string relativePath;
  std::string uri;  // left out when empty
  std::vector<lsp::Diagnostic> diagnostics;
};

struct diagnosticsResult {
  std::string scope;
  std::string root;
  diagnosticsSummary summary;
  std::vector<fileDiagnostics> files;
};

// "warning" (2), "information" (3), "hint" (4), else "error".
std::string severityBucket(std::int64_t severity);

// `path` relative to `root` with "/" separators; its base name when it is
// not below the root.
std::string relativeToRoot(const std::string& root, const std::string& path);

diagnosticsResult buildDiagnosticsResult(std::string scope, std::string root, std::vector<fileDiagnostics> files);

platform::Json toJSON(const diagnosticsSummary& s);
platform::Json toJSON(const fileDiagnostics& f);

// The verdict on the stored files: every file of the model `target` belongs
// to, in model order ("model"), or the target alone when it belongs to no
// model ("file"). A file of the model the language server cannot open has
// no entry; a lone target it cannot read fails with lsp::ErrCouldNotRead.
// With `checks`, requests for the same model (or lone file) whose files are
// unchanged share the check that one of them runs, each waiting within its
// own context: clients reading the verdict after a change ask for it once.
platform::Result<diagnosticsResult> collectDiagnostics(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                       const Project* project, const std::string& target,
                                                       platform::SingleFlight* checks = nullptr);

// The same verdict with `candidate` in place of the target's stored bytes,
// writing no model file: in memory when the analyser can take unsaved texts
// and holds the model's documents, else on a staged copy removed before
// this returns.
platform::Result<diagnosticsResult> collectCandidateDiagnostics(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                                const Project* project, const std::string& target,
                                                                const std::string& candidate);

}  // namespace kavor::handlers
