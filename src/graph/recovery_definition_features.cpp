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

void readPortDefinition(Mapper& m, FeatureRelationshipSet& records, Node& node, const std::string& body,
                        std::int64_t headerLine) {
  for (const platform::PatternMatch& f : platform::findAll(directedFeature, body)) {
    const std::string name = unquoteIdentifier(f[2]);
    const std::string target = unquoteQualifiedPath(f[4]);
    const std::string_view relation = relationOfSymbol(f[3]);
    addAttribute(m, node, name, target, "", lowerASCII(trimSpace(f[1])));
    if (!target.empty()) {
      setOwnedFeatureRelation(node, name, target, relation);
      recordRecoveredFeatureRelationship(m, records, &node, name, target, relation, headerLine);
    }
    m.syncNode(node);
  }
}

void readInterfaceDefinition(Mapper& m, FeatureRelationshipSet& records, FeatureFlowSet& flows, Node& node,
                             const BlockLines& block, std::size_t header) {
  const std::int64_t headerLine = static_cast<std::int64_t>(header) + 1;
  // The matches point into the joined text, which must outlive the loop.
  const std::string body = joinLines(block.lines);
  for (const platform::PatternMatch& e : platform::findAll(endFeature, body)) {
    const std::string name = unquoteIdentifier(e[1]);
    const std::string target = unquoteQualifiedPath(e[3]);
    const std::string_view relation = relationOfSymbol(e[2]);
    bool present = false;
    for (const Port& p : items(node.Ports)) present = present || p.Name == name;
    if (present) {
      setOwnedFeatureRelation(node, name, target, relation);
    } else {
      Port row;
      row.Name = name;
      row.Type = target;
      row.Relation = std::string(relation);
      row.Reference = true;
      items(node.Ports).push_back(std::move(row));
    }
    m.syncNode(node);
    recordRecoveredFeatureRelationship(m, records, &node, name, target, relation, headerLine);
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
    const std::string source(trimSpace(match->group(1)));
    const std::string target(trimSpace(match->group(2)));
    FeatureFlow flow;
    flow.OwnerFQN = node.ID;
    flow.SourceFQN = node.ID + "::" + splitFeatureChain(source).front();
    flow.TargetFQN = node.ID + "::" + splitFeatureChain(target).front();
    flow.SourceFeature = source;
    flow.TargetFeature = target;
    if (connect) flow.Kind = std::string(edgekind::Association);
    flow.File = m.sourceFile;
    flow.Line = static_cast<std::int64_t>(header + l) + 1;
    flows.append(m.graph, std::move(flow));
  }
}

}  // namespace

void normalizeDefinitionFeaturesFromSource(Mapper& m) {
  const SourceText& text = m.source();
  const std::vector<std::string>& stripped = text.stripped();
  FeatureRelationshipSet records(m.graph);
  FeatureFlowSet flows(m.graph);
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
    const std::string id = scopedID(scope.names(), unquoteIdentifier(header->group(2)));
    BlockLines block = text.block(i);
    if (auto it = m.nodesByID.find(id); it != m.nodesByID.end()) {
      Node& node = *it->second;
      if (header->group(1) == "port") {
        readPortDefinition(m, records, node, joinLines(block.lines), static_cast<std::int64_t>(i) + 1);
      } else {
        readInterfaceDefinition(m, records, flows, node, block, i);
      }
    }
    // Nothing inside the definition's body is read as a header again.
    scope.skipBlock(text.braceDelta(i, block.last));
    i = block.last;
  }
}

void normalizeUsageValuesFromSource(Mapper& m) {
  const SourceText& text = m.source();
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
    const std::string name = unquoteIdentifier(match->group(1));
    // An unnamed value has no node to carry it.
    if (name.empty()) continue;
    Node* node = nullptr;
    if (auto it = m.nodesByID.find(scopedID(names, name)); it != m.nodesByID.end()) {
      node = it->second;
    } else if (auto byName = m.nodesByName.find(name); byName != m.nodesByName.end()) {
      node = byName->second;
    }
    if (!node || node->Kind != nodekind::Attribute || node->UsageKeyword != "enum" || !node->DeclaredValue.empty()) {
      continue;
    }
    node->DeclaredValue = std::string(trimSpace(match->group(2)));
    m.syncNode(*node);
  }
}

}  // namespace kavor::graph
