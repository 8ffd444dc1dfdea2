// Activities, which the analysed model leaves without their control flow:
// for every action definition and action usage with a body, its actions and
// the successions between them, forks and joins, decisions with guarded
// branches and their merge, loops, object flows and bindings between
// action parameters, send and accept modes, and parameter ports.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "graph/name_path.h"
#include "graph/patterns.h"
#include "graph/recovery.h"
#include "graph/recovery_behaviour.h"
#include "graph/source_text.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::lowerASCII;
using platform::trimSpace;

namespace {

// The last argument of these registrations equals the number of capture groups in the pattern.
// This one also matches "action def", so parse() pairs it with actionDefinitionStart to keep
// definitions out.
const platform::Pattern& actionUsageStatement = registerPiecePattern("action usage", R"(^action\s+(NAME))", 1);
const platform::Pattern& actionDefinitionStart =
    registerPiecePattern("action definition start", R"(^(?:abstract\s+)?action\s+def\s)", 0);
const platform::Pattern& namedForkOrJoin = registerPiecePattern("fork or join", R"((?i)^(fork|join)\s+(NAME))", 2);
// "if (a.ok) then action b" gives "(a.ok)" and "b". The parentheses stay in the guard here;
// branch() takes them off through guardText().
const platform::Pattern& ifThen =
    registerPiecePattern("if-then", R"((?i)^if\b\s*(.+?)\s*\bthen\s+(?:action\s+)?(NAME))", 2);
// The optional "}" and "else" let "} else if (x) {" read like a first "if", giving "x". The
// closing parenthesis must stand right before the brace, so "if ((a) and (b)) {" gives "(a) and
// (b)".
const platform::Pattern& ifBlock = registerPiecePattern("if block", R"((?i)^\}?\s*(?:else\s+)?if\s*\((.+?)\)\s*\{)", 1);
const platform::Pattern& elseBlock = registerPiecePattern("else block", R"((?i)^\}?\s*else\s*\{)", 0);
const platform::Pattern& bindStatement =
    registerPiecePattern("bind", R"((?i)^(?:binding\s+(?:NAME\s+)?)?bind\s+(CHAIN)\s*=\s*(CHAIN))", 2);
// Not anchored, because the mode may follow a name, as in "action a accept x : T". The second
// group runs to the end of the text, so callers cut a body off first.
const platform::Pattern& sendOrAccept = registerPiecePattern("send or accept", R"((?i)\b(send|accept)\b\s*(.*)$)", 2);
const platform::Pattern& parameterNameType =
    registerPiecePattern("parameter name and type", R"(^(NAME)(?:\s*:\s*(TYPEREF))?)", 2);
const platform::Pattern& whileLoop = registerPiecePattern("while", R"((?i)^while\s*\((.+?)\)\s*\{)", 1);
const platform::Pattern& forLoop = registerPiecePattern("for", R"((?i)^for\s+(.+?)\s*\{)", 1);
// Loops of this form carry their condition after the closing brace, so handleLoop() searches the
// joined block instead of the header line.
const platform::Pattern& untilClause = registerPiecePattern("until", R"((?i)\}\s*until\s*\((.+?)\))", 1);
const platform::Pattern& directedParameter = registerPiecePattern(
    "directed parameter", R"(^(inout|in|out)\b\s+(?:item\s+|ref\s+|attribute\s+)?(NAME)(?:\s*:\s*(TYPEREF))?)", 3);
// An action usage header (the name is "def" for an action definition,
// which the action definition header pattern reads).
const platform::Pattern& actionUsageHeader =
    registerPiecePattern("action usage header", R"(^\s*action\s+(NAME))", 1);

// A guard without the parentheses around all of it: "(a.ok)" is "a.ok",
// "(a) or (b)" stays as written.
std::string_view guardText(std::string_view guard) {
  guard = trimSpace(guard);
  if (guard.size() < 2 || guard.front() != '(' || guard.back() != ')') return guard;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < guard.size(); ++i) {
    // For "(a) or (b)" the depth falls back to 0 at index 2, before the end, so the first and last
    // characters are not a pair and must stay. For "(a.ok)" it reaches 0 at the last character.
    if (guard[i] == '(') ++depth;
    else if (guard[i] == ')' && --depth == 0 && i + 1 < guard.size()) return guard;
  }
  return trimSpace(guard.substr(1, guard.size() - 2));
}

