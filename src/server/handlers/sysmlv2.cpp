/*
 * Presents the models under a project root, and the contents of one model, as JSON for a
 * systems-modeling client. A request first discovers the models by loading manifests, then picks
 * one by identifier, builds its unified graph, attaches element identities and flattens nodes and
 * edges into one list of elements. The two element endpoints share this path through
 * projectElements, which writes the 404 itself, so a handler that gets nothing back must simply
 * return. The SingleFlight object given to a handler joins builds that run at the same time.
 */
#include "server/handlers/sysmlv2.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "manifest/manifest.h"
#include "identity/identity.h"
#include "manifest/model_index.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/model_graph.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::Json;

namespace {

Json ref(const std::string& id) { return Json{{"@id", id}}; }

Json refs(const std::vector<std::string>& ids) {
  Json out = Json::array();
  for (const std::string& id : ids) out.push_back(ref(id));
  return out;
}

// The identifier comes from the model name, not from the folder, so two folders can yield the same
// one. A manifest that does not load gives none, which discovery passes over.
std::optional<sysmlProject> projectAt(const std::string& dir) {
  auto m = manifest::Load(dir);
  if (!m) return std::nullopt;
  return sysmlProject{sanitizeFileComponent(m->modelName), m->modelName, m->version, dir};
}

}  // namespace

// "@id" and "name" are written even when empty; only the version and the root are left out.
Json toJSON(const sysmlProject& p) {
  return platform::ObjectWriter()
      .field("@id", p.id)
      .field("@type", "Project")
      .field("name", p.name)
      .field("version", p.version, platform::omitEmpty)
      .field("kavor:root", p.root, platform::omitEmpty)
      .take();
}

Json toJSON(const sysmlElement& e) {
  platform::ObjectWriter w;
  w.field("@id", e.id).field("@type", e.type);
  w.field("name", e.name, platform::omitEmpty);
  w.field("qualifiedName", e.qualifiedName, platform::omitEmpty);
  w.field("documentation", e.documentation, platform::omitEmpty);
  if (!e.owner.empty()) w.put("owner", ref(e.owner));
  if (!e.ownedRelationship.empty()) w.put("ownedRelationship", refs(e.ownedRelationship));
  if (!e.source.empty()) w.put("source", refs(e.source));
  if (!e.target.empty()) w.put("target", refs(e.target));
  return w.take();
}

// The returned view points at a string literal, in the table or in the fallback, so it outlives
// the call. Several kinds may share a type: "fork" and "decision" both give "ControlNode", so the
// kind cannot be read back from the type.
std::string_view sysmlNodeType(std::string_view kind) {
  static const std::map<std::string_view, std::string_view, std::less<>> types = {
      {"package", "Package"},
      {"block", "PartDefinition"},
      {"usage", "PartUsage"},
      {"actor", "PartUsage"},
      {"item_definition", "ItemDefinition"},
      {"occurrence_definition", "OccurrenceDefinition"},
      {"interface", "InterfaceDefinition"},
      {"constraint", "ConstraintDefinition"},
      {"enumeration", "EnumerationDefinition"},
      {"requirement", "RequirementDefinition"},
      {"use_case", "UseCaseDefinition"},
      {"analysis_case", "AnalysisCaseDefinition"},
      {"verification_case", "VerificationCaseDefinition"},
      {"action", "ActionUsage"},
      {"state", "StateUsage"},
      {"pseudo_state", "StateUsage"},
      {"fork", "ControlNode"},
      {"decision", "ControlNode"},
  };
  auto it = types.find(kind);
  return it == types.end() ? std::string_view("Element") : it->second;
}

std::string_view sysmlEdgeType(std::string_view kind) {
  static const std::map<std::string_view, std::string_view, std::less<>> types = {
      {"composition", "FeatureMembership"},
      {"aggregation", "FeatureMembership"},
      {"association", "Association"},
      {"directed_association", "Association"},
      {"generalization", "Subclassification"},
      {"realization", "Specialization"},
      {"dependency", "Dependency"},
      {"binding", "BindingConnector"},
      {"allocation", "AllocationUsage"},
      {"transition", "TransitionUsage"},
      {"satisfy", "SatisfyRequirementUsage"},
      {"verify", "RequirementVerificationMembership"},
      {"include", "IncludeUseCaseUsage"},
  };
  auto it = types.find(kind);
  return it == types.end() ? std::string_view("Relationship") : it->second;
}

