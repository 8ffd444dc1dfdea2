/*
 * Maps each request to a handler by method and path, and wraps the handler call with body reading,
 * a memory charge and compression. The table holds makers; building the router runs each maker
 * once on the shared objects and keeps the resulting handlers for the router's life. A request's
 * path is split and decoded, compared with the rows, and then goes to one handler, to a 404 or 405
 * answer, or to the front end. A separate matcher applies the same comparison without handlers, so
 * both must keep using the same splitting and matching code.
 */
#include "server/router.h"

#include <algorithm>
#include <new>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include "server/compress.h"
#include "server/guards.h"
#include "platform/log.h"
#include "server/handlers/client_log.h"
#include "server/handlers/diagnostics.h"
#include "server/handlers/export.h"
#include "server/handlers/file_graph.h"
#include "server/handlers/fs_list.h"
#include "server/handlers/graph.h"
#include "server/handlers/image.h"
#include "server/handlers/interchange.h"
#include "server/handlers/layout.h"
#include "server/handlers/manifest_endpoints.h"
#include "server/handlers/model_changes.h"
#include "server/handlers/model_file_listing.h"
#include "server/handlers/model_file_lifecycle.h"
#include "server/handlers/model_files.h"
#include "server/handlers/model_graph.h"
#include "server/handlers/model_new_file.h"
#include "server/handlers/modeler_commands_facts.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/modeler_annotation_target.h"
#include "server/handlers/projection_search.h"
#include "server/handlers/modeler_commands_plan.h"
#include "server/handlers/rendering_public_api.h"
#include "server/handlers/rendering_restamp.h"
#include "server/handlers/renderings.h"
#include "server/handlers/respond.h"
#include "server/handlers/report.h"
#include "server/handlers/session.h"
#include "server/handlers/source_edit_endpoints.h"
#include "server/handlers/source_location.h"
#include "server/handlers/source_new_model.h"
#include "server/handlers/sysmlv2.h"
#include "server/handlers/variants.h"
#include "server/handlers/views.h"
#include "server/handlers/web.h"
#include "server/handlers/workspace_apply.h"
#include "server/handlers/workspace_history.h"
#include "ws/serve.h"