// The text after the first blank or tab, or an empty view for a single word. The result points
// into `s`, which must outlive it, and it may still begin with blanks.
std::string_view afterKeyword(std::string_view s) {
  const std::size_t blank = s.find_first_of(" \t");
  return blank == std::string_view::npos ? std::string_view() : s.substr(blank + 1);
}

// Reads one activity body statement by statement and draws its control flow as it goes. The state
// is a cursor (previous_) plus at most one current decision and one current fork, so the
// statements have to arrive in source order. One parser serves one body: a nested action gets a
// parser of its own, with a longer path and fresh state.
class ActivityParser {
 public:
  ActivityParser(Mapper& m, std::vector<std::string> path, int depth = 1)
      : m_(m), path_(std::move(path)), depth_(depth) {}

  void parse(const std::vector<std::string>& lines);
  // Parses the body of a block given a statement a line, header through
  // closing line.
  void parseBody(const std::vector<std::string>& block) {
    // The header line is left out on purpose: read as a statement, "action x {" would declare x
    // once more inside itself.
    const std::size_t body = bodyLineCount(block);
    if (body > 0) parse({block.begin() + 1, block.begin() + 1 + std::ptrdiff_t(body)});
  }

 private:
  // Sets a field that syncNode does not carry on both records of a node.
  template <class Set>
  void setOnBoth(const std::string& id, Set set) {
    Node* element = m_.nodesElement(id);
    auto indexed = m_.nodesByID.find(id);
    if (element != nullptr) set(*element);
    // Both lookups can lead to the same record; the comparison keeps `set` from running on it
    // twice.
    if (indexed != m_.nodesByID.end() && indexed->second != element) set(*indexed->second);
  }

  // Made on first demand, so an activity in which nothing leads from "start" gets no initial node.
  // The identifier is kept, and later calls return the same node.
  std::string ensureInitial() {
    if (initial_.empty()) initial_ = m_.ensureNamedNode("start", nodekind::PseudoState, withName(path_, "start")).ID;
    return initial_;
  }

  // Unnamed control nodes need identifiers of their own, so a running number is added under the
  // activity's path. It is shared by all labels: a decision and then its merge become "decide__1"
  // and "merge__2".
  std::string controlNode(std::string_view kind, const std::string& label) {
    ++counter_;
    Node& node = m_.ensureNamedNode(label, kind, withName(path_, label + "__" + std::to_string(counter_)));
    if (auto word = activityControlWords().find(label); word != activityControlWords().end()) {
      node.UsageKeyword = word->second;
      m_.syncNode(node);
    }
    return node.ID;
  }

  std::string namedControlNode(const std::string& keyword, const std::string& name) {
    if (name.empty()) return "";
    Node& node = m_.ensureNamedNode(name, nodekind::Fork, withName(path_, name));
    // Set as well as passed, so that the kind holds whatever node the call gives back. Forks and
    // joins share the kind Fork; the keyword tells them apart.
    node.Kind = nodekind::Fork;
    if (auto word = activityControlWords().find(keyword); word != activityControlWords().end()) {
      node.UsageKeyword = word->second;
    }
    m_.syncNode(node);
    setOnBoth(node.ID, [&](Node& n) { n.Name = name; });
    return node.ID;
  }

  // "action a accept x" gives "a": an optional leading "action" goes, then the first token is
  // taken.
  static std::string actionName(std::string_view reference) {
    std::string_view t = trimSpace(reference);
    if (t.size() >= 7 && t.starts_with("action ")) t.remove_prefix(7);
    return firstToken(trimSpace(t));
  }

