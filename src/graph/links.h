#pragma once
// Cross-diagram links: what another diagram shows of a node (its
// definition, the states it exhibits, the actions it performs, its
// sequence, the requirement it satisfies, the other end of an allocation,
// where a definition is used, the views that show a usage). Stored in each
// node's Links for navigation.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "lsp/protocol.h"

namespace kavor::graph {

// One package member of the model: its qualified name and its keyword
// phrase ("part def", "state def", ...).
struct FQNEntry {
  std::string FQN;
  std::string Kind;
  friend bool operator==(const FQNEntry&, const FQNEntry&) = default;
};
// Short member name -> its members, in package and then member order.
using FQNIndex = std::map<std::string, std::vector<FQNEntry>, std::less<>>;

// The text before the first " : ", trimmed; the whole name trimmed without.
std::string usageRoleName(std::string_view name);
// The text after the last " : ", trimmed; the whole entry trimmed without.
std::string refTail(std::string_view entry);
// The FQN without its last "::" segment; "" without "::".
std::string packagePrefix(std::string_view fqn);
// The text after the last "::"; the whole text without.
std::string lastNameSegment(std::string_view text);

// Sets the links of the graph's nodes. Without an index no definition,
// state or activity links are made. A node that collects no link keeps the
// links it had.
void ComputeLinks(Graph& graph, const FQNIndex* index);

// References links from the views the model declares; nothing without a
// model.
void AttachUsageReferences(Graph& graph, const lsp::ModelResult* model);
// Gives every usage a references link to each view that shows it (once per
// view name).
void AttachUsageReferencesFromViews(Graph* graph, const List<View>& views);
// Whether one of the view's exposes shows the usage. "P::*" and "P::**"
// show everything whose FQN (or owner) is P or lies below P.
bool viewExposesUsage(std::string_view role, std::string_view type, std::string_view owner,
                      std::string_view ownerName, const View& view, std::string_view nodeFQN);

// Copies the requirement, allocation, use-case and usages links of `other`
// onto the graph's nodes of the same FQN, each kind and target once.
void MergeRelationalLinks(Graph* graph, const Graph* other);

}  // namespace kavor::graph
