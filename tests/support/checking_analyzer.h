#pragma once
// A scriptable analyser for tests of source writes, which check candidate
// models (fake_analyzer.h replays analysed models for the graph endpoints).
// Its verdicts come from the text it is given: a line holding "!error" or
// "!warning" yields one diagnostic of that severity on that line ("!hint" a
// hint, "!unrated" one without severity); AnalyzeFile reads the file and
// fails as the real client does when it cannot. It can lack the in-memory
// candidate check, answer busy, leave a file out, fail, or block until the
// test releases it; it records what it was asked. Document symbols, analysed
// models and rename answers are scripted per test.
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
    std::string kind;  // "candidate", "model", "file", "analyse" (AnalyzeModel) or "rename"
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
  // The scripted answers, one per position asked about (a position beyond
  // them names no places); unscripted, it fails as an analyser that cannot
  // find references does.
  platform::Result<std::vector<lsp::RenameEdits>> References(const platform::Context& ctx,
                                                             const std::vector<std::string>& paths,
                                                             const std::string& path,
                                                             const std::vector<lsp::Position>& positions) override;

  // Script.
  void leaveOut(const std::string& baseName);
  void failWith(const std::string& message);
  void answerBusy(bool busy);
  // The next checks block until release() (or their context ends).
  void block();
  void release();
  // Waits until a check is blocked.
  void waitBlocked();
  // How many checks are blocked now.
  int blocked();
  // File analyses block with the checks from now on.
  void blockFiles();
  // AnalyzeFile answers these symbols (and model) for a file of that path.
  void scriptSymbols(const std::string& path, std::vector<lsp::DocumentSymbol> symbols);
  // AnalyzeModel answers this model for a file of that path; a file without
  // one, or left out by leaveOut, is not in the answer.
  void scriptModel(const std::string& path, lsp::ModelResult model);
  // AnalyzeModel fails with this message.
  void failModelWith(const std::string& message);
  // RenameEdits answers these edits, or fails with the message.
  void scriptRename(lsp::RenameEdits edits);
  void failRenameWith(const std::string& message);
  // References answers these places for the n-th position asked about.
  void scriptReferences(std::vector<lsp::RenameEdits> answers);

  std::vector<Call> calls();

 protected:
  platform::Result<std::vector<lsp::FileDiagnostics>> diagnose(const platform::Context& ctx, Call call);
  // Waits while checks are blocked, under `lock` of mu_; whether it waited.
  bool waitWhileBlocked(std::unique_lock<std::mutex>& lock, const platform::Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::set<std::string> leftOut_;
  std::optional<std::string> failure_;
  std::map<std::string, std::vector<lsp::DocumentSymbol>> symbols_;
  std::map<std::string, lsp::ModelResult> models_;
  std::optional<std::string> modelFailure_;
  std::optional<platform::Result<lsp::RenameEdits>> rename_;
  std::optional<std::vector<lsp::RenameEdits>> references_;
  bool busy_ = false;
  bool blocking_ = false;
  bool blockFiles_ = false;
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
