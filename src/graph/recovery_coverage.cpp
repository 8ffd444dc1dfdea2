/*
 * Measures how much of a model reaches the graph through recovery and checks that the resulting
 * graph is well formed. recoveryCoverage maps the file, copies the graph, runs recovery, and fills
 * a CoverageContext with indexes of what recovery wrote. The checks listed in constructClasses
 * then walk the model's elements, look for the matching node, edge, row or warning, and book an
 * outcome through account. Invariant checks follow, using the copy to tell new records from
 * earlier ones. The indexes must be filled after recovery and before the first check; the finished
 * report is written as JSON or as a text table.
 */
#include "graph/recovery_coverage.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "graph/feature_relationships.h"
#include "graph/graph.h"
#include "graph/mapper.h"
#include "graph/model_mapper.h"
#include "graph/recovery.h"
#include "graph/recovery_behaviour.h"
#include "graph/patterns.h"
#include "graph/source_text.h"
#include "graph/symbols_mapper.h"
#include "platform/format.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace {

using lsp::ModelElement;
using platform::Json;

// What a class's check sees: the analysed model, the mapper after
// recovery, the graph as it was just before recovery, and indexes of what
// recovery wrote.
struct CoverageContext {
  // The context holds references and edgesFrom holds pointers into the mapper's edge list, so
  // model, mapper and graph copy must outlive it and the edges must not change while checks run.
  const lsp::ModelResult& model;
  Mapper& m;
  const Graph& before;
  std::set<std::int64_t> importLines;
  std::set<std::pair<std::string, std::int64_t>> warningLines;  // (code, line)
  std::unordered_set<std::string> relationSources;              // feature-relationship SourceFQN
  std::unordered_map<std::string, std::vector<const Edge*>> edgesFrom;

  // Lines are compared exactly, so a warning recorded a line above or below the element's first
  // line does not count for it.
  bool warnedOn(std::string_view code, std::int64_t line) const {
    return warningLines.contains({std::string(code), line});
  }
  // A declaration Kavor's reading refused, or the language server read and
  // no diagram draws: either way its line says so.
  bool declarationWarnedOn(std::int64_t line) const {
    return warnedOn("grammar.declaration_unread", line) || warnedOn("grammar.declaration_not_drawn", line);
  }
  // `also` narrows the match, for instance to one target; left null, an edge of the kind is
  // enough. Checks ask by source identifier, so the cost is that node's edges and not the whole
  // list.
  bool hasEdge(const std::string& source, std::string_view kind,
               const std::function<bool(const Edge&)>& also = nullptr) const {
    auto it = edgesFrom.find(source);
    if (it == edgesFrom.end()) return false;
    for (const Edge* e : it->second) {
      if (e->Kind == kind && (!also || also(*e))) return true;
    }
    return false;
  }
};

// The elements of a list the model may leave out.
template <class T>
const std::vector<T>& listed(const platform::List<T>& list) {
  // One empty list per element type stands in for a missing one, so callers can loop without a
  // test. The result refers into the argument when the list is present and must not outlive it.
  static const std::vector<T> none;
  return list ? *list : none;
}

// Drawn: the graph carries it. Warned: recovery recorded a warning for it. Elsewhere: it is
// carried under another owner or not expected at this place. Gap: a known limit, described in
// coverageGaps. Unaccounted: none of these, so it is reported singly with its line.
enum class Outcome { Drawn, Warned, Elsewhere, Gap, Unaccounted };

// The language server counts lines from 0, while graph records, warnings and this report count
// from 1.
std::int64_t lineOf(const ModelElement& e) { return e.Range.Start.Line + 1; }

// A gap is counted under its own name and not under the class, so the class's three counts need
// not add up to the constructs seen. The gap argument is read for that outcome alone, and callers
// may pass it with others.
void account(CoverageReport& r, std::string_view cls, Outcome outcome, const ModelElement& e,
             std::string_view gap = {}) {
  CoverageCount& c = r.classes[std::string(cls)];
  switch (outcome) {
    case Outcome::Drawn: ++c.drawn; break;
    case Outcome::Warned: ++c.warned; break;
    case Outcome::Elsewhere: ++c.elsewhere; break;
    case Outcome::Gap: ++r.gaps[std::string(gap)]; break;
    case Outcome::Unaccounted: r.unaccounted.push_back({std::string(cls), lineOf(e), e.Type, e.Name}); break;
  }
}

// Every element with the names of its ancestors (outermost first) and
// their types.
struct Visit {
  // The vectors belong to the walk and change as it goes on, so a callback must copy what it wants
  // to keep. They hold the ancestors without the element itself and have equal length.
  const ModelElement& element;
  const std::vector<std::string>& ancestorNames;
  const std::vector<const ModelElement*>& ancestors;
};

void walk(const std::vector<ModelElement>& elements, std::vector<std::string>& names,
          std::vector<const ModelElement*>& chain, const std::function<void(const Visit&)>& fn) {
  for (const ModelElement& e : elements) {
    // Called before the element is pushed, so it is not among its own ancestors; the pops after
    // the recursion give the siblings the same chain again.
    fn(Visit{e, names, chain});
    names.push_back(e.Name);
    chain.push_back(&e);
    walk(listed(e.Children), names, chain, fn);
    names.pop_back();
    chain.pop_back();
  }
}

void forEachElement(const lsp::ModelResult& model, const std::function<void(const Visit&)>& fn) {
  std::vector<std::string> names;
  std::vector<const ModelElement*> chain;
  walk(listed(model.Elements), names, chain, fn);
}

// Builds the form used for node identifiers: A and B with last c give A::B::c, and no names give c
// alone.
std::string joined(const std::vector<std::string>& names, std::string_view last) {
  std::string out;
  for (const std::string& n : names) out += n + "::";
  return out + std::string(last);
}

bool isDefinition(std::string_view type) { return type.ends_with(" def") || type == "def"; }

// Gives an empty string when the attributes are no object, the key is absent or its value is not a
// string, so callers treat all three as not given.
std::string attributeText(const ModelElement& e, const char* key) {
  if (!e.Attributes.is_object()) return "";
  auto it = e.Attributes.find(key);
  return it != e.Attributes.end() && it->is_string() ? it->get<std::string>() : "";
}

// --- the construct classes -------------------------------------------------

void importClass(const CoverageContext& ctx, CoverageReport& r) {
  // An import counts as drawn when some import record stands on its line. The package test comes
  // after the drawn and warned ones, so the gap is booked for imports that left no trace.
  forEachElement(ctx.model, [&](const Visit& v) {
    if (v.element.Type != "import") return;
    bool inPackage = false;
    for (const ModelElement* a : v.ancestors) inPackage = inPackage || a->Type == "package";
    const std::int64_t line = lineOf(v.element);
    if (ctx.importLines.contains(line)) account(r, "import", Outcome::Drawn, v.element);
    else if (ctx.declarationWarnedOn(line)) account(r, "import", Outcome::Warned, v.element);
    else if (!inPackage) account(r, "import", Outcome::Gap, v.element, "import outside package");
    else account(r, "import", Outcome::Unaccounted, v.element);
  });
}

bool isFeatureRelation(std::string_view type) {
  return type == "typing" || type == "subsetting" || type == "redefinition" || type == "reference_subsetting";
}

// Whether the declaration writes its relation before the name (":>> x",
// "exhibit x"), where relations are not read.
bool relationBeforeName(std::string_view declaration, std::string_view name) {
  // An empty name, or one that does not occur in the declaration, counts as implied and gives
  // true.
  std::size_t at = declaration.find(name);
  if (name.empty() || at == std::string_view::npos) return true;
  std::string before = platform::lowerASCII(platform::trimSpace(declaration.substr(0, at)));
  // For a quoted name the text before it ends in the opening quote, as in `:>> '`; without
  // dropping it the marker test would fail.
  if (!before.empty() && before.back() == '\'') before.pop_back();
  before = std::string(platform::trimSpace(before));
  // The marker must end the text before the name: `attribute :>> mass` gives true, and `attribute
  // mass :>> m` gives false because only `attribute` stands before the name.
  for (std::string_view marker : {":>>", ":>", "redefines", "subsets", "references", "exhibit", "perform", "::>"}) {
    if (before.ends_with(marker)) return true;
  }
  return false;
}

