/*
 * Keeps one text key per feature flow of a graph, filled at construction and extended by append,
 * which drops a flow whose key is already held.
 */
#include "graph/feature_flow_set.h"

namespace kavor::graph {

FeatureFlowSet::FeatureFlowSet(const Graph& graph) {
  if (!graph.FeatureFlows) return;
  for (const FeatureFlow& f : *graph.FeatureFlows) keys_.insert(key(f));
}

std::string FeatureFlowSet::key(const FeatureFlow& f) {
  std::string k;
  for (const std::string* field : {&f.OwnerFQN, &f.SourceFQN, &f.TargetFQN, &f.SourceFeature, &f.TargetFeature,
                                   &f.Kind, &f.Label, &f.File}) {
    k += *field;
    // The end mark keeps "ab", "c" apart from "a", "bc".
    k += '\0';
  }
  k += std::to_string(f.Line);
  return k;
}

bool FeatureFlowSet::append(Graph& graph, FeatureFlow flow) {
  if (!keys_.insert(key(flow)).second) return false;
  items(graph.FeatureFlows).push_back(std::move(flow));
  return true;
}

}  // namespace kavor::graph
