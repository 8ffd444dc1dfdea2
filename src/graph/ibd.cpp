/*
 * Assembles an IBD in stages around one table from usage name to node identifier. ModelToIBDGraph
 * places the frame first in Nodes, adds the usages and fills the table; model connections and
 * statements recovered from the text are then resolved through it. Feature flows and satisfactions
 * are matched by FQN instead. Relationships other than ownership go through appendIBDRelationship,
 * which drops repeats, and connector ends go through ensurePortOnNode, which tracks whether a
 * direction was declared or derived. The frame must stay at the front, because the satisfaction
 * step reads the context's FQN from there.
 */
#include "graph/ibd.h"

#include <re2/re2.h>

#include "graph/internals.h"
#include "graph/model_attributes.h"
#include "graph/model_mapper.h"
#include "graph/model_members.h"
#include "graph/name_path.h"
#include "graph/patterns.h"
#include "graph/port_definitions.h"
#include "graph/source_text.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace {

using platform::trimSpace;

std::string trimmed(std::string_view text) { return std::string(trimSpace(text)); }

// The match is exact, so a usage typed "part" does not qualify: ports written directly on a usage
// never reach the port table, only those that are direct children of one of these definitions.
bool portsOwningDefinition(std::string_view type) {
  return type == "part def" || type == "item def" || type == "occurrence def" || type == "interface def";
}

// The pointer goes into graph.Nodes, so it is good only until a node is added; a push_back may
// move the whole vector.
Node* findNodeByID(Graph& graph, std::string_view id) {
  for (Node& n : graph.Nodes) {
    if (n.ID == id) return &n;
  }
  return nullptr;
}

void walkPorts(const List<lsp::ModelElement>& elements, std::map<std::string, std::vector<Port>, std::less<>>& out) {
  if (!elements) return;
  for (const lsp::ModelElement& e : *elements) {
    if (portsOwningDefinition(e.Type) && e.Children) {
      std::vector<Port> rows;
      for (const lsp::ModelElement& child : *e.Children) {
        if (child.Type != "port" && child.Type != "port def") continue;
        Port p;
        p.Name = child.Name;
        p.Direction = trimmed(attrString(child.Attributes, "direction"));
        p.Type = trimmed(attrString(child.Attributes, "portType"));
        p.Reference = true;
        rows.push_back(std::move(p));
      }
      // A definition without ports leaves an earlier entry of its name alone, while one with ports
      // replaces it whole. Because the children are walked afterwards, a nested definition of the
      // same name overrides the one around it.
      if (!rows.empty()) out[e.Name] = std::move(rows);
    }
    walkPorts(e.Children, out);
  }
}

void walkBehaviors(const List<lsp::ModelElement>& elements, std::map<std::string, DefBehaviors, std::less<>>& out) {
  if (!elements) return;
  for (const lsp::ModelElement& e : *elements) {
    if (isDefinitionWithInternals(e.Type)) {
      DefBehaviors record;
      // Starting from the record already stored is what makes definitions of one name add up; a
      // fresh record would overwrite the earlier entries when it is written back below.
      if (auto it = out.find(e.Name); it != out.end()) record = it->second;
      if (e.Children) {
        for (const lsp::ModelElement& child : *e.Children) {
          std::string type = trimmed(attrString(child.Attributes, "partType"));
          if (child.Type.starts_with("perform")) record.perform.push_back(behaviorEntry(child.Name, type));
          if (child.Type.starts_with("exhibit")) record.exhibit.push_back(behaviorEntry(child.Name, type));
        }
      }
      // Names with no entries at all are kept out of the map, so finding a name there means at
      // least one of the two lists has something in it.
      if (!record.perform.empty() || !record.exhibit.empty()) out[e.Name] = std::move(record);
    }
    walkBehaviors(e.Children, out);
  }
}

// `path` is a shared stack: a named element is pushed on entry and popped once its subtree has
// failed, so at a match it holds exactly the named ancestors and the element itself. Unnamed
// elements push nothing, and the pop repeats the same test to stay balanced. On success the stack
// is left as it is, since the result already has its copy.
bool findIn(const List<lsp::ModelElement>& elements, std::string_view name, bool (*test)(std::string_view),
            std::vector<std::string>& path, FoundElement& found) {
  if (!elements) return false;
  for (const lsp::ModelElement& e : *elements) {
    if (!e.Name.empty()) path.push_back(e.Name);
    if (e.Name == name && test(e.Type)) {
      found.element = &e;
      found.path = path;
      return true;
    }
    if (findIn(e.Children, name, test, path, found)) return true;
    if (!e.Name.empty()) path.pop_back();
  }
  return false;
}