  // An empty reference gives an empty identifier, which link(), applyActionMode() and
  // upsertActionPort() ignore, so callers pass the result on unchecked.
  std::string actionNode(std::string_view reference) {
    const std::string name = actionName(reference);
    if (name.empty()) return "";
    // "start" is the activity's initial node, as `first start;` writes it.
    if (name == "start") return ensureInitial();
    return m_.ensureNamedNode(name, nodekind::Action, withName(path_, name)).ID;
  }

  // Records a send or accept on an action, together with the parameter it implies. "accept order :
  // Order via inbox" gives the mode "accept", the detail "accept order : Order" and a port "order"
  // of type Order. A statement with neither word changes nothing.
  void applyActionMode(const std::string& id, std::string_view statement) {
    if (id.empty()) return;
    std::string_view s = trimSpace(statement);
    // Cut at the body first, or a send or accept inside the braces would be taken for the action's
    // own.
    if (std::size_t brace = s.find('{'); brace != std::string_view::npos) s = trimSpace(s.substr(0, brace));
    std::optional<platform::PatternMatch> match = sendOrAccept.find(s);
    if (!match) return;
    const std::string mode = lowerASCII(trimSpace(match->group(1)));
    std::string payload(trimSpace(match->group(2)));
    // The search runs on a lower-cased copy, but the offset is used on the original; that works
    // because ASCII lower-casing changes no lengths.
    if (std::size_t via = lowerASCII(payload).find(" via "); via != std::string::npos) {
      payload = std::string(trimSpace(std::string_view(payload).substr(0, via)));
    }
    const std::string detail = payload.empty() ? mode : mode + " " + payload;
    setOnBoth(id, [&](Node& n) {
      n.ActionKind = mode;
      n.ActionDetail = detail;
    });
    const std::string lower = lowerASCII(payload);
    // Time and condition triggers, such as "accept after 5", name no parameter. They keep their
    // detail and get no port.
    if (lower.starts_with("after ") || lower.starts_with("at ") || lower.starts_with("when ")) return;
    if (std::optional<platform::PatternMatch> port = parameterNameType.find(payload)) {
      // What an accept receives leaves the action as an output, and what a send transmits comes in
      // as an input.
      upsertActionPort(id, unquoteIdentifier(port->group(1)), mode == "accept" ? "out" : "in",
                       std::string(trimSpace(port->group(2))));
    }
  }

  void addParameter(const std::string& id, std::string_view statement) {
    if (std::optional<platform::PatternMatch> p = directedParameter.find(trimSpace(statement))) {
      upsertActionPort(id, unquoteIdentifier(p->group(2)), lowerASCII(p->group(1)), std::string(trimSpace(p->group(3))));
    }
  }

  // The joined path is the identifier of the activity itself. If no node has it,
  // upsertActionPort() drops the parameter and creates nothing.
  void addOwnParam(std::string_view statement) { addParameter(joinNames(path_), statement); }

  // The block is split into statements first because several parameters may share one line, as in
  // "{ in x : T; out y; }".
  void addActionParams(const std::string& id, const std::vector<std::string>& block) {
    if (id.empty()) return;
    for (const std::string& statement : activityBlockStatements(block)) addParameter(id, statement);
  }

  void upsertActionPort(const std::string& id, const std::string& name, const std::string& direction,
                        const std::string& type) {
    if (id.empty() || name.empty()) return;
    Node* node = m_.nodesElement(id);
    if (node == nullptr) return;
    std::vector<Port>& ports = items(node->Ports);
    auto it = std::find_if(ports.begin(), ports.end(), [&](const Port& p) { return p.Name == name; });
    if (it != ports.end()) {
      // Ports merge by name and the first value written stays: a later statement fills in a
      // missing direction or type but replaces neither.
      if (it->Direction.empty()) it->Direction = direction;
      if (it->Type.empty()) it->Type = type;
    } else {
      ports.push_back(Port{.Name = name, .Direction = direction, .Type = type});
    }
    m_.syncNode(*node);
  }

