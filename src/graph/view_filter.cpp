#include "graph/view_filter.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// A filter text lower-cased without white space; `breakAt[i]` tells that
// white space stood right before character i, which ends a name there.
struct NormalizedFilter {
  std::string text;
  std::vector<bool> breakAt;
};

NormalizedFilter normalizeFilter(std::string_view filter) {
  NormalizedFilter out;
  std::string lowered = platform::lowerUnicode(filter);
  bool spaceBefore = false;
  for (const platform::CodePoint& cp : platform::UTF8Decoder(lowered)) {
    if (cp.valid && platform::isSpace(cp.value)) {
      spaceBefore = true;
      continue;
    }
    for (std::size_t i = 0; i < cp.width; ++i) {
      out.text.push_back(lowered[cp.offset + i]);
      out.breakAt.push_back(i == 0 && spaceBefore);
    }
    spaceBefore = false;
  }
  return out;
}

// The end of the run of name characters starting at `start`.
std::size_t nameRunEnd(const NormalizedFilter& f, std::size_t start) {
  std::size_t end = start;
  while (end < f.text.size() && isNameChar(f.text[end]) && (end == start || !f.breakAt[end])) ++end;
  return end;
}

struct OwnerIndex {
  std::unordered_map<std::string, std::vector<std::string>> members;
  std::unordered_map<std::string, std::unordered_set<std::string>> listed;
  std::unordered_map<std::string, std::string> owner;

  void list(const std::string& ownerID, const std::string& member) {
    if (!listed[ownerID].insert(member).second) return;
    members[ownerID].push_back(member);
    owner[member] = ownerID;
  }
};

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

}  // namespace

bool isTreeRendering(std::string_view rendering) {
  std::string lowered = platform::lowerUnicode(trimSpace(rendering));
  return lowered.find("tree") != std::string::npos || lowered.find("browser") != std::string::npos;
}

Graph materializeViewMembers(const Graph& graph) {
  Graph out = graph;
  std::unordered_set<std::string> known;
  for (const Node& n : out.Nodes) known.insert(n.ID);
  for (const Node& n : graph.Nodes) {
    if (!n.Parts) continue;
    for (const Attribute& part : *n.Parts) {
      if (trimSpace(part.FQN).empty() || known.count(part.FQN)) continue;
      Node member;
      member.ID = part.FQN;
      member.FQN = part.FQN;
      member.Name = part.Name;
      member.Kind = std::string(nodekind::Usage);
      member.Metadata = part.Metadata;
      member.Multiplicity = part.Value;
      member.Attributes.emplace();
      member.Ports.emplace();
      out.Nodes.push_back(std::move(member));

      std::string owner(trimSpace(part.ParentFQN));
      if (owner.empty()) owner = n.ID;
      std::string label(trimSpace(part.Name));
      std::string_view multiplicity = trimSpace(part.Value);
      if (!multiplicity.empty()) label += " [" + std::string(multiplicity) + "]";
      Edge edge;
      edge.ID = "view-member::" + part.FQN;
      edge.Source = owner;
      edge.Target = part.FQN;
      edge.Kind = std::string(part.Reference ? edgekind::Aggregation : edgekind::Composition);
      edge.Label = label;
      edge.Backing = EdgeBacking{std::string(backingtype::FeatureUsage), part.Name, part.FQN, "", ""};
      out.Edges.push_back(std::move(edge));
      known.insert(part.FQN);
    }
  }
  return out;
}

ExposeParts splitExposeFilter(std::string_view expose) {
  std::string_view text = trimSpace(expose);
  std::size_t open = text.find('[');
  if (open != std::string_view::npos && text.ends_with(']')) {
    return {std::string(trimSpace(text.substr(0, open))),
            std::string(trimSpace(text.substr(open + 1, text.size() - open - 2)))};
  }
  return {std::string(text), ""};
}

