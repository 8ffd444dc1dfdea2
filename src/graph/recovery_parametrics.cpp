// Parametrics written in source: the equation of a constraint definition
// becomes its node's documentation, "bind" statements become binding edges
// between the owners of the bound features, and `allocate A to B` becomes
// an allocation edge that puts an allocated action into its swimlane.
//
// The pass reads the comment-stripped lines (one for one, so line numbers
// stay): a commented-out statement is not drawn.
#include <optional>
#include <set>
#include <utility>

#include "graph/mapper.h"
#include "graph/model_answer.h"
#include "graph/model_members.h"
#include "graph/patterns.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "platform/format.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::lowerASCII;
using platform::trimSpace;

namespace {

std::string allocateKeywordText() {
  std::string s = R"(^\s*)";
  s += kAllocatePrefixPiece;
  s += R"(allocate\b)";
  return s;
}

// The "allocate" keyword, behind an optional visibility and allocation
// usage header: the statement is one whether or not its ends are read.
const platform::Pattern& allocateKeyword = registerPiecePattern("allocate keyword", allocateKeywordText(), 0);
const platform::Pattern& allocationBlockHeader = registerPiecePattern(
    "allocation block header", R"(^\s*(?:(?:public|private|protected)\s+)?allocation\s+(?:(NAME)\s*)?(?::\s*PATH\s*)?\{)",
    1);
const platform::Pattern& endFeature = registerPiecePattern("end feature", R"(^\s*end\b)", 0);

// The inner lines of a block: all but its first and last.
std::vector<std::string_view> innerLines(const std::vector<std::string>& block) {
  std::vector<std::string_view> out;
  for (std::size_t k = 1; k + 1 < block.size(); ++k) out.push_back(block[k]);
  return out;
}

// A line that opens a documentation or comment statement: the keyword
// alone or followed by white space, a comment or a short name. Other words
// that begin with the letters ("docking", "commentary") are part of the
// equation.
bool opensAnnotation(std::string_view lower, std::string_view keyword) {
  if (!lower.starts_with(keyword)) return false;
  if (lower.size() == keyword.size()) return true;
  const char next = lower[keyword.size()];
  return next == ' ' || next == '\t' || next == '/' || next == '<';
}

bool isParameterOrCommentLine(std::string_view lower) {
  for (std::string_view prefix : {"in ", "out ", "inout ", "attribute ", "ref ", "item ", "//", "constraint "}) {
    if (lower.starts_with(prefix)) return true;
  }
  return opensAnnotation(lower, "doc") || opensAnnotation(lower, "comment");
}

bool allocationDeclaresEnds(const std::vector<std::string>& block) {
  for (std::string_view line : innerLines(block)) {
    if (endFeature.matches(trimSpace(line))) return true;
  }
  return false;
}

struct ParametricsPass {
  Mapper& m;
  // Node pairs already joined by a binding edge, in either direction.
  std::set<std::pair<std::string, std::string>> bound;
  // The analysed model's answers, indexed on first need.
  std::optional<ModelAnswers> answers;

  const ModelAnswers& judge() {
    if (!answers) answers.emplace(m.model);
    return *answers;
  }

  explicit ParametricsPass(Mapper& mapper) : m(mapper) {
    for (const Edge& e : m.graph.Edges) {
      if (e.Kind == edgekind::Binding) bound.insert(std::minmax(e.Source, e.Target));
    }
  }

  void applyConstraintEquation(const std::string& name, const std::vector<std::string>& block) {
    const std::string equation = constraintExpression(block);
    if (equation.empty() || !m.nodesByNameAll) return;
    auto it = m.nodesByNameAll->find(name);
    if (it == m.nodesByNameAll->end()) return;
    for (Node* record : it->second) {
      if (record->Kind != nodekind::Constraint || !trimSpace(record->Doc).empty()) continue;
      record->Doc = equation;
      if (Node* element = m.nodesElement(record->ID)) element->Doc = equation;
      return;
    }
  }

  void addBindingEdge(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty() || a == b) return;
    auto first = m.nodesByName.find(a);
    auto second = m.nodesByName.find(b);
    if (first == m.nodesByName.end() || second == m.nodesByName.end()) return;
    const std::string& source = first->second->ID;
    const std::string& target = second->second->ID;
    if (!bound.insert(std::minmax(source, target)).second) return;
    m.addEdge(source, target, edgekind::Binding, "");
  }

