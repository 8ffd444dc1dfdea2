/*
 * Gives graph nodes links to related declarations, found by name in an index, along edges, or
 * through views that expose a usage. ComputeLinks gathers links per identifier and then replaces
 * the list of each node it found some for. AttachUsageReferences and MergeRelationalLinks add to
 * the existing lists, skipping duplicates, so they belong after ComputeLinks, which would
 * otherwise discard what they added.
 */
#include "graph/links.h"

#include <set>
#include <string_view>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>

#include "graph/ibd.h"
#include "graph/viewpoint.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace {

using platform::trimSpace;

// The FQN of the one index entry under `name` of `kind`, or "".
std::string resolveLinkTarget(const FQNIndex& index, std::string_view name, std::string_view kind) {
  auto it = index.find(name);
  if (it == index.end()) return "";
  std::string found;
  int count = 0;
  for (const FQNEntry& entry : it->second) {
    if (entry.Kind != kind) continue;
    ++count;
    found = entry.FQN;
  }
  // An ambiguous name gives no link rather than an arbitrary one: two state defs called Idle yield
  // "", while a state def and an action def of that name do not clash.
  return count == 1 ? found : "";
}

bool exposeShows(std::string_view prefix, std::string_view fqn) {
  // The size test asks for at least one character after the "::" and keeps the substr within the
  // text.
  return fqn == prefix || (fqn.size() > prefix.size() + 2 && fqn.starts_with(prefix) &&
                           fqn.substr(prefix.size(), 2) == "::");
}

}  // namespace

// Cuts at the first " : ", whereas refTail cuts at the last: "engine : Engine" has the role
// "engine" and the tail "Engine". Without a separator both return the whole trimmed text.
std::string usageRoleName(std::string_view name) {
  auto at = name.find(" : ");
  return std::string(trimSpace(at == std::string_view::npos ? name : name.substr(0, at)));
}

std::string refTail(std::string_view entry) {
  auto at = entry.rfind(" : ");
  return std::string(trimSpace(at == std::string_view::npos ? entry : entry.substr(at + 3)));
}

// "A::B::c" gives "A::B", from which lastNameSegment takes "B"; a name without "::" has no prefix.
std::string packagePrefix(std::string_view fqn) {
  auto at = fqn.rfind("::");
  return at == std::string_view::npos ? "" : std::string(fqn.substr(0, at));
}

std::string lastNameSegment(std::string_view text) {
  auto at = text.rfind("::");
  return std::string(at == std::string_view::npos ? text : text.substr(at + 2));
}

void ComputeLinks(Graph& graph, const FQNIndex* index) {
  // The node of each identifier (the last of several), and the links found
  // for each, by views of the graph's own identifiers: no node or edge is
  // added, removed or renamed until the links are handed out.
  // Flat tables: a graph of many edges asks them once or twice per edge.
  boost::unordered_flat_map<std::string_view, const Node*> nodeByID;
  nodeByID.reserve(graph.Nodes.size());
  for (const Node& n : graph.Nodes) nodeByID[n.ID] = &n;
  boost::unordered_flat_map<std::string_view, std::vector<Link>> collected;
  auto add = [&](const std::string& id, Link link) { collected[id].push_back(std::move(link)); };

  for (const Node& n : graph.Nodes) {
    if (n.FQN.empty()) continue;
    if (index && n.Kind == nodekind::Usage) {
      std::string type = usageTypeName(n.Name);
      // Unlike resolveLinkTarget, this counts index entries of every kind, so a second entry under
      // the type's name rules out the link. A usage is not linked to itself either.
      if (auto it = index->find(type); !type.empty() && it != index->end() && it->second.size() == 1 &&
                                       it->second.front().FQN != n.FQN) {
        add(n.ID, {std::string(linkkind::Definition), n.FQN, it->second.front().FQN, type});
      }
    }
    if (index && n.ExhibitStates) {
      for (const std::string& entry : *n.ExhibitStates) {
        std::string name = refTail(entry);
        std::string target = resolveLinkTarget(*index, name, "state def");
        if (!target.empty()) add(n.ID, {std::string(linkkind::State), n.FQN, target, name});
      }
    }
    if (index && n.PerformActions) {
      for (const std::string& entry : *n.PerformActions) {
        std::string name = refTail(entry);
        std::string target = resolveLinkTarget(*index, name, "action def");
        if (!target.empty()) add(n.ID, {std::string(linkkind::Activity), n.FQN, target, name});
      }
    }
    if (graph.Sequences) {
      for (const Sequence& s : *graph.Sequences) {
        // Sequences are matched by Name alone, so the link leads back to the node's own FQN and
        // the label carries the sequence.
        if (s.Name == n.Name) add(n.ID, {std::string(linkkind::Sequence), n.FQN, n.FQN, s.Name});
      }
    }
  }

  // fqnOf returns a reference, so a miss needs an empty string that outlives the call.
  static const std::string none;
  auto fqnOf = [&](const std::string& id) -> const std::string& {
    auto it = nodeByID.find(id);
    return it == nodeByID.end() ? none : it->second->FQN;
  };
  for (const Edge& e : graph.Edges) {
    std::string_view kind;
    if (e.Kind == edgekind::Include) kind = linkkind::Usecase;
    if (e.Kind == edgekind::Satisfy) kind = linkkind::Requirement;
    if (e.Kind == edgekind::Allocation) kind = linkkind::Allocation;
    if (kind.empty()) continue;
    const std::string& source = fqnOf(e.Source);
    const std::string& target = fqnOf(e.Target);
    if (source.empty() || target.empty()) continue;
    add(e.Source, {std::string(kind), source, target, e.Label});
    // An allocation can be followed from both ends; include and satisfy links go on the source
    // node only.
    if (kind == linkkind::Allocation) add(e.Target, {std::string(kind), target, source, e.Label});
  }
  for (const Edge& e : graph.Edges) {
    if (e.Kind != edgekind::Composition && e.Kind != edgekind::Aggregation) continue;
    // An edge that ends at a usage node adds no Usages link. The links made here go on the owned
    // node and point back to its owner.
    if (auto it = nodeByID.find(e.Target); it != nodeByID.end() && it->second->Kind == nodekind::Usage) continue;
    const std::string& source = fqnOf(e.Source);
    const std::string& target = fqnOf(e.Target);
    if (source.empty() || target.empty() || source == target) continue;
    std::string_view role = trimSpace(e.Label);
    // Drops a multiplicity from the role: the label "engine [4]" on an edge from Car becomes
    // "Car::engine". An edge without a role is labelled with the owner alone.
    if (auto cut = role.find(" ["); cut != std::string_view::npos) role = trimSpace(role.substr(0, cut));
    std::string label = role.empty() ? source : source + "::" + std::string(role);
    add(e.Target, {std::string(linkkind::Usages), target, source, std::move(label)});
  }

  // Every node of an identifier gets its links; the last one takes them.
  for (Node& n : graph.Nodes) {
    auto it = collected.find(n.ID);
    if (it == collected.end()) continue;
    // Only the last node of an identifier may move the list; moving it for an earlier one would
    // leave the later duplicates with nothing.
    if (nodeByID.find(n.ID)->second == &n) {
      n.Links = std::move(it->second);
    } else {
      n.Links = it->second;
    }
  }
}

