#include "graph/model_members.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "graph/model_attributes.h"
#include "graph/name_path.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

std::string trimmed(std::string_view text) { return std::string(trimSpace(text)); }

// The member types that add a row to their owner's part list.
bool isPartMember(std::string_view type) {
  return type == "ref" || type == "part" || type == "item" || type == "occurrence";
}

bool skipsMembers(std::string_view type) {
  return type == "state" || type == "action" || type == "state def" || type == "action def" ||
         type == "connection" || type == "transition" || type == "connection def";
}

// "<owner>::<name>", without a "::" the owner's text ends in, made in one
// allocation.
std::string memberFQN(std::string_view owner, std::string_view name) {
  if (owner.ends_with("::")) owner.remove_suffix(2);
  std::string out;
  out.reserve(owner.size() + 2 + name.size());
  out.append(owner).append("::").append(name);
  return out;
}

void appendBehavior(Mapper& m, Node& owner, List<std::string>& list, const lsp::ModelElement& element) {
  std::string entry = behaviorEntry(element.Name, attrText(element.Attributes, "partType").view());
  if (list && std::find(list->begin(), list->end(), entry) != list->end()) return;
  items(list).push_back(std::move(entry));
  m.syncNode(owner);
}

void addPortRow(Mapper& m, Node& owner, const lsp::ModelElement& element) {
  if (owner.Ports) {
    for (const Port& port : *owner.Ports) {
      if (port.Name == element.Name) return;
    }
  }
  Port port;
  port.Name = element.Name;
  port.Direction = trimmed(attrText(element.Attributes, "direction").view());
  port.Type = trimmed(attrText(element.Attributes, "portType").view());
  port.Reference = owner.Kind != nodekind::Port;
  items(owner.Ports).push_back(std::move(port));
  m.syncNode(owner);
}

void addActorAssociation(Mapper& m, Node& owner, const lsp::ModelElement& element) {
  std::string name = trimmed(element.Name);
  if (name.empty()) return;
  std::string actorID;
  if (auto it = m.nodesByName.find(name); it != m.nodesByName.end()) {
    actorID = it->second->ID;
  } else {
    actorID = m.ensureNamedNode(name, nodekind::Actor, {name}).ID;
  }
  m.addEdge(owner.ID, actorID, edgekind::Association, "");
}

// The first node indexed under the member's type, or its name when it has
// no type; none when that is the owner itself.
const Node* namedTarget(Mapper& m, const Node& owner, const lsp::ModelElement& element) {
  std::string target = trimmed(attrText(element.Attributes, "partType").view());
  if (target.empty()) target = trimmed(element.Name);
  auto it = m.nodesByName.find(target);
  if (it == m.nodesByName.end()) return nullptr;
  if (it->second->ID == owner.ID) return nullptr;
  return it->second;
}

// The type the language server resolved for a typed feature: the target of
// its first typing relationship, or empty.
std::string_view typingTarget(const lsp::ModelElement& element) {
  if (!element.Relationships) return {};
  for (const lsp::ModelRelationship& r : *element.Relationships) {
    if (r.Type == "typing" && !r.Target.empty()) return r.Target;
  }
  return {};
}

}  // namespace

bool isPrimitiveTypeName(std::string_view type) {
  type = trimSpace(type);
  return type == "Real" || type == "Float" || type == "Double" || type == "Number" || type == "String" ||
         type == "Boolean" || type == "Integer";
}

namespace {

// The walk of applyModelMembers. The path to the element is carried as its
// names joined with "::" (an identifier) and its length, lengthened and
// shortened in place, so a member that is no node of its own costs no copy.
class MemberWalk {
 public:
  MemberWalk(Mapper& m, const std::vector<std::string>& path) : m_(m), names_(path.size()), id_(joinNames(path)) {}