void featureRelationClass(const CoverageContext& ctx, CoverageReport& r) {
  forEachElement(ctx.model, [&](const Visit& v) {
    const ModelElement& e = v.element;
    if (isDefinition(e.Type) || e.Type == "package") return;
    const std::string path = joined(v.ancestorNames, e.Name);
    bool own = false;
    for (const lsp::ModelRelationship& rel : listed(e.Relationships)) {
      // Relationships that start at some other element are passed over. An element counts once,
      // however many relations of its own it writes.
      own = own || (isFeatureRelation(rel.Type) && rel.Source == path);
    }
    if (!own) return;
    if (ctx.relationSources.contains(path)) account(r, "feature relation", Outcome::Drawn, e);
    else if (relationBeforeName(modelElementDeclaration(ctx.m.lines, e), e.Name))
      account(r, "feature relation", Outcome::Gap, e, "implied name");
    else account(r, "feature relation", Outcome::Unaccounted, e);
  });
}

void specialisationClass(const CoverageContext& ctx, CoverageReport& r) {
  forEachElement(ctx.model, [&](const Visit& v) {
    const ModelElement& e = v.element;
    if (!isDefinition(e.Type)) return;
    const std::string path = joined(v.ancestorNames, e.Name);
    for (const lsp::ModelRelationship& rel : listed(e.Relationships)) {
      // Counted per relationship. A target without a node in this mapping could have no edge, so
      // it is left out of every count.
      if (rel.Type != "subclassification" || rel.Source != path || !ctx.m.nodesByID.contains(rel.Target)) continue;
      const bool drawn = ctx.hasEdge(path, "subclassification", [&](const Edge& edge) { return edge.Target == rel.Target; });
      account(r, "specialisation", drawn ? Outcome::Drawn : Outcome::Unaccounted, e);
    }
  });
}

void portFeatureClass(const CoverageContext& ctx, CoverageReport& r) {
  forEachElement(ctx.model, [&](const Visit& v) {
    const ModelElement& def = v.element;
    // A port definition is looked at when its body opens on its first line; others add nothing to
    // the counts.
    if (def.Type != "port def" || ctx.m.lineText(def.Range.Start.Line).find('{') == std::string::npos) return;
    const std::string path = joined(v.ancestorNames, def.Name);
    auto node = ctx.m.nodesByID.find(path);
    for (const ModelElement& child : listed(def.Children)) {
      const std::string direction = attributeText(child, "direction");
      if (direction.empty()) continue;
      bool drawn = false;
      if (node != ctx.m.nodesByID.end()) {
        for (const Attribute& row : listed(node->second->Attributes)) {
          // Name and direction must agree on the same row, so a feature carried with another
          // direction shows up as unaccounted.
          drawn = drawn || (row.Name == child.Name && row.Direction == direction);
        }
      }
      account(r, "port feature", drawn ? Outcome::Drawn : Outcome::Unaccounted, child);
    }
  });
}

// The element's text from its range start to its range end.
std::string elementText(const Mapper& m, const ModelElement& e) {
  std::string out;
  // Both ends are bounded, because the range comes from the model and not from these lines. Whole
  // lines are taken, so code beside the element on its first or last line is included.
  for (std::int64_t line = e.Range.Start.Line; line <= e.Range.End.Line && line < std::int64_t(m.lines.size()); ++line) {
    if (line >= 0) out += m.lines[std::size_t(line)] + "\n";
  }
  return out;
}

bool naryNodeFor(const CoverageContext& ctx, const std::string& path, const ModelElement& e) {
  auto it = ctx.m.nodesByID.find(path);
  if (it != ctx.m.nodesByID.end() && it->second->IsNary) return true;
  // An unnamed dependency has no path of its own; its node is known by a last segment such as
  // `dependency@12`, from its 1-based line. The search accepts it in whatever scope it was filed.
  const std::string anonymous = "dependency@" + std::to_string(lineOf(e));
  for (const Node& n : ctx.m.graph.Nodes) {
    if (n.IsNary && (n.ID.ends_with("::" + anonymous) || n.ID == anonymous)) return true;
  }
  return false;
}

void relationshipBlockClass(const CoverageContext& ctx, CoverageReport& r) {
  forEachElement(ctx.model, [&](const Visit& v) {
    const ModelElement& e = v.element;
    // An unnamed connection usage, or a connection without a brace in its text, is not judged
    // here.
    const bool candidate = e.Type == "connection def" || (e.Type == "connection" && !e.Name.empty());
    if (!candidate || elementText(ctx.m, e).find('{') == std::string::npos) return;
    const std::string path = joined(v.ancestorNames, e.Name);
    // The block may live on as an n-ary node or as an edge whose backing names it; either counts
    // as drawn.
    bool drawn = naryNodeFor(ctx, path, e);
    for (const Edge& edge : ctx.m.graph.Edges) {
      drawn = drawn || (edge.Backing && edge.Backing->FQN == path);
    }
    const std::int64_t line = lineOf(e);
    if (drawn) account(r, "relationship block", Outcome::Drawn, e);
    else if (ctx.warnedOn("relationship.too_few_endpoints", line) || ctx.warnedOn("relationship.brace_next_line", line))
      account(r, "relationship block", Outcome::Warned, e);
    else account(r, "relationship block", Outcome::Unaccounted, e);
  });
}

void dependencyClass(const CoverageContext& ctx, CoverageReport& r) {
  forEachElement(ctx.model, [&](const Visit& v) {
    const ModelElement& e = v.element;
    // Dependencies that run over several lines are not counted.
    if (e.Type != "dependency" || e.Range.Start.Line != e.Range.End.Line) return;
    const std::string path = joined(v.ancestorNames, e.Name);
    bool drawn = naryNodeFor(ctx, path, e);
    if (!drawn) {
      // Starting from false for an empty list keeps a dependency without relationships from
      // passing as drawn; otherwise each relationship needs an edge to its target.
      bool all = !listed(e.Relationships).empty();
      for (const lsp::ModelRelationship& rel : listed(e.Relationships)) {
        all = all && ctx.hasEdge(rel.Source, "dependency", [&](const Edge& edge) { return edge.Target == rel.Target; });
      }
      drawn = all;
    }
    account(r, "dependency", drawn ? Outcome::Drawn : Outcome::Unaccounted, e);
  });
}

// --- behaviour: state machines and activities ---------------------------------

enum class Behaviour { None, Machine, Activity };

// Whether the trimmed line begins with the word (then a blank).
bool startsWithWord(std::string_view line, std::string_view word) {
  // The blank or tab is required, so `stateful x` and a bare `state` do not begin with the word
  // state; leading blanks and case are ignored.
  const std::string l = platform::lowerASCII(platform::trimSpace(line));
  return l.starts_with(std::string(word) + " ") || l.starts_with(std::string(word) + "\t");
}

bool isStateType(std::string_view type) { return type == "state" || type == "state def" || type == "exhibit state"; }
bool isActionType(std::string_view type) { return type == "action" || type == "action def"; }

// Which block the element opens as the recovery scans read it: its header
// line must read as such a header and declare a body.
Behaviour behaviourOf(const CoverageContext& ctx, const ModelElement& e) {
  // The header's text has to agree with the type from the language server. A state or action
  // without a body on that line, or with a header the scans cannot name, opens no block.
  const std::string header = ctx.m.lineText(e.Range.Start.Line);
  if (!declaresStateBody(header)) return Behaviour::None;
  if (isStateType(e.Type) && stateMachineHeaderName(header)) return Behaviour::Machine;
  if (isActionType(e.Type) && activityHeaderName(header)) return Behaviour::Activity;
  return Behaviour::None;
}

