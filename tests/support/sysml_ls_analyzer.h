#pragma once
// A checking analyser (checking_analyzer.h) whose AnalyzeFile answers, for
// every file not scripted, the document symbols and the analysed model that
// the project's own language server gives for the file's text, so that
// tests of modeller commands find real declarations without hand-written
// ranges (read without the standard library, for speed). Candidate checks
// still read the markers. AnalyzeFile can also
// block until the test releases it.
#include <condition_variable>
#include <mutex>
#include <string>

#include "support/checking_analyzer.h"

namespace kavor::test {

class SysmlLsAnalyzer : public ResidentCheckingAnalyzer {
 public:
  // `binary` is the sysml-ls program.
  explicit SysmlLsAnalyzer(std::string binary) : binary_(std::move(binary)) {}

  platform::Result<lsp::AnalysisResult> AnalyzeFile(const platform::Context& ctx, const std::string& path) override;

  // The next AnalyzeFile calls block until releaseFiles() (or their
  // context ends).
  void blockFiles();
  void releaseFiles();
  // Waits until an AnalyzeFile call is blocked.
  void waitFileBlocked();

 private:
  std::string binary_;
  std::mutex fileMu_;
  std::condition_variable fileCv_;
  bool blockingFiles_ = false;
  int filesBlocked_ = 0;
};

}  // namespace kavor::test