void AttachUsageReferences(Graph& graph, const lsp::ModelResult* model) {
  if (!model) return;
  AttachUsageReferencesFromViews(&graph, collectViews(model));
}

void AttachUsageReferencesFromViews(Graph* graph, const List<View>& views) {
  if (!graph || !views || views->empty()) return;
  for (Node& n : graph->Nodes) {
    if (n.Kind != nodekind::Usage) continue;
    std::string role = usageRoleName(n.Name);
    std::string type = usageTypeName(n.Name);
    std::string owner = packagePrefix(n.FQN);
    std::string ownerName = lastNameSegment(owner);
    // Seeded with the references already present, so a repeated call adds nothing, and views that
    // share a name give one link.
    std::set<std::string, std::less<>> referenced;
    if (n.Links) {
      for (const Link& l : *n.Links) {
        if (l.Kind == linkkind::References) referenced.insert(l.TargetFQN);
      }
    }
    for (const View& v : *views) {
      if (referenced.contains(v.Name)) continue;
      if (!viewExposesUsage(role, type, owner, ownerName, v, n.FQN)) continue;
      items(n.Links).push_back({std::string(linkkind::References), n.FQN, v.Name, v.Name});
      referenced.insert(v.Name);
    }
  }
}

// One matching expose entry is enough. Entries ending in "*" match by prefix, the others by full
// text or by last segment.
bool viewExposesUsage(std::string_view role, std::string_view type, std::string_view owner,
                      std::string_view ownerName, const View& view, std::string_view nodeFQN) {
  if (!view.Exposes) return false;
  for (const std::string& raw : *view.Exposes) {
    std::string_view text = trimSpace(raw);
    if (text.empty()) continue;
    if (text.ends_with('*')) {
      std::string_view prefix = text;
      while (prefix.ends_with('*')) prefix.remove_suffix(1);
      // Strips the separator left behind by the stars, so "Pkg::*" and "Pkg::**" both become
      // "Pkg". A lone "*" leaves an empty prefix and exposes nothing.
      while (!prefix.empty() && (prefix.back() == ':' || prefix.back() == ' ' || prefix.back() == '\t')) {
        prefix.remove_suffix(1);
      }
      if (prefix.empty()) continue;
      // A whole segment: Pkg::* shows Pkg::a and Pkg::B::c, never Pkg2::a.
      if (exposeShows(prefix, nodeFQN) || exposeShows(prefix, owner)) return true;
      continue;
    }
    if (text == role || text == owner || text == nodeFQN) return true;
    // The last segment is compared without its package: "Vehicles::Engine" shows a usage whose
    // role, type or owner is named "Engine", wherever that usage is declared.
    std::string last = lastNameSegment(text);
    if (last == role || last == type || last == ownerName) return true;
  }
  return false;
}

void MergeRelationalLinks(Graph* graph, const Graph* other) {
  if (!graph || !other) return;
  // Nodes are paired by FQN, so the two graphs need not share identifiers.
  std::map<std::string, std::vector<Link>, std::less<>> byFQN;
  for (const Node& n : other->Nodes) {
    if (!n.Links) continue;
    for (const Link& l : *n.Links) {
      // These are the kinds ComputeLinks derives from edges, so a graph without those edges can
      // take them from one that has them.
      if (l.Kind == linkkind::Requirement || l.Kind == linkkind::Allocation || l.Kind == linkkind::Usecase ||
          l.Kind == linkkind::Usages) {
        byFQN[n.FQN].push_back(l);
      }
    }
  }
  if (byFQN.empty()) return;
  for (Node& n : graph->Nodes) {
    auto it = byFQN.find(n.FQN);
    if (it == byFQN.end()) continue;
    // Kind and target alone identify a link here; a different label does not make it new.
    // Inserting each key while adding also drops duplicates within the other graph.
    std::set<std::string> keys;
    if (n.Links) {
      for (const Link& l : *n.Links) keys.insert(l.Kind + "|" + l.TargetFQN);
    }
    for (const Link& l : it->second) {
      if (keys.insert(l.Kind + "|" + l.TargetFQN).second) items(n.Links).push_back(l);
    }
  }
}

}  // namespace kavor::graph
