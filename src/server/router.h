#pragma once
// The route table and the router. Each endpoint is one row: method, path
// pattern, group and a maker that builds its handler from the shared
// objects. Paths match exactly; "{name}" matches one segment.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "lsp/analyzer.h"
#include "platform/memory_budget.h"
#include "server/bind.h"
#include "server/handlers/health.h"
#include "server/handlers/modeler_commands_plan.h"
#include "server/handlers/project.h"
#include "server/handlers/project_root.h"
#include "server/handlers/source_editor.h"
#include "server/handlers/workspace_transaction.h"
#include "server/http/http.h"
#include "ws/hub.h"

namespace kavor::server {

// The long-lived objects the endpoints share, made once while the server is
// built. Later features add their members here, at their place in assembly.
struct Shared {
  config::EngineConfig config;
  BindDecision bind;
  std::vector<std::string> origins;  // the origin set
  std::string mode;                  // "release" with an embedded front end, else "dev"
  std::string version;               // "dev" for a build without a release version
  // The language server's status as health reports it, and the language
  // server as the model endpoints reach it; each null without one.
  std::shared_ptr<lsp::statusProvider> languageStatus;
  std::shared_ptr<lsp::Analyzer> analyzer;
  // The workspace transaction coordinator (one per process), as the project
  // endpoint sees it and as itself; and the source editor admitted through it.
  std::shared_ptr<handlers::WorkspaceAdmission> coordinator;
  std::shared_ptr<handlers::WorkspaceTransactionCoordinator> workspace;
  std::shared_ptr<handlers::SourceEditor> sourceEditor;
  // The checked modeller plans, shared by the plan, apply and workspace
  // apply endpoints.
  std::shared_ptr<handlers::ModelerCommandPlanStore> planStore;
  // The project the workspace endpoints work on (re-pointed by the user),
  // and the one the engine started with (never re-pointed).
  std::shared_ptr<handlers::Project> activeProject;
  std::shared_ptr<handlers::Project> startupProject;
  // The newer release the update check found; empty until it finds one.
  std::shared_ptr<handlers::UpdateStatus> updates;
  // The WebSocket hub every open window is connected to, its loop running.
  std::shared_ptr<ws::Hub> hub;
  // The memory every request's work on models takes from (see
  // platform/memory_budget.h); none, and nothing is refused, when null.
  std::shared_ptr<platform::MemoryBudget> memory;
};

enum class Group {
  top,      // outside /api: health and the WebSocket
  api,      // /api: answers are compressed when the client accepts it
  sysmlv2,  // /api/sysmlv2: inside /api
};

using HandlerMaker = std::function<Handler(Shared& shared)>;

struct Route {
  std::string method;
  std::string pattern;
  Group group = Group::api;
  HandlerMaker make;
};

// The engine's route table, in registration order.
std::vector<Route> engineRoutes();

// The front-end handler for every path that no row and no /api rule claims.
Handler frontendHandler(Shared& shared);

// Whether a request reaches a row of `table` (its path and method): only
// then does the router read the body; it answers 404 or 405 without it.
std::function<bool(const Request&)> routeMatcher(const std::vector<Route>& table);

// Builds the router over `table` (unguarded). Unknown /api paths answer 404,
// known paths asked with another method 405 {"status":"method_not_allowed"}
// with one Allow field per registered method; everything else goes to
// `frontend`.
Handler makeRouter(Shared& shared, const std::vector<Route>& table, Handler frontend);

}  // namespace kavor::server
