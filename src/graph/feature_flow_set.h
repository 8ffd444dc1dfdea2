#pragma once
// The feature flows of a graph, so that a pass appends a flow only when no
// equal one is there without scanning the list.
#include <string>
#include <unordered_set>

#include "graph/graph.h"

namespace kavor::graph {

class FeatureFlowSet {
 public:
  explicit FeatureFlowSet(const Graph& graph);
  // Appends the flow unless one equal in every field is there; returns
  // whether it was appended.
  bool append(Graph& graph, FeatureFlow flow);

 private:
  static std::string key(const FeatureFlow& f);
  std::unordered_set<std::string> keys_;
};

}  // namespace kavor::graph
