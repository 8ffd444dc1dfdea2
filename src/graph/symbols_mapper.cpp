#include "graph/symbols_mapper.h"

#include <algorithm>
#include <vector>

#include "graph/feature_relationships.h"
#include "graph/mapper.h"
#include "graph/model_members.h"
#include "graph/name_path.h"
#include "graph/patterns.h"
#include "graph/port_definitions.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::lowerASCII;
using platform::trimSpace;

namespace {

// The protocol's symbol kinds this mapping tells apart; every other kind is
// a member.
namespace symbolkind {
constexpr std::int64_t Package = 4;
constexpr std::int64_t Class = 5;
constexpr std::int64_t Property = 7;
constexpr std::int64_t Field = 8;
constexpr std::int64_t Enum = 10;
constexpr std::int64_t Interface = 11;
constexpr std::int64_t Object = 19;
constexpr std::int64_t Struct = 23;
}  // namespace symbolkind

const platform::Pattern& typedTarget = registerPiecePattern("symbol typed target", R"(:\s*(QNAME))", 1);

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Whether the line holds `word ` at its start or ` word ` inside.
bool hasKeyword(std::string_view lower, std::string_view word) {
  const std::string spaced = std::string(word) + " ";
  return startsWith(lower, spaced) || contains(lower, " " + spaced);
}

struct MetaclassKind {
  std::string_view metaclass;
  std::string_view kind;
};

constexpr MetaclassKind kMetaclassKinds[] = {
    {"RefUsage", nodekind::Usage},
    {"ItemUsage", nodekind::Usage},
    {"PartUsage", nodekind::Usage},
    {"OccurrenceUsage", nodekind::Usage},
    {"StateUsage", nodekind::State},
    {"StateDefinition", nodekind::State},
    {"ExhibitStateUsage", nodekind::State},
    {"ActionUsage", nodekind::Action},
    {"ActionDefinition", nodekind::Action},
    {"PerformActionUsage", nodekind::Action},
    {"UseCaseUsage", nodekind::UseCase},
    {"UseCaseDefinition", nodekind::UseCase},
    {"PartDefinition", nodekind::Block},
    {"PortDefinition", nodekind::Port},
    {"ItemDefinition", nodekind::ItemDefinition},
    {"OccurrenceDefinition", nodekind::OccurrenceDefinition},
    {"AttributeUsage", nodekind::Attribute},
    {"AttributeDefinition", nodekind::AttributeDefinition},
    {"InterfaceUsage", nodekind::Interface},
    {"InterfaceDefinition", nodekind::Interface},
    {"ConnectionUsage", nodekind::Connection},
    {"ConnectionDefinition", nodekind::Connection},
    {"ConstraintUsage", nodekind::Constraint},
    {"ConstraintDefinition", nodekind::Constraint},
    {"RequirementUsage", nodekind::Requirement},
    {"RequirementDefinition", nodekind::Requirement},
    {"EnumerationDefinition", nodekind::Enumeration},
    {"AnalysisCaseUsage", nodekind::AnalysisCase},
    {"AnalysisCaseDefinition", nodekind::AnalysisCase},
    {"VerificationCaseUsage", nodekind::VerificationCase},
    {"VerificationCaseDefinition", nodekind::VerificationCase},
};

std::string_view nodeKindFromMetaclass(std::string_view metaclass) {
  for (const MetaclassKind& row : kMetaclassKinds) {
    if (row.metaclass == metaclass) return row.kind;
  }
  return {};
}

// A part definition, or a part usage that subsets or specialises (drawn as
// a block too); `line` is trimmed and lower-cased.
bool isPartDefinitionLine(std::string_view line) {
  return startsWith(line, "abstract part ") || startsWith(line, "part def ") ||
         (startsWith(line, "part ") && contains(line, ":>"));
}

// `line` is lower-cased.
std::string_view structuralDefinitionKindFromSourceLine(std::string_view line) {
  line = trimSpace(line);
  static constexpr std::string_view kPrefixes[] = {"public ", "private ", "protected ", "abstract ", "variation ",
                                                   "individual "};
  for (bool again = true; again;) {
    again = false;
    for (std::string_view prefix : kPrefixes) {
      if (startsWith(line, prefix)) {
        line = trimSpace(line.substr(prefix.size()));
        again = true;
        break;
      }
    }
  }
  if (isPartDefinitionLine(line)) return nodekind::Block;
  if (startsWith(line, "item def ")) return nodekind::ItemDefinition;
  if (startsWith(line, "occurrence def ")) return nodekind::OccurrenceDefinition;
  return {};
}

// A top-level "connection ..." or "dependency ..." symbol holds the ends of
// a relationship, which are drawn as lines, never as a node of their own.
bool isRelationshipContainerLine(std::string_view line) {
  const std::string lower = lowerASCII(trimSpace(line));
  return startsWith(lower, "connection ") || startsWith(lower, "dependency ");
}

std::string_view classifyTypedEdgeKind(std::string_view lower) {
  if (hasKeyword(lower, "ref")) return edgekind::Aggregation;
  if (hasKeyword(lower, "part")) return edgekind::Composition;
  return edgekind::Association;
}

bool isPortDeclaration(std::string_view lower, const lsp::DocumentSymbol& symbol) {
  if (hasKeyword(lower, "port")) return true;
  return symbol.Kind == symbolkind::Interface && contains(lower, "end ");
}

bool shouldTrackAsAttribute(std::string_view lower, const lsp::DocumentSymbol& symbol) {
  return contains(lower, "attribute ") || contains(lower, "item ") || contains(lower, "subject ") ||
         symbol.Kind == symbolkind::Property;
}

template <class Row>
bool hasRow(const List<Row>& rows, std::string_view name) {
  return rows && std::any_of(rows->begin(), rows->end(), [&](const Row& r) { return r.Name == name; });
}

// One mapping call over the symbols of one file.
class SymbolWalk {
 public:
  explicit SymbolWalk(Mapper& m) : m_(m), relationships_(m.graph) {}

