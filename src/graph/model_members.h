#pragma once
// The second walk of the model mapping and the row operations every later
// reader uses: elements that are not nodes become attribute, part and port
// rows, compartment entries, performed actions, exhibited states or edges
// on the nearest enclosing node.
//
// Row operations change the record they are given and then call syncNode,
// so both records of the node agree (once the caller's SyncBatch, if any,
// has ended).
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "graph/mapper.h"
#include "lsp/protocol.h"

namespace kavor::graph {

// Walks one element: packages and nodes become the owner of what they
// hold, everything else is a member of the current owner. Called with
// (nullptr, {}, element) for each top-level element after collectModelNodes
// has run over all of them.
void applyModelMembers(Mapper& m, Node* owner, const std::vector<std::string>& ownerPath,
                       const lsp::ModelElement& element);

// The effect of one member element on its owner; `ownerPathText` is the
// walk's path to the member joined with "::".
void applyModelMember(Mapper& m, Node& owner, std::string_view ownerPathText, const lsp::ModelElement& element);

// Adds or completes the attribute row `name`: an existing row only gets its
// empty fields filled. The texts are not read from the node's own rows,
// which a new row may move.
void addAttribute(Mapper& m, Node& node, std::string_view name, std::string_view type, std::string_view value,
                  std::string_view direction);

// A part row (for composition and aggregation) and, when the type names an
// existing node that is not a primitive type, an edge of `kind` labelled
// "name [multiplicity]". `typedBy` is the qualified type the language server
// resolved, when it gave one: it wins over looking `type` up by its written
// name, which cannot tell two packages' same-named definitions apart.
void addTypedMemberEdge(Mapper& m, Node& node, std::string_view name, std::string_view type,
                        std::string_view multiplicity, std::string_view direction, std::string_view kind,
                        std::string_view ownerPathText, const std::vector<MetadataAnnotation>& metadata,
                        std::string_view typedBy = {});

// Adds the part row whose FQN is "<ownerPathText or node ID>::<name>", or
// completes the existing one (its empty direction, its metadata).
void addPart(Mapper& m, Node& node, std::string_view name, std::string_view type, std::string_view multiplicity,
             bool reference, std::string_view direction, std::string_view ownerPathText,
             const std::vector<MetadataAnnotation>& metadata);

// Appends the trimmed entry to the named compartment (made on first use)
// unless it is there already. A null node or an empty entry does nothing.
void addCompartmentEntry(Mapper& m, Node* node, std::string_view compartment, std::string_view entry);

// Appends the trimmed name to Specializes unless empty or present.
void addSpecializes(Mapper& m, Node& node, std::string_view name);

// "name : type", or the name alone (the type alone without a name; the
// name alone when the type repeats it).
std::string formatTypedEntry(std::string_view name, std::string_view type);
// "name : type" whenever the type is given, else the name.
std::string behaviorEntry(std::string_view name, std::string_view type);

// Puts an action node into the swimlane named after the node it is
// allocated to. Does nothing for a node that is not an action or towards a
// node with a blank name.
void assignLane(Mapper& m, const Node& action, const Node& allocatedTo);

// Gives actors without a parent the package of the use case that
// associates them (the last such association wins). Changes the graph's
// node list only.
void assignUseCaseActorPackages(Mapper& m);

// Whether the trimmed type is one of the primitive type names that never
// get a type edge.
bool isPrimitiveTypeName(std::string_view type);

}  // namespace kavor::graph
