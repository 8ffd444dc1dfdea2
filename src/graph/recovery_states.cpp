// State machines, which the analysed model leaves without their inside:
// the states of every state definition, exhibited state and state usage
// with a body, nested to any depth, their entry, do and exit actions, the
// pseudo states and the labelled transitions between them.
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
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

const platform::Pattern& stateDeclaration =
    registerPiecePattern("nested state declaration", R"(^\s*state\s+(NAME)\s*(?:parallel\s*)?(?:[;{]|$))", 1);
// A state usage header (the name is "def" for a state definition, which the
// state header pattern reads).
const platform::Pattern& stateUsageHeader = registerPiecePattern("state usage header", R"(^\s*state\s+(NAME))", 1);

struct ParsedTransition {
  std::string name, source, target, trigger, guard, effect;
};

struct ParsedState {
  std::string name;
  std::vector<std::string> entryActions, doActions, exitActions;
  std::vector<std::unique_ptr<ParsedState>> children;
  std::vector<ParsedTransition> transitions;
  bool isParallel = false;
};

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::size_t indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

struct StateDeclaration {
  std::string name;  // empty: not a declaration
  bool opensBody = false;
  bool parallel = false;
};

StateDeclaration parseStateDeclaration(std::string_view line) {
  const std::string_view t = trimSpace(line);
  const std::string l = lowerASCII(t);
  if (startsWith(l, "state def ") || startsWith(l, "exhibit state ")) return {};
  std::optional<platform::PatternMatch> match = stateDeclaration.find(t);
  if (!match) return {};
  StateDeclaration d;
  d.name = unquoteIdentifier(trimSpace(match->group(1)));
  d.opensBody = t.find('{') != std::string_view::npos;
  // Parallel only as the word standing after the name, never inside it.
  const std::size_t nameEnd = std::size_t(match->group(1).data() + match->group(1).size() - t.data());
  const std::string_view after = trimSpace(t.substr(nameEnd));
  d.parallel = startsWith(after, "parallel") &&
               (after.size() == 8 || after[8] == ';' || after[8] == '{' || after[8] == ' ' || after[8] == '\t');
  return d;
}

bool isStateItemBoundary(std::string_view t) {
  const std::string l = lowerASCII(t);
  return t == "}" || startsWith(l, "state ") || l == "transition" || startsWith(l, "transition ") || l == "entry" ||
         startsWith(l, "entry;") || startsWith(l, "entry ") || startsWith(l, "do ") || startsWith(l, "exit ");
}

bool opensStateDeclaration(std::string_view t) {
  return t.size() >= 6 && startsWith(lowerASCII(t), "state ") && !parseStateDeclaration(t).name.empty();
}

struct Statement {
  std::vector<std::string> lines;
  std::size_t last = 0;
};

// One state item from `start`: up to the next boundary at the same or a
// lower indentation, or a state declaration at any. An action statement
// also ends at the first line that closes it (balance back to zero and a
// final ";" or "}"), so the transitions after it stay transitions.
Statement collectStateItemLines(std::span<const std::string> lines, std::size_t start, bool endsAtClose) {
  Statement s;
  const std::size_t indent = indentation(lines[start]);
  std::int64_t balance = 0;
  for (std::size_t k = start; k < lines.size(); ++k) {
    const std::string_view t = trimSpace(lines[k]);
    if (k > start && balance <= 0 && isStateItemBoundary(t) &&
        (indentation(lines[k]) <= indent || opensStateDeclaration(t))) {
      break;
    }
    s.lines.push_back(lines[k]);
    s.last = k;
    const BraceCount b = countBracesAware(lines[k]);
    balance += b.opening - b.closing;
    if (endsAtClose && balance <= 0 && (t.ends_with(';') || t.ends_with('}'))) break;
  }
  return s;
}

