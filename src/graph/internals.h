#pragma once
// Which definitions have an inside to show, and the two halves of a
// connector end ("engine.drive": the usage engine, the port drive).
#include <set>
#include <string>
#include <string_view>

#include "lsp/protocol.h"

namespace kavor::graph {

// Exactly "part def", "item def" or "occurrence def".
bool isDefinitionWithInternals(std::string_view type);

// The names of the definitions, at any depth, that own a part, item,
// occurrence or ref usage as a direct child.
std::set<std::string> definitionsWithInternals(const lsp::ModelResult* model);

// The feature chain's segments after the first, joined with ".":
// "engine.'fuel port'.flow" -> "fuel port.flow"; "" for one segment.
std::string endpointPort(std::string_view chain);

// The chain's first segment, unquoted: "'my engine'.drive" -> "my engine".
std::string endpointHead(std::string_view chain);

}  // namespace kavor::graph
