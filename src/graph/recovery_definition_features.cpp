// Port and interface definition bodies, which the analysed model leaves
// out: directed features become attribute rows, interface ends port rows,
// their relations records, and connect and flow lines feature flows. And
// the value a one-line enum usage assigns.
#include "graph/feature_flow_set.h"
#include "graph/feature_relationships.h"
#include "graph/model_members.h"
#include "graph/name_path.h"
#include "graph/patterns.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::lowerASCII;
using platform::trimSpace;

namespace {

const platform::Pattern& directedFeature = registerPiecePattern(
    "directed feature",
    R"((?m)(?:^|[;{])\s*(inout|in|out)\s+(?:(?:attribute|item|part|ref|port)\s+)?(NAME)(?:\s*(:>>|::>|:>|:)\s*(QNAME))?)",
    4);
const platform::Pattern& endFeature =
    registerPiecePattern("end feature", R"((?m)(?:^|[;{])\s*end\s+(NAME)\s*(:>>|::>|:>|:)\s*(QNAME))", 3);

std::string_view relationOfSymbol(std::string_view symbol) {
  symbol = trimSpace(symbol);
  if (symbol == ":>") return relationkind::Subsetting;
  if (symbol == "::>") return relationkind::ReferenceSubsetting;
  if (symbol == ":>>") return relationkind::Redefinition;
  if (symbol == ":") return relationkind::Typing;
  return "";
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string scopedID(const std::vector<std::string>& scope, const std::string& name) {
  return name.empty() ? joinNames(scope) : joinNames(withName(scope, name));
}

// A feature a port or interface definition's body declares: its name,
// target and relation as written, and for a directed feature its
// direction.
struct BodyFeature {
  std::string name, target, direction;
  std::string_view relation;
};

// A connect or flow line of an interface definition's body, at `line` of
// the block.
struct BodyFlow {
  std::string source, target;
  bool connect = false;
  std::size_t line = 0;
};

// A port or interface definition of the text, with what its body declares.
struct DefinitionBody {
  std::size_t header = 0;  // 0-based
  bool port = false;
  std::string id;
  std::vector<BodyFeature> features;
  std::vector<BodyFlow> flows;  // interface definitions only
};

DefinitionBody readPortBody(const std::string& body) {
  DefinitionBody out;
  for (const platform::PatternMatch& f : platform::findAll(directedFeature, body)) {
    out.features.push_back({unquoteIdentifier(f[2]), unquoteQualifiedPath(f[4]), lowerASCII(trimSpace(f[1])),
                            relationOfSymbol(f[3])});
  }
  return out;
}

DefinitionBody readInterfaceBody(const BlockLines& block) {
  DefinitionBody out;
  // The matches point into the joined text, which must outlive the loop.
  const std::string body = joinLines(block.lines);
  for (const platform::PatternMatch& e : platform::findAll(endFeature, body)) {
    out.features.push_back({unquoteIdentifier(e[1]), unquoteQualifiedPath(e[3]), "", relationOfSymbol(e[2])});
  }
  for (std::size_t l = 0; l < block.lines.size(); ++l) {
    const std::string& line = block.lines[l];
    bool connect = false;
    std::optional<platform::PatternMatch> match = patterns::shortFlow.find(line);
    if (!match) {
      match = patterns::connect.find(line);
      connect = match.has_value();
    }
    if (!match) continue;
    out.flows.push_back({std::string(trimSpace(match->group(1))), std::string(trimSpace(match->group(2))), connect, l});
  }
  return out;
}

std::vector<DefinitionBody> collectDefinitionBodies(const SourceText& text) {
  std::vector<DefinitionBody> out;
  const std::vector<std::string>& stripped = text.stripped();
  PackageScope scope;
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    // A header holds "def" and its "{"; most lines do not.
    std::optional<platform::PatternMatch> header;
    if (stripped[i].find("def") != std::string::npos && stripped[i].find('{') != std::string::npos) {
      header = patterns::portInterfaceDefinitionHeader.find(trimSpace(stripped[i]));
    }
    if (!header) {
      scope.step(stripped[i], text.braces(i));
      continue;
    }
    const bool port = header->group(1) == "port";
    BlockLines block = text.block(i);
    DefinitionBody body = port ? readPortBody(joinLines(block.lines)) : readInterfaceBody(block);
    body.header = i;
    body.port = port;
    body.id = scopedID(scope.names(), unquoteIdentifier(header->group(2)));
    out.push_back(std::move(body));
    // Nothing inside the definition's body is read as a header again.
    scope.skipBlock(text.braceDelta(i, block.last));
    i = block.last;
  }
  return out;
}

void readPortDefinition(Mapper& m, FeatureRelationshipSet& records, Node& node, const DefinitionBody& body) {
  const std::int64_t headerLine = static_cast<std::int64_t>(body.header) + 1;
  for (const BodyFeature& f : body.features) {
    addAttribute(m, node, f.name, f.target, "", f.direction);
    if (!f.target.empty()) {
      setOwnedFeatureRelation(node, f.name, f.target, f.relation);
      recordRecoveredFeatureRelationship(m, records, &node, f.name, f.target, f.relation, headerLine);
    }
    m.syncNode(node);
  }
}

void readInterfaceDefinition(Mapper& m, FeatureRelationshipSet& records, FeatureFlowSet& flows, Node& node,
                             const DefinitionBody& body) {
  const std::int64_t headerLine = static_cast<std::int64_t>(body.header) + 1;
  for (const BodyFeature& e : body.features) {
    bool present = false;
    for (const Port& p : items(node.Ports)) present = present || p.Name == e.name;
    if (present) {
      setOwnedFeatureRelation(node, e.name, e.target, e.relation);
    } else {
      Port row;
      row.Name = e.name;
      row.Type = e.target;
      row.Relation = std::string(e.relation);
      row.Reference = true;
      items(node.Ports).push_back(std::move(row));
    }
    m.syncNode(node);
    recordRecoveredFeatureRelationship(m, records, &node, e.name, e.target, e.relation, headerLine);
  }
  for (const BodyFlow& f : body.flows) {
    FeatureFlow flow;
    flow.OwnerFQN = node.ID;
    flow.SourceFQN = node.ID + "::" + splitFeatureChain(f.source).front();
    flow.TargetFQN = node.ID + "::" + splitFeatureChain(f.target).front();
    flow.SourceFeature = f.source;
    flow.TargetFeature = f.target;
    if (f.connect) flow.Kind = std::string(edgekind::Association);
    flow.File = m.sourceFile;
    flow.Line = static_cast<std::int64_t>(body.header + f.line) + 1;
    flows.append(m.graph, std::move(flow));
  }
}

// A one-line enumeration usage with its value: the identifier it has in
// its packages, its name and the value as written.
struct UsageValue {
  std::string id, name, value;
};

std::vector<UsageValue> collectUsageValues(const SourceText& text) {
  std::vector<UsageValue> out;
  const std::vector<std::string>& stripped = text.stripped();
  PackageScope scope;
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    const std::string& line = stripped[i];
    // The pattern needs its keyword, in any letter case; most lines lack it.
    std::optional<platform::PatternMatch> match;
    if (mayHoldCaseless(line, "enum")) match = patterns::enumValue.find(trimSpace(line));
    if (!match) {
      scope.step(line, text.braces(i));
      continue;
    }
    const std::vector<std::string> names = scope.advance(line, text.braces(i));
    std::string name = unquoteIdentifier(match->group(1));
    // An unnamed value has no node to carry it.
    if (name.empty()) continue;
    out.push_back({scopedID(names, name), std::move(name), std::string(trimSpace(match->group(2)))});
  }
  return out;
}