  void walk(Node* owner, const lsp::ModelElement& element) {
    // Compared as a view: a length that differs settles most comparisons
    // with a word without a look at the text.
    const std::string_view type = element.Type;
    if (type == "package") {
      visit(nullptr, element, !element.Name.empty());
      return;
    }
    if (skipsMembers(type)) return;

    // The element's own identifier: the owner's when it has no name.
    const std::size_t ownerLength = id_.size();
    if (!element.Name.empty()) join(element.Name);
    auto own = m_.nodesByID.find(id_);
    id_.resize(ownerLength);
    if (own != m_.nodesByID.end()) {
      visit(own->second, element, !element.Name.empty());
      return;
    }

    if (!owner) {
      visit(nullptr, element, false);
      return;
    }
    applyModelMember(m_, *owner, id_, element);
    visit(owner, element, isPartMember(type));
  }

 private:
  // Walks the children with `owner`, the element's name added to the path
  // when `lengthen` (even an empty one).
  void visit(Node* owner, const lsp::ModelElement& element, bool lengthen) {
    if (!element.Children) return;
    std::size_t partRows = 0;
    if (owner) {
      std::size_t attributeRows = 0;
      for (const lsp::ModelElement& child : *element.Children) {
        const std::string_view type = child.Type;
        if (type == "attribute" || type == "attribute def" || type == "enum") ++attributeRows;
        if (isPartMember(type)) ++partRows;
      }
      if (owner->Attributes) reserveRows(*owner->Attributes, attributeRows);
      // A part row may bring an edge to its type.
      reserveRows(m_.graph.Edges, partRows);
    }
    const std::size_t ownerLength = id_.size();
    if (lengthen) {
      join(element.Name);
      ++names_;
    }
    for (const lsp::ModelElement& child : *element.Children) {
      walk(owner, child);
      // Room for the part rows still to come, made once the list holds a
      // row: an absent list stays absent until a row comes.
      if (partRows > 0 && isPartMember(child.Type)) {
        --partRows;
        if (owner->Parts) reserveRows(*owner->Parts, partRows);
      }
    }
    if (lengthen) {
      --names_;
      id_.resize(ownerLength);
    }
  }

  // Room in a list for `rows` more, so that a node of many attribute or
  // part rows does not move them, or the graph's edges, as they come. Grown
  // as appending would grow it, never by a few rows at a time.
  template <class Row>
  static void reserveRows(std::vector<Row>& list, std::size_t rows) {
    if (list.size() + rows > list.capacity()) list.reserve(std::max(list.size() + rows, 2 * list.capacity()));
  }

  // Makes id_ what joinNames gives for the path with `name` added.
  void join(std::string_view name) {
    if (names_ > 0) id_ += "::";
    id_ += name;
  }

  Mapper& m_;
  std::size_t names_;
  std::string id_;
};

}  // namespace

void applyModelMembers(Mapper& m, Node* owner, const std::vector<std::string>& ownerPath,
                       const lsp::ModelElement& element) {
  MemberWalk(m, ownerPath).walk(owner, element);
}

