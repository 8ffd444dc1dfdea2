#include "graph/port_definitions.h"

#include <unordered_set>

#include "graph/name_path.h"
#include "graph/recovery.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

std::string reversePortDirection(std::string_view direction) {
  std::string_view trimmed = trimSpace(direction);
  std::string lowered = platform::lowerUnicode(trimmed);
  if (lowered == "in") return "out";
  if (lowered == "out") return "in";
  return std::string(trimmed);
}

std::vector<Attribute> effectivePortDefinitionFeatures(const Node* definition) {
  std::vector<Attribute> out;
  if (!definition) return out;
  std::unordered_set<std::string> names;
  auto take = [&](Attribute row) {
    std::string name(trimSpace(row.Name));
    if (name.empty() || !names.insert(name).second) return;
    out.push_back(std::move(row));
  };
  if (definition->Attributes) {
    for (const Attribute& row : *definition->Attributes) take(row);
  }
  if (definition->Parts) {
    for (const Attribute& row : *definition->Parts) take(row);
  }
  if (definition->Ports) {
    for (const Port& port : *definition->Ports) {
      Attribute row;
      row.Name = port.Name;
      row.Type = port.Type;
      row.Direction = port.Direction;
      row.Reference = port.Reference;
      take(std::move(row));
    }
  }
  return out;
}

Node* resolvePortDefinition(const Mapper& m, std::string_view typeName, std::string_view ownerID) {
  if (auto it = m.nodesByID.find(typeName); it != m.nodesByID.end()) return it->second;
  std::vector<std::string> scope = splitNames(ownerID);
  scope.pop_back();
  std::string resolved = resolveExistingRelationshipTarget(m, typeName, scope);
  if (auto it = m.nodesByID.find(resolved); it != m.nodesByID.end()) return it->second;
  if (auto it = m.nodesByName.find(typeName); it != m.nodesByName.end()) return it->second;
  return nullptr;
}

void resolvePortDefinitions(Mapper& m) {
  // The graph's node list gives the order; each node is worked on through
  // its indexed record. No node is added here and no identifier changes,
  // so the identifiers are read in place.
  std::unordered_set<std::string_view> done;
  done.reserve(m.graph.Nodes.size());
  for (const Node& n : m.graph.Nodes) {
    const std::string_view id = n.ID;
    if (!done.insert(id).second) continue;
    auto it = m.nodesByID.find(id);
    if (it == m.nodesByID.end()) continue;
    Node& node = *it->second;
    if (!node.Ports || node.Ports->empty()) continue;
    bool changed = false;
    for (Port& port : *node.Ports) {
      std::string type(trimSpace(port.Type));
      if (type.starts_with('~')) {
        port.Conjugated = true;
        type = std::string(trimSpace(std::string_view(type).substr(1)));
        port.Type = type;
        changed = true;
      }
      if (type.empty()) continue;
      Node* definition = resolvePortDefinition(m, type, node.ID);
      if (!definition || definition->Kind != nodekind::Port) continue;
      std::vector<Attribute> features = effectivePortDefinitionFeatures(definition);
      if (port.Conjugated) {
        for (Attribute& f : features) f.Direction = reversePortDirection(f.Direction);
      }
      port.EffectiveFeatures = std::move(features);
      changed = true;
    }
    if (changed) m.syncNode(node);
  }
}

}  // namespace kavor::graph
