#pragma once
// The engine's HTTP server: bind decision, shared objects, guards, router
// and transport, built once at start-up.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "server/guards.h"
#include "lsp/analyzer.h"
#include "server/router.h"
#include "server/transport.h"

namespace kavor::server {

// Settings tests (and only tests) change, and the caps main takes from the
// configuration.
struct ServerOptions {
  std::optional<std::vector<Route>> routes;  // default: engineRoutes()
  std::chrono::nanoseconds readHeaderTimeout = std::chrono::seconds(5);
  std::chrono::nanoseconds readBodyTimeout = std::chrono::seconds(10);
  std::chrono::nanoseconds readBodyDeadline = std::chrono::seconds(120);
  std::size_t maxConnectionsPerClient = 1024;
  std::size_t maxConnections = 4096;
  std::size_t maxWorkers = 512;
  bool embeddedFrontend = false;
  // Listen here instead of the bound host and configured port, keeping the
  // decision (remote mode included) as made.
  std::optional<std::string> listenAddress;
  // The update holder main creates at start; a fresh empty one when unset.
  std::shared_ptr<handlers::UpdateStatus> updates;
  // The hub main creates and starts first; a fresh started one when unset.
  std::shared_ptr<ws::Hub> hub;
};

class Server {
 public:
  Server(std::shared_ptr<Shared> shared, std::shared_ptr<const GuardSettings> guards, TransportSettings transport,
         Handler root);

  // The bound host, ":" and the configured port.
  const std::string& address() const { return address_; }
  // Opens the listener and serves in the background.
  platform::Status listen() { return http_.listen(); }
  // The port actually bound (differs from the configured one for port 0).
  int port() const { return http_.port(); }
  void wait() { http_.wait(); }
  void shutdown() { http_.shutdown(); }

  Shared& shared() { return *shared_; }
  const GuardSettings& guards() const { return *guards_; }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<const GuardSettings> guards_;
  std::string address_;
  HttpServer http_;
};

// The language server as the endpoints use it: its status for health and
// its analysis for the model endpoints. Both null without a language server
// (health answers "stopped", the model endpoints refuse).
struct LanguageServer {
  std::shared_ptr<lsp::statusProvider> status;
  std::shared_ptr<lsp::Analyzer> analyzer;
};

// Makes and logs the bind decision, creates the shared objects, assembles
// the guarded router and returns the server, not yet listening. Never fails.
std::unique_ptr<Server> New(LanguageServer languageServer, const std::string& version,
                            const config::EngineConfig& config, ServerOptions options = {});

// An in-process server for tests: assembled as New does from `config` and
// `options`, listening on 127.0.0.1 with a port the system picks (read it
// with port()).
platform::Result<std::unique_ptr<Server>> startLocal(const config::EngineConfig& config, ServerOptions options,
                                                     LanguageServer languageServer = {});

}  // namespace kavor::server