std::vector<std::string> exposeAnchorIDs(const Graph& graph, std::string_view expose) {
  const std::string pathText = splitExposeFilter(expose).path;
  bool recursive = pathText.ends_with("**");
  std::string_view reduced = pathText;
  while (!reduced.empty() && reduced.back() == '*') reduced.remove_suffix(1);
  while (!reduced.empty() && reduced.back() == ':') reduced.remove_suffix(1);
  reduced = trimSpace(reduced);
  if (reduced.empty()) return {};
  const std::string base(reduced);
  const std::string suffix = "::" + base;
  const std::string inner = "::" + base + "::";
  const std::string prefix = base + "::";
  const bool qualified = base.find("::") != std::string::npos;
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const Node& n : graph.Nodes) {
    bool match = n.ID == base || endsWith(n.ID, suffix) || (!qualified && n.Name == base) ||
                 (recursive && (n.ID.find(inner) != std::string::npos || n.ID.starts_with(prefix)));
    if (match && seen.insert(n.ID).second) out.push_back(n.ID);
  }
  return out;
}

bool matchesMetadataFilter(const List<MetadataAnnotation>& metadata, std::string_view filter) {
  NormalizedFilter f = normalizeFilter(filter);
  if (f.text.empty()) return true;
  const std::string& t = f.text;

  std::unordered_map<std::string, const MetadataAnnotation*> byName;
  if (metadata) {
    for (const MetadataAnnotation& a : *metadata) byName[platform::lowerUnicode(a.Name)] = &a;
  }

  std::vector<bool> results;
  for (std::size_t pos = 0;;) {
    std::size_t at = t.find('@', pos);
    if (at == std::string::npos) break;
    std::size_t start = at + 1;
    std::size_t end = nameRunEnd(f, start);
    std::string_view run(t.data() + start, end - start);
    std::size_t resume = end;
    std::size_t andAt = run.find("and");
    if (andAt != std::string_view::npos && andAt > 0 && t.compare(start + andAt, 6, "and(as") == 0) {
      run = run.substr(0, andAt);
      resume = start + andAt;
    }
    if (!run.empty()) results.push_back(byName.count(std::string(run)) > 0);
    pos = std::max(resume, start);
  }

  for (std::size_t pos = 0;;) {
    std::size_t as = t.find("(as", pos);
    if (as == std::string::npos) break;
    std::size_t close = t.find(')', as + 3);
    if (close == std::string::npos) break;
    std::string typeName = t.substr(as + 3, close - as - 3);
    if (close + 1 >= t.size() || t[close + 1] != '.') {
      pos = close + 1;
      continue;
    }
    std::size_t start = close + 2;
    std::size_t end = nameRunEnd(f, start);
    std::string property = t.substr(start, end - start);
    std::string expected = t.compare(end, 6, "=false") == 0 ? "false" : "true";
    bool holds = false;
    if (auto it = byName.find(typeName); it != byName.end()) {
      for (const auto& [key, value] : it->second->Properties) {
        if (platform::equalFold(key, property) && platform::lowerUnicode(trimSpace(value)) == expected) {
          holds = true;
          break;
        }
      }
    }
    results.push_back(holds);
    pos = end;
  }

  if (results.empty()) return false;
  bool either = t.find('|') != std::string::npos || t.find("or@") != std::string::npos ||
                t.find(")or(") != std::string::npos;
  for (bool r : results) {
    if (either && r) return true;
    if (!either && !r) return false;
  }
  return !either;
}

bool matchesAllMetadataFilters(const std::vector<std::string>& filters, const Node& node) {
  for (const std::string& filter : filters) {
    if (trimSpace(filter).empty()) continue;
    if (!matchesMetadataFilter(node.Metadata, filter)) return false;
  }
  return true;
}

Graph FilterGraphByView(const Graph* graph, const View& view) {
  if (!graph) {
    Graph empty;
    return empty;
  }
  return FilterGraphByView(*graph, view);
}

