#pragma once
// A selection of variants checked against the group rules and the asserted
// constraints, and the model's graph reduced to it.
//
// Only active points count: the top-level points, and the points inside a
// variant that is itself selected. A point under a variant not chosen is
// neither validated nor used for dropping.
#include <set>
#include <string>
#include <vector>

#include "graph/graph.h"
#include "platform/json.h"
#include "variants/constraints.h"
#include "variants/model.h"

namespace kavor::variants {

struct GroupIssue {
  std::string PointID;
  std::string PointName;
  GroupKind Group;
  std::int64_t Selected = 0;  // variants chosen, each counted once
  std::string Severity;       // "error" or "info"
  std::string Message;
};

struct AssertionDiagnostic {
  std::string Code = "assertion.violated";
  std::string Name;
  std::string Expression;
  std::string Severity = "error";
  std::string Message = "The asserted constraint is violated by this configuration.";
};

struct Validation {
  bool Valid = true;     // no rule broken, no constraint violated
  bool Complete = true;  // every active "alternative" point has a choice
  std::vector<GroupIssue> Issues;
  std::vector<ConstraintResult> Constraints;
  std::vector<AssertionDiagnostic> AssertionDiagnostics;
};

// Calls `visit` for each active point: top-level points in order, each
// followed by the active points under its selected variants.
void VisitActivePoints(const Model& model, const Selections& selections,
                       const std::function<void(const VariationPoint&)>& visit);

// The number of variants of `point` that `selections` chooses.
std::int64_t SelectedCount(const VariationPoint& point, const Selections& selections);

Validation Validate(const Model& model, const Selections& selections);

// The graph nodes that belong only to variants not chosen: for each active
// point with a choice, each unchosen variant's own node and the nodes named
// by its type, with everything they alone own through composition or
// aggregation. A type that a chosen variant of any active point also has is
// kept: two variants of one type must not take the chosen one's definition
// with them. A point with no choice drops nothing. `graph` may be null.
std::set<std::string> DropSet(const Model& model, const Selections& selections, const graph::Graph* graph);

// The drop set's identifiers: those naming nodes in the graph's node order,
// then the rest in byte order.
std::vector<std::string> DroppedList(const std::set<std::string>& drop, const graph::Graph* graph);

// A new graph of the nodes outside `drop` and the edges with both ends
// outside it, with the views, viewpoints, sequences and maximum depth of
// `graph`, and nothing else. A null graph gives empty node and edge lists.
graph::Graph FilterGraph(const graph::Graph* graph, const std::set<std::string>& drop);

platform::Json toJSON(const GroupIssue& i);
platform::Json toJSON(const AssertionDiagnostic& d);
platform::Json toJSON(const Validation& v);

}  // namespace kavor::variants
