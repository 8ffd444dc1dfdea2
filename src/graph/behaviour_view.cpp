#include "graph/behaviour_view.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "graph/layout.h"

namespace kavor::graph {

namespace {

bool drawsEdge(BehaviourKind kind, std::string_view edgeKind) {
  if (kind == BehaviourKind::state) return edgeKind.find(edgekind::Transition) != std::string_view::npos;
  return isFlowEdgeKind(edgeKind) && edgeKind != edgekind::Transition;
}

bool includes(const std::vector<std::string_view>& kinds, std::string_view kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

const std::vector<BehaviourDiagramKind>& behaviourDiagramKinds() {
  static const std::vector<BehaviourDiagramKind> kinds = {
      {BehaviourKind::state, "state", "state machine", {nodekind::State, nodekind::PseudoState}},
      {BehaviourKind::activity,
       "activity",
       "activity",
       {nodekind::Action, nodekind::Fork, nodekind::Decision, nodekind::PseudoState}},
  };
  return kinds;
}

const BehaviourDiagramKind& behaviourDiagramKind(BehaviourKind kind) {
  for (const BehaviourDiagramKind& k : behaviourDiagramKinds()) {
    if (k.kind == kind) return k;
  }
  return behaviourDiagramKinds().front();
}

namespace {

// Whether `node` is drawn in the diagram of `subject`: going up its
// identifier's "::" segments, the subject comes before an owner outside the
// node's family, or the subject is that owner (a node's own subject). A
// behaviour nested in another (an action usage with a body inside an action
// definition) so has a diagram of its own too, and the outer one draws it
// with what it holds.
bool drawnUnder(const std::unordered_map<std::string_view, const Node*>& byID, const Node& node,
                std::string_view subject) {
  std::string_view id = node.ID;
  for (;;) {
    std::size_t at = id.rfind("::");
    if (at == std::string_view::npos) return false;
    id = id.substr(0, at);
    if (id == subject) return true;
    auto owner = byID.find(id);
    bool sameFamily = false;
    if (owner != byID.end()) {
      for (const BehaviourDiagramKind& k : behaviourDiagramKinds()) {
        sameFamily = sameFamily || (includes(k.nodeKinds, owner->second->Kind) && includes(k.nodeKinds, node.Kind));
      }
    }
    if (!sameFamily) return false;
  }
}

std::unordered_map<std::string_view, const Node*> nodesByID(const Graph& graph) {
  std::unordered_map<std::string_view, const Node*> byID;
  for (const Node& n : graph.Nodes) byID.emplace(n.ID, &n);
  return byID;
}

}  // namespace

std::optional<Graph> BehaviourGraph(const Graph& graph, BehaviourKind kind, std::string_view subject) {
  const BehaviourDiagramKind& family = behaviourDiagramKind(kind);
  const auto byID = nodesByID(graph);
  const std::string prefix = std::string(subject) + "::";
  Graph out;
  std::unordered_set<std::string_view> ids;
  bool any = false;
  for (const Node& n : graph.Nodes) {
    if (!includes(family.nodeKinds, n.Kind)) continue;
    if (n.ID != subject && !std::string_view(n.ID).starts_with(prefix)) continue;
    if (!drawnUnder(byID, n, subject)) continue;
    out.Nodes.push_back(n);
    any = any || n.Kind != nodekind::PseudoState;
  }
  if (!any) return std::nullopt;
  for (const Node& n : out.Nodes) ids.insert(n.ID);
  for (const Edge& e : graph.Edges) {
    if (e.Source != e.Target && ids.contains(e.Source) && ids.contains(e.Target) && drawsEdge(kind, e.Kind)) {
      out.Edges.push_back(e);
    }
  }
  out.Warnings = graph.Warnings;
  return out;
}

}  // namespace kavor::graph