Statement collectImplicitStateTransitionLines(std::span<const std::string> lines, std::size_t start) {
  Statement s;
  const std::size_t indent = indentation(lines[start]);
  for (std::size_t k = start; k < lines.size(); ++k) {
    const std::string l = lowerASCII(trimSpace(lines[k]));
    if (k > start && indentation(lines[k]) <= indent &&
        (startsWith(l, "state ") || startsWith(l, "transition ") || startsWith(l, "entry ") || l == "transition")) {
      break;
    }
    s.lines.push_back(lines[k]);
    s.last = k;
    if (l.find(" then ") != std::string::npos || startsWith(l, "then ")) break;
  }
  return s;
}

bool equalsIgnoringCase(std::string_view text, std::string_view word) { return lowerASCII(text) == word; }

struct StateAction {
  std::string kind;
  std::string text;
};

StateAction parseStateAction(const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  const std::string f = trimStateParserStatement(lines[0]);
  const std::string lf = lowerASCII(f);
  StateAction a;
  std::size_t skip = 0;
  if (startsWith(lf, "entry ")) a.kind = "entry", skip = 6;
  else if (startsWith(lf, "do ")) a.kind = "do", skip = 3;
  else if (startsWith(lf, "exit ")) a.kind = "exit", skip = 5;
  else return {};
  const std::string rest = trimStateParserStatement(trimSpace(std::string_view(f).substr(skip)));
  std::vector<std::string> parts;
  if (!rest.empty() && rest != "{" && !equalsIgnoringCase(rest, "action") && !equalsIgnoringCase(rest, "action {")) {
    parts.push_back(rest);
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string t = trimStateParserStatement(lines[i]);
    const std::string l = lowerASCII(t);
    if (t.empty() || t == "}" || t == "{" || l == "action" || l == "action {" || l == "doc" || startsWith(l, "doc ")) {
      continue;
    }
    parts.push_back(t);
  }
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i > 0 ? "\n" : "") + parts[i];
  a.text = std::string(trimSpace(joined));
  return a;
}

ParsedTransition parseEntryTransition(const std::vector<std::string>& lines) {
  ParsedTransition t;
  t.source = "initial";
  for (const std::string& raw : lines) {
    std::string s = trimStateParserStatement(raw);
    if (s.empty() || s == "}" || equalsIgnoringCase(s, "entry")) continue;
    if (s.size() > 5 && startsWith(lowerASCII(s), "entry;")) s = std::string(trimSpace(std::string_view(s).substr(6)));
    if (startsWith(lowerASCII(s), "then ")) {
      t.target = firstToken(std::string_view(s).substr(5));
      break;
    }
  }
  return t;
}

std::string normalizeTransitionLabel(std::string_view text) {
  std::string_view t = trimSpace(text);
  while (!t.empty() && t.front() == '\'') t.remove_prefix(1);
  while (!t.empty() && t.back() == '\'') t.remove_suffix(1);
  return std::string(trimSpace(t));
}

struct TransitionHeader {
  std::string name, source, target;
};

TransitionHeader parseStateTransitionHeader(std::string_view text) {
  const std::string_view h = trimSpace(text);
  const std::string l = lowerASCII(h);
  const std::size_t then = l.rfind(" then ");
  if (then == std::string::npos) return {normalizeTransitionLabel(h), "", ""};
  TransitionHeader out;
  out.target = firstToken(h.substr(then + 6));
  const std::string_view front = trimSpace(h.substr(0, then));
  const std::string lfront = lowerASCII(front);
  if (startsWith(lfront, "first ")) {
    out.source = firstToken(front.substr(6));
    return out;
  }
  const std::size_t first = lfront.rfind(" first ");
  if (first == std::string::npos) {
    out.source = firstToken(front);
    return out;
  }
  out.name = normalizeTransitionLabel(front.substr(0, first));
  out.source = firstToken(front.substr(first + 7));
  return out;
}

void parseAcceptClause(std::string_view text, std::string& trigger, std::string& guard) {
  const std::string_view t = trimSpace(text);
  const std::size_t at = t.find(" if ");
  if (at == std::string_view::npos) {
    trigger = std::string(t);
    guard.clear();
    return;
  }
  trigger = std::string(trimSpace(t.substr(0, at)));
  guard = std::string(trimSpace(t.substr(at + 4)));
}

