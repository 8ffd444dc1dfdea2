#pragma once
// The first walk of the model mapping: one node for every package, every
// definition at any depth, every named state and action, and every usage
// that sits directly in a package or at the top, with its kind, parent,
// documentation, keyword, declared type and value, metadata and
// variability. Members of definitions are left to the member walk.
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "graph/mapper.h"
#include "lsp/protocol.h"

namespace kavor::graph {

// Visits one element and its subtree. `nested` is true inside a
// definition, usage node, state or action (usages met there make no node);
// `ownerPath` holds the names of the enclosing node-making elements;
// `packageID` is the identifier of the nearest enclosing package (or state
// or action node). The pipelines call it with (false, {}, "") for each
// top-level element, in order.
//
// An element with an empty name makes no node (a node would otherwise take
// its owner's identifier and could become its own parent); its children are
// visited as its kind would visit them, with the owner path and package
// identifier unchanged.
void collectModelNodes(Mapper& m, bool nested, const std::vector<std::string>& ownerPath,
                       const std::string& packageID, const lsp::ModelElement& element);

// Gives each node's indexed record the documentation its Nodes element
// holds. The walk above writes Doc (not among the fields syncNode copies)
// on whichever record ensureNamedNode returned; the passes after it read
// the indexed records. The pipelines call it once the walk is done.
void shareWalkedDocumentation(Mapper& m);

struct NodeKindResult {
  NodeKind kind;
  bool found = false;
};

// The kind of a definition phrase ("part def" -> "block"), compared exactly.
NodeKindResult namedModelNodeKind(std::string_view phrase);

struct DefinitionFallback {
  NodeKind kind;
  std::string phrase;  // the trimmed phrase
  bool found = false;
};
// Any other "... def" phrase (at least four characters, not a state,
// action or connection definition) is a "block".
DefinitionFallback definitionFallback(std::string_view phrase);

// namedModelNodeKind, else definitionFallback.
NodeKindResult modelNodeKind(std::string_view phrase);

// Whether the phrase names a definition that makes a node, or is a state or
// action definition.
bool isModelDefinitionType(std::string_view phrase);

// The usage keyword recorded for a type phrase; "" for phrases whose kind
// already says what they are.
std::string modelUsageKeyword(std::string_view phrase);

// The node kind of a usage met directly in a package; found false for
// phrases that make no usage node.
NodeKindResult modelUsageNodeKind(std::string_view phrase);

}  // namespace kavor::graph