Graph FilterGraphByView(const Graph& graph, const View& view) {
  Graph w = materializeViewMembers(graph);

  OwnerIndex owners;
  for (const Node& n : w.Nodes) {
    if (!n.ParentID.empty()) owners.list(n.ParentID, n.ID);
  }
  for (const Edge& e : w.Edges) {
    if (e.Kind == edgekind::Composition || e.Kind == edgekind::Aggregation) owners.list(e.Source, e.Target);
  }
  std::unordered_map<std::string, const Node*> nodeIndex;
  for (const Node& n : w.Nodes) nodeIndex[n.ID] = &n;

  const bool tree = isTreeRendering(view.Rendering);
  std::unordered_set<std::string> kept;

  if (view.Exposes) {
    for (const std::string& expose : *view.Exposes) {
      ExposeParts parts = splitExposeFilter(expose);
      bool recursive = parts.path.ends_with("**");
      bool memberExpose = !recursive && parts.path.ends_with("*");
      std::vector<std::string> filters;
      if (view.Filters) filters = *view.Filters;
      if (!parts.filter.empty()) filters.push_back(parts.filter);

      for (const std::string& anchor : exposeAnchorIDs(w, expose)) {
        std::vector<std::string> candidates;
        if (recursive || (tree && !filters.empty())) {
          std::unordered_set<std::string> visited{anchor};
          std::vector<std::string> stack{anchor};
          while (!stack.empty()) {
            std::string id = std::move(stack.back());
            stack.pop_back();
            candidates.push_back(id);
            auto it = owners.members.find(id);
            if (it == owners.members.end()) continue;
            for (auto m = it->second.rbegin(); m != it->second.rend(); ++m) {
              if (visited.insert(*m).second) stack.push_back(*m);
            }
          }
        } else if (memberExpose) {
          candidates.push_back(anchor);
          if (auto it = owners.members.find(anchor); it != owners.members.end()) {
            candidates.insert(candidates.end(), it->second.begin(), it->second.end());
          }
        } else {
          candidates.push_back(anchor);
        }

        for (const std::string& candidate : candidates) {
          if (filters.empty()) {
            kept.insert(candidate);
            continue;
          }
          auto node = nodeIndex.find(candidate);
          if (node == nodeIndex.end() || !matchesAllMetadataFilters(filters, *node->second)) continue;
          kept.insert(candidate);
          if (!tree) continue;
          // Bring the owners up to the anchor; an owner cycle that misses
          // the anchor ends where the walk meets itself.
          std::unordered_set<std::string> passed{candidate};
          for (auto up = owners.owner.find(candidate); up != owners.owner.end();
               up = owners.owner.find(up->second)) {
            const std::string& ownerID = up->second;
            if (!passed.insert(ownerID).second) break;
            kept.insert(ownerID);
            if (ownerID == anchor) break;
          }
        }
      }
    }
  }

  Graph out;
  out.Imports = graph.Imports;
  out.FeatureFlows = graph.FeatureFlows;
  out.FeatureRelationships = graph.FeatureRelationships;
  out.UsageSatisfactions = graph.UsageSatisfactions;
  out.Views = graph.Views;
  out.Viewpoints = graph.Viewpoints;
  out.Sequences = graph.Sequences;
  out.Annotations = graph.Annotations;
  out.Comments = graph.Comments;
  out.MaxDepth = graph.MaxDepth;
  out.Warnings = graph.Warnings;

  std::unordered_set<std::string> resultIDs;
  for (const Node& n : w.Nodes) {
    if (!kept.count(n.ID)) continue;
    if (n.Kind == nodekind::Package && n.ParentID.empty()) continue;
    resultIDs.insert(n.ID);
    out.Nodes.push_back(n);
  }
  for (const Edge& e : w.Edges) {
    if (!resultIDs.count(e.Source) || !resultIDs.count(e.Target)) continue;
    Edge copy = e;
    if (tree) {
      copy.Label.clear();
      copy.SourceMultiplicity.clear();
    }
    out.Edges.push_back(std::move(copy));
  }
  return out;
}

}  // namespace kavor::graph
