#pragma once
// Which graph element each drawn thing becomes: the candidate text of a
// modeller command is analysed in a staging copy, mapped to a graph, and
// every drawn element and relation (and every qualified name a rename
// changes) is matched with the identifier it has there, so that the front
// end can carry its presentation over. What cannot be matched uniquely
// gets no entry; that is no error.
#include <map>
#include <string>
#include <string_view>

#include "graph/graph.h"
#include "lsp/analyzer.h"
#include "lsp/protocol.h"
#include "platform/context.h"
#include "platform/error.h"
#include "server/handlers/modeler_commands_draft.h"
#include "server/handlers/project.h"

namespace kavor::handlers {

// Drawn element or relation id, or old qualified name -> graph identifier.
using ModelerIdentityMap = std::map<std::string, std::string>;

// The edge kind a drawn relation's "semanticKind" is shown as
// ("association" for kinds without one of their own).
std::string_view modelerRelationEdgeKind(std::string_view semanticKind);

// The map for the candidate bytes of `path`: staged with the rest of its
// model (the stage removed on every way out), analysed under `ctx` with no
// deadline of its own, mapped and matched. Errors: staging, analysis,
// "candidate analysis returned no semantic model", mapping.
platform::Result<ModelerIdentityMap> canonicalModelerIdentityMapForCandidate(const platform::Context& ctx,
                                                                             lsp::Analyzer& analyzer,
                                                                             const Project* project,
                                                                             const std::string& path,
                                                                             const std::string& candidate,
                                                                             const ModelerDraftDocument& document);

// The map on a graph: renames, then drawn elements (an element drawn
// inside another drawn one is matched once its owner is), then drawn
// relations.
ModelerIdentityMap canonicalModelerIdentityMap(const graph::Graph& graph, const ModelerDraftDocument& document);
// Adds old -> new qualified names for each rename and everything inside it
// that the graph shows.
void renameRelocationsIntoIdentityMap(const graph::Graph& graph, ModelerIdentityMap& map,
                                      const ModelerDraftDocument& document);
// The identifier of the member `name` of `node` (a part, port, attribute
// or compartment entry); "" when it has none.
std::string canonicalOwnedMemberIdentity(std::string_view name, const graph::Node& node);
// Adds the relations drawn on the internal-structure board of the draft's
// subject that the main graph did not match. A board that cannot be built
// adds nothing.
void reconcileConnectorIdentitiesAgainstTheirBoard(const std::string& path, const lsp::ModelResult& model,
                                                   ModelerIdentityMap& map, const ModelerDraftDocument& document);

}  // namespace kavor::handlers
