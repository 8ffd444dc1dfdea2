#include "server/handlers/modeler_commands_identity_map.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "graph/ibd.h"
#include "graph/model_mapper.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/modeler_commands_names.h"
#include "server/handlers/source_editor.h"
#include "server/handlers/source_stage_cleanup.h"

namespace kavor::handlers {

namespace {

std::string trimmed(std::string_view text) { return std::string(platform::trimSpace(text)); }

// The part of a qualified name before its last "::"; "" without one.
std::string_view qualifier(std::string_view fqn) {
  std::size_t at = fqn.rfind("::");
  return at == std::string_view::npos ? std::string_view() : fqn.substr(0, at);
}

std::string entryOr(const ModelerIdentityMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? key : it->second;
}

// Edges of a graph by their two ends.
class EdgesByEnds {
 public:
  explicit EdgesByEnds(const std::vector<graph::Edge>& edges) {
    for (const graph::Edge& e : edges) byEnds_[e.Source + '\n' + e.Target].push_back(&e);
  }
  const std::vector<const graph::Edge*>& between(const std::string& source, const std::string& target) const {
    static const std::vector<const graph::Edge*> none;
    auto it = byEnds_.find(source + '\n' + target);
    return it == byEnds_.end() ? none : it->second;
  }

 private:
  std::unordered_map<std::string, std::vector<const graph::Edge*>> byEnds_;
};

// The single edge between two ends whose kind is `kind` (or, when
// `generalization`, that word too); "" for none or several.
std::string singleEdge(const EdgesByEnds& edges, const std::string& source, const std::string& target,
                       std::string_view kind, bool generalization) {
  const graph::Edge* found = nullptr;
  for (const graph::Edge* e : edges.between(source, target)) {
    if (e->Kind != kind && !(generalization && e->Kind == "generalization")) continue;
    if (found != nullptr) return "";
    found = e;
  }
  return found == nullptr ? "" : found->ID;
}

// The nodes of a graph by identifier, by parent and by the qualified name
// of their owner, each list in graph order.
struct NodeIndex {
  std::unordered_map<std::string_view, std::vector<const graph::Node*>> byID;
  std::unordered_map<std::string_view, std::vector<const graph::Node*>> byParent;
  std::unordered_map<std::string_view, std::vector<const graph::Node*>> byQualifier;

