// Connections and flows between usages written in source: connect and short
// flow lines become association edges between the usages they name, typed
// item flows become flow edges between ports (or feature flows of the
// definition that owns both ends), and the item flows and usage-level
// satisfy statements that no pass carried are warned about.
//
// All three read comment-stripped text, so a commented-out statement, or
// prose in a documentation comment, is neither drawn nor warned about.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "graph/feature_flow_set.h"
#include "graph/internals.h"
#include "graph/mapper.h"
#include "graph/patterns.h"
#include "graph/recovery.h"
#include "graph/recovery_behaviour.h"
#include "graph/source_text.h"
#include "platform/format.h"
#include "platform/patterns.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

// Also fits `part def Wheel`, with def as the name; collectDeclaredPartNames sorts that case out.
const platform::Pattern& declaredPart = registerPiecePattern("declared part", R"(^\s*(?:ref\s+)?part\s+(NAME))", 1);
const platform::Pattern& interfaceConnect =
    registerPiecePattern("interface connect", R"(\binterface\s+NAME[^;{]*\bconnect\b)", 0);
const platform::Pattern& interfaceName = registerPiecePattern("interface name", R"(\binterface\s+(NAME))", 1);

std::string readKey(const Mapper& m, std::int64_t line) { return platform::format("%s:%d", m.sourceFile, line); }

// The set is created at the first mark. Its keys join file and line, and
// warnUnsupportedUsageRelationships builds them the same way to leave out flows already carried.
void markItemFlowRead(Mapper& m, std::int64_t line) {
  if (!m.itemFlowsRead) m.itemFlowsRead.emplace();
  m.itemFlowsRead->insert(readKey(m, line));
}

// The node a usage name denotes: by identifier, else the first of the name.
Node* lookupNode(const Mapper& m, std::string_view name) {
  const std::string key(trimSpace(name));
  if (auto it = m.nodesByID.find(key); it != m.nodesByID.end()) return it->second;
  if (auto it = m.nodesByName.find(key); it != m.nodesByName.end()) return it->second;
  return nullptr;
}

// For `engine.fuelOut` this is `engine`: connections are resolved and drawn between the roots of
// the written chains.
std::string firstSegment(std::string_view chain) { return splitFeatureChain(chain).front(); }

// The separator must stand before the segment, so A::engine ends with engine while A::bigengine
// and a bare engine do not. The size test comes first to keep the subtraction from going below
// zero.
bool endsWithSegment(std::string_view fqn, std::string_view segment) {
  return fqn.size() >= segment.size() + 2 && fqn.ends_with(segment) &&
         fqn.substr(fqn.size() - segment.size() - 2, 2) == "::";
}

std::unordered_set<std::string> collectDeclaredPartNames(const std::vector<std::string>& lines) {
  std::unordered_set<std::string> names;
  for (const std::string& line : lines) {
    // A cheap substring test that spares lines without the word the pattern match.
    if (line.find("part") == std::string::npos) continue;
    if (std::optional<platform::PatternMatch> match = declaredPart.find(line); match && match->group(1) != "def") {
      names.insert(unquoteIdentifier(match->group(1)));
    }
  }
  return names;
}

// A connect, flow or interface-connect line of the text: the ends it
// writes, or for an interface connect the interface's name.
struct ConnectFlowLine {
  enum class Kind { connect, flow, interfaceConnection };
  Kind kind = Kind::connect;
  std::size_t line = 0;  // 0-based
  std::string source, target, interfaceName;
};

// The patterns are tried from the complete connect over the short flow to the interface connect,
// and a line yields one entry at most. The interface form therefore catches lines whose connect
// has no ends the first pattern can read.
std::vector<ConnectFlowLine> collectConnectFlowLines(const SourceText& source) {
  std::vector<ConnectFlowLine> out;
  for (std::size_t i = 0; i < source.stripped().size(); ++i) {
    const std::string_view text = source.trimmed(i);
    // Each pattern needs its keyword on the line; most lines hold none.
    const bool connectWord = text.find("connect") != std::string_view::npos;
    if (!connectWord && text.find("flow") == std::string_view::npos) continue;
    std::optional<platform::PatternMatch> c;
    if (connectWord) c = patterns::connect.find(text);
    if (c) {
      out.push_back({ConnectFlowLine::Kind::connect, i, std::string(c->group(1)), std::string(c->group(2)), ""});
    } else if (std::optional<platform::PatternMatch> f = patterns::shortFlow.find(text)) {
      out.push_back({ConnectFlowLine::Kind::flow, i, std::string(f->group(1)), std::string(f->group(2)), ""});
    } else if (connectWord && interfaceConnect.matches(text)) {
      std::optional<platform::PatternMatch> name = interfaceName.find(text);
      out.push_back({ConnectFlowLine::Kind::interfaceConnection, i, "", "", name ? unquoteIdentifier(name->group(1)) : ""});
    }
  }
  return out;
}