  Node* resolveAllocationEndpoint(std::string_view text) const {
    const std::string end(trimSpace(text));
    if (Node* node = m.resolveMemberType(endpointRoot(end))) return node;
    return m.resolveMemberType(end);
  }

  void allocate(const platform::PatternMatch& match, std::size_t line) {
    const std::string first = unquoteQualifiedPath(match[1]);
    const std::string second = unquoteQualifiedPath(match[2]);
    Node* source = resolveAllocationEndpoint(first);
    Node* target = resolveAllocationEndpoint(second);
    if (!source || !target) {
      const std::string& name = source ? second : first;
      // The language server resolved both ends, or holds what the end
      // names: the allocation is correct SysML that this diagram has no box
      // for, and nothing is said.
      const auto at = static_cast<std::int64_t>(line);
      if (judge().relatesOnLine(at, "allocation")) return;
      if (m.model && judge().answer(name, at) != ModelAnswer::missing) return;
      recordRecoveryWarning(m, "relationship.endpoint_unresolved", "allocate", name, line,
                            platform::format("allocation endpoint %q does not resolve to an element in this model; "
                                             "the allocation is not drawn",
                                             name));
      return;
    }
    m.addEdge(source->ID, target->ID, edgekind::Allocation, "");
    assignLane(m, *source, *target);
    assignLane(m, *target, *source);
  }

  void run() {
    const SourceText& text = m.source();
    const std::vector<std::string>& lines = text.stripped();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view line = text.trimmed(i);
      // Each pattern below needs its keyword on the line; most lines hold
      // none of them.
      if (line.find("constraint") != std::string_view::npos) {
        if (std::optional<platform::PatternMatch> header = patterns::constraintDefinitionHeader.find(line)) {
          BlockLines block = text.block(i);
          applyConstraintEquation(unquoteIdentifier(header->group(1)), block.lines);
          i = block.last;
          continue;
        }
      }
      // Matches point into the text they were found in, so a joined
      // statement is kept while its match is used.
      std::string joined;
      if (line.starts_with("bind")) {
        std::optional<platform::PatternMatch> bind = patterns::binding.find(line);
        if (!bind) bind = patterns::binding.find(joined = joinStatement(lines, i, 4));
        if (bind) {
          addBindingEdge(endpointRoot(unquoteQualifiedPath(bind->group(1))),
                         endpointRoot(unquoteQualifiedPath(bind->group(2))));
          continue;
        }
      }
      if (line.find("allocat") == std::string_view::npos) continue;
      if (allocateKeyword.matches(line)) {
        std::optional<platform::PatternMatch> statement = patterns::allocate.find(line);
        if (!statement) statement = patterns::allocate.find(joined = joinStatement(lines, i, 4));
        if (statement) {
          allocate(*statement, i);
          continue;
        }
      }
      if (std::optional<platform::PatternMatch> header = allocationBlockHeader.find(line)) {
        BlockLines block = text.block(i);
        if (allocationDeclaresEnds(block.lines)) {
          std::string name = unquoteIdentifier(header->group(1));
          if (name.empty()) name = "(unnamed)";
          recordRecoveryWarning(m, "allocation.ends_not_read", "allocation", name, i,
                                platform::format("The allocation `%s` declares its ends as `end` features. Kavor "
                                                 "draws the `allocate <behaviour> to <structure>` form; this one is "
                                                 "detected but not drawn.",
                                                 name));
        }
        i = block.last;
      }
    }
  }
};

}  // namespace

std::string constraintExpression(const std::vector<std::string>& block) {
  std::string out;
  for (std::string_view inner : innerLines(block)) {
    const std::string line = trimStateParserStatement(inner);
    if (line.empty() || line == "{" || line == "}" || isParameterOrCommentLine(lowerASCII(line))) continue;
    if (!out.empty()) out += ' ';
    out += line;
  }
  return std::string(trimSpace(out));
}

std::string endpointRoot(std::string_view text) {
  std::string_view t = trimSpace(text);
  if (std::size_t dot = t.find('.'); dot != std::string_view::npos) t = trimSpace(t.substr(0, dot));
  return std::string(t);
}

void normalizeParametricsFromSource(Mapper& m) { ParametricsPass(m).run(); }

}  // namespace kavor::graph