std::vector<sysmlProject> discoverSysMLProjects(const std::string& root) {
  std::vector<sysmlProject> out;
  if (root.empty()) return out;
  if (auto own = projectAt(root)) out.push_back(std::move(*own));
  std::vector<std::string> folders;
  std::error_code ec;
  // A listing error ends the loop without throwing, and the folders found up to then are still
  // used.
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps one entry of unreadable kind from ending the whole listing
    // through ec.
    std::error_code kindError;
    if (it->is_directory(kindError)) folders.push_back(it->path().filename().string());
  }
  // Directory iteration has no fixed order. Sorting makes the list repeatable, and with it the
  // choice between models of equal identifier, since the lookup takes the first.
  std::sort(folders.begin(), folders.end());
  for (const std::string& name : folders) {
    if (auto sub = projectAt(platform::posix::join(root, name))) out.push_back(std::move(*sub));
  }
  return out;
}

std::optional<GraphPtr> resolveProjectGraph(const platform::Context& ctx, lsp::Analyzer* analyzer,
                                            const std::string& root, const std::string& projectId,
                                            platform::SingleFlight* builds) {
  // An empty identifier is refused here because a discovered model can have an empty one and would
  // otherwise match.
  if (analyzer == nullptr || projectId.empty()) return std::nullopt;
  std::vector<sysmlProject> projects = discoverSysMLProjects(root);
  auto found = std::find_if(projects.begin(), projects.end(), [&](const sysmlProject& p) { return p.id == projectId; });
  if (found == projects.end()) return std::nullopt;
  // The manifest is loaded again because sysmlProject keeps only a few strings from it, while
  // Discover needs the manifest itself.
  auto m = manifest::Load(found->root);
  if (!m) return std::nullopt;
  auto index = manifest::Discover(*m);
  if (!index) return std::nullopt;
  // The deadline starts inside the build, so only a request that runs the build sets one up; the
  // scope guard cancels it on each way out.
  auto build = [&]() -> std::optional<GraphPtr> {
    auto [deadline, cancel] = platform::withTimeout(ctx, kModelGraphDeadline);
    platform::ScopeExit cancelAtEnd(cancel);
    auto unified = unifiedGraph(deadline, *analyzer, *index);
    if (!unified) return std::nullopt;
    return attachElementIdentity(index->root, std::move(unified->graph));
  };
  if (!builds) return build();
  // The model's files and its identity ledger, as they stand.
  const std::string key = index->root + '\n' + fingerprintIndex(*index, {std::string(identity::kLedgerFileName)});
  using Built = std::optional<GraphPtr>;
  // Two levels of optional: the outer is empty when run gave this caller no result, the inner when
  // the build itself failed. Both become none.
  std::optional<Built> built = builds->run<Built>(ctx, key, build);
  return built ? std::move(*built) : std::nullopt;
}