// A block the scans read, with the path its nodes lie under: the enclosing
// packages' names and its own.
struct ReadBlock {
  const ModelElement* element;
  std::string path;
};

struct ReadBlocks {
  std::vector<ReadBlock> machines;
  std::vector<ReadBlock> activities;
  std::vector<const ModelElement*> unread;  // behaviour bodies no scan reads
};

bool holdsBehaviour(const ModelElement& e) {
  for (const ModelElement& c : listed(e.Children)) {
    if (c.Type == "state" || c.Type == "transition" || c.Type == "action" || c.Type == "succession") return true;
  }
  return false;
}

// A machine inside a machine belongs to the outer one, and likewise for activities, but an
// activity inside a machine is a block of its own. Paths are built from package names alone: a
// machine m in a part definition P of package A gets A::m.
void findBlocks(const CoverageContext& ctx, const std::vector<ModelElement>& elements, std::vector<std::string>& packages,
                bool inMachine, bool inActivity, ReadBlocks& out) {
  for (const ModelElement& e : elements) {
    const Behaviour b = behaviourOf(ctx, e);
    const bool machine = b == Behaviour::Machine && !inMachine;
    const bool activity = b == Behaviour::Activity && !inActivity;
    if (machine) out.machines.push_back({&e, joined(packages, e.Name)});
    if (activity) out.activities.push_back({&e, joined(packages, e.Name)});
    // Reported as unread when the body holds behaviour statements, the element opened no block of
    // its own, and no enclosing block covers it.
    if (!machine && !activity && !inMachine && !inActivity && (isStateType(e.Type) || isActionType(e.Type)) &&
        holdsBehaviour(e)) {
      out.unread.push_back(&e);
    }
    const bool package = e.Type == "package";
    if (package) packages.push_back(e.Name);
    findBlocks(ctx, listed(e.Children), packages, inMachine || machine, inActivity || activity, out);
    if (package) packages.pop_back();
  }
}

ReadBlocks readBlocks(const CoverageContext& ctx) {
  ReadBlocks out;
  std::vector<std::string> packages;
  findBlocks(ctx, listed(ctx.model.Elements), packages, false, false, out);
  return out;
}

const Node* nodeOf(const CoverageContext& ctx, const std::string& id) {
  auto it = ctx.m.nodesByID.find(id);
  return it == ctx.m.nodesByID.end() ? nullptr : it->second;
}

std::size_t transitionEdgesUnder(const CoverageContext& ctx, const std::string& scope) {
  std::size_t n = 0;
  for (const Edge& e : ctx.m.graph.Edges) {
    // The added separator keeps a scope m from taking in edges of m2. Edges of states nested
    // deeper are counted as well.
    if (e.Kind == edgekind::Transition && e.Source.starts_with(scope + "::")) ++n;
  }
  return n;
}

// One scope of a machine: the machine itself or one of its states.
void stateScope(const CoverageContext& ctx, CoverageReport& r, const ModelElement& scope, const std::string& path,
                bool isMachine) {
  bool hasChildStates = false;
  std::vector<const ModelElement*> transitions;
  // The line of the first state the body declares as such ("state ..."):
  // a short transition before it has no source to read.
  std::int64_t firstDeclared = std::numeric_limits<std::int64_t>::max();
  // With no declared state the limit stays at the largest number, and a short accept transition
  // then counts as coming before it.
  for (const ModelElement& c : listed(scope.Children)) {
    if (c.Type == "state" && startsWithWord(ctx.m.lineText(c.Range.Start.Line), "state")) {
      firstDeclared = std::min(firstDeclared, c.Range.Start.Line);
    }
  }
  for (const ModelElement& c : listed(scope.Children)) {
    if (c.Type == "state") hasChildStates = true;
    if (c.Type == "transition") {
      if (c.Range.Start.Line < firstDeclared && startsWithWord(ctx.m.lineText(c.Range.Start.Line), "accept")) {
        account(r, "transition", Outcome::Gap, c, "G7 accept before a declared state");
      } else {
        transitions.push_back(&c);
      }
    }
    if (c.Type == "succession") account(r, "state succession", Outcome::Gap, c, "G3 succession in a state body");
    const bool action = c.Type == "entry action" || c.Type == "do action" || c.Type == "exit action";
    // An entry, do or exit action with neither a name nor a type names nothing that could be
    // drawn, so it is not counted.
    if (action && (!c.Name.empty() || !attributeText(c, "partType").empty())) {
      if (isMachine) {
        account(r, "state action", Outcome::Gap, c, "G2 action of the machine itself");
      } else {
        const Node* n = nodeOf(ctx, path);
        // Cuts `entry action` down to `entry`, which picks the list on the state. One entry in
        // that list is enough; the action's name is not compared.
        const std::string kind = c.Type.substr(0, c.Type.find(' '));
        bool drawn = false;
        if (n != nullptr && n->State) {
          const List<std::string>& list =
              kind == "entry" ? n->State->EntryActions : kind == "do" ? n->State->DoActions : n->State->ExitActions;
          drawn = list && !list->empty();
        }
        account(r, "state action", drawn ? Outcome::Drawn : Outcome::Unaccounted, c);
      }
    }
  }
  if (!transitions.empty()) {
    if (!isMachine && !hasChildStates) {
      for (const ModelElement* t : transitions) {
        account(r, "transition", Outcome::Gap, *t, "G1 transition of a state without child states");
      }
    } else {
      // Transitions are matched by number and not one to one: with three transitions and two edges
      // below this scope, the first two count as drawn and the third is unaccounted.
      const std::size_t drawn = transitionEdgesUnder(ctx, path);
      for (std::size_t i = 0; i < transitions.size(); ++i) {
        account(r, "transition", i < drawn ? Outcome::Drawn : Outcome::Unaccounted, *transitions[i]);
      }
    }
  }
  for (const ModelElement& c : listed(scope.Children)) {
    if (c.Type != "state" || c.Name.empty()) continue;
    const std::string id = path + "::" + c.Name;
    const Node* n = nodeOf(ctx, id);
    const bool drawn = n != nullptr && n->Kind == nodekind::State && n->State;
    if (drawn) account(r, "state", Outcome::Drawn, c);
    else if (startsWithWord(ctx.m.lineText(c.Range.Start.Line), "then")) account(r, "state", Outcome::Gap, c, "G6 state declared after then");
    else account(r, "state", Outcome::Unaccounted, c);
    // Goes down even when the state itself was not drawn, so its transitions and inner states are
    // still accounted for. The path grows by the state's name, as its node identifier does.
    stateScope(ctx, r, c, id, false);
  }
}

void stateClasses(const CoverageContext& ctx, CoverageReport& r) {
  for (const ReadBlock& machine : readBlocks(ctx).machines) stateScope(ctx, r, *machine.element, machine.path, true);
}

// The action node a chain of a statement reaches inside an activity.
std::string endpointNode(const std::string& activity, std::string_view chain) {
  std::string first = splitFeatureChain(chain).front();
  return activity + "::" + first;
}