// The clauses of a transition, a line each, however they were written:
// every line is cut before the words "first", "accept", "if", "do" and
// "then" where they stand outside quotes and brackets; after "do" only
// "then" ends the effect. A first line without "first" names the source
// itself ("transition initial then off") and stays whole.
std::vector<std::string> transitionClauses(const std::vector<std::string>& lines) {
  static const std::vector<std::string_view> words = {"first", "accept", "if", "do", "then"};
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (out.empty() && lowerASCII(line).find(" first ") == std::string::npos) {
      out.push_back(line);
      continue;
    }
    std::size_t from = 0, nesting = 0;
    char quote = 0;
    bool effect = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quote) {
        if (c == '\\') ++i;
        else if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') quote = c;
      else if (c == '(' || c == '[' || c == '{') ++nesting;
      else if ((c == ')' || c == ']' || c == '}') && nesting > 0) --nesting;
      if (nesting > 0 || i == 0 || (line[i - 1] != ' ' && line[i - 1] != '\t')) continue;
      for (std::string_view w : words) {
        const std::string_view rest = std::string_view(line).substr(i);
        if (!rest.starts_with(w) || (effect && w != "then")) continue;
        if (rest.size() > w.size() && rest[w.size()] != ' ' && rest[w.size()] != '\t' && rest[w.size()] != ';') continue;
        if (!trimSpace(std::string_view(line).substr(from, i - from)).empty()) {
          out.emplace_back(line.substr(from, i - from));
        }
        from = i;
        effect = w == "do";
        break;
      }
    }
    out.emplace_back(line.substr(from));
  }
  return out;
}

ParsedTransition parseTransitionBlock(const std::vector<std::string>& given) {
  ParsedTransition t;
  if (given.empty()) return t;
  const std::vector<std::string> lines = transitionClauses(given);
  std::string_view header = lines[0];
  if (!header.empty() && header.back() == ';') header.remove_suffix(1);
  header = trimSpace(header);
  const std::string rest = header.size() > 10 ? std::string(trimSpace(header.substr(10))) : "";
  if (lowerASCII(rest).find(" then ") != std::string::npos) {
    TransitionHeader h = parseStateTransitionHeader(rest);
    t.name = h.name, t.source = h.source, t.target = h.target;
  } else {
    t.name = normalizeTransitionLabel(rest);
  }
  bool inEffect = false;
  std::vector<std::string> effect;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string s = trimStateParserStatement(lines[i]);
    const std::string l = lowerASCII(s);
    if (s.empty() || s == "}" || l == "doc" || startsWith(l, "doc ")) continue;
    const std::string_view sv = s;
    if (startsWith(l, "first ")) {
      t.source = firstToken(sv.substr(6));
      inEffect = false;
    } else if (startsWith(l, "accept ")) {
      std::string text(trimSpace(sv.substr(7)));
      const std::size_t then = lowerASCII(text).rfind(" then ");
      if (then != std::string::npos) {
        t.target = firstToken(std::string_view(text).substr(then + 6));
        text = std::string(trimSpace(std::string_view(text).substr(0, then)));
      }
      std::string trigger, guard;
      parseAcceptClause(text, trigger, guard);
      t.trigger = trigger;
      if (!guard.empty()) t.guard = guard;
      inEffect = false;
    } else if (startsWith(l, "if ")) {
      t.guard = std::string(trimSpace(sv.substr(3)));
      inEffect = false;
    } else if (startsWith(l, "do ")) {
      effect = {std::string(trimSpace(sv.substr(3)))};
      inEffect = true;
    } else if (startsWith(l, "then ")) {
      t.target = firstToken(sv.substr(5));
      inEffect = false;
    } else if (inEffect) {
      effect.push_back(s);
    }
  }
  for (std::size_t i = 0; i < effect.size(); ++i) t.effect += (i > 0 ? "\n" : "") + effect[i];
  return t;
}

