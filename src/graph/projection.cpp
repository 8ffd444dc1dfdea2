#include "graph/projection.h"

#include <deque>
#include <map>
#include <vector>

namespace kavor::graph {

const Node* nodeByFQN(const Graph& graph, std::string_view text) {
  for (const Node& n : graph.Nodes) {
    if (n.FQN == text || n.ID == text) return &n;
  }
  return nullptr;
}

std::set<std::string> neighborIDs(const Graph& graph, const std::string& id) {
  std::set<std::string> out;
  for (const Edge& e : graph.Edges) {
    if (e.Source == id) out.insert(e.Target);
    if (e.Target == id) out.insert(e.Source);
  }
  return out;
}

std::set<std::string> connectedComponentIDs(const Graph& graph, const std::string& id) {
  std::map<std::string, std::vector<const std::string*>> adjacent;
  for (const Edge& e : graph.Edges) {
    adjacent[e.Source].push_back(&e.Target);
    adjacent[e.Target].push_back(&e.Source);
  }
  std::set<std::string> visited = {id};
  std::deque<std::string> queue = {id};
  while (!queue.empty()) {
    std::string at = std::move(queue.front());
    queue.pop_front();
    auto it = adjacent.find(at);
    if (it == adjacent.end()) continue;
    for (const std::string* next : it->second) {
      if (visited.insert(*next).second) queue.push_back(*next);
    }
  }
  return visited;
}

std::set<std::string> packageMemberIDs(const Graph& graph, std::string_view subject) {
  std::set<std::string> out;
  size_t cut = subject.rfind("::");
  if (cut == std::string_view::npos || cut == 0) return out;
  const std::string prefix = std::string(subject.substr(0, cut)) + "::";
  for (const Node& n : graph.Nodes) {
    const std::string& name = n.FQN.empty() ? n.ID : n.FQN;
    if (name.starts_with(prefix) && name.find("::", prefix.size()) == std::string::npos) out.insert(n.ID);
  }
  return out;
}

namespace {

// The records whose owner names a selected node.
template <class Record>
List<Record> ownedBy(const Graph& graph, const List<Record>& records, const std::set<std::string>& ids) {
  if (!records) return std::nullopt;
  List<Record> out;
  out.emplace();
  for (const Record& r : *records) {
    const Node* owner = nodeByFQN(graph, r.OwnerFQN);
    if (owner && ids.contains(owner->ID)) out->push_back(r);
  }
  return out;
}

}  // namespace

Graph subgraph(const Graph& graph, const std::set<std::string>& ids) {
  Graph out;
  out.Views = graph.Views;
  out.Viewpoints = graph.Viewpoints;
  out.Sequences = graph.Sequences;
  out.Warnings = graph.Warnings;
  out.MaxDepth = graph.MaxDepth;
  for (const Node& n : graph.Nodes) {
    if (ids.contains(n.ID)) out.Nodes.push_back(n);
  }
  for (const Edge& e : graph.Edges) {
    if (ids.contains(e.Source) && ids.contains(e.Target)) out.Edges.push_back(e);
  }
  out.Imports = ownedBy(graph, graph.Imports, ids);
  out.FeatureFlows = ownedBy(graph, graph.FeatureFlows, ids);
  out.FeatureRelationships = ownedBy(graph, graph.FeatureRelationships, ids);
  out.UsageSatisfactions = ownedBy(graph, graph.UsageSatisfactions, ids);
  return out;
}

std::shared_ptr<const Graph> ProjectSubgraph(std::shared_ptr<const Graph> graph, const std::string& subject,
                                             std::string_view scope) {
  const Node* focus = nodeByFQN(*graph, subject);
  if (!focus) {
    auto out = std::make_shared<Graph>();
    Node& n = out->Nodes.emplace_back();
    n.ID = subject;
    n.FQN = subject;
    size_t cut = subject.rfind("::");
    n.Name = "unresolved: " + (cut == std::string::npos ? subject : subject.substr(cut + 2));
    n.Kind = std::string(nodekind::Block);
    n.Attributes.emplace();
    n.Ports.emplace();
    out->Warnings = graph->Warnings;
    out->MaxDepth = graph->MaxDepth;
    return out;
  }
  if (scope == "whole") return graph;
  std::set<std::string> ids;
  if (scope == "focused") {
    ids = neighborIDs(*graph, focus->ID);
    ids.insert(focus->ID);
  } else if (scope == "package") {
    ids = packageMemberIDs(*graph, subject);
    ids.insert(focus->ID);
  } else {
    ids = connectedComponentIDs(*graph, focus->ID);
  }
  return std::make_shared<Graph>(subgraph(*graph, ids));
}

}  // namespace kavor::graph