void activityStatement(const CoverageContext& ctx, CoverageReport& r, const ReadBlock& activity,
                       const ModelElement& e) {
  const std::string line = ctx.m.lineText(e.Range.Start.Line);
  // The statement's first raw line is read again with the recovery patterns to find its ends and
  // kind. When none fits, kind stays empty and the statement is booked as a gap.
  std::string source, target;
  std::string_view kind;
  if (e.Type == "flow" || e.Type == "succession flow") {
    if (std::optional<platform::PatternMatch> f = patterns::activityFlow.find(line)) {
      source = f->group(2), target = f->group(3);
      kind = platform::lowerASCII(line).starts_with("succession flow") ? edgekind::SuccessionFlow : edgekind::Flow;
    }
  } else if (e.Type == "binding") {
    if (std::optional<platform::PatternMatch> b = patterns::binding.find(line)) {
      source = b->group(1), target = b->group(2), kind = edgekind::Binding;
    }
  } else if (std::optional<platform::PatternMatch> s = patterns::succession.find(line)) {
    source = s->group(1), target = s->group(2), kind = edgekind::ActionSuccession;
  } else if (const std::string l = platform::lowerASCII(line); l.starts_with("first ") && l.find(" then ") != std::string::npos) {
    // For `first a then b` the source starts after the six characters of `first ` and ends at
    // position 7, giving a; the target starts at 13, giving b. Lower-casing ASCII keeps positions,
    // so offsets found in l hold in line.
    const std::size_t then = l.rfind(" then ");
    source = firstToken(std::string_view(line).substr(6, then - 6));
    target = firstToken(std::string_view(line).substr(then + 6));
    kind = edgekind::ActionSuccession;
  }
  if (kind.empty()) return account(r, "succession, flow, binding", Outcome::Gap, e, "G4 statement no row reads");
  const std::string from = endpointNode(activity.path, source);
  const std::string to = endpointNode(activity.path, target);
  // Ends within one action, such as `a.x` to `a.y`, reduce to the same node, and no edge is looked
  // for.
  if (from == to) return account(r, "succession, flow, binding", Outcome::Elsewhere, e);
  const bool drawn = ctx.hasEdge(from, kind, [&](const Edge& edge) { return edge.Target == to; });
  account(r, "succession, flow, binding", drawn ? Outcome::Drawn : Outcome::Unaccounted, e);
}

void activityClasses(const CoverageContext& ctx, CoverageReport& r) {
  for (const ReadBlock& activity : readBlocks(ctx).activities) {
    std::map<std::string, std::int64_t> unnamed;  // control kind -> elements
    std::vector<const ModelElement*> unnamedElements;
    for (const ModelElement& c : listed(activity.element->Children)) {
      if (c.Type == "action" && !c.Name.empty()) {
        account(r, "action", nodeOf(ctx, activity.path + "::" + c.Name) ? Outcome::Drawn : Outcome::Unaccounted, c);
      } else if (c.Type == "fork" || c.Type == "join" || c.Type == "merge" || c.Type == "decide") {
        if (c.Name.empty()) {
          // Unnamed control nodes cannot be found by path, so they are counted per kind here and
          // compared below with the numbered nodes of the graph.
          ++unnamed[c.Type];
          unnamedElements.push_back(&c);
        } else if (c.Type == "fork" || c.Type == "join") {
          // Forks and joins are both expected under the fork kind.
          const Node* n = nodeOf(ctx, activity.path + "::" + c.Name);
          account(r, "control node", n && n->Kind == nodekind::Fork ? Outcome::Drawn : Outcome::Unaccounted, c);
        } else {
          account(r, "control node", Outcome::Gap, c, "G4 statement no row reads");
        }
      } else if (c.Type == "succession" || c.Type == "flow" || c.Type == "succession flow" || c.Type == "binding") {
        activityStatement(ctx, r, activity, c);
      } else if (c.Type == "if") {
        // Each branch is read up to its first action.
        for (const ModelElement& a : listed(c.Children)) {
          if (a.Type != "action" || a.Name.empty()) continue;
          const bool drawn = nodeOf(ctx, activity.path + "::" + a.Name) != nullptr;
          // A named action of a branch that has no node is put down to the gap and not to
          // unaccounted.
          account(r, "action", drawn ? Outcome::Drawn : Outcome::Gap, a, "G5 later statement of an if branch");
        }
      }
    }
    // Numbered nodes of each kind under the activity.
    std::map<std::string, std::int64_t> numbered;
    for (const Node& n : ctx.m.graph.Nodes) {
      if (!n.ID.starts_with(activity.path + "::")) continue;
      // Cuts off the activity's path and separator: for an activity A::act the node
      // A::act::fork__1 leaves `fork__1`, which counts as a numbered fork.
      const std::string last = n.ID.substr(activity.path.size() + 2);
      for (const char* word : {"fork", "join", "merge", "decide"}) {
        if (last.starts_with(std::string(word) + "__")) ++numbered[word];
      }
    }
    std::map<std::string, std::int64_t> used;
    for (const ModelElement* c : unnamedElements) {
      // With two unnamed forks and one numbered fork node the first comparison is 1 <= 1 and the
      // second 2 <= 1, so one is drawn and one is a gap.
      const bool drawn = ++used[c->Type] <= numbered[c->Type];
      account(r, "control node", drawn ? Outcome::Drawn : Outcome::Gap, *c, "G4 statement no row reads");
    }
  }
}

void unreadBodyClass(const CoverageContext& ctx, CoverageReport& r) {
  // Unaccounted is the one outcome of this class, since an element enters the list just because no
  // scan reads its body.
  for (const ModelElement* e : readBlocks(ctx).unread) account(r, "unread body", Outcome::Unaccounted, *e);
}

// --- the usage level ------------------------------------------------------------

// Calls `fn` for every element outside the activities the activity scan
// reads: what lies inside one is the activity reader's to account for.
void forEachOutsideActivities(const CoverageContext& ctx, const std::function<void(const Visit&)>& fn) {
  // Activities are recognised by address, which works because both walks go over the same
  // unchanged model.
  std::unordered_set<const ModelElement*> activities;
  for (const ReadBlock& a : readBlocks(ctx).activities) activities.insert(a.element);
  forEachElement(ctx.model, [&](const Visit& v) {
    if (activities.contains(&v.element)) return;
    // An ancestor at whatever depth counts, so nested statements are left out together with the
    // activity itself.
    for (const ModelElement* a : v.ancestors) {
      if (activities.contains(a)) return;
    }
    fn(v);
  });
}

// The node a usage name denotes: by identifier, else the first of the name.
const Node* namedNode(const CoverageContext& ctx, std::string_view name) {
  // Follows the order of lookupNode in the connection passes; a different order could judge a
  // connection by another node than the one recovery joined.
  const std::string key(platform::trimSpace(name));
  if (const Node* n = nodeOf(ctx, key)) return n;
  auto it = ctx.m.nodesByName.find(key);
  return it == ctx.m.nodesByName.end() ? nullptr : it->second;
}

std::string rootSegment(std::string_view chain) { return splitFeatureChain(chain).front(); }

// Whether an edge of the kind joins the nodes the two chains' first
// segments denote.
bool edgeBetweenRoots(const CoverageContext& ctx, std::string_view kind, std::string_view source,
                      std::string_view target) {
  // Compares roots because recovery draws between roots: a flow from `a.out` to `b.in` is looked
  // for as an edge from a to b.
  const Node* from = namedNode(ctx, rootSegment(source));
  const Node* to = namedNode(ctx, rootSegment(target));
  return from && to && ctx.hasEdge(from->ID, kind, [&](const Edge& e) { return e.Target == to->ID; });
}

bool featureFlowOn(const CoverageContext& ctx, std::int64_t line, std::string_view kind = {}) {
  for (const FeatureFlow& f : listed(ctx.m.graph.FeatureFlows)) {
    // An empty kind accepts every feature flow on the line.
    if (f.File == ctx.m.sourceFile && f.Line == line && (kind.empty() || f.Kind == kind)) return true;
  }
  return false;
}

// The statement an element's first line begins, comments stripped, joined
// over the following lines up to its end.
std::string statementOf(const ModelElement& e, const std::vector<std::string>& stripped) {
  // The clamp keeps a negative line from turning into a huge index when it is made unsigned.
  return joinStatement(stripped, std::size_t(std::max<std::int64_t>(e.Range.Start.Line, 0)), 4);
}

bool isCommonDefinition(std::string_view type) {
  return type == "requirement def" || type == "use case def" || type == "analysis def" ||
         type == "verification def" || type == "case def" || type == "calc def" || type == "flow def";
}

