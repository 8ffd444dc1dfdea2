// Connection and dependency declarations written in source: blocks whose
// body lists their ends, and one-line dependencies. Two ends become one
// edge; more become an n-ary connection node with an edge per end.
//
// Both passes read the comment-stripped lines (one for one, so line
// numbers stay): a commented-out block or end is not drawn.
#include <optional>
#include <set>

#include "graph/mapper.h"
#include "graph/model_answer.h"
#include "graph/name_path.h"
#include "graph/patterns.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "platform/format.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::lowerASCII;
using platform::trimSpace;

namespace {

const platform::Pattern& blockHeader =
    registerPiecePattern("relationship block header", R"(^\s*(connection|dependency)\s+(?:def\s+)?(NAME)[^{;]*\{)", 2);
const platform::Pattern& namedDependency = registerPiecePattern(
    "dependency from to", R"(^\s*dependency\s+(?:(NAME)\s+)?from\s+(.+?)\s+to\s+(.+?)\s*;\s*$)", 3);
const platform::Pattern& plainDependency =
    registerPiecePattern("dependency to", R"(^\s*dependency\s+(.+?)\s+to\s+(.+?)\s*;\s*$)", 2);
const platform::Pattern& endDeclaration =
    registerPiecePattern("end declaration", R"((?:^|[\s{;])end\s+(NAME)\s*:\s*(QNAME)\s*(\[[^\]]+\])?)", 3);

struct RelationshipEndpoint {
  std::string Name;
  std::string TypeName;
  std::string Multiplicity;
};

std::vector<RelationshipEndpoint> parseRelationshipEndpoints(const std::vector<std::string>& lines) {
  std::vector<RelationshipEndpoint> ends;
  for (const std::string& line : lines) {
    for (const platform::PatternMatch& m : platform::findAll(endDeclaration, line)) {
      std::string_view mult = m[3];
      while (!mult.empty() && (mult.front() == '[' || mult.front() == ']')) mult.remove_prefix(1);
      while (!mult.empty() && (mult.back() == '[' || mult.back() == ']')) mult.remove_suffix(1);
      ends.push_back({unquoteIdentifier(m[1]), unquoteQualifiedPath(m[2]), std::string(mult)});
    }
  }
  return ends;
}

EdgeBacking backing(std::string_view name, std::string fqn, std::string sourceEnd, std::string targetEnd) {
  return {std::string(backingtype::RelationshipBlock), std::string(name), std::move(fqn), std::move(sourceEnd),
          std::move(targetEnd)};
}

// Marks the node of `path` as an n-ary connection (creating it when absent).
Node& naryNode(Mapper& m, const std::string& name, const std::vector<std::string>& scope) {
  Node& node = m.ensureNamedNode(name, nodekind::Connection, withName(scope, name));
  node.Kind = std::string(nodekind::Connection);
  node.IsNary = true;
  if (!scope.empty()) node.ParentID = joinNames(scope);
  m.syncNode(node);
  return node;
}

void drawBlock(Mapper& m, const std::string& keyword, const std::string& name, const std::vector<std::string>& scope,
               const std::vector<RelationshipEndpoint>& ends) {
  const std::string_view kind = keyword == "dependency" ? edgekind::Dependency : edgekind::Association;
  if (ends.size() == 2) {
    const std::string source = m.resolveTargetNodeInScope(ends[0].TypeName, scope).ID;
    const std::string target = m.resolveTargetNodeInScope(ends[1].TypeName, scope).ID;
    m.addRelationshipEdge(source, target, kind, name, ends[0].Multiplicity, ends[1].Multiplicity,
                          backing(name, joinNames(withName(scope, name)), ends[0].Name, ends[1].Name));
    return;
  }
  const std::string nary = naryNode(m, name, scope).ID;
  for (const RelationshipEndpoint& end : ends) {
    const std::string source = m.resolveTargetNodeInScope(end.TypeName, scope).ID;
    m.addRelationshipEdge(source, nary, kind, "", end.Multiplicity, "", backing(name, nary, end.Name, ""));
  }
}

std::vector<std::string> dependencyNames(std::string_view text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    std::string_view piece = trimSpace(text.substr(from, comma == std::string_view::npos ? text.npos : comma - from));
    std::string name(piece);
    if (piece.size() >= 2 && piece.front() == '\'' && piece.back() == '\'') {
      name.clear();
      std::string_view inner = piece.substr(1, piece.size() - 2);
      for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '\'') {
          name += '\'';
          ++i;
        } else if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '\\') {
          name += "\\\\";
          ++i;
        } else {
          name += inner[i];
        }
      }
    }
    if (!name.empty()) out.push_back(std::move(name));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return out;
}