  // Ends that are empty or equal draw nothing. Callers rely on this, for instance when a "then"
  // comes before anything has set previous_, or when "first start;" would link the start to
  // itself.
  void link(const std::string& from, const std::string& to, std::string_view label = "") {
    if (from.empty() || to.empty() || from == to) return;
    m_.addEdge(from, to, edgekind::ActionSuccession, label);
  }

  // Returns the node the statement reached.
  std::string handleThen(std::string_view rest) {
    // A "then" after guarded branches continues from their merge. For "if a then x; if b then y;
    // then z;" closing first draws x and y to the merge and leaves previous_ there, so the merge
    // leads to z.
    if (decisionOpen_) closeDecision();
    const std::string word = lowerASCII(trimSpace(rest));
    if (word == "decide") {
      openDecision("decide");
      return previous_;
    }
    if (word == "fork") {
      openFork();
      return previous_;
    }
    if (word == "join") {
      closeFork();
      return previous_;
    }
    const std::string n = actionNode(rest);
    applyActionMode(n, rest);
    // While the fork is open, each "then" starts a parallel branch from the fork and does not
    // continue the one before. "fork; then a; then b; join;" draws fork to a, fork to b, and both
    // on to the join.
    if (!forkNode_.empty() && forkOpen_) {
      link(forkNode_, n);
      // A target named twice is kept once, so closeFork() links it to the join a single time.
      if (std::find(forkBranches_.begin(), forkBranches_.end(), n) == forkBranches_.end()) forkBranches_.push_back(n);
    } else {
      link(previous_, n);
    }
    previous_ = n;
    return n;
  }

  void openFork() {
    const std::string f = controlNode(nodekind::Fork, "fork");
    link(previous_, f);
    forkNode_ = f;
    forkBranches_.clear();
    forkOpen_ = true;
    previous_ = f;
  }

  // Forgets the current fork and moves the cursor to `next`, the join that ended it.
  void clearFork(const std::string& next) {
    forkNode_.clear();
    forkBranches_.clear();
    forkOpen_ = false;
    previous_ = next;
  }

  void closeFork() {
    const std::string j = controlNode(nodekind::Fork, "join");
    if (!forkNode_.empty()) {
      // A fork without branches leads straight to its join, so the flow is not cut in two. With no
      // fork at all, the join simply follows the previous node.
      if (forkBranches_.empty()) link(forkNode_, j);
      for (const std::string& b : forkBranches_) link(b, j);
    } else {
      link(previous_, j);
    }
    clearFork(j);
  }

  // "join j1;" makes the named node the cursor and ends the current fork. It draws no edges
  // itself: those into a named join come from successions that mention it.
  void promoteNamedJoin(std::string_view rest) {
    const std::string name = firstToken(trimSpace(rest));
    if (name.empty()) return;
    Node& node = m_.ensureNamedNode(name, nodekind::Fork, withName(path_, name));
    node.Kind = nodekind::Fork;
    node.UsageKeyword = "join";
    m_.syncNode(node);
    clearFork(joinNames(withName(path_, name)));
  }

  void openDecision(const std::string& label) {
    const std::string d = controlNode(nodekind::Decision, label);
    link(previous_, d);
    decisionNode_ = d;
    previous_ = d;
    decisionOpen_ = true;
    decisionBranches_.clear();
  }

  // Draws one guarded edge out of the current decision and remembers the target for the merge.
  // previous_ stays where it is, so several branches in a row leave from the same decision.
  void branch(std::string_view guard, std::string_view target) {
    const std::string n = actionNode(target);
    if (n.empty()) return;
    link(decisionNode_, n, guardText(guard));
    decisionBranches_.push_back(n);
  }

