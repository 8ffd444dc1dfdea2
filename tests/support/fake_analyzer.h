#pragma once
// A scripted language server for handler tests: it replays recorded
// analysed models ("<base name>.model.json" in a recordings folder, as the
// language server's model request returned them) and document symbols
// ("<base name>.symbols.json", as its symbol request returned them; none
// recorded gives an empty list), and can be told to fail, to leave files
// out of a whole-model analysis, to block until the caller's context ends,
// or to hold whole-model analyses at a gate the test opens. Header-only, so
// only tests that use it link the language-server records.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lsp/analyzer.h"
#include "lsp/protocol.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/json.h"

namespace kavor::test {

class FakeAnalyzer : public lsp::Analyzer {
 public:
  // Models are looked up by the file's base name in `recordings`.
  explicit FakeAnalyzer(std::string recordings = "") : recordings_(std::move(recordings)) {}

  // Scripting; set before requests run.
  std::optional<platform::Error> fileError;   // AnalyzeFile fails with it
  std::optional<platform::Error> modelError;  // AnalyzeModel fails with it
  bool blockFile = false;    // AnalyzeFile waits for the context to end
  bool noFileModel = false;  // AnalyzeFile gives no analysed model
  bool readsFile = true;     // AnalyzeFile fails, as the server does, on a file it cannot read
  std::set<std::string> leaveOut;  // base names AnalyzeModel gives no model for
  bool gateFiles = false;          // AnalyzeFile waits at the gate too

  // Whole-model analyses (and with gateFiles, file analyses) wait at the
  // gate from hold() until release() (or until their context ends);
  // waitHeld() returns once one waits there, held() tells how many do.
  void hold() {
    std::lock_guard lock(mu_);
    gateClosed_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      gateClosed_ = false;
    }
    gate_.notify_all();
  }
  void waitHeld() {
    std::unique_lock lock(mu_);
    gate_.wait(lock, [this] { return waiting_ > 0; });
  }
  int held() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }

  std::atomic<int> fileCalls{0};
  std::atomic<int> modelCalls{0};

  // The paths of every AnalyzeModel call, in call order.
  std::vector<std::vector<std::string>> modelRequests() const {
    std::lock_guard lock(mu_);
    return modelRequests_;
  }

  platform::Result<lsp::AnalysisResult> AnalyzeFile(const platform::Context& ctx, const std::string& path) override {
    ++fileCalls;
    if (gateFiles) {
      std::unique_lock lock(mu_);
      atTheGate(lock, ctx);
      if (ctx.done()) return platform::fail(*ctx.err());
    }
    if (blockFile) {
      platform::waitAny(ctx);
      return platform::fail(*ctx.err());
    }
    if (fileError) return platform::fail(*fileError);
    auto text = readsFile ? platform::readFile(path) : platform::Result<std::string>(std::string());
    if (!text) {
      return platform::fail(platform::errorf("%w: %w", lsp::ErrCouldNotRead(), text.error()));
    }
    lsp::AnalysisResult out;
    out.URI = "file://" + path;
    out.Symbols = recordedSymbols(path);
    if (!noFileModel) out.Model = recorded(path);
    return out;
  }

  platform::Result<std::vector<lsp::FileModel>> AnalyzeModel(const platform::Context& ctx,
                                                             const std::vector<std::string>& paths) override {
    ++modelCalls;
    {
      std::unique_lock lock(mu_);
      modelRequests_.push_back(paths);
      atTheGate(lock, ctx);
    }
    if (ctx.done()) return platform::fail(*ctx.err());
    if (modelError) return platform::fail(*modelError);
    std::vector<lsp::FileModel> out;
    for (const std::string& path : paths) {
      if (leaveOut.contains(baseName(path))) continue;
      auto model = recorded(path);
      if (model) out.push_back({path, model});
    }
    if (out.empty()) return platform::fail("no model files could be analyzed");
    return out;
  }

  platform::Result<std::vector<lsp::FileDiagnostics>> DiagnoseModel(const platform::Context&,
                                                                    const std::vector<std::string>&) override {
    return platform::fail("the fake analyser does not diagnose");
  }

  platform::Result<lsp::RenameEdits> RenameEdits(const platform::Context&, const std::string&, lsp::Position,
                                                 const std::string&) override {
    return platform::fail("the fake analyser does not rename");
  }

  static std::string baseName(const std::string& path) {
    auto at = path.rfind('/');
    return at == std::string::npos ? path : path.substr(at + 1);
  }

 private:
  // Waits while the gate is closed, under `lock` of mu_.
  void atTheGate(std::unique_lock<std::mutex>& lock, const platform::Context& ctx) {
    if (!gateClosed_) return;
    ++waiting_;
    gate_.notify_all();
    // The context's end is noticed at the next poll.
    while (gateClosed_ && !ctx.done()) gate_.wait_for(lock, std::chrono::milliseconds(10));
    --waiting_;
  }

  std::shared_ptr<lsp::ModelResult> recorded(const std::string& path) const {
    if (recordings_.empty()) return nullptr;
    auto text = platform::readFile(recordings_ + "/" + baseName(path) + ".model.json");
    if (!text) return nullptr;
    auto model = platform::decodeJSON<lsp::ModelResult>(*text);
    if (!model) return nullptr;
    return std::make_shared<lsp::ModelResult>(std::move(*model));
  }

  platform::List<lsp::DocumentSymbol> recordedSymbols(const std::string& path) const {
    platform::List<lsp::DocumentSymbol> none = std::vector<lsp::DocumentSymbol>{};
    if (recordings_.empty()) return none;
    auto text = platform::readFile(recordings_ + "/" + baseName(path) + ".symbols.json");
    if (!text) return none;
    auto symbols = platform::decodeJSON<platform::List<lsp::DocumentSymbol>>(*text);
    if (!symbols || !*symbols) return none;
    return std::move(*symbols);
  }

  std::string recordings_;
  mutable std::mutex mu_;
  std::condition_variable gate_;
  bool gateClosed_ = false;
  int waiting_ = 0;
  std::vector<std::vector<std::string>> modelRequests_;
};

}  // namespace kavor::test