  void collectDefinitions(Node* owner, const std::vector<std::string>& path, const lsp::DocumentSymbol& symbol) {
    const std::vector<std::string> inner = childPath(path, symbol);
    Node* childOwner = owner;
    if (!owner && isRelationshipContainerLine(m_.lineText(symbol))) {
      childOwner = nullptr;
    } else if (symbol.Kind != symbolkind::Package && isDefinition(owner, symbol)) {
      childOwner = &ensureNode(inner, symbol);
    }
    if (!symbol.Children) return;
    for (const lsp::DocumentSymbol& child : *symbol.Children) collectDefinitions(childOwner, inner, child);
  }

  void walk(Node* parent, const std::vector<std::string>& path, const lsp::DocumentSymbol& symbol) {
    const std::vector<std::string> inner = childPath(path, symbol);
    Node* childParent = parent;
    if (!parent && isRelationshipContainerLine(m_.lineText(symbol))) {
      childParent = nullptr;
    } else if (symbol.Kind == symbolkind::Package) {
      childParent = parent;
    } else if (isDefinition(parent, symbol)) {
      Node& node = ensureNode(inner, symbol);
      addDeclaredTypeEdges(node, symbol);
      if (parent) m_.addEdge(parent->ID, node.ID, edgekind::Composition, "");
      childParent = &node;
    } else if (Node* result = applyMember(parent, symbol)) {
      childParent = result;
    }
    if (!symbol.Children) return;
    for (const lsp::DocumentSymbol& child : *symbol.Children) walk(childParent, inner, child);
  }

 private:
  // Every symbol adds a step to the path, whether it becomes a node or not;
  // a symbol without a name adds none.
  static std::vector<std::string> childPath(const std::vector<std::string>& path, const lsp::DocumentSymbol& symbol) {
    if (symbol.Name.empty()) return path;
    return withName(path, symbol.Name);
  }