// The dependency pass's run: which (source, target) pairs have dependency
// edges, so that giving way to an n-ary form scans the edges only when
// some pair of its ends has one.
struct DependencyPass {
  Mapper& m;
  std::set<std::pair<std::string, std::string>> pairs;

  explicit DependencyPass(Mapper& mapper) : m(mapper) {
    for (const Edge& e : m.graph.Edges) {
      if (e.Kind == edgekind::Dependency) pairs.emplace(e.Source, e.Target);
    }
  }

  void add(const std::string& source, const std::string& target, const std::string& label, EdgeBacking b) {
    m.addRelationshipEdge(source, target, edgekind::Dependency, label, "", "", std::move(b));
    pairs.emplace(source, target);
  }

  void materialize(const std::vector<std::string>& scope, const std::string& name,
                   const std::vector<std::string>& sources, const std::vector<std::string>& targets,
                   std::size_t line) {
    if (sources.size() == 1 && targets.size() == 1) {
      const std::string source = m.resolveTargetNodeInScope(sources[0], scope).ID;
      const std::string target = m.resolveTargetNodeInScope(targets[0], scope).ID;
      add(source, target, name, backing(name, name.empty() ? "" : joinNames(withName(scope, name)), sources[0],
                                        targets[0]));
      return;
    }
    const std::string nodeName = name.empty() ? "dependency@" + std::to_string(line) : name;
    const std::string nary = naryNode(m, nodeName, scope).ID;
    std::vector<std::string> sourceIDs, targetIDs;
    for (const std::string& s : sources) sourceIDs.push_back(m.resolveTargetNodeInScope(s, scope).ID);
    for (const std::string& t : targets) targetIDs.push_back(m.resolveTargetNodeInScope(t, scope).ID);
    bool some = false;
    for (const std::string& s : sourceIDs) {
      for (const std::string& t : targetIDs) some = some || pairs.count({s, t});
    }
    if (some) {
      const std::set<std::string> sourceSet(sourceIDs.begin(), sourceIDs.end());
      const std::set<std::string> targetSet(targetIDs.begin(), targetIDs.end());
      m.removeEdgesIf([&](const Edge& e) {
        return e.Kind == edgekind::Dependency && sourceSet.count(e.Source) && targetSet.count(e.Target) &&
               (e.Label.empty() || e.Label == name);
      });
    }
    for (std::size_t i = 0; i < sources.size(); ++i) add(sourceIDs[i], nary, "", backing(name, nary, sources[i], ""));
    for (std::size_t i = 0; i < targets.size(); ++i) add(nary, targetIDs[i], "", backing(name, nary, "", targets[i]));
  }
};

// What the block pass reads of the text alone, a line at a time in order:
// a block whose brace stands on a later line (judged against the model
// before a warning), or a block with its ends.
struct RelationshipBlockLine {
  std::size_t line = 0;
  bool unread = false;  // a header whose brace is on the next line
  std::string keyword;
  std::string name;
  std::vector<std::string> scope;  // the enclosing packages of a block
  std::vector<RelationshipEndpoint> ends;
};

std::vector<RelationshipBlockLine> collectRelationshipBlocks(const SourceText& text) {
  std::vector<RelationshipBlockLine> out;
  const std::vector<std::string>& stripped = text.stripped();
  PackageScope scope;
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    // A header begins with one of the two words; most lines hold neither.
    const std::string_view line = text.trimmed(i);
    std::optional<platform::PatternMatch> header;
    if (line.find("connection") != std::string_view::npos || line.find("dependency") != std::string_view::npos) {
      header = blockHeader.find(line);
    }
    if (!header) {
      RelationshipBlockHeader unread = looksLikeUnparsedRelationshipBlock(stripped, i);
      if (unread.isHeader) {
        out.push_back({i, true, relationshipKeyword(stripped[i]), std::move(unread.name), {}, {}});
      }
      scope.step(stripped[i], text.braces(i));
      continue;
    }
    RelationshipBlockLine found{i, false, lowerASCII(header->group(1)), unquoteIdentifier(header->group(2)),
                                scope.names(), {}};
    BlockLines block = text.block(i);
    scope.skipBlock(text.braceDelta(i, block.last));
    found.ends = parseRelationshipEndpoints(block.lines);
    out.push_back(std::move(found));
    i = block.last;
  }
  return out;
}