// What the two passes read from the text alone, each made once per reading.
const std::vector<DefinitionBody>& definitionBodies(const SourceText& text) {
  return text.sharedList<DefinitionBody>([&] { return collectDefinitionBodies(text); });
}
const std::vector<UsageValue>& usageValues(const SourceText& text) {
  return text.sharedList<UsageValue>([&] { return collectUsageValues(text); });
}

}  // namespace

void primeDefinitionFeatureReadings(const SourceText& text) {
  (void)definitionBodies(text);
  (void)usageValues(text);
}

void normalizeDefinitionFeaturesFromSource(Mapper& m) {
  FeatureRelationshipSet records(m.graph);
  FeatureFlowSet flows(m.graph);
  for (const DefinitionBody& body : definitionBodies(m.source())) {
    auto it = m.nodesByID.find(body.id);
    if (it == m.nodesByID.end()) continue;
    Node& node = *it->second;
    if (body.port) {
      readPortDefinition(m, records, node, body);
    } else {
      readInterfaceDefinition(m, records, flows, node, body);
    }
  }
}

void normalizeUsageValuesFromSource(Mapper& m) {
  for (const UsageValue& v : usageValues(m.source())) {
    Node* node = nullptr;
    if (auto it = m.nodesByID.find(v.id); it != m.nodesByID.end()) {
      node = it->second;
    } else if (auto byName = m.nodesByName.find(v.name); byName != m.nodesByName.end()) {
      node = byName->second;
    }
    if (!node || node->Kind != nodekind::Attribute || node->UsageKeyword != "enum" || !node->DeclaredValue.empty()) {
      continue;
    }
    node->DeclaredValue = v.value;
    m.syncNode(*node);
  }
}

}  // namespace kavor::graph
