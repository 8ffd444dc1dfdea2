#pragma once
// What a state or activity diagram draws: the behaviour nodes of one
// subject (a definition or usage whose states or actions are named under
// it) and the transitions or flows among them. The page's behaviour
// diagrams and the export select the same nodes and edges.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"

namespace kavor::graph {

enum class BehaviourKind { state, activity };

struct BehaviourDiagramKind {
  BehaviourKind kind;
  std::string_view name;                     // "state", "activity": the diagram kind's name
  std::string_view title;                    // what the export's frame says it is
  std::vector<std::string_view> nodeKinds;   // the node kinds it draws
};

// Every behaviour diagram kind, in one list.
const std::vector<BehaviourDiagramKind>& behaviourDiagramKinds();
const BehaviourDiagramKind& behaviourDiagramKind(BehaviourKind kind);

// The nodes of `kind` whose subject is `subject` (a node's subject: its
// identifier loses its last "::" segment until it names a node outside
// the node's family, or no node), or that lie under `subject` when it is
// itself a node of their family on the way there, their transitions (state)
// or successions and flows (activity) among them; nullopt when the subject
// has no such nodes.
std::optional<Graph> BehaviourGraph(const Graph& graph, BehaviourKind kind, std::string_view subject);

}  // namespace kavor::graph
