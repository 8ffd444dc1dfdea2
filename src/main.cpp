// Program entry: flags, way of running, configuration, the language-server
// service, the HTTP server, then serving until the process ends.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "lsp/service.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/memory_budget.h"
#include "platform/path.h"
#include "platform/patterns.h"
#include "platform/process.h"
#include "server/handlers/health.h"
#include "server/handlers/web.h"
#include "server/fetch.h"
#include "server/server.h"
#include "server/standalone.h"
#include "server/startup.h"
#include "server/update_check.h"
#include "server/warmup.h"
#include "ws/hub.h"

int main(int argc, char** argv) {
  kavor::platform::keepAllocatorCompact();
  using namespace kavor;
  // A write to a closed socket or pipe must fail, not end the engine.
  platform::ignoreSigpipe();
  platform::checkLeaksOnSigterm();
  // Every connection and model file takes a descriptor; the common default
  // of 1024 is too few to hold many clients.
  platform::raiseOpenFileLimit();
  // Every recognition pattern is compiled once, before anything reads a
  // model; a faulty one stops the program here.
  platform::compilePatterns();
  // libcurl sets itself up once, before any thread exists.
  server::curlGlobalInit();

  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  server::Flags flags = server::parseFlags(args);
  config::Getenv env = config::processEnv();
  const bool embeddedFrontend = handlers::HasEmbeddedFrontend();
  const bool standalone = server::standaloneMode(flags, embeddedFrontend, env);
  // Standalone running fills the empty variables (language server beside
  // the executable, the demonstration models, a free port) before the
  // configuration reads them.
  if (standalone) server::bootstrapStandalone(server::versionText());

  config::EngineConfig cfg = config::Load(env);

  // The hub loop runs before anything can reach it.
  auto hub = std::make_shared<ws::Hub>();
  hub->start();

  auto cwd = platform::hostCwd();
  if (!cwd) {
    platform::logLine(cwd.error().message());
    return 1;
  }

  // The language server is found from the configuration, started with the
  // working folder as its workspace and initialised; failing that, the
  // engine does not start.
  auto started = lsp::StartService(platform::background(), *cwd, {cfg.lspServer, cfg.lspRuntime});
  if (!started) {
    platform::Error failure = platform::wrap("start language server", started.error());
    if (standalone) server::exitStandalone(failure);
    platform::logLine(failure.message());
    return 1;
  }
  std::shared_ptr<lsp::Service> service = std::move(*started);

  // The update holder starts empty; health reads it.
  auto updates = std::make_shared<handlers::UpdateStatus>();

  server::ServerOptions options;
  options.maxConnections = static_cast<std::size_t>(cfg.maxConnections);
  options.maxConnectionsPerClient = static_cast<std::size_t>(cfg.maxConnectionsPerAddress);
  options.readBodyDeadline = std::chrono::seconds(cfg.bodyDeadlineSeconds);
  options.embeddedFrontend = embeddedFrontend;
  options.updates = updates;
  options.hub = hub;
  auto srv = server::New({service, service}, server::versionText(), cfg, std::move(options));

  // The warm-up runs beside the first requests and never affects serving.
  std::thread([service, modelDir = cfg.modelDir] { server::warmLanguageServer(*service, modelDir); }).detach();
  platform::logf("Kavor backend listening on %s", srv->address());
  if (standalone) {
    // The loopback address, whatever the bind host: the browser runs here.
    const std::string url = "http://127.0.0.1:" + std::to_string(cfg.port);
    server::printStandaloneBanner(std::cout, server::versionText(), url, cfg.modelDir);
    server::UpdateCheckSettings releases;
    releases.manifestURL = KAVOR_RELEASE_MANIFEST_URL;
    releases.downloadPrefix = KAVOR_DOWNLOAD_PREFIX;
    server::startUpdateLoop(std::move(releases), server::versionText(), updates);
    if (!flags.noBrowser) std::thread([url] { server::openBrowserWhenHealthy(url); }).detach();
  }
  if (auto st = srv->listen(); !st) {
    if (standalone) server::exitStandalone(st.error());
    platform::logLine(st.error().message());
    return 1;
  }
  srv->wait();
  // The shutdown request gets a bounded wait; the process is ended either way.
  auto [closeCtx, cancel] = platform::withTimeout(platform::background(), std::chrono::seconds(5));
  platform::Status closed = service->Close(closeCtx);
  cancel();
  if (!closed) platform::logf("failed to close LSP service: %v", closed.error());
  return 0;
}
