#pragma once
// The diagrams the drawing tests walk: every diagram the engine draws of a
// graph (its general diagram, as the export draws it, then each state and
// activity diagram it offers, one per subject and kind), and those of each
// file of Demo/.
#include <functional>
#include <string>
#include <vector>

#include "graph/graph.h"
#include "graph/svg.h"

namespace kavor::graph::testing {

struct DrawnDiagram {
  std::string name;
  Graph graph;
  SVGOptions options;
  bool general = false;  // the file's general diagram
};

// The diagrams of one graph, named after `what`.
std::vector<DrawnDiagram> diagramsOf(const Graph& graph, const std::string& what);
// The diagrams of a model text written to a file of its own and analysed
// by the sysml-ls program `binary` without the standard library.
std::vector<DrawnDiagram> analysedDiagrams(const std::string& binary, const std::string& name,
                                           const std::string& source);
// The diagrams of every file of Demo/, analysed by the sysml-ls program
// `binary` without the standard library, which the drawing does not need.
std::vector<DrawnDiagram> demoDiagrams(const std::string& binary);
// The diagrams of a few models of the corpus with state machines (one with
// parallel regions) and activities (successions, decisions, merges, forks),
// analysed with the corpus's library; the caller skips without the corpus.
std::vector<DrawnDiagram> corpusBehaviourDiagrams(const std::string& binary);

// The sum of `check` over `diagrams`, each checked under a trace naming it.
int sumOver(const std::vector<DrawnDiagram>& diagrams, const std::function<int(const DrawnDiagram&)>& check);

}  // namespace kavor::graph::testing