// What the connect-flow pass reads from the text alone, made once per
// reading.
struct ConnectFlowReading {
  std::unordered_set<std::string> declared;
  std::vector<ConnectFlowLine> lines;
};
const ConnectFlowReading& connectFlowReading(const SourceText& text) {
  return text.shared<ConnectFlowReading>(
      [&] { return ConnectFlowReading{collectDeclaredPartNames(text.stripped()), collectConnectFlowLines(text)}; });
}

struct ConnectFlowPass {
  Mapper& m;
  const std::unordered_set<std::string>& declared;
  // Feature flows of the mapped file by line, for the already-carried test.
  std::unordered_map<std::int64_t, std::vector<const FeatureFlow*>> flowsByLine;

  // The index points into the graph's feature flow list, so that list must not grow while the pass
  // lives. Line numbers mean something within one file only, hence the file test.
  ConnectFlowPass(Mapper& mapper, const ConnectFlowReading& reading) : m(mapper), declared(reading.declared) {
    if (!m.graph.FeatureFlows) return;
    for (const FeatureFlow& f : *m.graph.FeatureFlows) {
      if (f.File == m.sourceFile) flowsByLine[f.Line].push_back(&f);
    }
  }

  // True when a feature flow of the same line ends in the same two root names; an earlier pass has
  // then carried the connection, and run() neither draws nor warns.
  bool isRecoveredFeatureFlow(std::string_view source, std::string_view target, std::int64_t line) const {
    auto it = flowsByLine.find(line);
    if (it == flowsByLine.end()) return false;
    const std::string from = firstSegment(source);
    const std::string to = firstSegment(target);
    return std::any_of(it->second.begin(), it->second.end(), [&](const FeatureFlow* f) {
      return endsWithSegment(f->SourceFQN, from) && endsWithSegment(f->TargetFQN, to);
    });
  }

  // Ends in an edge, in silence or in a warning. `a.p` connected to `b.q` becomes an edge between
  // a and b. When a root names no node, or both name the same one, the outcome depends on whether
  // both are declared parts.
  void drawOrWarnConnection(std::string_view source, std::string_view target, std::string_view construct,
                            std::string_view code, std::int64_t line, bool connect) {
    const std::string from = firstSegment(source);
    const std::string to = firstSegment(target);
    const Node* sourceNode = lookupNode(m, from);
    const Node* targetNode = lookupNode(m, to);
    // Two chains with the same root, such as `a.p` to `a.q`, would give an edge from a node to
    // itself and are not drawn.
    if (sourceNode && targetNode && sourceNode->ID != targetNode->ID) {
      m.addEdge(sourceNode->ID, targetNode->ID, edgekind::Association, "",
                EdgeBacking{std::string(backingtype::RelationshipBlock), std::string(construct), "", "", ""});
      return;
    }
    const bool bothDeclared = declared.count(from) && declared.count(to);
    // A connect between two declared parts stays silent, so the first message below is reached for
    // flows alone; the coverage report counts such a connect as elsewhere.
    if (connect && bothDeclared) return;
    const std::string message =
        bothDeclared
            ? platform::format("a `%s … to …` connection between two declared parts isn't drawn anywhere yet (not "
                               "in this view, not in either part's internal structure) — a known gap, not a "
                               "dangling reference.",
                               construct)
            : platform::format("a `%s … to …` connection isn't drawn — an endpoint couldn't be resolved to a part "
                               "(it names no declared part in this model).",
                               construct);
    // Callers pass a 1-based line while the recorder takes a 0-based one.
    recordRecoveryWarning(m, std::string(code), std::string(construct), "", static_cast<std::size_t>(line - 1),
                          message);
  }