  // Does nothing when no decision is open, so callers need not check. Otherwise the remembered
  // branches run into a new merge node, which becomes the cursor. The merge has the kind Decision
  // too and differs by its label.
  void closeDecision() {
    if (!decisionOpen_) return;
    const std::string merge = controlNode(nodekind::Decision, "merge");
    for (const std::string& b : decisionBranches_) link(b, merge);
    decisionOpen_ = false;
    decisionNode_.clear();
    decisionBranches_.clear();
    previous_ = merge;
  }

  // An action declared with its body inside this one is an activity of its
  // own, under this one's path: its actions and flows are drawn as this
  // one's are, to the depth the readers follow.
  void parseNestedActivity(std::string_view reference, const std::vector<std::string>& block) {
    const std::string name = actionName(reference);
    // "start" stands for the initial node and not for an action, so it has no activity. The
    // outermost parser has depth 1, and nesting stops at kMaxTextNesting.
    if (name.empty() || name == "start" || depth_ >= kMaxTextNesting) return;
    ActivityParser nested(m_, withName(path_, name), depth_ + 1);
    nested.parseBody(block);
  }

  std::size_t handleIf(const std::vector<std::string>& lines, std::size_t start);
  std::size_t handleLoop(const std::vector<std::string>& lines, std::size_t index, std::string_view kind);

  // Splits "a.out" into the node of a and the port "out"; without a dot the port is empty. The
  // split is at the first dot, so "a.b.c" gives a and "b.c". The action's node is created if
  // needed.
  std::pair<std::string, std::string> actionEndpoint(std::string_view reference) {
    const std::string_view t = trimSpace(reference);
    std::size_t from = 0;
    // A dot inside a quoted name does not separate. In "'a.b'.x" the quote closes at index 4, so
    // the search starts at 5 and finds the dot there. A backslash makes the scan skip the
    // character after it.
    if (t.starts_with('\'')) {
      for (std::size_t i = 1; i < t.size(); ++i) {
        if (t[i] == '\\') {
          ++i;
        } else if (t[i] == '\'') {
          from = i + 1;
          break;
        }
      }
    }
    const std::size_t dot = t.find('.', from);
    if (dot == std::string_view::npos) return {actionNode(t), ""};
    return {actionNode(t.substr(0, dot)), unquoteIdentifier(trimSpace(t.substr(dot + 1)))};
  }

  void addObjectFlow(std::string_view s, const platform::PatternMatch& match) {
    auto [source, sourcePort] = actionEndpoint(match.group(2));
    auto [target, targetPort] = actionEndpoint(match.group(3));
    if (source.empty() || target.empty() || source == target) return;
    // Both spellings match the same flow pattern; only the leading words tell whether the flow
    // also orders the two actions.
    const bool succession = lowerASCII(trimSpace(s)).starts_with("succession flow");
    m_.addPortEdge(source, sourcePort, target, targetPort, succession ? edgekind::SuccessionFlow : edgekind::Flow,
                   trimSpace(match.group(1)));
  }

  void addBinding(const platform::PatternMatch& match) {
    auto [source, sourcePort] = actionEndpoint(match.group(1));
    auto [target, targetPort] = actionEndpoint(match.group(2));
    if (source.empty() || target.empty() || source == target) return;
    m_.addPortEdge(source, sourcePort, target, targetPort, edgekind::Binding, "");
  }

  Mapper& m_;
  std::vector<std::string> path_;
  // The node the next "then" continues from; empty until a statement sets it.
  std::string previous_;
  std::string initial_;
  bool decisionOpen_ = false;
  std::string decisionNode_;
  std::vector<std::string> decisionBranches_;
  std::string forkNode_;
  // Targets of the current fork, waiting to be linked to its join.
  std::vector<std::string> forkBranches_;
  // Whether a "then" still starts a new branch. Kept apart from forkNode_ because a plain action
  // statement ends the branching while the coming join still needs the fork and its branches.
  bool forkOpen_ = false;
  std::int64_t counter_ = 0;
  int depth_ = 1;
};