namespace kavor::server {
namespace {

// Cuts at every "/" after an optional leading one and keeps empty segments, so a path and a
// pattern are equal only when their slashes agree. "/api/graph" gives "api" and "graph";
// "/api/graph/" gives a third, empty segment and so misses that row; "/" gives one empty segment.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> segments;
  size_t start = 0;
  if (!path.empty() && path.front() == '/') start = 1;
  // The bound includes path.size() so that a path ending in "/" gets one more pass, which adds the
  // final empty segment.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.emplace_back(path.substr(start));
      break;
    }
    segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

// The segments of a request's path, each percent-decoded on its own: a
// segment may hold an encoded "/" (an element identifier such as
// "P::a%2Fb"), which splitting the decoded path would cut in two. A request
// made without a raw target (in-process callers) splits its decoded path.
std::vector<std::string> requestSegments(const Request& req) {
  if (req.target.empty()) return splitPath(req.path);
  std::string_view raw = req.target;
  // The parser separates the path from the query and fragment. A target it refuses is cut by hand
  // at the first "?" or "#", so a malformed target still yields segments to compare instead of an
  // error.
  if (auto parsed = boost::urls::parse_uri_reference(req.target)) {
    raw = parsed->encoded_path();
  } else if (auto cut = raw.find_first_of("?#"); cut != std::string_view::npos) {
    raw = raw.substr(0, cut);
  }
  // Splitting comes before decoding; in the other order an encoded slash would already look like a
  // separator.
  std::vector<std::string> segments = splitPath(raw.empty() ? std::string_view("/") : raw);
  for (std::string& segment : segments) {
    auto encoded = boost::urls::make_pct_string_view(segment);
    // A segment with a broken escape, such as "a%zz", stays as it was sent, and the other segments
    // are still decoded.
    if (encoded) segment = encoded->decode();
  }
  return segments;
}

// The size check asks for at least one character between the braces, so "{}" is compared as
// literal text.
bool isParam(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// A table row made ready for matching: the pattern is split once here instead of on every request.
// The handler is null in the rows that routeMatcher builds, so those must not be run.
struct Compiled {
  std::string method;
  std::vector<std::string> segments;
  Group group;
  Handler handler;
};

// Compares segment by segment, with equal counts required. The pattern
// "/api/sysmlv2/projects/{projectId}/elements" against "/api/sysmlv2/projects/p1/elements" adds
// the pair "projectId", "p1". Pairs are appended as the loop goes, so a mismatch further on would
// leave some behind; callers that are still searching pass null for params.
bool match(const Compiled& route, const std::vector<std::string>& segments,
           std::vector<std::pair<std::string, std::string>>* params) {
  if (route.segments.size() != segments.size()) return false;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (isParam(route.segments[i])) {
      // A parameter never takes an empty value: "/api/sysmlv2/projects//elements" does not match
      // the elements row.
      if (segments[i].empty()) return false;
      if (params) params->emplace_back(route.segments[i].substr(1, route.segments[i].size() - 2), segments[i]);
    } else if (route.segments[i] != segments[i]) {
      return false;
    }
  }
  return true;
}

// The slash in the prefix keeps a path such as "/apiary" outside the API, so it goes to the front
// end instead of getting the API's 404.
bool inApi(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

bool isBodyMethod(std::string_view method) { return method == "PUT" || method == "POST" || method == "PATCH"; }

// Runs a route's handler with a share of the engine's memory of its own,
// which goes back when the request goes. Work the budget refused answers the
// refusal, whatever the handler made of it, and so does work that ran out of
// memory outright: never a partial answer, never the end of the engine.
void runWithinBudget(const Compiled& route, const std::shared_ptr<platform::MemoryBudget>& memory, Request& req,
                     Response& res) {
  std::shared_ptr<platform::MemoryCharge> charge;
  // Top-level rows run without a charge, as do all rows when there is no budget; the null charge
  // then also skips the refusal check below.
  if (memory && route.group != Group::top) {
    charge = std::make_shared<platform::MemoryCharge>(memory);
    // The charge has to be in the context before the handler runs, since the context is how it
    // reaches the work done for this request.
    req.context = platform::withMemoryCharge(req.context, charge);
  }
  try {
    route.handler(req, res);
  } catch (const std::bad_alloc&) {
    platform::logf("[server] %s %s ran out of memory; the engine goes on", req.method, req.path);
    // Dropping the wait makes the out-of-memory answer final. Otherwise the router would still
    // treat the response as waiting and put off its compression.
    res.waiting.reset();
    handlers::writeOutOfMemory(res);
    return;
  }
  // A waiting response is not complete when the handler returns, so the charge is not asked for a
  // refusal at this point.
  if (!charge || res.waiting) return;
  // The charge is asked even when the handler returned normally, because a handler may have turned
  // refused work into some other answer, which the refusal then replaces.
  if (std::optional<platform::Error> refusal = charge->refusal()) {
    platform::logf("[server] %s %s refused: %s", req.method, req.path, refusal->message());
    handlers::writeMemoryRefusal(res, *refusal);
  }
}

}  // namespace

// Only the exact mode "release" gets the embedded files; any other value is served from an empty
// set.
Handler frontendHandler(Shared& shared) {
  // In "dev" mode a separate front-end server serves the page; the engine
  // answers the plain 404.
  return handlers::webHandler(shared.mode == "release" ? handlers::embeddedWebFiles() : handlers::EmbeddedFiles{});
}

// Only describes the endpoints: no maker runs here, so the shared objects need not exist yet. No
// two rows have both the same method and the same path, so row order does not decide which handler
// a request reaches; it does set the order of the Allow fields in a 405 answer.
std::vector<Route> engineRoutes() {
  // The order rows take as endpoints are added: most names below are not
  // built and have no row (docs/api.md lists the mounted ones). One row per
  // endpoint, added together with its handler, at its place in this order:
  //   top level:  GET /health, GET /api/health, GET /ws
  //   /api:       GET graph, model-graph, projection, export, search,
  //               source-location, source-file, report, interchange,
  //               diagnostics; POST validate; GET model/source-revision,
  //               model/revision, model/watch, model/changes; POST model/edit,
  //               model/annotation-target, model/commands/plan,
  //               model/commands/apply, model/workspace/apply,
  //               model/workspace/history/undo, .../redo, model/facts/apply,
  //               model/history/undo, .../redo, model/create, model/file,
  //               model/file/rename, model/file/delete; GET variants; POST
  //               variants/validate, variants/resolve, variants/config,
  //               variants/config/delete; GET files, project, demo, bundled,
  //               fs/list; POST project; GET manifest; POST manifest; GET
  //               layout; GET+POST image; GET rendering/schema,
  //               rendering/capabilities; POST rendering/restamp, file,
  //               file/open, layout; GET renderings, session; POST session,
  //               views/duplicate, views/rename, views/delete, client-log
  //   /api/sysmlv2: GET projects, projects/{projectId}/elements,
  //               projects/{projectId}/elements/{elementId}
  // Model graph caches and the census ledger are created as their rows'
  // handlers are made, one per endpoint.
  std::vector<Route> rows;
  // The handler keeps its own reference to the status provider and asks it on each health request,
  // so the answer follows the service's current state. Without a provider it reads "stopped". Both
  // health paths use this maker.
  auto health = [](Shared& s) {
    std::shared_ptr<lsp::statusProvider> service = s.languageStatus;
    handlers::StatusProvider status = [service] { return service ? service->Status() : std::string("stopped"); };
    return handlers::Health(std::move(status), s.mode, s.version, s.updates);
  };
  rows.push_back({"GET", "/health", Group::top, health});
  rows.push_back({"GET", "/api/health", Group::top, health});
  rows.push_back({"GET", "/ws", Group::top, [](Shared& s) { return ws::ServeWS(s.origins, s.hub); }});
  rows.push_back({"GET", "/api/graph", Group::api, [](Shared& s) {
                    return handlers::Graph(s.analyzer, s.activeProject, handlers::kGraphRequestDeadline,
                                           std::make_shared<handlers::modelGraphCache>(
                                               handlers::kFileGraphCacheEntries));
                  }});
  // The cache is created inside the maker, so it lives as long as this handler and is filled by it
  // alone; the projection, search and changes rows below each create another.
  rows.push_back({"GET", "/api/model-graph", Group::api, [](Shared& s) {
                    return handlers::ModelGraph(s.analyzer, s.activeProject,
                                                std::make_shared<handlers::modelGraphCache>());
                  }});
  rows.push_back({"GET", "/api/projection", Group::api, [](Shared& s) {
                    return handlers::Projection(s.analyzer, s.activeProject,
                                                std::make_shared<handlers::modelGraphCache>());
                  }});
  rows.push_back({"GET", "/api/export", Group::api,
                  [](Shared& s) { return handlers::Export(s.analyzer, s.activeProject); }});
  // The same drawing with the arrangement in the body; it writes nothing.
  rows.push_back({"POST", "/api/export", Group::api,
                  [](Shared& s) { return handlers::Export(s.analyzer, s.activeProject); }});
  rows.push_back({"GET", "/api/search", Group::api, [](Shared& s) {
                    return handlers::Search(s.analyzer, s.activeProject,
                                            std::make_shared<handlers::modelGraphCache>());
                  }});
  rows.push_back({"GET", "/api/source-location", Group::api,
                  [](Shared& s) { return handlers::SourceLocation(s.analyzer, s.activeProject); }});
  rows.push_back({"GET", "/api/source-file", Group::api,
                  [](Shared& s) { return handlers::SourceFile(s.activeProject); }});
  rows.push_back({"GET", "/api/report", Group::api,
                  [](Shared& s) { return handlers::Report(s.analyzer, s.activeProject); }});
  rows.push_back({"GET", "/api/interchange", Group::api,
                  [](Shared& s) { return handlers::Interchange(s.activeProject); }});
  rows.push_back({"GET", "/api/diagnostics", Group::api,
                  [](Shared& s) { return handlers::Diagnostics(s.analyzer, s.activeProject); }});
  rows.push_back({"POST", "/api/validate", Group::api,
                  [](Shared& s) { return handlers::Validate(s.analyzer, s.activeProject); }});
  // Wraps the analyzer pointer in a function for handlers that ask for it when needed. The pointer
  // is copied when the maker runs, so replacing the one in Shared afterwards does not reach
  // handlers already built.
  auto analyzer = [](Shared& s) -> handlers::AnalyzerSource {
    std::shared_ptr<lsp::Analyzer> a = s.analyzer;
    return [a] { return a; };
  };
  // The first maker to need the editor creates it and stores it in Shared; later makers get the
  // same one, so edits, undo and redo work on one editor. The workspace must be set in Shared
  // before then, as the editor is built on it. There is no lock here: makeRouter runs the makers
  // one after another.
  auto editor = [](Shared& s) {
    if (!s.sourceEditor) s.sourceEditor = std::make_shared<handlers::SourceEditor>(s.workspace);
    return s.sourceEditor;
  };
  rows.push_back({"GET", "/api/model/source-revision", Group::api,
                  [](Shared& s) { return handlers::SourceRevision(s.activeProject); }});
  rows.push_back({"GET", "/api/model/revision", Group::api,
                  [](Shared& s) { return handlers::ModelRevision(s.activeProject); }});
  rows.push_back({"GET", "/api/model/watch", Group::api,
                  [](Shared& s) { return handlers::ModelWatch(s.activeProject); }});
  rows.push_back({"GET", "/api/model/changes", Group::api, [](Shared& s) {
                    return handlers::ModelChanges(s.analyzer, s.activeProject,
                                                  std::make_shared<handlers::modelGraphCache>(),
                                                  std::make_shared<handlers::modelLedger>());
                  }});
  // The helpers are captured by value because the maker is called after engineRoutes has returned,
  // when references to its local variables would dangle.
  rows.push_back({"POST", "/api/model/edit", Group::api, [=](Shared& s) {
                    return handlers::EditSource(editor(s), analyzer(s), s.activeProject);
                  }});
  rows.push_back({"POST", "/api/model/annotation-target", Group::api, [=](Shared& s) {
                    return handlers::SetAnnotationTargets(editor(s), analyzer(s), s.activeProject);
                  }});
  // Created on first use and kept in Shared like the editor. The plan, apply and workspace apply
  // rows must get the same store, or a plan made through one endpoint would be unknown to the
  // others.
  auto plans = [](Shared& s) {
    if (!s.planStore) s.planStore = std::make_shared<handlers::ModelerCommandPlanStore>();
    return s.planStore;
  };
  rows.push_back({"POST", "/api/model/commands/plan", Group::api, [=](Shared& s) {
                    return handlers::PlanModelerCommands(analyzer(s), s.activeProject, plans(s));
                  }});
  rows.push_back({"POST", "/api/model/commands/apply", Group::api, [=](Shared& s) {
                    return handlers::ApplyModelerCommands(editor(s), analyzer(s), plans(s), s.activeProject);
                  }});
  rows.push_back({"POST", "/api/model/workspace/apply", Group::api, [=](Shared& s) {
                    return handlers::WorkspaceApply(analyzer(s), s.workspace, s.activeProject, plans(s), editor(s));
                  }});
  // Undo and redo share one handler function and differ only in the direction passed to it, as do
  // the source history rows further down.
  rows.push_back({"POST", "/api/model/workspace/history/undo", Group::api, [=](Shared& s) {
                    return handlers::WorkspaceHistory(analyzer(s), s.workspace, handlers::HistoryDirection::undo,
                                                      s.activeProject, editor(s));
                  }});
  rows.push_back({"POST", "/api/model/workspace/history/redo", Group::api, [=](Shared& s) {
                    return handlers::WorkspaceHistory(analyzer(s), s.workspace, handlers::HistoryDirection::redo,
                                                      s.activeProject, editor(s));
                  }});
  rows.push_back({"POST", "/api/model/facts/apply", Group::api, [=](Shared& s) {
                    return handlers::ApplyModelFactCommand(editor(s), analyzer(s), s.activeProject);
                  }});
  rows.push_back({"POST", "/api/model/history/undo", Group::api, [=](Shared& s) {
                    return handlers::SourceHistory(editor(s), analyzer(s), s.activeProject,
                                                   handlers::HistoryDirection::undo);
                  }});
  rows.push_back({"POST", "/api/model/history/redo", Group::api, [=](Shared& s) {
                    return handlers::SourceHistory(editor(s), analyzer(s), s.activeProject,
                                                   handlers::HistoryDirection::redo);
                  }});
  rows.push_back({"POST", "/api/model/create", Group::api, [=](Shared& s) {
                    return handlers::CreateEditableModel(analyzer(s), s.activeProject);
                  }});
  rows.push_back({"POST", "/api/model/file", Group::api, [](Shared& s) {
                    return handlers::CreateModelFile(s.analyzer, s.coordinator, s.activeProject);
                  }});
  rows.push_back({"POST", "/api/model/file/rename", Group::api,
                  [](Shared& s) { return handlers::RenameModelFile(s.coordinator, s.activeProject); }});
  rows.push_back({"POST", "/api/model/file/delete", Group::api, [](Shared& s) {
                    return handlers::DeleteModelFile(s.analyzer, s.coordinator, s.activeProject);
                  }});
  rows.push_back({"GET", "/api/variants", Group::api,
                  [](Shared& s) { return handlers::VariantModel(s.analyzer, s.activeProject); }});
  rows.push_back({"POST", "/api/variants/validate", Group::api,
                  [](Shared& s) { return handlers::VariantValidate(s.analyzer, s.activeProject); }});
  rows.push_back({"POST", "/api/variants/resolve", Group::api,
                  [](Shared& s) { return handlers::VariantResolve(s.analyzer, s.activeProject); }});
  rows.push_back({"POST", "/api/variants/config", Group::api,
                  [](Shared& s) { return handlers::VariantSaveConfig(s.activeProject); }});
  rows.push_back({"POST", "/api/variants/config/delete", Group::api,
                  [](Shared& s) { return handlers::VariantDeleteConfig(s.activeProject); }});
  rows.push_back({"GET", "/api/files", Group::api,
                  [](Shared& s) { return handlers::ListModelFiles(s.activeProject); }});
  rows.push_back({"GET", "/api/project", Group::api,
                  [](Shared& s) { return handlers::ProjectRoot(s.activeProject); }});
  // Uses the same handler function as the manifest row but on the startup project, so its answer
  // stays with that project after the user switches to another one.
  rows.push_back({"GET", "/api/demo", Group::api,
                  [](Shared& s) { return handlers::ModelManifest(s.startupProject); }});
  rows.push_back({"GET", "/api/bundled", Group::api,
                  [](Shared& s) { return handlers::BundledModels(s.startupProject); }});
  rows.push_back({"GET", "/api/fs/list", Group::api, [](Shared&) { return handlers::FsList(); }});
  rows.push_back({"POST", "/api/project", Group::api,
                  [](Shared& s) { return handlers::SetProjectRoot(s.coordinator, s.activeProject); }});
  rows.push_back({"GET", "/api/manifest", Group::api,
                  [](Shared& s) { return handlers::ModelManifest(s.activeProject); }});
  rows.push_back({"POST", "/api/manifest", Group::api,
                  [](Shared& s) { return handlers::CreateManifest(s.activeProject); }});
  rows.push_back({"GET", "/api/layout", Group::api, [](Shared&) { return handlers::Layout(); }});
  // Pictures are written only into models inside the active project.
  rows.push_back({"GET", "/api/image", Group::api, [](Shared& s) { return handlers::ModelImage(s.activeProject); }});
  rows.push_back({"POST", "/api/image", Group::api, [](Shared& s) { return handlers::ModelImage(s.activeProject); }});
  rows.push_back({"GET", "/api/rendering/schema", Group::api, [](Shared&) { return handlers::RenderingSchema(); }});
  rows.push_back(
      {"GET", "/api/rendering/capabilities", Group::api, [](Shared&) { return handlers::RenderingCapabilities(); }});
  rows.push_back({"POST", "/api/rendering/restamp", Group::api, [=](Shared& s) {
                    return handlers::RestampRendering(analyzer(s), s.activeProject);
                  }});
  rows.push_back({"POST", "/api/file", Group::api, [](Shared& s) {
                    return handlers::FileUpload(s.analyzer, s.coordinator, s.activeProject, s.hub);
                  }});
  rows.push_back({"POST", "/api/file/open", Group::api,
                  [](Shared& s) { return handlers::OpenModel(s.analyzer, s.coordinator, s.activeProject, s.hub); }});
  rows.push_back({"POST", "/api/layout", Group::api,
                  [](Shared& s) { return handlers::SaveLayout(s.workspace, s.activeProject); }});
  rows.push_back({"GET", "/api/renderings", Group::api, [](Shared&) { return handlers::ListRenderings(); }});
  rows.push_back({"GET", "/api/session", Group::api, [](Shared&) { return handlers::Session(); }});
  // Session and view writes stay inside the active project.
  rows.push_back({"POST", "/api/session", Group::api,
                  [](Shared& s) { return handlers::SaveSession(s.activeProject); }});
  rows.push_back({"POST", "/api/views/duplicate", Group::api,
                  [](Shared& s) { return handlers::DuplicateView(s.activeProject); }});
  rows.push_back({"POST", "/api/views/rename", Group::api,
                  [](Shared& s) { return handlers::RenameView(s.activeProject); }});
  rows.push_back({"POST", "/api/views/delete", Group::api,
                  [](Shared& s) { return handlers::DeleteView(s.activeProject); }});
  rows.push_back({"POST", "/api/client-log", Group::api, [](Shared&) { return handlers::ClientLog(); }});
  // The router tells only the top group apart from the others, so these rows get the same memory
  // charge and compression as the rest of the API.
  rows.push_back({"GET", "/api/sysmlv2/projects", Group::sysmlv2,
                  [](Shared& s) { return handlers::SysMLProjects(s.activeProject); }});
  rows.push_back({"GET", "/api/sysmlv2/projects/{projectId}/elements", Group::sysmlv2,
                  [](Shared& s) { return handlers::SysMLProjectElements(s.analyzer, s.activeProject); }});
  // A target ending in "/p1/elements/P::a%2Fb" still has six segments here, and the handler
  // receives "P::a/b" as elementId.
  rows.push_back({"GET", "/api/sysmlv2/projects/{projectId}/elements/{elementId}", Group::sysmlv2,
                  [](Shared& s) { return handlers::SysMLProjectElement(s.analyzer, s.activeProject); }});
  return rows;
}

// Takes only the table, not Shared, and runs no maker, so it can be built before the shared
// objects exist. The compiled rows sit behind a shared pointer, so copies of the returned function
// use one set.
std::function<bool(const Request&)> routeMatcher(const std::vector<Route>& table) {
  auto rows = std::make_shared<std::vector<Compiled>>();
  for (const Route& row : table) rows->push_back(Compiled{row.method, splitPath(row.pattern), row.group, nullptr});
  return [rows](const Request& req) {
    std::vector<std::string> segments = requestSegments(req);
    // Method and path must fit the same row: a POST to "/api/graph" gives false, although that
    // path has a GET row.
    return std::any_of(rows->begin(), rows->end(),
                       [&](const Compiled& r) { return r.method == req.method && match(r, segments, nullptr); });
  };
}

// Runs every maker now, in table order, so whatever the makers read from Shared must be in place
// before this call. Some makers also write to it, adding the source editor and the plan store.
Handler makeRouter(Shared& shared, const std::vector<Route>& table, Handler frontend) {
  auto routes = std::make_shared<std::vector<Compiled>>();
  for (const Route& row : table) {
    // Each row gets a handler of its own, even when two rows share a maker.
    routes->push_back(Compiled{row.method, splitPath(row.pattern), row.group, row.make(shared)});
  }
  // The router keeps the rows and its own reference to the budget, but not Shared itself, so a
  // budget set there later has no effect. The rows do not change after this point, which keeps the
  // pointer to the found row valid during a request.
  return [routes, frontend = std::move(frontend), memory = shared.memory](Request& req, Response& res) {
    std::vector<std::string> segments = requestSegments(req);
    const Compiled* found = nullptr;
    std::vector<std::string> allow;
    for (const Compiled& r : *routes) {
      // The search passes no params, so rows that are tried and rejected leave nothing in the
      // request.
      if (!match(r, segments, nullptr)) continue;
      if (r.method == req.method) {
        found = &r;
        break;
      }
      // Collects each method once for rows that fit the path but not the method. DELETE on
      // "/api/export" gathers GET and POST, in table order. Methods are compared as text, so a
      // HEAD request that arrives here does not fit a GET row and is answered 405 too.
      if (std::find(allow.begin(), allow.end(), r.method) == allow.end()) allow.push_back(r.method);
    }
    // This comes before the front-end branch, so a known path outside the API, such as "/health",
    // also answers 405 to a wrong method instead of serving the page.
    if (found == nullptr && !allow.empty()) {
      // The same refusal an endpoint gives a method it does not take.
      for (const std::string& m : allow) res.headers.add("Allow", m);
      handlers::writeJSONStatus(res, 405, "method_not_allowed", "");
      return;
    }
    if (found == nullptr) {
      if (req.watchClose) req.watchClose();
      // Keeps a mistyped endpoint such as "/api/nope" from being answered with the front end's
      // page; a path such as "/models/x" does go there.
      if (inApi(req.path)) {
        writeNotFound(res);
        return;
      }
      frontend(req, res);
      return;
    }
    // Matches the found row a second time, now to record its parameters. The match is already
    // known to succeed, so the list is complete.
    match(*found, segments, &req.pathParams);
    // Reading waits until a row is found, so requests answered 404 or 405 above never have their
    // body read here. A body sent with another method, such as GET, is left unread as well.
    if (isBodyMethod(req.method) && req.hasBody() && req.readBody) {
      auto body = req.readBody(req.bodyLimit);
      if (body) {
        req.body = std::move(*body);
      } else {
        // The error is kept in the request so the handler can answer it; only an oversized body is
        // refused here. The connection is marked to close because part of the body may still be on
        // it, where it could be taken for the start of the next request.
        req.bodyError = body.error();
        res.closeAfter = true;
      }
    }
    // A body without a declared length is capped as it arrives; past the
    // cap it is refused exactly as a declared one is.
    if (req.bodyError && platform::is(*req.bodyError, server::errBodyTooLarge()) && req.bodyLimit) {
      platform::logf("rejected %s %s: body exceeds the %d-byte cap", req.method, req.path, *req.bodyLimit);
      // Returns before the handler runs, so an endpoint never acts on a body that was cut off at
      // the cap.
      refuseRequestTooLarge(res, *req.bodyLimit);
      return;
    }
    // Called after the body has been read, and before the handler starts.
    if (req.watchClose) req.watchClose();
    runWithinBudget(*found, memory, req, res);
    // Health and WebSocket answers leave here uncompressed, whatever encodings the client accepts.
    if (found->group == Group::top) return;
    if (!res.waiting) {
      compressResponse(req, res);
      return;
    }
    // A waiting answer is compressed once its wait has filled it.
    Request asked;
    // Compression later needs only the method and headers, so just these are copied into the
    // callback. The callback must not refer to req, which may be gone by the time the wait ends.
    asked.method = req.method;
    asked.headers = req.headers;
    afterAnswer(res, [asked = std::move(asked)](Response& answer) { compressResponse(asked, answer); });
  };
}

}  // namespace kavor::server