std::string formatTransitionLabel(const ParsedTransition& t) {
  std::vector<std::string> lines;
  if (!t.name.empty()) lines.push_back(t.name);
  std::string c(trimSpace(t.trigger));
  if (!t.guard.empty()) c = c.empty() ? "[" + t.guard + "]" : c + " [" + t.guard + "]";
  if (!t.effect.empty()) c = c.empty() ? "/ " + t.effect : c + " / " + t.effect;
  if (!c.empty()) lines.push_back(c);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n" : "") + lines[i];
  return out;
}

// Where a state body sits in the file, and the first line at which its
// states nested deeper than the reader follows.
struct StateBodyReading {
  std::span<const std::size_t> fileLines;  // the file line of each line of the body
  int depth = 0;
  std::optional<std::size_t> tooDeepAt;
};

// Reads the states of a body given as a view of its lines: a nested body is
// a narrower view of the same lines, never a copy, and it is read only down
// to kMaxTextNesting levels.
void parseStateBlockBody(std::span<const std::string> lines, ParsedState& state, StateBodyReading& reading) {
  std::string lastDeclared;
  for (std::size_t a = 0; a < lines.size();) {
    const std::string_view t = trimSpace(lines[a]);
    const std::string l = lowerASCII(t);
    if (t.empty() || startsWith(t, "//") || t == "}" || l == "doc" || startsWith(l, "doc ")) {
      ++a;
      continue;
    }
    if (l == "entry;" || l == "entry" || startsWith(l, "entry;")) {
      Statement s = collectStateItemLines(lines, a, false);
      ParsedTransition entry = parseEntryTransition(s.lines);
      if (entry.target.empty()) {
        ++a;
      } else {
        state.transitions.push_back(std::move(entry));
        a = s.last + 1;
      }
      continue;
    }
    if (StateDeclaration d = parseStateDeclaration(t); !d.name.empty()) {
      auto child = std::make_unique<ParsedState>();
      child->name = d.name;
      lastDeclared = d.name;
      if (d.opensBody) {
        const std::size_t last = blockLast(lines, a);
        child->isParallel = d.parallel;
        if (last >= a + 2 && reading.depth >= kMaxTextNesting) {
          if (!reading.tooDeepAt) reading.tooDeepAt = reading.fileLines[a];
        } else if (last >= a + 2) {
          StateBodyReading inner{reading.fileLines.subspan(a + 1, last - a - 1), reading.depth + 1,
                                 reading.tooDeepAt};
          parseStateBlockBody(lines.subspan(a + 1, last - a - 1), *child, inner);
          reading.tooDeepAt = inner.tooDeepAt;
        }
        a = last + 1;
      } else {
        ++a;
      }
      state.children.push_back(std::move(child));
      continue;
    }
    if (startsWith(l, "accept ") && !lastDeclared.empty()) {
      Statement s = collectImplicitStateTransitionLines(lines, a);
      std::vector<std::string> withHeader = {"transition"};
      withHeader.insert(withHeader.end(), s.lines.begin(), s.lines.end());
      ParsedTransition tr = parseTransitionBlock(withHeader);
      tr.source = lastDeclared;
      if (!tr.target.empty()) state.transitions.push_back(std::move(tr));
      a = s.last + 1;
      continue;
    }
    if (startsWith(l, "entry ") || startsWith(l, "do ") || startsWith(l, "exit ")) {
      Statement s = collectStateItemLines(lines, a, true);
      StateAction action = parseStateAction(s.lines);
      if (action.kind == "entry") state.entryActions.push_back(action.text);
      else if (action.kind == "do") state.doActions.push_back(action.text);
      else if (action.kind == "exit") state.exitActions.push_back(action.text);
      a = s.last + 1;
      continue;
    }
    if (l == "transition" || startsWith(l, "transition ")) {
      Statement s = collectStateItemLines(lines, a, false);
      ParsedTransition tr = parseTransitionBlock(s.lines);
      if (!tr.source.empty() && !tr.target.empty()) state.transitions.push_back(std::move(tr));
      a = s.last + 1;
      continue;
    }
    ++a;
  }
}