void ActivityParser::parse(const std::vector<std::string>& lines) {
  // Named forks and joins first, so that successions written before their
  // declaration reach them.
  for (const std::string& line : lines) {
    const std::string statement = trimStateParserStatement(line);
    if (std::optional<platform::PatternMatch> f = namedForkOrJoin.find(statement)) {
      namedControlNode(lowerASCII(f->group(1)), unquoteIdentifier(f->group(2)));
    }
  }
  // The order of the tests matters, as later ones are looser. Statements that span lines move `a`
  // to their last line, so that their bodies are not read again as statements of this activity.
  for (std::size_t a = 0; a < lines.size(); ++a) {
    const std::string s = trimStateParserStatement(lines[a]);
    const std::string l = lowerASCII(s);
    // A view into `s`, valid for this round of the loop.
    const std::string_view rest = afterKeyword(s);
    if (s.empty() || s == "{" || s == "}") continue;
    if (l.starts_with("in ") || l.starts_with("out ") || l.starts_with("inout ")) {
      addOwnParam(s);
      continue;
    }
    // Documentation is skipped before the patterns below can read its words as flow.
    if (l == "doc" || l.starts_with("doc ")) continue;
    if (std::optional<platform::PatternMatch> m = patterns::succession.find(s)) {
      // A succession with both ends written leaves previous_ alone, so a following "then"
      // continues from where it would have without it.
      link(actionNode(m->group(1)), actionNode(m->group(2)));
      continue;
    }
    if (l.starts_with("first ")) {
      // "first A then B" is a succession from A to B, not from the start.
      if (std::size_t then = lowerASCII(rest).rfind(" then "); then != std::string::npos) {
        link(actionNode(rest.substr(0, then)), actionNode(rest.substr(then + 6)));
        continue;
      }
      const std::string n = actionNode(rest);
      applyActionMode(n, rest);
      // "first a;" draws start to a. For "first start;" both ends are the initial node, link()
      // draws nothing, and the flow goes on from there.
      link(ensureInitial(), n);
      previous_ = n;
      continue;
    }
    if (l.starts_with("then ")) {
      if (s.find('{') == std::string::npos) {
        handleThen(rest);
        continue;
      }
      // An action declared with its body: its parameters are its own.
      BlockLines block = collectBlockLines(lines, a);
      addActionParams(handleThen(rest), block.lines);
      parseNestedActivity(rest, block.lines);
      a = block.last;
      continue;
    }
    if (l == "decide") {
      openDecision("decide");
    } else if (l == "merge") {
      closeDecision();
    } else if (l == "fork") {
      openFork();
    } else if (l == "join") {
      closeFork();
    } else if (l.starts_with("join ")) {
      promoteNamedJoin(rest);
    } else if (l.starts_with("if ") || l.starts_with("if(")) {
      a = handleIf(lines, a);
    } else if (l.starts_with("else ") && s.find('{') == std::string::npos) {
      // "if c then a; else b;": the decision's other branch.
      if (decisionOpen_) branch("else", rest);
    } else if (whileLoop.matches(s)) {
      a = handleLoop(lines, a, "while");
    } else if (l.starts_with("loop") && lines[a].find('{') != std::string::npos) {
      a = handleLoop(lines, a, "until");
    } else if (forLoop.matches(s)) {
      a = handleLoop(lines, a, "for");
    } else if (std::optional<platform::PatternMatch> flow = patterns::activityFlow.find(s)) {
      addObjectFlow(s, *flow);
    } else if (std::optional<platform::PatternMatch> bind = bindStatement.find(s)) {
      addBinding(*bind);
    } else if (std::optional<platform::PatternMatch> action = actionUsageStatement.find(s);
               action && !actionDefinitionStart.matches(s)) {
      const std::string n = actionNode(action->group(1));
      // A plain action statement gets no edge from what came before; it only moves the cursor, so
      // "action a; then b;" draws a to b.
      previous_ = n;
      forkOpen_ = false;
      if (lines[a].find('{') == std::string::npos) {
        applyActionMode(n, s);
      } else {
        BlockLines block = collectBlockLines(lines, a);
        // The declared parameters go in before the send or accept is read, so that a written
        // direction or type wins over the implied one.
        addActionParams(n, block.lines);
        applyActionMode(n, s);
        parseNestedActivity(action->group(1), block.lines);
        a = block.last;
      }
    }
  }
}