void commonDefinitionClass(const CoverageContext& ctx, CoverageReport& r) {
  forEachOutsideActivities(ctx, [&](const Visit& v) {
    const ModelElement& e = v.element;
    const ModelElement* parent = v.ancestors.empty() ? nullptr : v.ancestors.back();
    if (e.Name.empty()) return;
    if (isCommonDefinition(e.Type) && parent && parent->Type == "package") {
      const Node* n = nodeOf(ctx, joined(v.ancestorNames, e.Name));
      // A node alone is not enough: the common-model pass sees to it that a definition it reads
      // has a usage keyword, so a node without one was not reached by it.
      account(r, "common definition", n && !n->UsageKeyword.empty() ? Outcome::Drawn : Outcome::Unaccounted, e);
    } else if (e.Type == "actor" && parent && parent->Type == "use case def" && v.ancestors.size() >= 2 &&
               v.ancestors[v.ancestors.size() - 2]->Type == "package") {
      const Node* actor = namedNode(ctx, e.Name);
      // The last ancestor name is the use case itself; it is taken off and put back as the last
      // part to give the use case's identifier.
      const std::string useCase = joined({v.ancestorNames.begin(), v.ancestorNames.end() - 1}, parent->Name);
      const bool drawn = actor && actor->Kind == nodekind::Actor &&
                         ctx.hasEdge(useCase, edgekind::Association, [&](const Edge& edge) { return edge.Target == actor->ID; });
      account(r, "actor", drawn ? Outcome::Drawn : Outcome::Unaccounted, e);
    }
  });
}

// Whether the model declares a part usage of the name anywhere.
bool declaredPartNamed(const CoverageContext& ctx, std::string_view name) {
  bool found = false;
  // Walks the whole model at each call, which connectionClasses puts off until the edge, feature
  // flow and warning tests have failed.
  forEachElement(ctx.model, [&](const Visit& v) { found = found || (v.element.Type == "part" && v.element.Name == name); });
  return found;
}

void connectionClasses(const CoverageContext& ctx, CoverageReport& r) {
  // Comments are stripped once for the whole walk, so statementOf can join lines without picking
  // up commented-out text.
  const std::vector<std::string> stripped = stripStateParserComments(ctx.m.lines);
  forEachOutsideActivities(ctx, [&](const Visit& v) {
    const ModelElement& e = v.element;
    const ModelElement* parent = v.ancestors.empty() ? nullptr : v.ancestors.back();
    // Connections inside interface definitions are the definition's features.
    if (parent && parent->Type == "interface def") return;
    const std::int64_t line = lineOf(e);
    const std::string text = statementOf(e, stripped);
    // A flow is sent to this branch when its text is not a typed item flow. A connection the
    // connect pattern cannot read leaves without being counted, whereas such a flow is booked as
    // warned or unaccounted.
    if (e.Type == "connection" || (e.Type == "flow" && !patterns::typedItemFlow.matches(text))) {
      std::optional<platform::PatternMatch> c = e.Type == "connection" ? patterns::connect.find(text)
                                                                       : patterns::shortFlow.find(text);
      if (!c) {
        // A flow neither reader accepts is the unread-declaration pass's.
        if (e.Type == "flow") {
          account(r, "typed item flow", ctx.declarationWarnedOn(line) ? Outcome::Warned : Outcome::Unaccounted, e);
        }
        return;
      }
      const std::string cls = "connect, short flow";
      if (edgeBetweenRoots(ctx, edgekind::Association, c->group(1), c->group(2)) || featureFlowOn(ctx, line)) {
        account(r, cls, Outcome::Drawn, e);
      } else if (ctx.warnedOn("connection.connect_undrawn", line) || ctx.warnedOn("connection.flow_undrawn", line)) {
        account(r, cls, Outcome::Warned, e);
      } else if (declaredPartNamed(ctx, rootSegment(c->group(1))) && declaredPartNamed(ctx, rootSegment(c->group(2)))) {
        // Matches the silent return of drawOrWarnConnection, which draws nothing and warns of
        // nothing for a connect between two declared parts.
        account(r, cls, Outcome::Elsewhere, e);
      } else {
        account(r, cls, Outcome::Unaccounted, e);
      }
    } else if (e.Type == "flow") {
      // A match is certain here, because flows the pattern rejects took the branch above; f is
      // used without a test for that reason.
      std::optional<platform::PatternMatch> f = patterns::typedItemFlow.find(text);
      if (edgeBetweenRoots(ctx, edgekind::Flow, f->group(3), f->group(4)) || featureFlowOn(ctx, line, edgekind::Flow)) {
        account(r, "typed item flow", Outcome::Drawn, e);
      } else if (ctx.warnedOn("connection.typed_item_flow_undrawn", line)) {
        account(r, "typed item flow", Outcome::Warned, e);
      } else {
        account(r, "typed item flow", Outcome::Unaccounted, e);
      }
    }
  });
}

bool isPartLikeDefinition(const ModelElement* e) {
  return e && (e->Type == "part def" || e->Type == "item def" || e->Type == "occurrence def");
}

void semanticRelationshipClasses(const CoverageContext& ctx, CoverageReport& r) {
  const std::vector<std::string> stripped = stripStateParserComments(ctx.m.lines);
  forEachOutsideActivities(ctx, [&](const Visit& v) {
    const ModelElement& e = v.element;
    const ModelElement* parent = v.ancestors.empty() ? nullptr : v.ancestors.back();
    const std::int64_t line = lineOf(e);
    if (e.Type == "satisfy requirement" || e.Type == "satisfy") {
      // Counted as a usage-level satisfy when it stands directly in a part, item or occurrence
      // definition and the pattern reads it; the rest is booked as elsewhere.
      const bool read = isPartLikeDefinition(parent) && patterns::usageSatisfy.matches(statementOf(e, stripped));
      if (!read) return account(r, "satisfy", Outcome::Elsewhere, e);
      bool drawn = false;
      for (const UsageSatisfaction& s : listed(ctx.m.graph.UsageSatisfactions)) {
        drawn = drawn || (s.File == ctx.m.sourceFile && s.Line == line);
      }
      if (drawn) account(r, "satisfy", Outcome::Drawn, e);
      else if (ctx.warnedOn("relationship.usage_satisfy_undrawn", line)) account(r, "satisfy", Outcome::Warned, e);
      else account(r, "satisfy", Outcome::Unaccounted, e);
    } else if (e.Type == "message") {
      // A message without a message flow on its line counts as elsewhere and not as unaccounted.
      account(r, "message", featureFlowOn(ctx, line, edgekind::Message) ? Outcome::Drawn : Outcome::Elsewhere, e);
    } else if (e.Type == "verify requirement" || e.Type == "verify") {
      if (!parent || parent->Type != "verification def") return account(r, "verify", Outcome::Elsewhere, e);
      const std::string owner = joined({v.ancestorNames.begin(), v.ancestorNames.end() - 1}, parent->Name);
      // The type names the requirement being verified when one is given; the element's own name
      // serves otherwise. Without a node for it there is no edge to look for.
      std::string requirement = attributeText(e, "partType");
      if (requirement.empty()) requirement = e.Name;
      const Node* target = requirement.empty() ? nullptr : namedNode(ctx, requirement);
      if (!target) return account(r, "verify", Outcome::Elsewhere, e);
      const bool drawn = ctx.hasEdge(owner, edgekind::Verify, [&](const Edge& edge) { return edge.Target == target->ID; });
      account(r, "verify", drawn ? Outcome::Drawn : Outcome::Unaccounted, e);
    }
  });
}