  explicit NodeIndex(const graph::Graph& g) {
    for (const graph::Node& n : g.Nodes) {
      byID[n.ID].push_back(&n);
      byParent[n.ParentID].push_back(&n);
      byQualifier[qualifier(n.FQN)].push_back(&n);
    }
  }
  static const std::vector<const graph::Node*>& in(
      const std::unordered_map<std::string_view, std::vector<const graph::Node*>>& table, std::string_view key) {
    static const std::vector<const graph::Node*> none;
    auto it = table.find(key);
    return it == table.end() ? none : it->second;
  }
};

bool matchesDrawn(const graph::Node& n, std::string_view kindWord, const std::string& name) {
  if (kindWord.empty()) return n.Name == name;
  if (platform::lowerASCII(n.Name).find(kindWord) != std::string::npos) return true;
  const std::string id = platform::lowerASCII(n.ID);
  const std::string tail = "::" + std::string(kindWord);
  return id.size() >= tail.size() && id.compare(id.size() - tail.size(), tail.size(), tail) == 0;
}

// The entry of one drawn element under `owner`, or "".
std::string elementEntry(const NodeIndex& index, const ModelerDraftElement& element, const std::string& owner) {
  const std::string name = modelerProperty(element.properties, "name");
  std::string_view kindWord;
  if (element.semanticKind.find("initial-") != std::string::npos) {
    kindWord = "initial";
  } else if (element.semanticKind.find("final-") != std::string::npos) {
    kindWord = "final";
  }
  // A node under the owner by parent and by qualified name counts once.
  const graph::Node* single = nullptr;
  std::size_t count = 0;
  std::unordered_set<const graph::Node*> seen;
  for (const auto* table : {&index.byParent, &index.byQualifier}) {
    for (const graph::Node* n : NodeIndex::in(*table, owner)) {
      if (!seen.insert(n).second || !matchesDrawn(*n, kindWord, name)) continue;
      single = n;
      ++count;
    }
  }
  if (count == 1) return single->ID;
  std::string entry;
  if (!name.empty() && !owner.empty()) {
    for (const graph::Node* n : NodeIndex::in(index.byID, owner)) {
      if (std::string member = canonicalOwnedMemberIdentity(name, *n); !member.empty()) entry = std::move(member);
    }
  }
  return entry;
}

}  // namespace

std::string_view modelerRelationEdgeKind(std::string_view semanticKind) {
  static const std::unordered_map<std::string_view, std::string_view> kinds = {
      {"verify", "verify"},
      {"binding", "binding"},
      {"include", "include"},
      {"satisfy", "satisfy"},
      {"item-flow", "flow"},
      {"object-flow", "flow"},
      {"subsetting", "subsetting"},
      {"transition", "transition"},
      {"allocation", "allocation"},
      {"dependency", "dependency"},
      {"aggregation", "aggregation"},
      {"composition", "composition"},
      {"redefinition", "redefinition"},
      {"feature-typing", "feature_typing"},
      {"succession-flow", "succession_flow"},
      {"action-succession", "action_succession"},
      {"subclassification", "subclassification"},
      {"reference-subsetting", "reference_subsetting"},
  };
  auto it = kinds.find(semanticKind);
  return it == kinds.end() ? std::string_view("association") : it->second;
}

std::string canonicalOwnedMemberIdentity(std::string_view name, const graph::Node& node) {
  if (name.empty()) return "";
  if (node.Parts) {
    for (const graph::Attribute& p : *node.Parts) {
      if (p.Name == name && !p.FQN.empty()) return p.FQN;
    }
  }
  const std::string member = node.ID + "::" + std::string(name);
  if (node.Ports) {
    for (const graph::Port& p : *node.Ports) {
      if (p.Name == name) return member;
    }
  }
  if (node.Attributes) {
    for (const graph::Attribute& a : *node.Attributes) {
      if (a.Name == name) return member;
    }
  }
  if (node.Compartments) {
    for (const graph::Compartment& c : *node.Compartments) {
      if (!c.Entries) continue;
      for (const std::string& entry : *c.Entries) {
        if (platform::trimSpace(std::string_view(entry).substr(0, entry.find(':'))) == name) return member;
      }
    }
  }
  return "";
}

void renameRelocationsIntoIdentityMap(const graph::Graph& graph, ModelerIdentityMap& map,
                                      const ModelerDraftDocument& document) {
  for (const ModelerDraftOperation& op : document.operations) {
    if (op.type != "update" || !op.sourceTarget) continue;
    const std::string newName = trimmed(modelerProperty(op.properties, "name"));
    std::string oldName = trimmed(op.sourceTarget->fqn);
    if (oldName.empty()) oldName = trimmed(op.id);
    if (newName.empty() || oldName.empty()) continue;
    std::size_t at = oldName.rfind("::");
    const std::string newQualified = at == std::string::npos ? newName : oldName.substr(0, at + 2) + newName;
    if (newQualified == oldName) continue;
    const std::string inside = newQualified + "::";
    for (const graph::Node& n : graph.Nodes) {
      const std::string& q = platform::trimSpace(n.FQN).empty() ? n.ID : n.FQN;
      if (q == newQualified) {
        map[oldName] = q;
      } else if (q.starts_with(inside)) {
        map[oldName + q.substr(newQualified.size())] = q;
      }
    }
  }
}

ModelerIdentityMap canonicalModelerIdentityMap(const graph::Graph& graph, const ModelerDraftDocument& document) {
  ModelerIdentityMap map;
  renameRelocationsIntoIdentityMap(graph, map, document);
  const NodeIndex index(graph);
  const ModelerDraftIndex draft(document);

  // Each pass matches the elements whose owner is known by now; a pass
  // that matches nothing leaves every later pass the same, so it ends them.
  for (std::size_t pass = 0; pass <= document.elements.size(); ++pass) {
    bool matched = false;
    for (const ModelerDraftElement& element : document.elements) {
      if (map.contains(element.id)) continue;
      std::string owner;
      if (!element.ownerId.empty()) {
        if (draft.element(element.ownerId) != nullptr) {
          auto it = map.find(element.ownerId);
          if (it == map.end()) continue;  // its owner first
          owner = it->second;
        } else {
          owner = element.ownerId;
        }
      } else {
        owner = element.ownerFqn;
      }
      if (owner.empty()) owner = document.scope.subjectFqn;
      std::string entry = elementEntry(index, element, owner);
      if (entry.empty()) continue;
      map[element.id] = std::move(entry);
      matched = true;
    }
    if (!matched) break;
  }

  const EdgesByEnds edges(graph.Edges);
  for (const ModelerDraftRelation& relation : document.relations) {
    const std::string source = entryOr(map, relation.source.elementId);
    if (relation.capabilityId == "view-expose") {
      const std::string target = trimmed(relation.target.elementId);
      const std::string simple = modelerSimpleName(source);
      if (!graph.Views) continue;
      for (const graph::View& view : *graph.Views) {
        if (view.FQN != source && view.Name != simple) continue;
        if (!view.Exposes) continue;
        for (const std::string& exposed : *view.Exposes) {
          if (trimmed(exposed) == target) map[relation.id] = view.FQN + "::expose::" + target;
        }
      }
      continue;
    }
    const std::string target = entryOr(map, relation.target.elementId);
    std::string entry = singleEdge(edges, source, target, modelerRelationEdgeKind(relation.semanticKind),
                                   relation.semanticKind == "subclassification");
    if (!entry.empty()) {
      map[relation.id] = std::move(entry);
      continue;
    }
    if (modelerOwnedMemberKeyword(relation.capabilityId).empty() || source.empty()) continue;
    const std::string member = modelerOwnedMemberName(relation, draft);
    for (const graph::Node* n : NodeIndex::in(index.byID, source)) {
      if (!n->Parts) continue;
      for (const graph::Attribute& p : *n->Parts) {
        if (p.Name == member && !p.FQN.empty()) map[relation.id] = p.FQN;
      }
    }
  }
  return map;
}

void reconcileConnectorIdentitiesAgainstTheirBoard(const std::string& path, const lsp::ModelResult& model,
                                                   ModelerIdentityMap& map, const ModelerDraftDocument& document) {
  std::vector<const ModelerDraftRelation*> pending;
  for (const ModelerDraftRelation& relation : document.relations) {
    if (!map.contains(relation.id) && !modelerSourceBodyRelation(relation.capabilityId)) pending.push_back(&relation);
  }
  if (pending.empty()) return;
  const std::string board = modelerSimpleName(document.scope.subjectFqn);
  if (board.empty()) return;
  auto ibd = graph::ModelToIBDGraphFromSource(path, &model, board);
  if (!ibd) return;
  std::unordered_map<std::string, std::string> byFQN;
  for (const graph::Node& n : ibd->Nodes) {
    if (!n.FQN.empty()) byFQN[n.FQN] = n.ID;
  }
  const EdgesByEnds edges(ibd->Edges);
  for (const ModelerDraftRelation* relation : pending) {
    auto source = byFQN.find(entryOr(map, relation->source.elementId));
    auto target = byFQN.find(entryOr(map, relation->target.elementId));
    if (source == byFQN.end() || target == byFQN.end()) continue;
    std::string entry =
        singleEdge(edges, source->second, target->second, modelerRelationEdgeKind(relation->semanticKind), false);
    if (!entry.empty()) map[relation->id] = std::move(entry);
  }
}

platform::Result<ModelerIdentityMap> canonicalModelerIdentityMapForCandidate(const platform::Context& ctx,
                                                                             lsp::Analyzer& analyzer,
                                                                             const Project* project,
                                                                             const std::string& path,
                                                                             const std::string& candidate,
                                                                             const ModelerDraftDocument& document) {
  auto stage = stageCandidateModel(project, path, candidate, {});
  if (!stage) return platform::fail(stage.error());
  platform::ScopeExit removeStage([folder = stage->folder] { removeCandidateStage(folder); });
  auto analysis = analyzer.AnalyzeFile(ctx, stage->primary);
  if (!analysis) return platform::fail(analysis.error());
  if (!analysis->Model) return platform::fail("candidate analysis returned no semantic model");
  auto graph = graph::ModelToGraph(stage->primary, analysis->Model.get());
  if (!graph) return platform::fail(graph.error());
  ModelerIdentityMap map = canonicalModelerIdentityMap(*graph, document);
  reconcileConnectorIdentitiesAgainstTheirBoard(stage->primary, *analysis->Model, map, document);
  return map;
}

}  // namespace kavor::handlers