// Reads an "if" in either form and returns the last line it used. The one-line form leaves the
// decision open, so that following "if" and "else" lines add branches to it. The block form takes
// the whole chain and closes the decision at its end.
std::size_t ActivityParser::handleIf(const std::vector<std::string>& lines, std::size_t start) {
  if (lines[start].find('{') == std::string::npos) {
    const std::string statement = trimStateParserStatement(lines[start]);
    if (std::optional<platform::PatternMatch> m = ifThen.find(statement)) {
      if (!decisionOpen_) openDecision("decide");
      branch(m->group(1), m->group(2));
    }
    return start;
  }
  if (!decisionOpen_) openDecision("decide");
  // The guard of the block just entered. The first action statement found takes it and clears it,
  // so the decision leads to the head of a branch and not to its later actions.
  std::string pending;
  std::int64_t balance = 0;
  std::size_t last = start;
  for (std::size_t i = start; i < lines.size(); ++i) {
    const std::string_view t = trimSpace(lines[i]);
    const std::string statement = trimStateParserStatement(t);
    if (std::optional<platform::PatternMatch> m = ifBlock.find(t)) {
      pending = std::string(trimSpace(m->group(1)));
    } else if (elseBlock.matches(t)) {
      pending = "else";
    } else if (std::optional<platform::PatternMatch> action = actionUsageStatement.find(statement);
               action && !pending.empty()) {
      branch(pending, action->group(1));
      pending.clear();
    }
    const BraceCount b = countBracesAware(lines[i]);
    // For "if (x) {", "action a;", "} else {", "action b;", "}" the balance after the lines is 1,
    // 1, 1, 1 and 0, so the chain ends at the last brace.
    balance += b.opening - b.closing;
    last = i;
    if (balance <= 0 && i > start) {
      std::size_t next = i + 1;
      while (next < lines.size() && trimSpace(lines[next]).empty()) ++next;
      // An "else" may stand on a line after the closing brace, with blank lines between. The scan
      // then goes on, or that branch would be lost.
      if (next >= lines.size() || !lowerASCII(trimSpace(lines[next])).starts_with("else")) break;
    }
  }
  closeDecision();
  return last;
}

