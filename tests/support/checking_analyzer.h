#pragma once
// A scriptable analyser for tests of source writes, which check candidate
// models (fake_analyzer.h replays analysed models for the graph endpoints).
// Its verdicts come from the text it is given: a line holding "!error" or
// "!warning" yields one diagnostic of that severity on that line. It can lack the in-memory
// candidate check, answer busy, leave a file out, fail, or block until the
// test releases it; it records what it was asked.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lsp/analyzer.h"

namespace kavor::test {

class CheckingAnalyzer : public lsp::Analyzer {
 public:
  struct Call {
    std::string kind;  // "candidate" or "model"
    std::vector<std::string> paths;
    lsp::CandidateTexts candidates;
    bool resident = false;
  };

  platform::Result<lsp::AnalysisResult> AnalyzeFile(const platform::Context& ctx, const std::string& path) override;
  platform::Result<std::vector<lsp::FileModel>> AnalyzeModel(const platform::Context& ctx,
                                                             const std::vector<std::string>& paths) override;
  platform::Result<std::vector<lsp::FileDiagnostics>> DiagnoseModel(const platform::Context& ctx,
                                                                    const std::vector<std::string>& paths) override;
  platform::Result<lsp::RenameEdits> RenameEdits(const platform::Context& ctx, const std::string& path,
                                                 lsp::Position position, const std::string& newName) override;

  // Script.
  void leaveOut(const std::string& baseName);
  void failWith(const std::string& message);
  void answerBusy(bool busy);
  // The next checks block until release() (or their context ends).
  void block();
  void release();
  // Waits until a check is blocked.
  void waitBlocked();

  std::vector<Call> calls();

 protected:
  platform::Result<std::vector<lsp::FileDiagnostics>> diagnose(const platform::Context& ctx, Call call);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::set<std::string> leftOut_;
  std::optional<std::string> failure_;
  bool busy_ = false;
  bool blocking_ = false;
  int blocked_ = 0;
};

// The same analyser with the in-memory candidate check.
class ResidentCheckingAnalyzer : public CheckingAnalyzer, public lsp::residentCandidateAnalyzer {
 public:
  lsp::residentCandidateAnalyzer* residentCandidates() override { return this; }
  platform::Result<std::vector<lsp::FileDiagnostics>> DiagnoseCandidate(const platform::Context& ctx,
                                                                        const std::vector<std::string>& paths,
                                                                        const lsp::CandidateTexts& candidates,
                                                                        bool keepOpen) override;
};

// Diagnostics of one text by its markers.
std::vector<lsp::Diagnostic> markerDiagnostics(const std::string& text);

}  // namespace kavor::test
