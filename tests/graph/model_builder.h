#pragma once
// Hand-built analysed-model records for the mapping tests.
#include <string>
#include <utility>
#include <vector>

#include "graph/mapper.h"
#include "lsp/protocol.h"
#include "platform/json.h"

namespace kavor::graph::testing {

using platform::Json;

// An element of `type` named `name` on 0-based `line`.
inline lsp::ModelElement el(std::string type, std::string name, Json attributes = Json::object(),
                            std::vector<lsp::ModelElement> children = {}, std::int64_t line = 0) {
  lsp::ModelElement e;
  e.Type = std::move(type);
  e.Name = std::move(name);
  e.Range.Start.Line = line;
  e.Range.End.Line = line;
  e.Attributes = std::move(attributes);
  e.Children = std::move(children);
  return e;
}

inline lsp::ModelElement at(lsp::ModelElement e, std::int64_t line) {
  e.Range.Start.Line = line;
  e.Range.End.Line = line;
  return e;
}

inline lsp::ModelRelationship rel(std::string type, std::string source, std::string target, std::string name = "") {
  return {std::move(type), std::move(source), std::move(target), std::move(name)};
}

inline lsp::ModelResult model(std::vector<lsp::ModelElement> elements,
                              std::vector<lsp::ModelRelationship> relationships = {}) {
  lsp::ModelResult m;
  m.Elements = std::move(elements);
  m.Relationships = std::move(relationships);
  return m;
}

// The identifiers of the graph's nodes, in order.
inline std::vector<std::string> nodeIDs(const Graph& g) {
  std::vector<std::string> out;
  for (const Node& n : g.Nodes) out.push_back(n.ID);
  return out;
}

inline std::vector<std::string> edgeIDs(const Graph& g) {
  std::vector<std::string> out;
  for (const Edge& e : g.Edges) out.push_back(e.ID);
  return out;
}

// The graph's node list element with this identifier, or nullptr.
inline const Node* findNode(const Graph& g, const std::string& id) {
  for (const Node& n : g.Nodes) {
    if (n.ID == id) return &n;
  }
  return nullptr;
}

// Runs the stages before source recovery the way the pipeline does.
void walkModel(Mapper& m, const lsp::ModelResult& model);

}  // namespace kavor::graph::testing