  // A class always; a field, enum, interface, object or struct only where
  // no node owns it. A symbol without a name makes no node.
  static bool isDefinition(const Node* owner, const lsp::DocumentSymbol& symbol) {
    if (symbol.Name.empty()) return false;
    if (symbol.Kind == symbolkind::Class) return true;
    if (owner) return false;
    return symbol.Kind == symbolkind::Field || symbol.Kind == symbolkind::Enum ||
           symbol.Kind == symbolkind::Interface || symbol.Kind == symbolkind::Object ||
           symbol.Kind == symbolkind::Struct;
  }

  Node& ensureNode(const std::vector<std::string>& path, const lsp::DocumentSymbol& symbol) {
    return m_.ensureNamedNode(symbol.Name, classifyNodeKind(m_.lineText(symbol), symbol), path);
  }

  // The node a type or specialisation target names: the first node of that
  // name, else a top-level block named after it.
  Node& targetNode(const std::string& target) {
    if (auto it = m_.nodesByName.find(target); it != m_.nodesByName.end()) return *it->second;
    return m_.ensureNamedNode(target, nodekind::Block, {target});
  }

  void addRelationship(std::string owner, std::string source, std::string targetID, std::string target,
                       std::string_view kind, const lsp::DocumentSymbol& symbol) {
    FeatureRelationship r;
    r.OwnerFQN = std::move(owner);
    r.SourceFQN = std::move(source);
    r.TargetFQN = std::move(targetID);
    r.Target = std::move(target);
    r.Kind = std::string(kind);
    r.File = m_.sourceFile;
    r.Line = symbol.Range.Start.Line + 1;
    relationships_.append(m_.graph, std::move(r));
  }

  void addDeclaredTypeEdges(Node& node, const lsp::DocumentSymbol& symbol) {
    const std::string line = m_.lineText(symbol);
    std::string target = parseGeneralizationTarget(symbol.Name);
    if (target.empty()) target = parseGeneralizationTarget(line);
    if (target.empty()) return;
    Node& to = targetNode(target);
    const std::string lower = lowerASCII(line);
    if (contains(lower, " def ") || startsWith(lower, "def ")) {
      m_.addEdge(node.ID, to.ID, edgekind::Subclassification, "");
      addSpecializes(m_, node, to.Name);
      return;
    }
    FeatureRelation rel = featureRelationFromDeclaration(symbol.Name, line);
    const std::string_view relation = rel.found ? std::string_view(rel.relation) : relationkind::Subsetting;
    const std::string_view kind = relationEdgeKind(relation);
    m_.addEdge(node.ID, to.ID, kind, "");
    const std::size_t cut = node.ID.rfind("::");
    addRelationship(cut == std::string::npos ? "" : node.ID.substr(0, cut), node.ID, to.ID, target, kind, symbol);
  }

  // The node the member's children belong to instead of the parent, or
  // nullptr.
  Node* applyMember(Node* parent, const lsp::DocumentSymbol& symbol) {
    if (!parent) return nullptr;
    const std::string line = m_.lineText(symbol);
    const std::string lower = lowerASCII(line);
    const std::string& name = symbol.Name;

    auto appendOnce = [&](List<std::string>& list) {
      if (!list || std::find(list->begin(), list->end(), name) == list->end()) items(list).push_back(name);
      m_.syncNode(*parent);
    };
    if (startsWith(lower, "perform ")) {
      appendOnce(parent->PerformActions);
      return nullptr;
    }
    if (startsWith(lower, "exhibit ")) {
      appendOnce(parent->ExhibitStates);
      return nullptr;
    }

    std::string target = parseGeneralizationTarget(name);
    if (target.empty()) target = parseGeneralizationTarget(line);
    if (!target.empty()) {
      setOwnedFeatureRelation(*parent, name, target, relationkind::Subsetting);
      m_.syncNode(*parent);
      addRelationship(parent->ID, parent->ID + "::" + name, "", target, edgekind::Subsetting, symbol);
      return nullptr;
    }

    const std::string typed = parseTypedTarget(line);
    if (!typed.empty()) {
      Node* result = nullptr;
      if (!isPrimitiveTypeName(typed)) {
        result = &targetNode(typed);
        m_.addEdge(parent->ID, result->ID, classifyTypedEdgeKind(lower), edgeLabel(name, line));
      }
      if (isPortDeclaration(lower, symbol)) {
        addPortRow(*parent, name);
      } else if (shouldTrackAsAttribute(lower, symbol)) {
        addAttributeRow(*parent, name);
      }
      return result;
    }

    if (symbol.Kind == symbolkind::Property) {
      if (isPortSymbol(name)) {
        addPortRow(*parent, name);
      } else {
        addAttributeRow(*parent, name);
      }
    }
    return nullptr;
  }