void parametricClasses(const CoverageContext& ctx, CoverageReport& r) {
  const std::vector<std::string> stripped = stripStateParserComments(ctx.m.lines);
  forEachOutsideActivities(ctx, [&](const Visit& v) {
    const ModelElement& e = v.element;
    const std::int64_t line = lineOf(e);
    if (e.Type == "binding") {
      const std::string statement = statementOf(e, stripped);
      std::optional<platform::PatternMatch> b = patterns::binding.find(statement);
      const Node* from = b ? namedNode(ctx, rootSegment(b->group(1))) : nullptr;
      const Node* to = b ? namedNode(ctx, rootSegment(b->group(2))) : nullptr;
      if (!from || !to || from->ID == to->ID) return account(r, "binding", Outcome::Elsewhere, e);
      // An edge in either direction counts, as a binding states that two ends are equal and has no
      // source side.
      const bool drawn = ctx.hasEdge(from->ID, edgekind::Binding, [&](const Edge& edge) { return edge.Target == to->ID; }) ||
                         ctx.hasEdge(to->ID, edgekind::Binding, [&](const Edge& edge) { return edge.Target == from->ID; });
      account(r, "binding", drawn ? Outcome::Drawn : Outcome::Unaccounted, e);
    } else if (e.Type == "allocation") {
      const ModelElement* parent = v.ancestors.empty() ? nullptr : v.ancestors.back();
      if (parent && parent->Type == "allocation") return account(r, "allocation", Outcome::Gap, e, "U2 statement inside an allocation");
      const std::string text = statementOf(e, stripped);
      // Warnings come before the pattern, so an allocation whose ends could not be read still
      // counts as warned.
      if (ctx.warnedOn("relationship.endpoint_unresolved", line) || ctx.warnedOn("allocation.ends_not_read", line)) {
        return account(r, "allocation", Outcome::Warned, e);
      }
      std::optional<platform::PatternMatch> a = patterns::allocate.find(text);
      if (!a) return account(r, "allocation", Outcome::Unaccounted, e);
      // The ends are looked up as written, without cutting them to their first segment as is done
      // for bindings.
      const Node* from = namedNode(ctx, a->group(1));
      const Node* to = namedNode(ctx, a->group(2));
      const bool drawn =
          from && to && ctx.hasEdge(from->ID, edgekind::Allocation, [&](const Edge& edge) { return edge.Target == to->ID; });
      account(r, "allocation", drawn ? Outcome::Drawn : Outcome::Unaccounted, e);
    }
  });
}

// --- dropped constructs -----------------------------------------------------------

void droppedConstructClasses(const CoverageContext& ctx, CoverageReport& r) {
  forEachElement(ctx.model, [&](const Visit& v) {
    const ModelElement& e = v.element;
    const ModelElement* parent = v.ancestors.empty() ? nullptr : v.ancestors.back();
    const std::int64_t line = lineOf(e);
    // Raw text is used, since the tests below look at the words the declaration begins with.
    const std::string text(platform::trimSpace(ctx.m.lineText(e.Range.Start.Line)));
    if (e.Type == "concern def" || e.Type == "concern") {
      // The warning is asked first. A concern that begins with neither `concern`, `ref` nor
      // `abstract`, such as `frame concern c;`, is put down to the prefix gap.
      if (ctx.warnedOn("concern.not_carried", line)) account(r, "concern", Outcome::Warned, e);
      else if (!text.starts_with("concern") && firstToken(text) != "ref" && firstToken(text) != "abstract")
        account(r, "concern", Outcome::Gap, e, "A2 concern with a prefix the reader does not allow");
      else account(r, "concern", Outcome::Unaccounted, e);
    } else if (e.Type == "event occurrence" || e.Type == "snapshot" || e.Type == "timeslice") {
      // The chain test looks at the second word: `event driver.setSpeedSent;` has a dot there.
      // Without a blank, find gives npos and the clamp to the text's size makes substr return an
      // empty string instead of throwing.
      if (ctx.warnedOn("occurrence_usage.not_carried", line)) account(r, "prefixed occurrence", Outcome::Warned, e);
      else if (firstToken(text.substr(std::min(text.find(' '), text.size()))).find('.') != std::string::npos)
        account(r, "prefixed occurrence", Outcome::Gap, e, "A3 event written as a chain");
      else if (firstToken(text) == "then")
        account(r, "prefixed occurrence", Outcome::Gap, e, "A5 occurrence declared after then");
      else account(r, "prefixed occurrence", Outcome::Unaccounted, e);
    } else if (e.Type == "calc" && !(parent && parent->Type == "package")) {
      // Calcs directly in a package are excluded above; the common-model pass reads them. A node
      // found by name is enough for drawn, and the parameter test on the first word applies when
      // there is neither node nor warning.
      if (namedNode(ctx, e.Name)) account(r, "calc usage", Outcome::Drawn, e);
      else if (ctx.warnedOn("calculation_usage.not_carried", line)) account(r, "calc usage", Outcome::Warned, e);
      else if (const std::string first = firstToken(text); first == "in" || first == "out" || first == "inout")
        account(r, "calc usage", Outcome::Gap, e, "A4 calc parameter");
      else account(r, "calc usage", Outcome::Unaccounted, e);
    }
  });
}

// --- metadata about named elements --------------------------------------------------

bool carriesMetadata(const List<MetadataAnnotation>& list, const std::string& name) {
  // Names are compared without regard to case, and a missing list carries nothing.
  return list && std::any_of(list->begin(), list->end(),
                             [&](const MetadataAnnotation& a) { return platform::equalFold(a.Name, name); });
}

void metadataAboutClass(const CoverageContext& ctx, CoverageReport& r) {
  const std::vector<std::string> stripped = stripStateParserComments(ctx.m.lines);
  forEachElement(ctx.model, [&](const Visit& v) {
    const ModelElement& e = v.element;
    if (e.Type != "metadata") return;
    const std::string text = statementOf(e, stripped);
    if (text.find(" about ") == std::string::npos) return;
    // The annotation may be filed under the usage's name or under its metadata type, so both are
    // tried; empty ones are passed over.
    std::vector<std::string> names = {e.Name};
    if (std::string type = attributeText(e, "partType"); !type.empty()) names.push_back(type);
    bool drawn = false, warned = false;
    for (const std::string& name : names) {
      if (name.empty()) continue;
      for (const Node& n : ctx.m.graph.Nodes) {
        // Looks through nodes and their part rows for the annotation's name; the target after
        // `about` is not compared. Drawn wins over warned.
        drawn = drawn || carriesMetadata(n.Metadata, name);
        for (const Attribute& row : listed(n.Parts)) drawn = drawn || carriesMetadata(row.Metadata, name);
      }
      for (const GraphWarning& w : listed(ctx.m.graph.Warnings)) {
        warned = warned || (w.Code == "metadata.target_unresolved" && w.Name == name);
      }
    }
    account(r, "metadata about", drawn ? Outcome::Drawn : warned ? Outcome::Warned : Outcome::Unaccounted, e);
  });
}

// --- annotations ----------------------------------------------------------------------

// Each "/*" opener of the lines outside strings, quoted names and line
// comments, as (0-based line, UTF-16 column just after it), found by a scan
// of its own rather than the annotation reader's.
std::vector<std::pair<std::int64_t, std::int64_t>> commentOpeners(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  // An open comment carries over to the next line, while an open quote ends with its line.
  bool inComment = false;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const std::string& line = lines[l];
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (inComment) {
        if (line.compare(i, 2, "*/") == 0) inComment = false, ++i;
      } else if (quote) {
        // Steps over the character after a backslash, so an escaped quote does not end the string.
        if (c == '\\') ++i;
        else if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (line.compare(i, 2, "//") == 0) {
        break;
      } else if (line.compare(i, 2, "/*") == 0) {
        out.emplace_back(std::int64_t(l), std::int64_t(platform::utf16Units(std::string_view(line).substr(0, i + 2))));
        inComment = true;
        ++i;
      }
    }
  }
  return out;
}