void applyModelMember(Mapper& m, Node& owner, std::string_view ownerPathText, const lsp::ModelElement& element) {
  const std::string_view type = element.Type;
  const platform::Json& attrs = element.Attributes;
  // Read in place: most values are text and are copied only into the rows.
  auto text = [&](std::string_view key) { return attrText(attrs, key); };
  if (type.starts_with("perform")) {
    appendBehavior(m, owner, owner.PerformActions, element);
    return;
  }
  if (type.starts_with("exhibit")) {
    appendBehavior(m, owner, owner.ExhibitStates, element);
    return;
  }
  if (isPartMember(type)) {
    addTypedMemberEdge(m, owner, element.Name, text("partType").view(), text("multiplicity").view(),
                       text("direction").view(), type == "ref" ? edgekind::Aggregation : edgekind::Composition,
                       ownerPathText, metadataFromAttribute(attrs), typingTarget(element));
    return;
  }
  if (type == "port" || type == "port def") {
    addPortRow(m, owner, element);
    return;
  }
  if (type == "attribute" || type == "attribute def") {
    addAttribute(m, owner, element.Name, text("partType").view(), text("value").view(), text("direction").view());
    return;
  }
  if (type == "enum") {
    if (owner.Kind == nodekind::Enumeration) {
      addAttribute(m, owner, element.Name, text("partType").view(), text("value").view(), "");
    }
    return;
  }
  if (type == "actor") {
    if (owner.Kind == nodekind::UseCase) addActorAssociation(m, owner, element);
    return;
  }
  static constexpr std::pair<std::string_view, std::string_view> typedCompartments[] = {
      {"subject", "subject"},         {"interface", "interfaces"},   {"assumption", "assumptions"},
      {"constraint", "constraints"},  {"stakeholder", "stakeholders"},
  };
  for (const auto& [memberType, compartment] : typedCompartments) {
    if (type != memberType) continue;
    addCompartmentEntry(m, &owner, compartment, formatTypedEntry(element.Name, text("partType").view()));
    return;
  }
  if (type == "objective") {
    addCompartmentEntry(m, &owner, "objective", trimmed(element.Name));
    return;
  }
  if (type == "requirement") {
    if (const Node* target = namedTarget(m, owner, element)) {
      m.addEdge(owner.ID, target->ID, edgekind::Composition, trimmed(element.Name));
    }
    return;
  }
  if (type == "include use case") {
    if (const Node* target = namedTarget(m, owner, element)) m.addEdge(owner.ID, target->ID, edgekind::Include, "");
    return;
  }
}

void addAttribute(Mapper& m, Node& node, std::string_view name, std::string_view type, std::string_view value,
                  std::string_view direction) {
  // The row's qualified name, made only when a row takes it.
  auto fqn = [&] { return memberFQN(node.ID, name); };
  std::vector<Attribute>& rows = items(node.Attributes);
  if (Attribute* row = m.findRow(Mapper::RowList::attributes, node.ID, rows, name)) {
    if (row->Type.empty()) row->Type = trimmed(type);
    if (row->Value.empty()) row->Value = trimmed(value);
    if (row->Direction.empty()) row->Direction = trimmed(direction);
    if (row->FQN.empty()) row->FQN = fqn();
    m.syncNode(node);
    return;
  }
  // Made in its place at the end of the list, not made and then moved there.
  Attribute& row = rows.emplace_back();
  row.Name.assign(name);
  row.Type.assign(trimSpace(type));
  row.Value.assign(trimSpace(value));
  row.Direction.assign(trimSpace(direction));
  row.FQN = fqn();
  m.syncNode(node);
}

void addTypedMemberEdge(Mapper& m, Node& node, std::string_view name, std::string_view type,
                        std::string_view multiplicity, std::string_view direction, std::string_view kind,
                        std::string_view ownerPathText, const std::vector<MetadataAnnotation>& metadata,
                        std::string_view typedBy) {
  std::string t = trimmed(type);
  if (kind == edgekind::Composition || kind == edgekind::Aggregation) {
    addPart(m, node, name, t, trimmed(multiplicity), kind == edgekind::Aggregation, trimmed(direction),
            ownerPathText, metadata);
  }
  if (t.empty() || isPrimitiveTypeName(t)) return;
  Node* target = nullptr;
  if (auto it = m.nodesByID.find(typedBy); !typedBy.empty() && it != m.nodesByID.end()) target = it->second;
  if (!target) target = m.resolveMemberType(t);
  if (!target) return;
  std::string label = trimmed(name);
  std::string mult = trimmed(multiplicity);
  if (!mult.empty()) label += " [" + mult + "]";
  m.addEdge(node.ID, target->ID, kind, label);
}