// Separates "no entries" from an empty list: a type with only exhibit entries leaves
// PerformActions unset rather than set to an empty list.
List<std::string> listOrAbsent(const std::vector<std::string>& items) {
  if (items.empty()) return std::nullopt;
  return items;
}

// The lines of a block without its first and last line.
std::vector<std::string> innerBlockLines(const std::vector<std::string>& block) {
  if (block.size() <= 2) return {};
  return std::vector<std::string>(block.begin() + 1, block.end() - 1);
}

// "Pkg::Sub::Car" gives "Car"; a name without "::" comes back whole.
std::string lastSegment(std::string_view fqn) {
  auto at = fqn.rfind("::");
  return std::string(at == std::string_view::npos ? fqn : fqn.substr(at + 2));
}

}  // namespace

// The frame uses "(self)" as its name, so the context Car has the frame "ibd::Car::(self)" and its
// usage engine has "ibd::Car::engine".
std::string ibdNodeID(std::string_view context, std::string_view name) {
  return "ibd::" + std::string(context) + "::" + std::string(name);
}

bool isInternalUsageType(std::string_view type) {
  return type == "part" || type == "item" || type == "ref" || type == "occurrence";
}

// The element returned is a pointer into `elements`, so the model must outlive the result.
FoundElement findElementPathByName(const List<lsp::ModelElement>& elements, std::string_view name,
                                   bool (*test)(std::string_view type)) {
  FoundElement found;
  std::vector<std::string> path;
  findIn(elements, name, test, path, found);
  return found;
}

std::map<std::string, std::vector<Port>, std::less<>> collectPortsByDefinition(const lsp::ModelResult* model) {
  std::map<std::string, std::vector<Port>, std::less<>> out;
  if (model) walkPorts(model->Elements, out);
  return out;
}

std::map<std::string, DefBehaviors, std::less<>> collectBehaviorsByDefinition(const lsp::ModelResult* model) {
  std::map<std::string, DefBehaviors, std::less<>> out;
  if (model) walkBehaviors(model->Elements, out);
  return out;
}

// Relationships of different kinds never count as repeats, so a binding and a connection between
// the same two ports are both drawn. The edge that came first stays, with its identifier and
// label, and the later one is discarded.
bool appendIBDRelationship(Graph& graph, Edge edge) {
  for (const Edge& e : graph.Edges) {
    if (e.Kind != edge.Kind) continue;
    bool sameEnds = e.Source == edge.Source && e.Target == edge.Target;
    bool reversed = edge.Kind == edgekind::Binding && e.Source == edge.Target && e.Target == edge.Source;
    if ((sameEnds || reversed) && e.SourcePort == edge.SourcePort && e.TargetPort == edge.TargetPort) return false;
  }
  graph.Edges.push_back(std::move(edge));
  return true;
}

// An empty port name or an unknown node is ignored, so callers can pass an end that names no port.
// Only directions set here carry directionFromConnector; that mark is what allows a later
// connector, or ResolveUsagePorts, to change them.
void ensurePortOnNode(Graph& graph, std::string_view nodeID, std::string_view portName, std::string_view direction) {
  if (portName.empty()) return;
  Node* node = findNodeByID(graph, nodeID);
  if (!node) return;
  for (Port& p : items(node->Ports)) {
    if (p.Name != portName) continue;
    if (p.Direction.empty()) {
      p.Direction = std::string(direction);
      p.directionFromConnector = true;
    } else if (p.directionFromConnector && p.Direction != direction) {
      // A port first used as a source is added as "out"; when another connector uses it as a
      // target, "in" differs and the port becomes "inout". Further connectors leave it at "inout",
      // because neither "in" nor "out" equals it.
      p.Direction = "inout";
    }
    return;
  }
  Port p;
  p.Name = std::string(portName);
  p.Direction = std::string(direction);
  p.directionFromConnector = true;
  items(node->Ports).push_back(std::move(p));
}