void annotationClasses(const CoverageContext& ctx, CoverageReport& r) {
  const std::vector<Annotation>& annotations = listed(ctx.m.graph.Annotations);
  std::set<std::pair<std::int64_t, std::int64_t>> starts;
  for (const Annotation& a : annotations) {
    if (a.BodyRange && a.File == ctx.m.sourceFile) starts.insert({a.BodyRange->Start.Line, a.BodyRange->Start.Character});
  }
  for (const auto& [line, column] : commentOpeners(ctx.m.lines)) {
    // A comment opener has no model element, so one is made up with a type and a line, which is
    // what account needs to report it.
    ModelElement opener;
    opener.Type = "comment";
    opener.Range.Start.Line = line;
    if (starts.contains({line, column})) account(r, "comment", Outcome::Drawn, opener);
    else account(r, "comment", Outcome::Gap, opener, "A1 annotation after code on its line");
  }
  forEachElement(ctx.model, [&](const Visit& v) {
    const std::string doc = attributeText(v.element, "documentation");
    if (platform::trimSpace(doc).empty() || v.element.Name.empty()) return;
    const std::string path = joined(v.ancestorNames, v.element.Name);
    // Documentation counts as drawn under the element's own path; the same sentence filed under
    // another owner counts as elsewhere.
    const bool drawn = std::any_of(annotations.begin(), annotations.end(), [&](const Annotation& a) {
      return a.Kind == "documentation" && a.OwnerID == path && sameDocumentationSentence(doc, a.Text);
    });
    if (drawn) return account(r, "documentation", Outcome::Drawn, v.element);
    // Inside a definition the common-model pass built from source, that
    // definition owns what its block holds.
    const bool carried = std::any_of(annotations.begin(), annotations.end(), [&](const Annotation& a) {
      return a.Kind == "documentation" && sameDocumentationSentence(doc, a.Text);
    });
    if (carried) return account(r, "documentation", Outcome::Elsewhere, v.element);
    // A documentation comment written after code on its line is not read.
    bool afterCode = false;
    for (std::int64_t l = v.element.Range.Start.Line; l <= v.element.Range.End.Line; ++l) {
      const std::string text = ctx.m.lineText(l);
      const std::size_t at = text.find("doc");
      afterCode = afterCode || (at != std::string::npos && at > 0 && text.find("/*") != std::string::npos);
    }
    account(r, "documentation", afterCode ? Outcome::Gap : Outcome::Unaccounted, v.element,
            "A1 annotation after code on its line");
  });
}

// A class of constructs and the check that accounts for them; one check may
// account for several classes that are read together (it is listed with
// the first, the others without a check).
struct ConstructClass {
  std::string_view name;
  void (*check)(const CoverageContext&, CoverageReport&);
};

const std::vector<ConstructClass>& constructClasses() {
  // The names must equal the strings the checks pass to account. A mismatch would add a second
  // class to the report and leave this one at zero, as account creates classes it does not know.
  static const std::vector<ConstructClass> classes = {
      {"import", importClass},
      {"feature relation", featureRelationClass},
      {"specialisation", specialisationClass},
      {"port feature", portFeatureClass},
      {"relationship block", relationshipBlockClass},
      {"dependency", dependencyClass},
      {"state", stateClasses},
      {"transition", nullptr},
      {"state succession", nullptr},
      {"state action", nullptr},
      {"action", activityClasses},
      {"control node", nullptr},
      {"succession, flow, binding", nullptr},
      {"unread body", unreadBodyClass},
      {"common definition", commonDefinitionClass},
      {"actor", nullptr},
      {"connect, short flow", connectionClasses},
      {"typed item flow", nullptr},
      {"satisfy", semanticRelationshipClasses},
      {"message", nullptr},
      {"verify", nullptr},
      {"binding", parametricClasses},
      {"allocation", nullptr},
      {"concern", droppedConstructClasses},
      {"prefixed occurrence", nullptr},
      {"calc usage", nullptr},
      {"metadata about", metadataAboutClass},
      {"comment", annotationClasses},
      {"documentation", nullptr},
  };
  return classes;
}

// --- invariants ------------------------------------------------------------

// The invariants of what a mapping added to `before` (the whole graph when
// `before` is empty): identifiers unique, new edges joining nodes, warnings
// with recovery codes on lines of this file and recorded once, and records
// naming this file on one of its lines.
void checkGraphInvariants(const Graph& g, const Graph& before, const std::string& path, std::int64_t lineCount,
                          const std::function<void(std::string)>& violate) {
  // Nodes go first, because the edge test below needs the full set of identifiers.
  std::unordered_set<std::string> nodeIDs;
  for (const Node& n : g.Nodes) {
    if (!nodeIDs.insert(n.ID).second) violate(platform::format("node identifier %q appears twice", n.ID));
  }
  std::unordered_set<std::string> beforeEdges;
  for (const Edge& e : before.Edges) beforeEdges.insert(e.ID);
  std::unordered_set<std::string> edgeIDs;
  for (const Edge& e : g.Edges) {
    if (!edgeIDs.insert(e.ID).second) violate(platform::format("edge identifier %q appears twice", e.ID));
    // Edges that were there before are tested for repeated identifiers but not for missing ends,
    // as recovery did not add them.
    if (beforeEdges.contains(e.ID)) continue;
    if (!nodeIDs.contains(e.Source) || !nodeIDs.contains(e.Target)) {
      violate(platform::format("edge %q joins an identifier that is no node", e.ID));
    }
  }

  std::set<std::string> codes;
  for (const RecoveryWarningCode& c : recoveryWarningCodes()) codes.insert(std::string(c.code));
  std::set<std::tuple<std::string, std::string, std::int64_t, std::string>> seen;
  const std::vector<GraphWarning>& warnings = listed(g.Warnings);
  // Starts where the earlier list ended, which relies on recovery appending and not reordering.
  // With 3 warnings before and 5 now, indexes 3 and 4 are checked.
  for (std::size_t i = listed(before.Warnings).size(); i < warnings.size(); ++i) {
    const GraphWarning& w = warnings[i];
    if (!codes.contains(w.Code)) violate(platform::format("warning code %q is not a recovery code", w.Code));
    if (w.File != path) violate(platform::format("warning %q on line %d names the file %q", w.Code, w.Line, w.File));
    if (w.Line < 0 || w.Line > lineCount) violate(platform::format("warning %q has line %d", w.Code, w.Line));
    // The name is part of the key, so one code may appear twice on a line when it speaks of
    // different names.
    if (!seen.insert({w.Code, w.File, w.Line, w.Name}).second) {
      violate(platform::format("warning %q on line %d is recorded twice", w.Code, w.Line));
    }
  }

  auto checkRecords = [&](std::string_view list, const auto& records, std::size_t from, auto zeroAllowed) {
    for (std::size_t i = from; i < records.size(); ++i) {
      const auto& rec = records[i];
      if (rec.File != path) violate(platform::format("%s record %d names the file %q", list, std::int64_t(i), rec.File));
      const bool inFile = rec.Line >= 1 && rec.Line <= lineCount;
      if (!inFile && !(rec.Line == 0 && zeroAllowed(rec))) {
        violate(platform::format("%s record %d has line %d", list, std::int64_t(i), rec.Line));
      }
    }
  };
  auto never = [](const auto&) { return false; };
  checkRecords("import", listed(g.Imports), listed(before.Imports).size(),
               [](const Import& rec) { return rec.StartColumn == 0; });
  checkRecords("feature flow", listed(g.FeatureFlows), listed(before.FeatureFlows).size(), never);
  checkRecords("feature relationship", listed(g.FeatureRelationships), listed(before.FeatureRelationships).size(),
               never);
  checkRecords("usage satisfaction", listed(g.UsageSatisfactions), listed(before.UsageSatisfactions).size(), never);
  checkRecords("annotation", listed(g.Annotations), listed(before.Annotations).size(), never);
}

// Mapping the same input twice gives the same JSON.
void checkRepeatable(const std::function<platform::Result<Graph>()>& map,
                     const std::function<void(std::string)>& violate) {
  // Compares the written JSON, so a different order of list entries counts as well as different
  // content. A failed mapping is a violation, and the comparison is then left out.
  platform::Result<Graph> first = map();
  platform::Result<Graph> second = map();
  if (!first || !second) {
    violate("mapping the file again failed");
  } else if (platform::writeJSON(toJSON(*first)) != platform::writeJSON(toJSON(*second))) {
    violate("mapping the file twice gives different JSON");
  }
}