std::vector<sysmlElement> graphToSysMLElements(const graph::Graph& g) {
  // Identifiers of all nodes are mapped before any element is made, because an owner or an edge
  // end may name a node that comes later in the list.
  std::map<std::string, std::string> elementIds;
  for (const graph::Node& n : g.Nodes) {
    // An element identity of nothing but white space counts as missing. For a repeated node
    // identifier, emplace keeps the first entry.
    elementIds.emplace(n.ID, platform::trimSpace(n.ElementID).empty() ? n.ID : n.ElementID);
  }
  auto idOf = [&](const std::string& nodeId) {
    auto it = elementIds.find(nodeId);
    // A reference to a node that is not in the graph keeps its raw identifier instead of being
    // dropped.
    return it == elementIds.end() ? nodeId : it->second;
  };
  // Groups edge identifiers by source node, whatever the edge's kind: edges e1 from A to B and e2
  // from A to C give A the list e1, e2, and B and C none. The keys are raw node identifiers, so
  // the lookup below must use n.ID, not el.id.
  std::map<std::string, std::vector<std::string>> owned;
  for (const graph::Edge& e : g.Edges) owned[e.Source].push_back(e.ID);

  std::vector<sysmlElement> out;
  out.reserve(g.Nodes.size() + g.Edges.size());
  for (const graph::Node& n : g.Nodes) {
    sysmlElement el;
    el.id = idOf(n.ID);
    el.type = sysmlNodeType(n.Kind);
    el.name = n.Name;
    // The raw node identifier stays visible here even when "@id" carries the element identity.
    el.qualifiedName = n.ID;
    el.documentation = n.Doc;
    if (!n.ParentID.empty()) el.owner = idOf(n.ParentID);
    if (auto it = owned.find(n.ID); it != owned.end()) el.ownedRelationship = it->second;
    out.push_back(std::move(el));
  }
  // Edges keep their own identifiers, which is what ownedRelationship refers to; only their ends
  // go through idOf.
  for (const graph::Edge& e : g.Edges) {
    sysmlElement el;
    el.id = e.ID;
    el.type = sysmlEdgeType(e.Kind);
    el.name = e.Label;
    el.source = {idOf(e.Source)};
    el.target = {idOf(e.Target)};
    out.push_back(std::move(el));
  }
  return out;
}

namespace {

constexpr std::string_view kNoProject = "no such project, or it could not be analysed";
constexpr std::string_view kNoElement = "no element with that id in this project";

// The elements of the request's project; none after a 404 was written.
std::optional<std::vector<sysmlElement>> projectElements(lsp::Analyzer* analyzer, const Project* project,
                                                         platform::SingleFlight& builds, server::Request& req,
                                                         server::Response& res) {
  // Without a project the root is empty, discovery finds nothing, and the request ends in the same
  // 404 as an unknown identifier.
  auto graph = resolveProjectGraph(req.context, analyzer, project ? project->root() : std::string(),
                                   req.pathValue("projectId"), &builds);
  // An unknown model, a failed analysis and a null graph all get this one answer, which is why its
  // message names both causes.
  if (!graph || !*graph) {
    writeJSONStatus(res, 404, "not_found", kNoProject, RefusalMessage::verbatim);
    return std::nullopt;
  }
  return graphToSysMLElements(**graph);
}

}  // namespace

server::Handler SysMLProjects(std::shared_ptr<Project> project) {
  return [project](server::Request&, server::Response& res) {
    // This endpoint reads manifests only and needs no analyzer.
    setJSONContentType(res);
    writeJSONBody(res, 200, platform::toJSON(discoverSysMLProjects(project ? project->root() : std::string())));
  };
}

server::Handler SysMLProjectElements(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                                     std::shared_ptr<platform::SingleFlight> builds) {
  // The shared pointers are captured by value, so the analyzer, the project and the builds live as
  // long as the handler does.
  return [analyzer, project, builds](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    auto elements = projectElements(analyzer.get(), project.get(), *builds, req, res);
    if (!elements) return;
    writeJSONBody(res, 200, platform::toJSON(*elements));
  };
}

server::Handler SysMLProjectElement(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                                    std::shared_ptr<platform::SingleFlight> builds) {
  return [analyzer, project, builds](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    auto elements = projectElements(analyzer.get(), project.get(), *builds, req, res);
    if (!elements) return;
    const std::string wanted = req.pathValue("elementId");
    // The search compares with the identifiers clients were given: a node with an element identity
    // is found by that, not by its node identifier. If two elements share one, the earlier wins,
    // and nodes come before edges.
    for (const sysmlElement& e : *elements) {
      if (e.id == wanted) return writeJSONBody(res, 200, toJSON(e));
    }
    // Reached only when the model was found and analysed, so this message speaks of the element
    // alone.
    writeJSONStatus(res, 404, "not_found", kNoElement, RefusalMessage::verbatim);
  };
}

}  // namespace kavor::handlers