  void run(const std::vector<ConnectFlowLine>& lines) {
    for (const ConnectFlowLine& l : lines) {
      const std::int64_t line = static_cast<std::int64_t>(l.line) + 1;
      switch (l.kind) {
        case ConnectFlowLine::Kind::connect:
          if (!isRecoveredFeatureFlow(l.source, l.target, line)) {
            drawOrWarnConnection(l.source, l.target, "connect", "connection.connect_undrawn", line, true);
          }
          break;
        case ConnectFlowLine::Kind::flow:
          if (!isRecoveredFeatureFlow(l.source, l.target, line)) {
            drawOrWarnConnection(l.source, l.target, "flow", "connection.flow_undrawn", line, false);
          }
          break;
        case ConnectFlowLine::Kind::interfaceConnection:
          // Here l.line goes in unchanged, as it is 0-based already.
          recordRecoveryWarning(m, "connection.interface_connect_undrawn", "interface", l.interfaceName, l.line,
                                "`interface … connect … to …` (endpoints on the next line) is parsed but not drawn "
                                "yet.");
          break;
      }
    }
  }
};

// Which nodes have a part row of each name, by their place in the node list.
std::unordered_map<std::string, std::vector<std::size_t>> partRowOwners(const Graph& graph) {
  std::unordered_map<std::string, std::vector<std::size_t>> owners;
  for (std::size_t n = 0; n < graph.Nodes.size(); ++n) {
    if (!graph.Nodes[n].Parts) continue;
    for (const Attribute& row : *graph.Nodes[n].Parts) {
      std::vector<std::size_t>& places = owners[row.Name];
      // A node with two rows of one name is entered once, and because nodes are visited in order
      // the places ascend, which firstCommon relies on.
      if (places.empty() || places.back() != n) places.push_back(n);
    }
  }
  return owners;
}

// The first place in both ascending lists.
std::optional<std::size_t> firstCommon(const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
  // Moves the smaller side forward: for {1, 4, 7} and {2, 4} it compares 1 with 2, 4 with 2, then
  // 4 with 4 and returns 4. Unsorted lists would make it skip matches.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return a[i];
    if (a[i] < b[j]) ++i;
    else ++j;
  }
  return std::nullopt;
}

// Gives `fuel : Fuel` for both parts, the one that is there when the other is empty, and an empty
// label for neither.
std::string flowLabel(const std::string& name, const std::string& type) {
  if (type.empty()) return name;
  if (name.empty()) return type;
  return name + " : " + type;
}

}  // namespace

std::function<bool(std::string_view, std::int64_t)> alreadyDrawnByTheActivityParser(
    const std::vector<std::string>& lines) {
  // The temporary text may go once this returns, since the function handed back owns its line
  // marks through a shared pointer.
  return alreadyDrawnByTheActivityParser(SourceText(lines));
}

std::function<bool(std::string_view, std::int64_t)> alreadyDrawnByTheActivityParser(const SourceText& source) {
  // Marks are indexed by 1-based line, so slot 0 stays unused and the block's 0-based k is stored
  // at k + 1. A line outside the range counts as not drawn.
  auto marked = std::make_shared<std::vector<bool>>(source.lines().size() + 2, false);
  for (const BehaviourBlock& b : activityBlocks(source)) {
    for (std::size_t k = b.fileLines.front(); k <= b.block.last; ++k) (*marked)[k + 1] = true;
  }
  return [marked](std::string_view text, std::int64_t line) {
    return line > 0 && static_cast<std::size_t>(line) < marked->size() && (*marked)[line] &&
           patterns::activityFlow.matches(trimSpace(text));
  };
}

void primeConnectFlowReading(const SourceText& text) { (void)connectFlowReading(text); }

// Typed flow recovery and the later warnings walk this same list, so a line marked as read by the
// first is recognised by the second.
const std::vector<SourceStatement>& usageRelationshipStatements(const SourceText& text) {
  struct Statements {
    std::vector<SourceStatement> list;
  };
  return text.shared<Statements>([&] { return Statements{collectUsageRelationshipStatements(text.lines())}; }).list;
}