platform::Result<Graph> ModelToIBDGraph(const lsp::ModelResult* model, std::string_view contextName,
                                        std::string_view sourceText) {
  if (!model) return platform::fail("no semantic model available");
  std::string context = trimmed(contextName);
  if (context.empty()) return platform::fail("no IBD context part specified");

  // The type test keeps the search from stopping at a usage or other element that happens to share
  // the context's name.
  FoundElement found = findElementPathByName(model->Elements, context, &isDefinitionWithInternals);
  if (!found.element) return platform::fail(platform::format("part %q not found", context));
  const lsp::ModelElement& definition = *found.element;
  std::string definitionFQN = joinNames(found.path);

  auto ports = collectPortsByDefinition(model);
  auto behaviors = collectBehaviorsByDefinition(model);
  std::set<std::string> internals = definitionsWithInternals(model);

  Graph graph;
  Node frame;
  frame.ID = ibdNodeID(context, "(self)");
  frame.Kind = std::string(nodekind::Block);
  frame.FQN = definitionFQN;
  frame.Name = context;
  // Attributes and Ports are set even when nothing follows, so they are present but empty; the
  // pushes and assignments below also rely on them having a value.
  frame.Attributes.emplace();
  frame.Ports.emplace();
  if (definition.Children) {
    for (const lsp::ModelElement& child : *definition.Children) {
      if (child.Type != "attribute" && child.Type != "attribute def") continue;
      Attribute row;
      row.Name = child.Name;
      row.Type = trimmed(attrString(child.Attributes, "partType"));
      row.Value = trimmed(attrString(child.Attributes, "value"));
      frame.Attributes->push_back(std::move(row));
    }
  }
  if (auto it = ports.find(context); it != ports.end()) *frame.Ports = it->second;
  frame.Doc = elementDoc(definition);
  graph.Nodes.push_back(std::move(frame));

  UsageNameTable usages;
  if (definition.Children) {
    for (const lsp::ModelElement& child : *definition.Children) {
      if (!isInternalUsageType(child.Type)) continue;
      std::string type = trimmed(attrString(child.Attributes, "partType"));
      Node usage;
      usage.ID = ibdNodeID(context, child.Name);
      usage.Kind = std::string(nodekind::Usage);
      // This FQN is the key by which feature flows and satisfactions later find the node. In the
      // definition Pkg::Car, the usage engine becomes "Pkg::Car::engine".
      usage.FQN = child.Name.empty() ? definitionFQN : definitionFQN + "::" + child.Name;
      // The " : " separator is a contract with usageTypeName, which reads the type back from this
      // text for the cross-file steps. Changing the format here means changing it there.
      usage.Name = type.empty() ? child.Name : child.Name + " : " + type;
      usage.Attributes.emplace();
      usage.Ports.emplace();
      if (auto it = ports.find(type); it != ports.end()) *usage.Ports = it->second;
      if (auto it = behaviors.find(type); it != behaviors.end()) {
        usage.PerformActions = listOrAbsent(it->second.perform);
        usage.ExhibitStates = listOrAbsent(it->second.exhibit);
      }
      usage.HasInternalParts = internals.contains(type);
      // The identifier has to be read here and for the ownership edge before the usage is moved
      // into Nodes below.
      usages[child.Name] = usage.ID;

      Edge owns;
      owns.ID = "ibd-owns-" + context + "-" + child.Name;
      owns.Source = graph.Nodes.front().ID;
      owns.Target = usage.ID;
      owns.Kind = std::string(edgekind::Composition);
      graph.Nodes.push_back(std::move(usage));
      graph.Edges.push_back(std::move(owns));
    }
  }

  if (model->Relationships) {
    const auto& relationships = *model->Relationships;
    for (std::size_t i = 0; i < relationships.size(); ++i) {
      const lsp::ModelRelationship& r = relationships[i];
      if (r.Type != "connection") continue;
      // The relationships belong to the whole model, so one whose ends do not both resolve to
      // usages of this definition is skipped.
      auto source = usages.find(endpointHead(r.Source));
      auto target = usages.find(endpointHead(r.Target));
      if (source == usages.end() || target == usages.end()) continue;
      Edge e;
      // The number is the position in the model's full relationship list, counting skipped
      // entries. If only the entries at 2 and 5 are drawn for Car, their identifiers end in
      // "Car-2" and "Car-5".
      e.ID = platform::format("ibd-conn-%s-%d", context, static_cast<std::int64_t>(i));
      e.Source = source->second;
      e.Target = target->second;
      e.Kind = std::string(edgekind::Association);
      e.Label = trimmed(r.Name);
      e.SourcePort = endpointPort(r.Source);
      e.TargetPort = endpointPort(r.Target);
      // The port names are copied because the edge is moved away before the ports are added. The
      // ports are ensured even when the edge turns out to be a repeat.
      std::string sourcePort = e.SourcePort;
      std::string targetPort = e.TargetPort;
      appendIBDRelationship(graph, std::move(e));
      ensurePortOnNode(graph, source->second, sourcePort, "out");
      ensurePortOnNode(graph, target->second, targetPort, "in");
    }
  }

  // Running after the model's connections lets a connect statement that repeats one of them be
  // dropped as a duplicate, so the model's edge, which carries the label, is the one kept.
  if (!trimSpace(sourceText).empty()) recoverIBDRelationshipsFromSource(graph, context, usages, sourceText);
  return graph;
}

