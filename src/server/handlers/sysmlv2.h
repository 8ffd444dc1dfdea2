#pragma once
// GET /api/sysmlv2/projects…: the project's models and their elements in the
// JSON shapes of the standard systems-modeling API, so a tool that speaks it
// can look at a model without knowing the engine's graph. Elements come from
// the model's unified diagram graph (nodes, then edges), not from a full
// metamodel: each carries an identifier, a type name and a few properties.
// Nothing is cached: every request discovers and analyses afresh, and only
// requests that run at once share an analysis.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "lsp/analyzer.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/single_flight.h"
#include "server/handlers/model_access.h"
#include "server/handlers/project.h"
#include "server/http/http.h"

namespace kavor::handlers {

struct sysmlProject {
  std::string id;  // the model name made safe as a file name; may be empty
  std::string name;
  std::string version;
  std::string root;  // the model folder
};
platform::Json toJSON(const sysmlProject& p);

struct sysmlElement {
  std::string id;
  std::string type;
  std::string name;
  std::string qualifiedName;
  std::string documentation;
  std::string owner;                           // an element identifier; none when empty
  std::vector<std::string> ownedRelationship;  // edge identifiers
  std::vector<std::string> source;             // one node's identifier, for an edge
  std::vector<std::string> target;
};
// "@id" and "@type", then the other keys when not empty; references are
// {"@id": …} objects.
platform::Json toJSON(const sysmlElement& e);

// The type names of node and edge kinds; "Element" and "Relationship" for
// kinds without one.
std::string_view sysmlNodeType(std::string_view kind);
std::string_view sysmlEdgeType(std::string_view kind);

// The models of `root`: its own (when its manifest loads) first, then those
// of its direct sub-folders in byte order. Manifests that do not load are
// left out.
std::vector<sysmlProject> discoverSysMLProjects(const std::string& root);

// The unified graph, with element identities, of the first model of `root`
// whose identifier is `projectId` (exact); none when there is no such model
// or it cannot be analysed within 120 seconds of `ctx`. With `builds`,
// requests for the same model whose files are unchanged share the build one
// of them runs (nothing is kept after it), each waiting within its own
// context.
std::optional<GraphPtr> resolveProjectGraph(const platform::Context& ctx, lsp::Analyzer* analyzer,
                                            const std::string& root, const std::string& projectId,
                                            platform::SingleFlight* builds = nullptr);

// One element per node in node order, then one per edge in edge order. A
// node is known by its element identity when it has one, else by its node
// identifier; owners and edge ends refer to nodes the same way.
std::vector<sysmlElement> graphToSysMLElements(const graph::Graph& g);

server::Handler SysMLProjects(std::shared_ptr<Project> project);
// Each shares the builds of its requests that run at once (`builds`).
server::Handler SysMLProjectElements(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                                     std::shared_ptr<platform::SingleFlight> builds =
                                         std::make_shared<platform::SingleFlight>());
server::Handler SysMLProjectElement(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                                    std::shared_ptr<platform::SingleFlight> builds =
                                        std::make_shared<platform::SingleFlight>());

}  // namespace kavor::handlers
