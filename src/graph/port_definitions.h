#pragma once
// Port rows completed from their port definitions: a type written with a
// leading "~" is conjugated, and every port whose type names a port
// definition carries that definition's features, directions turned around
// for a conjugated port.
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "graph/mapper.h"

namespace kavor::graph {

// Completes the port rows of every indexed node and resynchronises each
// node it changes. Nodes are visited in the order of the graph's node list,
// so what a port copies from a definition whose own ports are conjugated
// depends only on the model.
void resolvePortDefinitions(Mapper& m);

// The node a port type names: by identifier, then in the owner's enclosing
// scopes from the innermost outward (creating nothing), then by name.
Node* resolvePortDefinition(const Mapper& m, std::string_view typeName, std::string_view ownerID);

// The definition's attribute rows, part rows and ports (as feature rows),
// one row per trimmed non-empty name, the first of a name kept.
std::vector<Attribute> effectivePortDefinitionFeatures(const Node* definition);

// "in" <-> "out" (any case, trimmed); anything else trimmed, as written.
std::string reversePortDirection(std::string_view direction);

}  // namespace kavor::graph
