#pragma once
// Small builders for the renderer's tests: nodes, edges and graphs written
// in one line each.
#include <string>
#include <vector>

#include "graph/graph.h"
#include "graph/layout.h"

namespace kavor::graph::svgtest {

inline Node makeNode(std::string id, std::string kind = "block", std::string name = "") {
  Node n;
  n.ID = id;
  n.FQN = id;
  n.Name = name.empty() ? id : name;
  n.Kind = std::move(kind);
  n.Attributes.emplace();
  n.Ports.emplace();
  return n;
}

inline Edge makeEdge(std::string source, std::string kind, std::string target, std::string label = "") {
  Edge e;
  e.ID = source + ":" + kind + ":" + target + ":" + label;
  e.Source = std::move(source);
  e.Target = std::move(target);
  e.Kind = std::move(kind);
  e.Label = std::move(label);
  return e;
}

inline Attribute attr(std::string name, std::string type = "", std::string value = "") {
  Attribute a;
  a.Name = std::move(name);
  a.Type = std::move(type);
  a.Value = std::move(value);
  return a;
}

inline NodeRefs refs(const std::vector<Node>& nodes) {
  NodeRefs out;
  for (const Node& n : nodes) out.push_back(&n);
  return out;
}

}  // namespace kavor::graph::svgtest
