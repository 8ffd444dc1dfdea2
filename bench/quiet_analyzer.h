/*
 * Both diagnosis calls go through one static helper that builds an empty report per requested
 * path, while the analysis, model and rename calls fail with "unused". The class adds no fields,
 * so no answer depends on an earlier call.
 */
#pragma once
// An analyser for benchmarks of the engine's own share of a write: it
// answers every check at once with no problems, and nothing else.
#include <string>
#include <vector>

#include "lsp/analyzer.h"

namespace kavor::bench {

class QuietAnalyzer : public lsp::Analyzer, public lsp::residentCandidateAnalyzer {
 public:
  // The same object serves both interfaces, so the pointer is valid only as long as this analyser
  // lives.
  lsp::residentCandidateAnalyzer* residentCandidates() override { return this; }
  platform::Result<lsp::AnalysisResult> AnalyzeFile(const platform::Context&, const std::string&) override {
    // An error, not an empty result, so a caller that reaches this can't mistake it for a
    // successful analysis.
    return platform::fail("unused");
  }
  platform::Result<std::vector<lsp::FileModel>> AnalyzeModel(const platform::Context&,
                                                             const std::vector<std::string>&) override {
    return platform::fail("unused");
  }
  platform::Result<std::vector<lsp::FileDiagnostics>> DiagnoseModel(const platform::Context&,
                                                                    const std::vector<std::string>& paths) override {
    return answer(paths);
  }
  platform::Result<lsp::RenameEdits> RenameEdits(const platform::Context&, const std::string&, lsp::Position,
                                                 const std::string&) override {
    return platform::fail("unused");
  }
  // The candidate texts and the flag are ignored; the answer depends on the paths alone.
  platform::Result<std::vector<lsp::FileDiagnostics>> DiagnoseCandidate(const platform::Context&,
                                                                        const std::vector<std::string>& paths,
                                                                        const lsp::CandidateTexts&, bool) override {
    return answer(paths);
  }

 private:
  static std::vector<lsp::FileDiagnostics> answer(const std::vector<std::string>& paths) {
    std::vector<lsp::FileDiagnostics> out;
    // Keeps input order and duplicates: paths a, b, a give three entries, and an empty list gives
    // none.
    for (const std::string& p : paths) out.push_back(lsp::FileDiagnostics{p, "", std::vector<lsp::Diagnostic>{}});
    return out;
  }
};

}  // namespace kavor::bench