void addPart(Mapper& m, Node& node, std::string_view name, std::string_view type, std::string_view multiplicity,
             bool reference, std::string_view direction, std::string_view ownerPathText,
             const std::vector<MetadataAnnotation>& metadata) {
  std::string base = trimSpace(ownerPathText).empty() ? node.ID : std::string(ownerPathText);
  std::string key = memberFQN(base, trimSpace(name));
  if (node.Parts) {
    if (Attribute* row = m.findRow(Mapper::RowList::parts, node.ID, *node.Parts, key)) {
      if (row->Direction.empty()) row->Direction = trimmed(direction);
      row->Metadata = mergeMetadata(std::move(row->Metadata), metadata);
      m.syncNode(node);
      return;
    }
  }
  Attribute row;
  row.Name = std::string(name);
  row.Type = trimmed(type);
  row.Value = std::string(multiplicity);
  row.Direction = trimmed(direction);
  row.FQN = key;
  row.ParentFQN = base;
  if (!metadata.empty()) row.Metadata = metadata;
  row.Reference = reference;
  items(node.Parts).push_back(std::move(row));
  m.syncNode(node);
}

void addCompartmentEntry(Mapper& m, Node* node, std::string_view compartment, std::string_view entry) {
  std::string e = trimmed(entry);
  if (!node || e.empty()) return;
  for (Compartment& c : items(node->Compartments)) {
    if (c.Name != compartment) continue;
    std::vector<std::string>& entries = items(c.Entries);
    if (std::find(entries.begin(), entries.end(), e) != entries.end()) return;
    entries.push_back(std::move(e));
    m.syncNode(*node);
    return;
  }
  Compartment c;
  c.Name = std::string(compartment);
  c.Entries = std::vector<std::string>{std::move(e)};
  items(node->Compartments).push_back(std::move(c));
  m.syncNode(*node);
}

void addSpecializes(Mapper& m, Node& node, std::string_view name) {
  std::string n = trimmed(name);
  if (n.empty()) return;
  if (node.Specializes && std::find(node.Specializes->begin(), node.Specializes->end(), n) != node.Specializes->end()) {
    return;
  }
  items(node.Specializes).push_back(std::move(n));
  m.syncNode(node);
}

std::string formatTypedEntry(std::string_view name, std::string_view type) {
  std::string n = trimmed(name);
  std::string t = trimmed(type);
  if (n.empty()) return t;
  if (!t.empty() && t != n) return n + " : " + t;
  return n;
}

std::string behaviorEntry(std::string_view name, std::string_view type) {
  std::string t = trimmed(type);
  if (!t.empty()) return trimmed(name) + " : " + t;
  return trimmed(name);
}

void assignLane(Mapper& m, const Node& action, const Node& allocatedTo) {
  if (action.Kind != nodekind::Action) return;
  if (trimSpace(allocatedTo.Name).empty()) return;
  const std::string id = action.ID;
  const std::string lane = allocatedTo.Name;
  Node* element = m.nodesElement(id);
  if (!element) return;
  element->Lane = lane;
  if (auto it = m.nodesByID.find(id); it != m.nodesByID.end()) it->second->Lane = lane;
}

void assignUseCaseActorPackages(Mapper& m) {
  std::unordered_map<std::string, std::string> useCaseParent;
  for (const Node& n : m.graph.Nodes) {
    if (n.Kind == nodekind::UseCase) useCaseParent[n.ID] = n.ParentID;
  }
  if (useCaseParent.empty()) return;
  std::unordered_map<std::string, std::string> actorPackage;
  for (const Edge& e : m.graph.Edges) {
    if (e.Kind != edgekind::Association) continue;
    auto it = useCaseParent.find(e.Source);
    if (it != useCaseParent.end()) actorPackage[e.Target] = it->second;
  }
  for (Node& n : m.graph.Nodes) {
    if (n.Kind != nodekind::Actor || !n.ParentID.empty()) continue;
    if (auto it = actorPackage.find(n.ID); it != actorPackage.end()) n.ParentID = it->second;
  }
}

}  // namespace kavor::graph
