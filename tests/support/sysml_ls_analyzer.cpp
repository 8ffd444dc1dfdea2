#include "support/sysml_ls_analyzer.h"

#include <chrono>

#include "support/sysml_ls_model.h"

namespace kavor::test {

platform::Result<lsp::AnalysisResult> SysmlLsAnalyzer::AnalyzeFile(const platform::Context& ctx,
                                                                   const std::string& path) {
  {
    std::unique_lock lock(fileMu_);
    if (blockingFiles_) {
      ++filesBlocked_;
      fileCv_.notify_all();
      while (blockingFiles_ && !ctx.done()) fileCv_.wait_for(lock, std::chrono::milliseconds(5));
      --filesBlocked_;
      if (ctx.done()) return platform::fail(*ctx.err());
    }
  }
  auto out = CheckingAnalyzer::AnalyzeFile(ctx, path);
  if (!out) return out;
  if (!out->Symbols) {
    if (auto symbols = sysmlLsSymbols(binary_, path)) out->Symbols = std::move(*symbols);
  }
  if (!out->Model) {
    if (auto model = sysmlLsModel(binary_, path, "")) out->Model = std::make_shared<lsp::ModelResult>(std::move(*model));
  }
  return out;
}

void SysmlLsAnalyzer::blockFiles() {
  std::lock_guard lock(fileMu_);
  blockingFiles_ = true;
}

void SysmlLsAnalyzer::releaseFiles() {
  std::lock_guard lock(fileMu_);
  blockingFiles_ = false;
  fileCv_.notify_all();
}

void SysmlLsAnalyzer::waitFileBlocked() {
  std::unique_lock lock(fileMu_);
  fileCv_.wait(lock, [this] { return filesBlocked_ > 0; });
}

}  // namespace kavor::test