platform::Result<Graph> ModelToIBDGraphFromSource(const std::string& path, const lsp::ModelResult* model,
                                                  std::string_view context) {
  std::string text;
  // A failed read leaves the text empty, which ModelToIBDGraph treats as having no source to
  // recover from; it is not an error. A failure of the main graph below, by contrast, fails the
  // whole call even though the IBD is already built.
  if (auto read = platform::readModelFile(path)) text = std::move(*read);
  auto ibd = ModelToIBDGraph(model, context, text);
  if (!ibd) return ibd;
  auto main = ModelToGraph(path, model);
  if (!main) return platform::fail(main.error());
  attachFeatureFlowsToIBD(&*ibd, main->FeatureFlows);
  attachUsageSatisfactionsToIBD(&*ibd, main->UsageSatisfactions);
  return ibd;
}

void attachFeatureFlowsToIBD(Graph* graph, const List<FeatureFlow>& flows) {
  if (!graph || !flows) return;
  std::map<std::string, std::string, std::less<>> byFQN;
  for (const Node& n : graph->Nodes) byFQN[n.FQN] = n.ID;
  for (std::size_t i = 0; i < flows->size(); ++i) {
    const FeatureFlow& flow = (*flows)[i];
    auto source = byFQN.find(flow.SourceFQN);
    auto target = byFQN.find(flow.TargetFQN);
    // The flows may cover the whole file, so those with an end that is not a node of this IBD are
    // passed over.
    if (source == byFQN.end() || target == byFQN.end()) continue;
    Edge e;
    e.ID = platform::format("ibd-feature-flow-%d-%s-%s", static_cast<std::int64_t>(i), source->second, target->second);
    e.Source = source->second;
    e.Target = target->second;
    // A flow that states no kind is drawn as a plain flow; one that does keeps it, and the kind
    // then takes part in the duplicate check.
    e.Kind = flow.Kind.empty() ? std::string(edgekind::Flow) : flow.Kind;
    e.Label = flow.Label;
    e.SourcePort = endpointPort(flow.SourceFeature);
    e.TargetPort = endpointPort(flow.TargetFeature);
    std::string sourcePort = e.SourcePort;
    std::string targetPort = e.TargetPort;
    appendIBDRelationship(*graph, std::move(e));
    if (!sourcePort.empty()) ensurePortOnNode(*graph, source->second, sourcePort, "out");
    if (!targetPort.empty()) ensurePortOnNode(*graph, target->second, targetPort, "in");
  }
}

