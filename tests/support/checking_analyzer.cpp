#include "support/checking_analyzer.h"

#include <chrono>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"

namespace kavor::test {

using platform::fail;

namespace {

struct Marker {
  std::string_view text;
  std::int64_t severity;
  const char* message;
};
// The first marker found on a line wins.
constexpr Marker kMarkers[] = {{"!error", 1, " marked error "},
                               {"!warning", 2, "marked warning"},
                               {"!hint", 4, "marked hint"},
                               {"!unrated", 0, "marked without severity"}};

}  // namespace

std::vector<lsp::Diagnostic> markerDiagnostics(const std::string& text) {
  std::vector<lsp::Diagnostic> out;
  std::int64_t line = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view l(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    for (const Marker& m : kMarkers) {
      if (l.find(m.text) == std::string_view::npos) continue;
      lsp::Diagnostic d;
      d.Range.Start.Line = line;
      d.Severity = m.severity;  // 0: none given
      d.Message = m.message;
      out.push_back(d);
      break;
    }
    if (end == std::string::npos) break;
    start = end + 1;
    ++line;
  }
  return out;
}

platform::Result<lsp::AnalysisResult> CheckingAnalyzer::AnalyzeFile(const platform::Context& ctx,
                                                                 const std::string& path) {
  {
    std::unique_lock lock(mu_);
    calls_.push_back(Call{"file", {path}, {}, false});
    if (blockFiles_ && waitWhileBlocked(lock, ctx) && ctx.done()) return fail(*ctx.err());
    if (failure_) return fail(*failure_);
  }
  auto text = platform::readFile(path);
  if (!text) return fail(platform::errorf("%w: %w", lsp::ErrCouldNotRead(), text.error()));
  lsp::AnalysisResult out;
  out.URI = "file://" + path;
  out.Diagnostics = markerDiagnostics(*text);
  std::lock_guard lock(mu_);
  if (auto it = symbols_.find(path); it != symbols_.end()) out.Symbols = it->second;
  if (auto it = models_.find(path); it != models_.end()) out.Model = std::make_shared<lsp::ModelResult>(it->second);
  return out;
}

platform::Result<std::vector<lsp::FileModel>> CheckingAnalyzer::AnalyzeModel(const platform::Context&,
                                                                         const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  calls_.push_back(Call{"analyse", paths, {}, false});
  if (modelFailure_) return fail(*modelFailure_);
  if (models_.empty()) return fail("not scripted");
  std::vector<lsp::FileModel> out;
  for (const std::string& path : paths) {
    auto it = models_.find(path);
    if (it == models_.end() || leftOut_.contains(platform::posix::base(path))) continue;
    out.push_back({path, std::make_shared<lsp::ModelResult>(it->second)});
  }
  return out;
}

platform::Result<lsp::RenameEdits> CheckingAnalyzer::RenameEdits(const platform::Context&, const std::string& path,
                                                             lsp::Position, const std::string&) {
  std::lock_guard lock(mu_);
  calls_.push_back(Call{"rename", {path}, {}, false});
  if (!rename_) return fail("not scripted");
  return *rename_;
}

platform::Result<std::vector<lsp::RenameEdits>> CheckingAnalyzer::References(const platform::Context& ctx,
                                                                           const std::vector<std::string>& paths,
                                                                           const std::string& path,
                                                                           const std::vector<lsp::Position>& positions) {
  std::vector<lsp::RenameEdits> out;
  {
    std::lock_guard lock(mu_);
    if (references_) {
      for (std::size_t i = 0; i < positions.size(); ++i) {
        out.push_back(i < references_->size() ? (*references_)[i] : lsp::RenameEdits{});
      }
      return out;
    }
  }
  return lsp::Analyzer::References(ctx, paths, path, positions);
}

void CheckingAnalyzer::scriptReferences(std::vector<lsp::RenameEdits> answers) {
  std::lock_guard lock(mu_);
  references_ = std::move(answers);
}

void CheckingAnalyzer::scriptSymbols(const std::string& path, std::vector<lsp::DocumentSymbol> symbols) {
  std::lock_guard lock(mu_);
  symbols_[path] = std::move(symbols);
}

void CheckingAnalyzer::scriptModel(const std::string& path, lsp::ModelResult model) {
  std::lock_guard lock(mu_);
  models_[path] = std::move(model);
}

void CheckingAnalyzer::failModelWith(const std::string& message) {
  std::lock_guard lock(mu_);
  modelFailure_ = message;
}

void CheckingAnalyzer::scriptRename(lsp::RenameEdits edits) {
  std::lock_guard lock(mu_);
  rename_ = std::move(edits);
}

void CheckingAnalyzer::failRenameWith(const std::string& message) {
  std::lock_guard lock(mu_);
  rename_ = platform::Result<lsp::RenameEdits>(platform::fail(message));
}

platform::Result<std::vector<lsp::FileDiagnostics>> CheckingAnalyzer::DiagnoseModel(const platform::Context& ctx,
                                                                                const std::vector<std::string>& paths) {
  return diagnose(ctx, Call{"model", paths, {}, false});
}

platform::Result<std::vector<lsp::FileDiagnostics>> ResidentCheckingAnalyzer::DiagnoseCandidate(
    const platform::Context& ctx, const std::vector<std::string>& paths, const lsp::CandidateTexts& candidates,
    bool keepOpen) {
  return diagnose(ctx, Call{"candidate", paths, candidates, keepOpen});
}

platform::Result<std::vector<lsp::FileDiagnostics>> CheckingAnalyzer::diagnose(const platform::Context& ctx, Call call) {
  std::unique_lock lock(mu_);
  calls_.push_back(call);
  if (waitWhileBlocked(lock, ctx) && ctx.done()) return fail(*ctx.err());
  if (failure_) return fail(*failure_);
  if (busy_ && call.kind == "candidate") return fail(lsp::ErrDocumentsBusy());
  std::vector<lsp::FileDiagnostics> out;
  for (const std::string& p : call.paths) {
    if (leftOut_.contains(platform::posix::base(p))) continue;
    std::string text;
    if (auto it = call.candidates.find(p); it != call.candidates.end()) {
      text = it->second;
    } else if (auto bytes = platform::readFile(p)) {
      text = *bytes;
    }
    lsp::FileDiagnostics f;
    f.Path = p;
    f.URI = "file://" + p;
    f.Diagnostics = markerDiagnostics(text);
    out.push_back(std::move(f));
  }
  return out;
}

void CheckingAnalyzer::leaveOut(const std::string& baseName) {
  std::lock_guard lock(mu_);
  leftOut_.insert(baseName);
}

void CheckingAnalyzer::failWith(const std::string& message) {
  std::lock_guard lock(mu_);
  failure_ = message;
}

void CheckingAnalyzer::answerBusy(bool busy) {
  std::lock_guard lock(mu_);
  busy_ = busy;
}

void CheckingAnalyzer::block() {
  std::lock_guard lock(mu_);
  blocking_ = true;
}

void CheckingAnalyzer::release() {
  std::lock_guard lock(mu_);
  blocking_ = false;
  cv_.notify_all();
}

void CheckingAnalyzer::waitBlocked() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return blocked_ > 0; });
}

int CheckingAnalyzer::blocked() {
  std::lock_guard lock(mu_);
  return blocked_;
}

void CheckingAnalyzer::blockFiles() {
  std::lock_guard lock(mu_);
  blockFiles_ = true;
}

bool CheckingAnalyzer::waitWhileBlocked(std::unique_lock<std::mutex>& lock, const platform::Context& ctx) {
  if (!blocking_) return false;
  ++blocked_;
  cv_.notify_all();
  while (blocking_ && !ctx.done()) cv_.wait_for(lock, std::chrono::milliseconds(5));
  --blocked_;
  return true;
}

std::vector<CheckingAnalyzer::Call> CheckingAnalyzer::calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace kavor::test
