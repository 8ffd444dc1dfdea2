#include "server/server.h"

#include <algorithm>
#include <cstdint>

#include "platform/free_later.h"
#include "platform/log.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/source_stage_cleanup.h"

namespace kavor::server {

Server::Server(std::shared_ptr<Shared> shared, std::shared_ptr<const GuardSettings> guards,
               TransportSettings transport, Handler root)
    : shared_(std::move(shared)),
      guards_(std::move(guards)),
      address_(transport.address),
      http_(std::move(transport), std::move(root)) {}

std::unique_ptr<Server> New(LanguageServer languageServer, const std::string& version,
                            const config::EngineConfig& config, ServerOptions options) {
  BindDecision decision = resolveBind(config.host, config.remote);
  for (const std::string& line : bindLogLines(decision)) platform::logLine(line);

  auto shared = std::make_shared<Shared>();
  shared->config = config;
  shared->hub = options.hub;
  if (!shared->hub) {
    shared->hub = std::make_shared<ws::Hub>();
    shared->hub->start();
  }
  shared->languageStatus = std::move(languageServer.status);
  shared->analyzer = std::move(languageServer.analyzer);
  shared->memory = std::make_shared<platform::MemoryBudget>(config.memoryLimit, config.requestMemoryLimit,
                                                           platform::processResidentBytes);
  // What finished work let go and is not yet freed counts in what the
  // process holds: under a small limit, a quarter of it at most.
  platform::processDisposer().limitBytes(static_cast<std::size_t>(
      std::min<std::uint64_t>(platform::Disposer::Limits{}.bytes, config.memoryLimit / 4)));
  // The one workspace coordinator, the source editor admitted through it and
  // the store of checked modeller plans, before the project holders; start-up
  // recovery runs on the active root between the two holders, then the
  // staging folders an earlier run left behind are reclaimed.
  auto coordinator = std::make_shared<handlers::WorkspaceTransactionCoordinator>();
  shared->coordinator = coordinator;
  shared->workspace = coordinator;
  shared->sourceEditor = std::make_shared<handlers::SourceEditor>(coordinator);
  shared->planStore = std::make_shared<handlers::ModelerCommandPlanStore>(handlers::kModelerPlanStoreSize);
  shared->activeProject = std::make_shared<handlers::Project>(config.modelDir);
  if (auto st = coordinator->Recover(shared->activeProject->root()); !st) {
    platform::logf("[workspace] startup recovery failed: %v", st.error().message());
  }
  handlers::reclaimInterruptedWrites(shared->activeProject->root());
  shared->startupProject = std::make_shared<handlers::Project>(config.modelDir);
  handlers::ReclaimAbandonedSourceStages();
  handlers::ReclaimAbandonedModelStages(shared->activeProject->root(), std::chrono::system_clock::now());
  shared->mode = options.embeddedFrontend ? "release" : "dev";
  shared->version = version.empty() ? "dev" : version;
  shared->updates = options.updates ? options.updates : std::make_shared<handlers::UpdateStatus>();
  shared->bind = decision;
  const std::string frontendOrigin = config::frontendOriginFor(config, shared->mode);
  shared->origins = localOrigins(frontendOrigin, config.port, decision);

  auto guards = std::make_shared<GuardSettings>();
  guards->bind = decision;
  guards->origins = shared->origins;
  guards->frontendOrigin = frontendOrigin;
  if (decision.remoteMode()) guards->sessionValue = newSessionValue();

  std::vector<Route> table = options.routes ? std::move(*options.routes) : engineRoutes();
  Handler router = makeRouter(*shared, table, frontendHandler(*shared));
  Handler root = guardChain(guards, std::move(router));

  TransportSettings transport;
  transport.address = options.listenAddress ? *options.listenAddress : listenAddress(decision, config.port);
  transport.readHeaderTimeout = options.readHeaderTimeout;
  transport.readBodyTimeout = options.readBodyTimeout;
  transport.readBodyDeadline = options.readBodyDeadline;
  transport.maxConnectionsPerClient = options.maxConnectionsPerClient;
  transport.maxConnections = options.maxConnections;
  transport.maxWorkers = options.maxWorkers;
  // A body is read only for a request the guards let through to a route;
  // the router answers 404 or 405 without reading one.
  transport.admitBody = [guards, reachesRoute = routeMatcher(table)](const Request& req) {
    BodyAdmission admission = admitBody(*guards, req);
    if (admission.read && !reachesRoute(req)) admission.read = false;
    return admission;
  };
  // Health answers at once, whatever the workers are busy with.
  transport.answerInline = [](const Request& req) {
    return (req.method == "GET" || req.method == "HEAD") && (req.path == "/health" || req.path == "/api/health");
  };
  return std::make_unique<Server>(std::move(shared), std::move(guards), std::move(transport), std::move(root));
}

platform::Result<std::unique_ptr<Server>> startLocal(const config::EngineConfig& config, ServerOptions options,
                                                     LanguageServer languageServer) {
  options.listenAddress = "127.0.0.1:0";
  auto srv = New(std::move(languageServer), "dev", config, std::move(options));
  if (auto st = srv->listen(); !st) return std::unexpected(st.error());
  return srv;
}

}  // namespace kavor::server