  // Rows carry the member's name only; a port outside a port definition is
  // held by reference.
  void addPortRow(Node& parent, const std::string& name) {
    if (!hasRow(parent.Ports, name)) {
      Port p;
      p.Name = name;
      p.Reference = parent.Kind != nodekind::Port;
      items(parent.Ports).push_back(std::move(p));
    }
    m_.syncNode(parent);
  }

  void addAttributeRow(Node& parent, const std::string& name) {
    if (!hasRow(parent.Attributes, name)) {
      Attribute a;
      a.Name = name;
      items(parent.Attributes).push_back(std::move(a));
    }
    m_.syncNode(parent);
  }

  Mapper& m_;
  FeatureRelationshipSet relationships_;
};

}  // namespace

NodeKind classifyNodeKind(std::string_view line, const lsp::DocumentSymbol& symbol) {
  if (std::string_view kind = nodeKindFromMetaclass(trimSpace(symbol.Detail)); !kind.empty()) return NodeKind(kind);
  const std::string lower = lowerASCII(trimSpace(line));
  if (std::string_view kind = structuralDefinitionKindFromSourceLine(lower); !kind.empty()) return NodeKind(kind);
  switch (symbol.Kind) {
    case symbolkind::Field:
      if (startsWith(lower, "connection ")) return NodeKind(nodekind::Connection);
      if (startsWith(lower, "interface ")) return NodeKind(nodekind::Interface);
      if (startsWith(lower, "port def ")) return NodeKind(nodekind::Port);
      if (startsWith(lower, "attribute def ")) return NodeKind(nodekind::AttributeDefinition);
      if (startsWith(lower, "attribute ")) return NodeKind(nodekind::Attribute);
      if (startsWith(lower, "enum ")) return NodeKind(nodekind::Enumeration);
      if (startsWith(lower, "requirement ")) return NodeKind(nodekind::Requirement);
      return NodeKind(nodekind::Usage);
    case symbolkind::Object:
      return NodeKind(nodekind::Requirement);
    case symbolkind::Enum:
      return NodeKind(nodekind::Enumeration);
    case symbolkind::Interface:
      return NodeKind(nodekind::Interface);
    default:
      return NodeKind(nodekind::Block);
  }
}

std::string parseTypedTarget(std::string_view line) {
  std::optional<platform::PatternMatch> match = typedTarget.find(line);
  if (!match) return "";
  return unquoteQualifiedPath(match->group(1));
}

platform::Result<Graph> SymbolsToGraph(const std::string& path, const List<lsp::DocumentSymbol>& symbols) {
  platform::Result<std::vector<std::string>> lines = readSourceLines(path);
  if (!lines) return platform::fail(lines.error());

  Mapper m;
  m.lines = std::move(*lines);
  m.sourceFile = path;
  {
    SymbolWalk walk(m);
    if (symbols) {
      for (const lsp::DocumentSymbol& s : *symbols) walk.collectDefinitions(nullptr, {}, s);
      for (const lsp::DocumentSymbol& s : *symbols) walk.walk(nullptr, {}, s);
    }
  }
  recoverFromSource(m);
  resolvePortDefinitions(m);
  logGraphWarnings(m.graph);
  return std::move(m.graph);
}

}  // namespace kavor::graph