// --- writing a machine into the graph ----------------------------------------

using NameIndex = std::unordered_map<std::string, std::string>;

// Details whose three action lists are present, empty.
StateDetails presentStateDetails() {
  StateDetails d;
  d.EntryActions.emplace();
  d.DoActions.emplace();
  d.ExitActions.emplace();
  return d;
}

void setStateFields(Mapper& m, Node& node, const std::string& parentID, std::optional<StateDetails> details,
                    bool keyword) {
  if (keyword) node.UsageKeyword = "state";
  node.ParentID = parentID;
  if (details) node.State = std::move(*details);
  m.syncNode(node);
}

std::string ensureStateEndpointNode(Mapper& m, const std::vector<std::string>& path, const std::string& parentID,
                                    std::string_view reference, NameIndex& states, NameIndex& pseudoStates) {
  const std::string r(trimSpace(reference));
  if (r.empty()) return "";
  const std::string lower = lowerASCII(r);
  if (auto it = states.find(lower); it != states.end()) return it->second;
  if (r.find('.') != std::string::npos) {
    std::vector<std::string> segments = path;
    std::size_t start = 0;
    for (std::size_t dot = r.find('.'); ; dot = r.find('.', start)) {
      segments.push_back(r.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    if (const std::string id = joinNames(segments); m.nodesByID.contains(id)) return id;
  }
  if (r.find("::") != std::string::npos) {
    std::vector<std::string> segments;
    for (const std::string& s : splitNames(r)) {
      std::string_view seg = trimSpace(s);
      while (!seg.empty() && seg.front() == '\'') seg.remove_prefix(1);
      while (!seg.empty() && seg.back() == '\'') seg.remove_suffix(1);
      segments.emplace_back(seg);
    }
    for (std::size_t n = path.size() + 1; n-- > 0;) {
      std::vector<std::string> candidate(path.begin(), path.begin() + std::ptrdiff_t(n));
      candidate.insert(candidate.end(), segments.begin(), segments.end());
      if (const std::string id = joinNames(candidate); m.nodesByID.contains(id)) return id;
    }
  }
  static const std::map<std::string, std::string, std::less<>> pseudo = {
      {"first", "initial"}, {"initial", "initial"}, {"any", "any"}, {"done", "final"}, {"final", "final"}};
  auto word = pseudo.find(lower);
  if (word == pseudo.end()) {
    Node& node = m.ensureNamedNode(r, nodekind::State, withName(path, r));
    setStateFields(m, node, parentID, node.State ? std::nullopt : std::optional<StateDetails>(presentStateDetails()), true);
    states[lower] = node.ID;
    return node.ID;
  }
  if (auto it = pseudoStates.find(lower); it != pseudoStates.end()) return it->second;
  Node& node = m.ensureNamedNode(word->second, nodekind::PseudoState, withName(path, word->second));
  setStateFields(m, node, parentID, presentStateDetails(), false);
  pseudoStates[lower] = node.ID;
  return node.ID;
}

void materializeStateScope(Mapper& m, const std::vector<std::string>& path, const std::string& parentID,
                           const std::vector<std::unique_ptr<ParsedState>>& children,
                           const std::vector<ParsedTransition>& transitions) {
  NameIndex states;
  NameIndex pseudoStates;
  for (const auto& child : children) {
    if (!child || trimSpace(child->name).empty()) continue;
    Node& node = m.ensureNamedNode(child->name, nodekind::State, withName(path, child->name));
    StateDetails details;
    details.EntryActions = child->entryActions;
    details.DoActions = child->doActions;
    details.ExitActions = child->exitActions;
    details.IsComposite = !child->children.empty();
    details.IsParallel = child->isParallel;
    setStateFields(m, node, parentID, std::move(details), true);
    states[lowerASCII(child->name)] = node.ID;
  }
  for (const auto& child : children) {
    if (!child || child->children.empty()) continue;
    auto it = states.find(lowerASCII(child->name));
    materializeStateScope(m, withName(path, child->name), it == states.end() ? "" : it->second, child->children,
                          child->transitions);
  }
  for (const ParsedTransition& t : transitions) {
    const std::string source = ensureStateEndpointNode(m, path, parentID, t.source, states, pseudoStates);
    const std::string target = ensureStateEndpointNode(m, path, parentID, t.target, states, pseudoStates);
    if (!source.empty() && !target.empty()) m.addEdge(source, target, edgekind::Transition, formatTransitionLabel(t));
  }
}

// A state usage with a body is a composite state: the node the model walk
// made for it holds the states of its body, as its regions when it is
// parallel (`state s parallel { ... }`). Its identifier, or "" for a state
// definition or a usage the walk made no state node for.
std::string usageHoldingItsStates(Mapper& m, const std::vector<std::string>& path, std::string_view header,
                                  const ParsedState& root) {
  const std::string lower = lowerASCII(trimSpace(header));
  if (lower.starts_with("state def") || root.children.empty()) return "";
  auto found = m.nodesByID.find(joinNames(path));
  if (found == m.nodesByID.end() || found->second->Kind != nodekind::State) return "";
  Node& node = *found->second;
  std::string_view rest = trimSpace(lower);
  if (rest.ends_with('{')) rest = trimSpace(rest.substr(0, rest.size() - 1));
  StateDetails details = node.State.value_or(presentStateDetails());
  details.IsComposite = true;
  details.IsParallel = rest.ends_with(" parallel") || rest.ends_with("\tparallel");
  const std::string id = node.ID;
  setStateFields(m, node, node.ParentID, std::move(details), false);
  return id;
}

void addStateMachineFromSource(Mapper& m, const BehaviourBlock& b) {
  if (b.name.empty()) return;
  ParsedState root;
  root.name = b.name;
  // The reader takes a statement a line; a body written on one line, or
  // with several statements on a line, is broken up first.
  FlowedLines flowed;
  const std::vector<std::string>& lines = statementLines(b.block.lines, false, flowed);
  const bool broken = &lines == &flowed.lines;
  std::vector<std::size_t> fileLines(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) fileLines[i] = b.fileLines[broken ? flowed.origins[i] : i];
  const std::size_t body = bodyLineCount(lines);
  if (body > 0) {
    StateBodyReading reading{std::span<const std::size_t>(fileLines).subspan(1, body), 1, std::nullopt};
    parseStateBlockBody(std::span<const std::string>(lines).subspan(1, body), root, reading);
    if (reading.tooDeepAt) warnTextTooDeep(m, "state", b.name, *reading.tooDeepAt);
  }
  const std::vector<std::string> path = behaviourBlockPath(m, b);
  materializeStateScope(m, path, usageHoldingItsStates(m, path, lines.empty() ? "" : lines[0], root), root.children,
                        root.transitions);
}

}  // namespace

std::vector<std::string> behaviourBlockPath(const Mapper& m, const BehaviourBlock& block) {
  const std::string& name = block.name;
  if (auto usages = m.behaviourUsages.find(m.sourceFile); usages != m.behaviourUsages.end()) {
    const auto header = static_cast<std::int64_t>(block.fileLines.front());
    // The innermost usage of the name around the header line.
    const Mapper::WalkedUsage* found = nullptr;
    for (const Mapper::WalkedUsage& u : usages->second) {
      if (u.name != name || u.firstLine > header || u.lastLine < header) continue;
      if (!found || u.firstLine >= found->firstLine) found = &u;
    }
    if (found) return found->path;
  }
  return withName(block.packages, name);
}

std::optional<std::string> blockHeaderName(const platform::Pattern& definition, const platform::Pattern& usage,
                                           std::string_view trimmed) {
  if (std::optional<platform::PatternMatch> h = definition.find(trimmed)) return unquoteIdentifier(trimSpace(h->group(1)));
  if (std::optional<platform::PatternMatch> u = usage.find(trimmed); u && u->group(1) != "def") {
    return unquoteIdentifier(trimSpace(u->group(1)));
  }
  return std::nullopt;
}

std::optional<std::string> stateMachineHeaderName(std::string_view trimmed) {
  // Every header holds the word; most lines do not.
  if (trimmed.find("state") == std::string_view::npos) return std::nullopt;
  return blockHeaderName(patterns::stateHeader, stateUsageHeader, trimmed);
}

bool declaresStateBody(std::string_view trimmed) {
  const std::size_t semicolon = trimmed.find(';');
  const std::size_t brace = trimmed.find('{');
  return semicolon == std::string_view::npos || (brace != std::string_view::npos && brace < semicolon);
}

std::vector<BehaviourBlock> scanBehaviourBlocks(const SourceText& text, const BlockHeaderReader& header,
                                                std::string_view word) {
  const std::vector<std::string>& lines = text.stripped();
  std::vector<BehaviourBlock> out;
  PackageScope scope;
  // Takes the block a header line opens at `at` of a view of the lines,
  // `trimmed` being that line trimmed, when it opens one: `fileLine` gives
  // the file line of a line of the view.
  const auto take = [&](std::size_t at, std::string_view trimmed, auto&& block,
                        auto&& fileLine) -> std::optional<std::size_t> {
    std::optional<std::string> name = header(trimmed);
    if (!name || !declaresStateBody(trimmed)) return std::nullopt;
    BehaviourBlock found{scope.names(), std::move(*name), block(at), {}};
    const std::size_t last = found.block.last;
    found.fileLines.reserve(last + 1 - at);
    for (std::size_t k = at; k <= last; ++k) found.fileLines.push_back(fileLine(k));
    found.block.last = found.fileLines.back();
    out.push_back(std::move(found));
    return last;
  };
  for (std::size_t i = 0; i < lines.size();) {
    const auto same = [](std::size_t k) { return k; };
    // The file's lines are trimmed once for every reader that walks them.
    if (std::optional<std::size_t> last =
            take(i, text.trimmed(i), [&](std::size_t at) { return text.block(at); }, same)) {
      scope.skipBlock(text.braceDelta(i, *last));
      i = *last + 1;
      continue;
    }
    // A header may share its line with what comes before it (a package,
    // a definition, other statements): the lines from there to the end of
    // what the line opens are read a statement a line.
    if (lines[i].find(word) != std::string::npos && !oneStatementOnLine(lines[i])) {
      const std::size_t end = text.blockLast(i);
      FlowedLines flowed;
      const std::vector<std::string> region(lines.begin() + std::ptrdiff_t(i), lines.begin() + std::ptrdiff_t(end) + 1);
      const std::vector<std::string>& pieces = statementLines(region, false, flowed);
      const bool broken = &pieces == &flowed.lines;
      const auto fileLine = [&](std::size_t k) { return i + (broken ? flowed.origins[k] : k); };
      for (std::size_t k = 0; k < pieces.size();) {
        if (std::optional<std::size_t> last = take(k, trimSpace(pieces[k]),
                                                   [&](std::size_t at) { return collectBlockLines(pieces, at); },
                                                   fileLine)) {
          scope.skipBlock(braceDelta(out.back().block.lines));
          k = *last + 1;
          continue;
        }
        scope.step(pieces[k], countBracesAware(pieces[k]));
        ++k;
      }
      i = end + 1;
      continue;
    }
    scope.step(lines[i], text.braces(i));
    ++i;
  }
  return out;
}

const std::vector<BehaviourBlock>& stateMachineBlocks(const SourceText& text) {
  struct StateMachineBlocks {
    std::vector<BehaviourBlock> blocks;
  };
  return text
      .shared<StateMachineBlocks>(
          [&] { return StateMachineBlocks{scanBehaviourBlocks(text, stateMachineHeaderName, "state")}; })
      .blocks;
}

void normalizeStateMachinesFromSource(Mapper& m) {
  for (const BehaviourBlock& b : stateMachineBlocks(m.source())) {
    addStateMachineFromSource(m, b);
  }
}

}  // namespace kavor::graph