void attachUsageSatisfactionsToIBD(Graph* graph, const List<UsageSatisfaction>& satisfactions) {
  if (!graph || graph->Nodes.empty() || !satisfactions) return;
  std::map<std::string, std::string, std::less<>> byFQN;
  for (const Node& n : graph->Nodes) byFQN[n.FQN] = n.ID;
  // This has to be a copy: adding requirement nodes below can reallocate Nodes, which would leave
  // a reference to the front node dangling.
  const std::string contextFQN = graph->Nodes.front().FQN;
  for (std::size_t i = 0; i < satisfactions->size(); ++i) {
    const UsageSatisfaction& s = (*satisfactions)[i];
    if (s.OwnerFQN != contextFQN) continue;
    auto source = byFQN.find(s.SatisfyingFeatureFQN);
    if (source == byFQN.end()) continue;
    std::string sourceID = source->second;
    std::string targetID;
    if (auto target = byFQN.find(s.RequirementFQN); target != byFQN.end()) {
      targetID = target->second;
    } else {
      Node requirement;
      // With the context FQN "Pkg::Car" and a satisfaction named maxMass, the identifier is
      // "ibd::Car::requirement::maxMass".
      requirement.ID = platform::format("ibd::%s::requirement::%s", lastSegment(contextFQN), s.Name);
      requirement.Kind = std::string(nodekind::Requirement);
      requirement.FQN = s.RequirementFQN;
      requirement.Name = s.Name;
      requirement.DeclaredType = s.RequirementType;
      requirement.Attributes.emplace();
      requirement.Ports.emplace();
      targetID = requirement.ID;
      // Registering the new node at once lets a second feature that satisfies the same requirement
      // find it, so the requirement is drawn once with two edges.
      byFQN[s.RequirementFQN] = targetID;
      graph->Nodes.push_back(std::move(requirement));
    }
    Edge e;
    e.ID = platform::format("ibd-satisfy-%d-%s-%s", static_cast<std::int64_t>(i), sourceID, targetID);
    e.Source = sourceID;
    e.Target = targetID;
    e.Kind = std::string(edgekind::Satisfy);
    e.Backing = EdgeBacking{std::string(backingtype::FeatureUsage), s.Name, s.RequirementFQN, "", ""};
    appendIBDRelationship(*graph, std::move(e));
  }
}

// Ends that are not in the table are dropped, and so is a statement whose two ends lie on the same
// usage. `line` only makes the identifier distinct: it is a zero-based position within the
// definition's body, not a line of the file.
void appendIBDSourceEdge(Graph& graph, const UsageNameTable& usages, std::string_view context, std::int64_t line,
                         std::string_view sourceChain, std::string_view targetChain, std::string_view kind) {
  auto from = usages.find(endpointHead(sourceChain));
  auto to = usages.find(endpointHead(targetChain));
  if (from == usages.end() || to == usages.end() || from->second == to->second) return;
  Edge e;
  e.ID = platform::format("ibd-source-%s-%s-%d", context, kind, line);
  e.Source = from->second;
  e.Target = to->second;
  e.Kind = std::string(kind);
  e.SourcePort = endpointPort(sourceChain);
  e.TargetPort = endpointPort(targetChain);
  std::string sourcePort = e.SourcePort;
  std::string targetPort = e.TargetPort;
  appendIBDRelationship(graph, std::move(e));
  // Only a connection gives its ports a direction. For the other kinds the edge keeps its port
  // names, but the nodes get no port rows from them.
  if (kind != edgekind::Association) return;
  ensurePortOnNode(graph, from->second, sourcePort, "out");
  ensurePortOnNode(graph, to->second, targetPort, "in");
}

void recoverIBDRelationshipsFromSource(Graph& graph, std::string_view context, const UsageNameTable& usages,
                                       std::string_view source) {
  std::string text;
  text.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    // Only a carriage return directly before a line feed is removed; a lone one stays in its line
    // as an ordinary character.
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
    text += source[i];
  }
  std::vector<std::string> raw;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // The text after the last line feed is kept as a line too, even when it is empty, so a final
      // line without a line break is not lost.
      raw.push_back(text.substr(start));
      break;
    }
    raw.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> lines = stripStateParserComments(raw);

  // The name goes in literally; the header is matched in any letter case.
  std::string name = RE2::QuoteMeta(std::string(context));
  RE2::Options options;
  options.set_case_sensitive(false);
  // The name may stand bare or in single quotes, and a space, colon or brace must follow it. That
  // last part stops the context Car from matching "part def Carriage {".
  RE2 header(R"(^\s*(?:abstract\s+)?(?:part|item|occurrence)\s+def\s+(?:)" + name + "|'" + name + R"(')(?:\s|:|\{))",
             options);
  if (!header.ok()) return;

  // The line count stands for "not found". The first matching header wins, and without one the
  // graph keeps just what the model gave.
  std::size_t headerLine = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (RE2::PartialMatch(lines[i], header)) {
      headerLine = i;
      break;
    }
  }
  if (headerLine == lines.size()) return;
  // The first and last lines of the block are cut off as its header and its close, so a block of
  // one or two lines yields no statements.
  std::vector<std::string> body = innerBlockLines(collectBlockLines(lines, headerLine).lines);

  struct Statement {
    const platform::Pattern& pattern;
    std::string_view kind;
  };
  const Statement statements[] = {
      {patterns::connect, edgekind::Association},
      {patterns::binding, edgekind::Binding},
      {patterns::firstThen, edgekind::Transition},
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    // The line is trimmed so that indentation does not reach the patterns. They are tried in table
    // order and the first match claims the line, so a line gives at most one edge.
    std::string_view line = trimSpace(body[i]);
    for (const Statement& s : statements) {
      auto m = s.pattern.find(line);
      if (!m) continue;
      appendIBDSourceEdge(graph, usages, context, static_cast<std::int64_t>(i), m->group(1), m->group(2), s.kind);
      break;
    }
  }
}

