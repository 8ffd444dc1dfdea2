#include "variants/resolve.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace kavor::variants {

namespace {

const std::vector<std::string>& valuesFor(const VariationPoint& p, const Selections& selections) {
  static const std::vector<std::string> none;
  auto it = selections.find(p.ID);
  return it == selections.end() ? none : it->second;
}

void visitPoint(const VariationPoint& p, const Selections& selections,
                const std::function<void(const VariationPoint&)>& visit) {
  visit(p);
  const auto& values = valuesFor(p, selections);
  for (const Variant& v : p.Variants) {
    if (!IsVariantSelected(v, values)) continue;
    for (const VariationPoint& child : v.Children) visitPoint(child, selections, visit);
  }
}

// What a node reached from the seeds owns alone stays out with them; a node
// that something outside also owns stays in.
std::set<std::string> exclusiveSubtree(const graph::Graph* g, const std::set<std::string>& seeds) {
  std::set<std::string> result = seeds;
  if (!g || seeds.empty()) return result;
  std::unordered_map<std::string, std::vector<std::string>> children, parents;
  for (const graph::Edge& e : g->Edges) {
    if (e.Kind != graph::edgekind::Composition && e.Kind != graph::edgekind::Aggregation) continue;
    children[e.Source].push_back(e.Target);
    parents[e.Target].push_back(e.Source);
  }
  std::unordered_set<std::string> reached;
  std::vector<std::string> order;
  std::deque<std::string> queue(seeds.begin(), seeds.end());
  while (!queue.empty()) {
    std::string at = std::move(queue.front());
    queue.pop_front();
    auto it = children.find(at);
    if (it == children.end()) continue;
    for (const std::string& child : it->second) {
      if (seeds.contains(child) || reached.contains(child)) continue;
      reached.insert(child);
      order.push_back(child);
      queue.push_back(child);
    }
  }
  for (const std::string& node : order) {
    const auto& ps = parents[node];
    bool owned = std::all_of(ps.begin(), ps.end(),
                             [&](const std::string& p) { return seeds.contains(p) || reached.contains(p); });
    if (owned) result.insert(node);
  }
  return result;
}

}  // namespace

void VisitActivePoints(const Model& model, const Selections& selections,
                       const std::function<void(const VariationPoint&)>& visit) {
  for (const VariationPoint& p : model.VariationPoints) visitPoint(p, selections, visit);
}

std::int64_t SelectedCount(const VariationPoint& point, const Selections& selections) {
  const auto& values = valuesFor(point, selections);
  return std::count_if(point.Variants.begin(), point.Variants.end(),
                       [&](const Variant& v) { return IsVariantSelected(v, values); });
}

Validation Validate(const Model& model, const Selections& selections) {
  Validation out;
  VisitActivePoints(model, selections, [&](const VariationPoint& p) {
    const std::int64_t n = SelectedCount(p, selections);
    auto issue = [&](std::string severity, std::string message) {
      out.Issues.push_back({p.ID, p.Name, p.Group, n, std::move(severity), std::move(message)});
    };
    if (p.Group == group::Alternative) {
      if (n == 0) {
        out.Complete = false;
        issue("info", "a variant must be selected");
      } else if (n >= 2) {
        out.Valid = false;
        issue("error", "choose exactly one variant");
      }
    } else if (p.Group == group::Optional && n >= 2) {
      out.Valid = false;
      issue("error", "optional point allows at most one variant");
    }
  });
  out.Constraints = EvaluateConstraints(model, selections);
  for (const ConstraintResult& r : out.Constraints) {
    if (r.Status != status::Violated) continue;
    out.Valid = false;
    AssertionDiagnostic d;
    d.Name = r.Name;
    d.Expression = r.Expression;
    out.AssertionDiagnostics.push_back(std::move(d));
  }
  return out;
}

std::set<std::string> DropSet(const Model& model, const Selections& selections, const graph::Graph* g) {
  std::unordered_map<std::string, std::vector<std::string>> byName;
  std::unordered_set<std::string> ids;
  if (g) {
    for (const graph::Node& n : g->Nodes) {
      ids.insert(n.ID);
      if (!n.Name.empty()) byName[n.Name].push_back(n.ID);
    }
  }
  // Types the chosen variants stand on: never dropped by an unchosen
  // variant of the same type.
  std::unordered_set<std::string> chosenTypes;
  VisitActivePoints(model, selections, [&](const VariationPoint& p) {
    const auto& values = valuesFor(p, selections);
    for (const Variant& v : p.Variants)
      if (!v.Type.empty() && IsVariantSelected(v, values)) chosenTypes.insert(v.Type);
  });

  std::set<std::string> seeds;
  VisitActivePoints(model, selections, [&](const VariationPoint& p) {
    if (SelectedCount(p, selections) == 0) return;
    const auto& values = valuesFor(p, selections);
    for (const Variant& v : p.Variants) {
      if (IsVariantSelected(v, values)) continue;
      if (!v.Type.empty() && !chosenTypes.contains(v.Type)) {
        if (auto it = byName.find(v.Type); it != byName.end()) seeds.insert(it->second.begin(), it->second.end());
      }
      if (ids.contains(v.ID)) seeds.insert(v.ID);
    }
  });
  return exclusiveSubtree(g, seeds);
}

std::vector<std::string> DroppedList(const std::set<std::string>& drop, const graph::Graph* g) {
  std::vector<std::string> out;
  std::unordered_set<std::string> listed;
  if (g) {
    for (const graph::Node& n : g->Nodes) {
      if (drop.contains(n.ID) && listed.insert(n.ID).second) out.push_back(n.ID);
    }
  }
  for (const std::string& id : drop)
    if (!listed.contains(id)) out.push_back(id);
  return out;
}

graph::Graph FilterGraph(const graph::Graph* g, const std::set<std::string>& drop) {
  graph::Graph out;
  if (!g) return out;
  for (const graph::Node& n : g->Nodes)
    if (!drop.contains(n.ID)) out.Nodes.push_back(n);
  for (const graph::Edge& e : g->Edges)
    if (!drop.contains(e.Source) && !drop.contains(e.Target)) out.Edges.push_back(e);
  out.Views = g->Views;
  out.Viewpoints = g->Viewpoints;
  out.Sequences = g->Sequences;
  out.MaxDepth = g->MaxDepth;
  return out;
}

platform::Json toJSON(const GroupIssue& i) {
  return platform::ObjectWriter()
      .field("pointId", i.PointID)
      .field("pointName", i.PointName)
      .field("group", i.Group)
      .field("selected", i.Selected)
      .field("severity", i.Severity)
      .field("message", i.Message)
      .take();
}

platform::Json toJSON(const AssertionDiagnostic& d) {
  return platform::ObjectWriter()
      .field("code", d.Code)
      .field("name", d.Name)
      .field("expression", d.Expression)
      .field("severity", d.Severity)
      .field("message", d.Message)
      .take();
}

platform::Json toJSON(const Validation& v) {
  return platform::ObjectWriter()
      .field("valid", v.Valid)
      .field("complete", v.Complete)
      .field("issues", v.Issues)
      .field("constraints", v.Constraints)
      .field("assertionDiagnostics", v.AssertionDiagnostics)
      .take();
}

}  // namespace kavor::variants