// Draws a loop as one action node labelled with its condition, with the body's actions chained
// into a cycle through it, and returns the block's last line. "while (x) {" over a and b gives
// entry to loop, loop to a with label "x", a to b, and b to loop with "repeat".
std::size_t ActivityParser::handleLoop(const std::vector<std::string>& lines, std::size_t index,
                                       std::string_view kind) {
  const BlockLines block = collectBlockLines(lines, index);
  const std::string header = trimStateParserStatement(lines[index]);
  std::optional<platform::PatternMatch> match;
  std::string joined;
  if (kind == "while") {
    match = whileLoop.find(header);
  } else if (kind == "for") {
    match = forLoop.find(header);
  } else {
    for (std::size_t i = 0; i < block.lines.size(); ++i) joined += (i > 0 ? " " : "") + block.lines[i];
    match = untilClause.find(joined);
  }
  const std::string condition = match ? std::string(trimSpace(match->group(1))) : "";
  std::string label = kind == "until" ? "loop until" : std::string(kind);
  if (!condition.empty()) label += " (" + condition + ")";
  const std::string loop = controlNode(nodekind::Action, label);
  if (Node* node = m_.nodesElement(loop)) {
    node->UsageKeyword = "action";
    m_.syncNode(*node);
  }
  setOnBoth(loop, [&](Node& n) { n.ActionDetail = label; });
  // Unlike a "then", a loop with nothing before it is attached to the initial node.
  const std::string entry = previous_.empty() ? ensureInitial() : previous_;

  std::vector<std::string> body;
  // The bounds leave out the header and the closing line.
  for (std::size_t j = 1; j + 1 < block.lines.size(); ++j) {
    const std::string statement = trimStateParserStatement(block.lines[j]);
    std::optional<platform::PatternMatch> action = actionUsageStatement.find(statement);
    if (!action) continue;
    const std::string n = actionNode(action->group(1));
    applyActionMode(n, statement);
    if (block.lines[j].find('{') != std::string::npos) {
      const BlockLines inner = collectBlockLines(block.lines, j);
      addActionParams(n, inner.lines);
      // Skips the inner action's body, whose own actions must not join the loop's chain.
      j = inner.last;
    }
    body.push_back(n);
  }
  if (body.empty()) {
    link(entry, loop);
  } else if (kind == "until") {
    // This form runs its body before testing, so the entry leads to the first action and not to
    // the loop node. The last action leads to the loop node for the check, and "else" goes back to
    // the first.
    link(entry, body.front());
    for (std::size_t i = 0; i + 1 < body.size(); ++i) link(body[i], body[i + 1]);
    link(body.back(), loop, "check");
    link(loop, body.front(), "else");
  } else {
    link(entry, loop);
    link(loop, body.front(), kind == "for" ? "each " + condition : condition);
    for (std::size_t i = 0; i + 1 < body.size(); ++i) link(body[i], body[i + 1]);
    link(body.back(), loop, "repeat");
  }
  // The flow leaves a loop from its node, in all three forms.
  previous_ = loop;
  return block.last;
}

// A new parser per block keeps the cursor, fork and decision of one activity out of the next.
// Blocks without a name are passed over.
void addActivityFromSource(Mapper& m, const BehaviourBlock& b) {
  if (b.name.empty()) return;
  const BlockLines& block = b.block;
  ActivityParser parser(m, behaviourBlockPath(m, b));
  // The parser takes a statement a line, whatever the text's line breaks.
  FlowedLines flowed;
  parser.parseBody(statementLines(block.lines, true, flowed));
}

}  // namespace

std::optional<std::string> activityHeaderName(std::string_view trimmed) {
  // Every header holds the word; most lines do not.
  if (trimmed.find("action") == std::string_view::npos) return std::nullopt;
  return blockHeaderName(patterns::actionDefinitionHeader, actionUsageHeader, trimmed);
}

// The statements between the first "{" and the last "}", split at ";" and at line ends; empty
// without such a pair. Pieces are not trimmed and may be blank: "{ in x; }" gives " in x" and " ",
// so callers trim.
std::vector<std::string> activityBlockStatements(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  const std::size_t open = text.find('{');
  const std::size_t close = text.rfind('}');
  if (open == std::string::npos || close == std::string::npos || open >= close) return {};
  std::vector<std::string> out;
  std::string piece;
  for (std::size_t i = open + 1; i < close; ++i) {
    const char c = text[i];
    if (c == ';' || c == '\n' || c == '\r') {
      if (!piece.empty()) out.push_back(std::move(piece));
      // Needed after the move, which leaves the string valid but with unspecified content.
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

const std::vector<BehaviourBlock>& activityBlocks(const SourceText& text) {
  // A type of its own, since shared() is told apart by type: a bare vector of blocks could be
  // confused with another reading of that shape.
  struct ActivityBlocks {
    std::vector<BehaviourBlock> blocks;
  };
  return text.shared<ActivityBlocks>([&] { return ActivityBlocks{scanBehaviourBlocks(text, activityHeaderName, "action")}; })
      .blocks;
}

void normalizeActivitiesFromSource(Mapper& m) {
  for (const BehaviourBlock& b : activityBlocks(m.source())) addActivityFromSource(m, b);
}

}  // namespace kavor::graph