// Tries two homes for a flow: an edge between the ports of the two nodes its ends name, or else a
// feature flow of the first node that has part rows for both ends. A flow that finds neither stays
// unmarked, and warnUnsupportedUsageRelationships, which must run later, reports it.
void normalizeTypedItemFlowsFromSource(Mapper& m) {
  const auto drawnByActivity = alreadyDrawnByTheActivityParser(m.source());
  const std::vector<SourceStatement>& statements = usageRelationshipStatements(m.source());
  std::optional<std::unordered_map<std::string, std::vector<std::size_t>>> owners;
  std::optional<FeatureFlowSet> flows;
  for (const SourceStatement& s : statements) {
    if (drawnByActivity(s.text, s.line)) continue;
    std::optional<platform::PatternMatch> match = patterns::typedItemFlow.find(s.text);
    if (!match) continue;
    const std::string label = flowLabel(unquoteIdentifier(match->group(1)), unquoteQualifiedPath(match->group(2)));
    const std::string source(trimSpace(match->group(3)));
    const std::string target(trimSpace(match->group(4)));
    const std::string from = firstSegment(source);
    const std::string to = firstSegment(target);
    const Node* sourceNode = lookupNode(m, from);
    const Node* targetNode = lookupNode(m, to);
    if (sourceNode && targetNode && sourceNode->ID != targetNode->ID) {
      m.addPortEdge(sourceNode->ID, endpointPort(source), targetNode->ID, endpointPort(target), edgekind::Flow, label);
      markItemFlowRead(m, s.line);
      continue;
    }
    // Part rows change only through the passes, never here: one index serves
    // the whole run.
    if (!owners) owners = partRowOwners(m.graph);
    auto a = owners->find(from);
    auto b = owners->find(to);
    if (a == owners->end() || b == owners->end()) continue;
    const std::optional<std::size_t> place = firstCommon(a->second, b->second);
    if (!place) continue;
    const std::string owner = m.graph.Nodes[*place].ID;
    if (!flows) flows.emplace(m.graph);
    // The qualified names use the root segments under the owner, and the full chains are kept
    // beside them. isRecoveredFeatureFlow compares those root segments later.
    flows->append(m.graph, FeatureFlow{owner, owner + "::" + from, owner + "::" + to, source, target,
                                       std::string(edgekind::Flow), label, m.sourceFile, s.line});
    markItemFlowRead(m, s.line);
  }
}

// Builds its index from the feature flows present at the call, so passes that add them have to run
// earlier; otherwise a line already carried would be drawn or warned about again.
void normalizeConnectFlowFromSource(Mapper& m) {
  const ConnectFlowReading& reading = connectFlowReading(m.source());
  ConnectFlowPass(m, reading).run(reading.lines);
}

void warnUnsupportedUsageRelationships(Mapper& m) {
  const auto drawnByActivity = alreadyDrawnByTheActivityParser(m.source());
  // Satisfactions are matched by name and line, within this file only, so two statements of one
  // name on different lines are judged separately.
  std::set<std::pair<std::string, std::int64_t>> satisfied;
  if (m.graph.UsageSatisfactions) {
    for (const UsageSatisfaction& s : *m.graph.UsageSatisfactions) {
      if (s.File == m.sourceFile) satisfied.emplace(s.Name, s.Line);
    }
  }
  for (const SourceStatement& s : usageRelationshipStatements(m.source())) {
    if (std::optional<platform::PatternMatch> flow = patterns::typedItemFlow.find(s.text)) {
      // Flows inside an activity block are the activity reader's, and marked ones have been
      // carried; what passes both tests is reported with its ends and, if written, its type.
      if (drawnByActivity(s.text, s.line)) continue;
      if (m.itemFlowsRead && m.itemFlowsRead->count(readKey(m, s.line))) continue;
      std::map<std::string, std::string> details = {{"from", std::string(flow->group(3))},
                                                    {"to", std::string(flow->group(4))}};
      if (std::string type = unquoteQualifiedPath(flow->group(2)); !type.empty()) details["type"] = type;
      recordRecoveryWarning(m, "connection.typed_item_flow_undrawn", "flow", unquoteIdentifier(flow->group(1)),
                            static_cast<std::size_t>(s.line - 1),
                            "an item flow is parsed, but is not drawn yet; name, item type, source, and target are "
                            "preserved in warning details.",
                            std::move(details));
    } else if (std::optional<platform::PatternMatch> satisfy = patterns::usageSatisfy.find(s.text)) {
      const std::string name = unquoteIdentifier(satisfy->group(1));
      if (satisfied.count({std::string(trimSpace(name)), s.line})) continue;
      recordRecoveryWarning(m, "relationship.usage_satisfy_undrawn", "satisfy", name,
                            static_cast<std::size_t>(s.line - 1),
                            "usage-level satisfy relationship is parsed, but is not drawn yet; requirement type and "
                            "satisfying usage are preserved in warning details.",
                            {{"requirementType", unquoteQualifiedPath(satisfy->group(2))},
                             {"by", unquoteQualifiedPath(satisfy->group(3))}});
    }
  }
}

}  // namespace kavor::graph