// A one-line dependency with both ends: the line, its enclosing packages
// and what it names.
struct DependencyLine {
  std::size_t line = 0;
  std::vector<std::string> scope;
  std::string name;
  std::vector<std::string> sources, targets;
};

std::vector<DependencyLine> collectDependencies(const SourceText& text) {
  std::vector<DependencyLine> out;
  const std::vector<std::string>& stripped = text.stripped();
  PackageScope scope;
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    const std::string_view line = text.trimmed(i);
    // Both forms begin with the word; a line without it is only walked.
    if (line.find("dependency") == std::string_view::npos) {
      scope.step(stripped[i], text.braces(i));
      continue;
    }
    DependencyLine found{i, scope.advance(stripped[i], text.braces(i)), "", {}, {}};
    if (std::optional<platform::PatternMatch> named = namedDependency.find(line)) {
      found.name = unquoteIdentifier(named->group(1));
      found.sources = dependencyNames(named->group(2));
      found.targets = dependencyNames(named->group(3));
    } else if (std::optional<platform::PatternMatch> plain = plainDependency.find(line)) {
      found.sources = dependencyNames(plain->group(1));
      found.targets = dependencyNames(plain->group(2));
    }
    if (found.sources.empty() || found.targets.empty()) continue;
    out.push_back(std::move(found));
  }
  return out;
}

// The readings of the two passes, each made once per reading of the text.
const std::vector<RelationshipBlockLine>& relationshipBlocks(const SourceText& text) {
  return text.sharedList<RelationshipBlockLine>([&] { return collectRelationshipBlocks(text); });
}
const std::vector<DependencyLine>& dependencyLines(const SourceText& text) {
  return text.sharedList<DependencyLine>([&] { return collectDependencies(text); });
}

}  // namespace

void primeRelationshipBlockReadings(const SourceText& text) {
  (void)relationshipBlocks(text);
  (void)dependencyLines(text);
}

void normalizeRelationshipBlocksFromSource(Mapper& m) {
  const std::vector<RelationshipBlockLine>& found = relationshipBlocks(m.source());
  // The analysed model's answers, indexed on first need.
  std::optional<ModelAnswers> answers;
  auto judge = [&]() -> const ModelAnswers& {
    if (!answers) answers.emplace(m.model);
    return *answers;
  };
  for (const RelationshipBlockLine& b : found) {
    if (b.unread) {
      // A block the language server read is correct SysML, brace and all:
      // the modeller is not asked to move the brace.
      if (!judge().declaresOnLine(static_cast<std::int64_t>(b.line), b.keyword)) {
        recordRecoveryWarning(m, "relationship.brace_next_line", b.keyword, b.name, b.line,
             "connection/dependency block not drawn — its opening `{` must be on the declaration line");
      }
      continue;
    }
    if (b.ends.size() < 2) {
      recordRecoveryWarning(m, "relationship.too_few_endpoints", b.keyword, b.name, b.line,
           platform::format("relationship %q has %d endpoint(s); at least 2 are needed to draw an edge", b.name,
                            static_cast<std::int64_t>(b.ends.size())));
    } else {
      drawBlock(m, b.keyword, b.name, b.scope, b.ends);
    }
  }
}

void normalizeDependenciesFromSource(Mapper& m) {
  const std::vector<DependencyLine>& found = dependencyLines(m.source());
  if (found.empty()) return;
  DependencyPass pass(m);
  for (const DependencyLine& d : found) {
    pass.materialize(d.scope, d.name, d.sources, d.targets, d.line + 1);
  }
}

}  // namespace kavor::graph
