// Program entry: flags, way of running, configuration, the language-server
// service, the HTTP server, then serving until the process ends.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "lsp/service.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/patterns.h"
#include "platform/process.h"
#include "server/handlers/health.h"
#include "server/handlers/web.h"
#include "server/language_service.h"
#include "server/server.h"
#include "server/startup.h"
#include "server/warmup.h"

namespace {

// The language-server service as the warm-up task sees it.
class ServiceWarmer final : public kavor::server::Warmer {
 public:
  explicit ServiceWarmer(std::shared_ptr<kavor::server::LanguageService> service) : service_(std::move(service)) {}
  void Warm(const kavor::platform::Context& ctx, const std::vector<std::string>& files) override {
    service_->Warm(ctx, files);
  }

 private:
  std::shared_ptr<kavor::server::LanguageService> service_;
};

// The language-server service as start-up, health and shutdown see it, and
// as the model endpoints reach it (the analysis interfaces).
class EngineLanguageService final : public kavor::server::LanguageService,
                                    public kavor::lsp::Analyzer,
                                    public kavor::lsp::residentCandidateAnalyzer {
 public:
  explicit EngineLanguageService(std::unique_ptr<kavor::lsp::Service> service) : service_(std::move(service)) {}
  std::string Status() const override { return service_->Status(); }
  kavor::platform::Status Close() override {
    // The shutdown request gets a bounded wait; the process is ended either way.
    auto [ctx, cancel] = kavor::platform::withTimeout(kavor::platform::background(), std::chrono::seconds(5));
    kavor::platform::Status st = service_->Close(ctx);
    cancel();
    return st;
  }
  void Warm(const kavor::platform::Context& ctx, const std::vector<std::string>& files) override {
    service_->Warm(ctx, files);
  }
  kavor::platform::Result<kavor::lsp::AnalysisResult> AnalyzeFile(const kavor::platform::Context& ctx,
                                                                  const std::string& path) override {
    return service_->AnalyzeFile(ctx, path);
  }
  kavor::platform::Result<std::vector<kavor::lsp::FileModel>> AnalyzeModel(
      const kavor::platform::Context& ctx, const std::vector<std::string>& paths) override {
    return service_->AnalyzeModel(ctx, paths);
  }
  kavor::platform::Result<std::vector<kavor::lsp::FileDiagnostics>> DiagnoseModel(
      const kavor::platform::Context& ctx, const std::vector<std::string>& paths) override {
    return service_->DiagnoseModel(ctx, paths);
  }
  kavor::platform::Result<kavor::lsp::RenameEdits> RenameEdits(const kavor::platform::Context& ctx,
                                                              const std::string& path, kavor::lsp::Position position,
                                                              const std::string& newName) override {
    return service_->RenameEdits(ctx, path, position, newName);
  }
  // Lets source edits check candidates in memory instead of a staged copy.
  kavor::platform::Result<std::vector<kavor::lsp::FileDiagnostics>> DiagnoseCandidate(
      const kavor::platform::Context& ctx, const std::vector<std::string>& paths,
      const kavor::lsp::CandidateTexts& candidates, bool keepOpen) override {
    return service_->DiagnoseCandidate(ctx, paths, candidates, keepOpen);
  }

 private:
  std::unique_ptr<kavor::lsp::Service> service_;
};

kavor::platform::Result<std::string> workingFolder() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return kavor::platform::fail(kavor::platform::pathError("getwd", ".", errno));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavor;
  // A write to a closed socket or pipe must fail, not end the engine.
  platform::ignoreSigpipe();
  // Every recognition pattern is compiled once, before anything reads a
  // model; a faulty one stops the program here.
  platform::compilePatterns();

  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  server::Flags flags = server::parseFlags(args);
  config::Getenv env = config::processEnv();
  const bool embeddedFrontend = handlers::HasEmbeddedFrontend();
  // Stand-in: the mode is decided here but nothing uses it; both modes start
  // alike.
  [[maybe_unused]] bool standalone = server::standaloneMode(flags, embeddedFrontend, env);

  config::EngineConfig cfg = config::Load(env);

  auto cwd = workingFolder();
  if (!cwd) {
    platform::logLine(cwd.error().message());
    return 1;
  }

  // The shell's early check names a KAVOR_LSP_SERVER that does not exist;
  // then the real server is found, started and initialised.
  if (auto checked = server::startLanguageService(env, *cwd); !checked) {
    platform::logLine(checked.error().message());
    return 1;
  }
  auto started = lsp::StartService(platform::background(), *cwd);
  if (!started) {
    platform::logf("start language server: %v", started.error());
    return 1;
  }
  std::optional<std::shared_ptr<server::LanguageService>> service =
      std::make_shared<EngineLanguageService>(std::move(*started));

  // The update holder starts empty; health reads it.
  auto updates = std::make_shared<handlers::UpdateStatus>();

  server::ServerOptions options;
  options.embeddedFrontend = embeddedFrontend;
  options.updates = updates;
  auto srv = server::New(*service, server::versionText(), cfg, std::move(options));

  // The warm-up runs beside the first requests and never affects serving.
  std::thread([warmer = std::make_shared<ServiceWarmer>(*service), modelDir = cfg.modelDir] {
    server::warmLanguageServer(*warmer, modelDir);
  }).detach();
  platform::logf("Kavor backend listening on %s", srv->address());
  if (auto st = srv->listen(); !st) {
    platform::logLine(st.error().message());
    return 1;
  }
  srv->wait();
  if (auto st = (*service)->Close(); !st) {
    platform::logf("failed to close LSP service: %v", st.error());
  }
  return 0;
}