// Reverses the name format of ModelToIBDGraph: "engine : Motor" gives "Motor", an unnamed usage "
// : Motor" also gives "Motor", and an untyped "engine" gives "".
std::string usageTypeName(std::string_view name) {
  auto at = name.find(" : ");
  if (at == std::string_view::npos) return "";
  return trimmed(name.substr(at + 3));
}

std::set<std::string> CompositeDefNames(const std::vector<lsp::FileModel>& files) {
  std::set<std::string> out;
  for (const lsp::FileModel& f : files) {
    if (!f.Model) continue;
    // merge moves over the names not yet present and leaves repeats behind in the temporary set,
    // so a name defined in several files appears once.
    out.merge(definitionsWithInternals(f.Model.get()));
  }
  return out;
}

void MarkUsageInternals(Graph* graph, const std::set<std::string>& names) {
  if (!graph || names.empty()) return;
  for (Node& n : graph->Nodes) {
    if (n.Kind != nodekind::Usage) continue;
    std::string type = usageTypeName(n.Name);
    if (!type.empty() && names.contains(type)) n.HasInternalParts = true;
  }
}

std::map<std::string, std::vector<Port>, std::less<>> PortsByDefNames(const std::vector<lsp::FileModel>& files) {
  std::map<std::string, std::vector<Port>, std::less<>> out;
  for (const lsp::FileModel& f : files) {
    if (!f.Model) continue;
    // try_emplace leaves both the stored rows and the new ones untouched when the name is already
    // known. The order of `files` therefore decides between files, whereas within one file the
    // later definition has already won.
    for (auto& [name, rows] : collectPortsByDefinition(f.Model.get())) out.try_emplace(name, std::move(rows));
  }
  return out;
}

void ResolveUsagePorts(Graph* graph, const std::map<std::string, std::vector<Port>, std::less<>>& ports) {
  if (!graph || ports.empty()) return;
  for (Node& n : graph->Nodes) {
    if (n.Kind != nodekind::Usage) continue;
    std::string type = usageTypeName(n.Name);
    if (type.empty()) continue;
    bool conjugated = type.starts_with("~");
    // The map is keyed by plain definition names, so "~Pump" is looked up as "Pump", and the tilde
    // survives only as the `conjugated` flag.
    std::string key = conjugated ? trimmed(std::string_view(type).substr(1)) : type;
    auto it = ports.find(key);
    if (it == ports.end()) continue;
    for (const Port& row : it->second) {
      // Conjugation rewrites directions, and the same rows serve every usage of the type, so the
      // changes are made on a copy.
      Port copy = row;
      if (conjugated) {
        copy.Conjugated = true;
        copy.Direction = reversePortDirection(copy.Direction);
        if (copy.EffectiveFeatures) {
          for (Attribute& feature : *copy.EffectiveFeatures) feature.Direction = reversePortDirection(feature.Direction);
        }
      }
      Port* found = nullptr;
      for (Port& p : items(n.Ports)) {
        if (p.Name == copy.Name) {
          found = &p;
          break;
        }
      }
      if (!found) {
        items(n.Ports).push_back(std::move(copy));
        continue;
      }
      // If a connector made the port "out" and the definition declares "in", the port becomes
      // "in". Clearing the mark makes that final: a later connector can no longer turn it into
      // "inout". A row without a direction changes nothing, so a connector's guess survives it.
      if (!copy.Direction.empty() && (found->directionFromConnector || found->Direction.empty())) {
        found->Direction = copy.Direction;
        found->directionFromConnector = false;
      }
    }
  }
}

}  // namespace kavor::graph