void checkInvariants(Mapper& m, const Graph& before, const std::string& path, const lsp::ModelResult& model,
                     CoverageReport& r) {
  auto violate = [&](std::string text) { r.violations.push_back(std::move(text)); };
  for (const Node& n : m.graph.Nodes) {
    // The mapper holds a record and a node list element for the same identifier; a change made to
    // one without syncNode shows up here. Nodes without an indexed record are not compared.
    auto indexed = m.nodesByID.find(n.ID);
    if (indexed != m.nodesByID.end() && !syncedFieldsEqual(n, *indexed->second)) {
      violate(platform::format("the two records of node %q disagree", n.ID));
    }
  }
  checkGraphInvariants(m.graph, before, path, std::int64_t(m.lines.size()), violate);
  // Maps afresh from the path and the model, so the mapper under test is left as it is.
  checkRepeatable([&] { return ModelToGraph(path, &model); }, violate);
}

// The graph a file gets when the language server gives symbols but no
// model keeps the same invariants; its violations say which path they
// come from.
void checkSymbolPathInvariants(const std::string& path, const platform::List<lsp::DocumentSymbol>& symbols,
                               std::int64_t lineCount, CoverageReport& r) {
  auto violate = [&](std::string text) { r.violations.push_back("symbol path: " + std::move(text)); };
  platform::Result<Graph> g = SymbolsToGraph(path, symbols);
  if (!g) {
    violate("mapping failed: " + g.error().message());
    return;
  }
  // An empty graph as the earlier state puts every node, edge, warning and record under the
  // checks.
  checkGraphInvariants(*g, Graph{}, path, lineCount, violate);
  checkRepeatable([&] { return SymbolsToGraph(path, symbols); }, violate);
}

}  // namespace

const std::vector<CoverageGap>& coverageGaps() {
  // The names must equal the gap strings passed to account, which are the keys under which the
  // report counts them; nothing in this code ties the two together, so change both.
  static const std::vector<CoverageGap> gaps = {
      {"import outside package", "an import outside every package has no owner to record it under"},
      {"implied name", "relations are read after the declared name; `:>> x` and `exhibit x` write them before it"},
      {"G1 transition of a state without child states", "only machines and states with child states draw transitions"},
      {"G2 action of the machine itself", "entry, do and exit actions are drawn on states, and the machine has no state node"},
      {"G3 succession in a state body", "`first A then B;` and `then B;` in a state body are passed over"},
      {"G4 statement no row reads",
       "guards without parentheses, named merge and decide nodes, `then decide;` and `then done;` read as actions, "
       "accept, send and assign not introduced by `action`, statements on a header or closing line"},
      {"G5 later statement of an if branch", "only the first action of a block-form if branch is read"},
      {"G6 state declared after then", "`then state s;` is an entry succession, which state bodies pass over"},
      {"G7 accept before a declared state",
       "a short `accept ... then ...` transition starts at the last state the body declared, and none is declared before it"},
      {"A1 annotation after code on its line", "annotations are read only where a line begins with one"},
      {"A2 concern with a prefix the reader does not allow",
       "the concern reader takes visibility, abstract, variation, variant and ref; `frame concern c;` is not read"},
      {"A3 event written as a chain", "an event named by a feature chain (`event driver.setSpeedSent;`) has no name to report"},
      {"A4 calc parameter", "a directed calc parameter (`in calc scenario;`) is its owner's parameter, not a calculation it holds"},
      {"A5 occurrence declared after then",
       "`then event occurrence e;` is a succession's target; the occurrence reader takes only declarations that begin "
       "the line"},
      {"U2 statement inside an allocation", "an allocation's body is its own; only its header's ends are drawn"},
  };
  return gaps;
}

std::vector<std::string_view> coverageClassNames() {
  std::vector<std::string_view> out;
  for (const ConstructClass& c : constructClasses()) out.push_back(c.name);
  return out;
}

// The order is fixed: read the lines, map, copy the graph, recover, index, check. The copy must
// fall between mapping and recovery, or the invariants could not tell what recovery added.
CoverageReport recoveryCoverage(const std::string& path, const lsp::ModelResult& model,
                                const platform::List<lsp::DocumentSymbol>* symbols) {
  CoverageReport report;
  report.file = path;
  // Naming the key creates a zero count, so classes without a construct still appear in the
  // report.
  for (const ConstructClass& c : constructClasses()) report.classes[std::string(c.name)];
  platform::Result<std::vector<std::string>> lines = readSourceLines(path);
  // An unreadable file gives a report with zero counts and one violation, and no check runs.
  if (!lines) {
    report.violations.push_back("read source file: " + lines.error().message());
    return report;
  }
  Mapper m;
  m.model = &model;
  m.lines = std::move(*lines);
  m.sourceFile = path;
  mapModelBeforeRecovery(m);
  const Graph before = m.graph;
  recoverFromSource(m);

  CoverageContext ctx{model, m, before, {}, {}, {}, {}};
  for (const Import& i : listed(m.graph.Imports)) ctx.importLines.insert(i.Line);
  for (const GraphWarning& w : listed(m.graph.Warnings)) {
    ctx.warningLines.insert({w.Code, w.Line});
    // Unread declarations are tallied by construct besides being entered as warning lines, which
    // declarationWarnedOn uses.
    if (w.Code == "grammar.declaration_unread") ++report.unreadDeclarations[w.Construct];
  }
  for (const FeatureRelationship& f : listed(m.graph.FeatureRelationships)) ctx.relationSources.insert(f.SourceFQN);
  // Taken after recovery has finished, since adding edges could move the list and leave these
  // pointers dangling.
  for (const Edge& e : m.graph.Edges) ctx.edgesFrom[e.Source].push_back(&e);

  for (const ConstructClass& c : constructClasses()) {
    if (c.check != nullptr) c.check(ctx, report);
  }
  checkInvariants(m, before, path, model, report);
  // Null means the caller has no symbols to give, and the symbol path is then not mapped.
  if (symbols != nullptr) checkSymbolPathInvariants(path, *symbols, std::int64_t(m.lines.size()), report);
  return report;
}

Json toJSON(const CoverageReport& report) {
  Json out = Json::object();
  out["file"] = report.file;
  Json classes = Json::object();
  for (const auto& [name, c] : report.classes) {
    // Classes are written even when their counts are zero, while gaps and unread declarations hold
    // only what occurred.
    classes[name] = Json{{"drawn", c.drawn}, {"warned", c.warned}, {"elsewhere", c.elsewhere}};
  }
  out["classes"] = std::move(classes);
  Json gaps = Json::object();
  for (const auto& [name, count] : report.gaps) gaps[name] = count;
  out["gaps"] = std::move(gaps);
  Json unread = Json::object();
  for (const auto& [label, count] : report.unreadDeclarations) unread[label] = count;
  out["unreadDeclarations"] = std::move(unread);
  Json unaccounted = Json::array();
  for (const UnaccountedConstruct& u : report.unaccounted) {
    unaccounted.push_back(Json{{"class", u.constructClass}, {"line", u.line}, {"type", u.type}, {"name", u.name}});
  }
  out["unaccounted"] = std::move(unaccounted);
  Json violations = Json::array();
  for (const std::string& v : report.violations) violations.push_back(v);
  out["violations"] = std::move(violations);
  return out;
}

std::string coverageTable(const CoverageReport& report) {
  // Prints the same data as toJSON, in the same order, with one line per entry.
  std::string out = report.file + "\n";
  for (const auto& [name, c] : report.classes) {
    out += platform::format("  %s: drawn %d, warned %d, elsewhere %d\n", name, c.drawn, c.warned, c.elsewhere);
  }
  for (const auto& [name, count] : report.gaps) out += platform::format("  gap %q: %d\n", name, count);
  for (const auto& [label, count] : report.unreadDeclarations) {
    out += platform::format("  unread declaration %q: %d\n", label, count);
  }
  for (const UnaccountedConstruct& u : report.unaccounted) {
    out += platform::format("  UNACCOUNTED %s: line %d, %s %q\n", u.constructClass, u.line, u.type, u.name);
  }
  for (const std::string& v : report.violations) out += "  VIOLATION " + v + "\n";
  return out;
}

}  // namespace kavor::graph
