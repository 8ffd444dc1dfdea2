// Relationships written inside definitions that the analysed model does not
// carry in a drawable form: the requirements a verification definition
// verifies, messages sent between the features of a part, item or
// occurrence definition, and `satisfy requirement N : R by X;` written
// inside one.
//
// The pass reads the comment-stripped lines (one for one, so line numbers
// stay). A definition it reads is passed over whole, so a definition nested
// inside it is not read on its own.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graph/feature_flow_set.h"
#include "graph/mapper.h"
#include "graph/name_path.h"
#include "graph/patterns.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "platform/patterns.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

const platform::Pattern& verificationDefinitionHeader =
    registerPiecePattern("verification definition header", R"(^\s*(?:abstract\s+)?verification\s+def\s+(NAME))", 1);
const platform::Pattern& verifyRequirement =
    registerPiecePattern("verify requirement", R"((?i)\bverify\s+requirement(?:\s+NAME)?\s*:\s*(QNAME))", 1);
const platform::Pattern& verifyTarget =
    registerPiecePattern("verify target", R"((?i)^\s*verify\s+(QNAME)\s*(?:[;{]|$))", 1);

template <class Row>
bool hasName(const List<Row>& rows, std::string_view name) {
  if (!rows) return false;
  for (const Row& row : *rows) {
    if (row.Name == name) return true;
  }
  return false;
}

// The chain's segments, unquoted, under the owner: a.b -> Owner::a::b.
std::string chainUnder(const std::string& owner, std::string_view chain) {
  std::string out = owner;
  for (const std::string& segment : splitFeatureChain(chain)) out += "::" + segment;
  return out;
}

// A definition the pass reads, as the text alone gives it: its first and
// last line, its enclosing packages, its identifier and whether it is a
// verification definition.
struct SemanticBlock {
  std::size_t first = 0, last = 0;
  std::vector<std::string> scope;
  std::string owner;
  bool verification = false;
};

std::vector<SemanticBlock> collectSemanticBlocks(const SourceText& text) {
  std::vector<SemanticBlock> out;
  const std::vector<std::string>& lines = text.stripped();
  PackageScope scope;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = text.trimmed(i);
    std::optional<platform::PatternMatch> header;
    bool verification = false;
    if (declarationStartsBlock(lines, i)) {
      header = verificationDefinitionHeader.find(line);
      verification = header.has_value();
      if (!header) header = patterns::partDefinitionHeader.find(line);
    }
    if (!header) {
      scope.step(lines[i], text.braces(i));
      continue;
    }
    SemanticBlock& b = out.emplace_back();
    b.first = i;
    b.last = text.blockLast(i);
    b.scope = scope.names();
    std::vector<std::string> path = b.scope;
    if (std::string name = unquoteIdentifier(header->group(1)); !name.empty()) path.push_back(std::move(name));
    b.owner = joinNames(path);
    b.verification = verification;
    scope.skipBlock(text.braceDelta(i, b.last));
    i = b.last;
  }
  return out;
}

// The definitions the pass reads, made once per reading of the text.
const std::vector<SemanticBlock>& semanticBlocks(const SourceText& text) {
  return text.sharedList<SemanticBlock>([&] { return collectSemanticBlocks(text); });
}

struct SemanticRelationshipsPass {
  Mapper& m;
  FeatureFlowSet flows;
  std::set<std::pair<std::string, std::string>> satisfactions;

  explicit SemanticRelationshipsPass(Mapper& mapper) : m(mapper), flows(mapper.graph) {
    if (!m.graph.UsageSatisfactions) return;
    for (const UsageSatisfaction& s : *m.graph.UsageSatisfactions) {
      satisfactions.emplace(s.RequirementFQN, s.SatisfyingFeatureFQN);
    }
  }

  void readVerification(const std::string& owner, const std::vector<std::string>& scope,
                        std::span<const std::string> block) {
    std::string text;
    for (const std::string& line : block) text += line + "\n";
    std::vector<std::string> targets;
    for (const platform::PatternMatch& match : platform::findAll(verifyRequirement, text)) {
      targets.emplace_back(match[1]);
    }
    for (const std::string& line : block) {
      if (std::optional<platform::PatternMatch> match = verifyTarget.find(trimSpace(line))) {
        targets.emplace_back(match->group(1));
      }
    }
    for (const std::string& target : targets) {
      const std::string id =
          resolveExistingRelationshipTarget(m, unquoteQualifiedPath(trimSpace(target)), scope);
      if (id != owner && m.nodesByID.count(id)) m.addEdge(owner, id, edgekind::Verify, "");
    }
  }

  void readDefinition(const std::string& owner, const std::vector<std::string>& scope, std::size_t start,
                      std::span<const std::string> block) {
    bool satisfies = false;
    for (std::size_t p = 0; p < block.size(); ++p) {
      satisfies = satisfies || block[p].find("satisfy") != std::string::npos;
      // A message needs its keyword, in any letter case; most lines lack it.
      if (!mayHoldCaseless(block[p], "message")) continue;
      for (const platform::PatternMatch& match : platform::findAll(patterns::message, block[p])) {
        FeatureFlow flow;
        flow.OwnerFQN = owner;
        flow.SourceFQN = chainUnder(owner, match[3]);
        flow.TargetFQN = chainUnder(owner, match[4]);
        flow.Kind = std::string(edgekind::Message);
        flow.Label = unquoteIdentifier(match[1]);
        flow.File = m.sourceFile;
        flow.Line = static_cast<std::int64_t>(start + p + 1);
        flows.append(m.graph, std::move(flow));
      }
    }
    // Only a satisfy statement is read below, and none is without its word.
    if (!satisfies) return;
    const Node* node = m.nodesByID.at(owner);
    for (const SourceStatement& statement : collectUsageRelationshipStatements(block)) {
      std::optional<platform::PatternMatch> match = patterns::usageSatisfy.find(statement.text);
      if (!match || !nodeOwnsFeature(node, splitFeatureChain(match->group(3)).front())) continue;
      UsageSatisfaction s;
      s.OwnerFQN = owner;
      s.Name = unquoteIdentifier(match->group(1));
      s.RequirementFQN = owner + "::" + s.Name;
      s.RequirementType = unquoteQualifiedPath(match->group(2));
      s.RequirementTypeFQN = resolveExistingRelationshipTarget(m, s.RequirementType, scope);
      s.SatisfyingFeatureFQN = chainUnder(owner, match->group(3));
      s.File = m.sourceFile;
      s.Line = static_cast<std::int64_t>(start) + statement.line;
      if (satisfactions.emplace(s.RequirementFQN, s.SatisfyingFeatureFQN).second) {
        items(m.graph.UsageSatisfactions).push_back(std::move(s));
      }
    }
  }

  void run() {
    const SourceText& text = m.source();
    const std::vector<std::string>& lines = text.stripped();
    for (const SemanticBlock& b : semanticBlocks(text)) {
      if (!m.nodesByID.count(b.owner)) continue;
      // The block is read where it stands in the lines, not copied.
      const std::span<const std::string> block(lines.begin() + std::ptrdiff_t(b.first), b.last + 1 - b.first);
      if (b.verification) {
        readVerification(b.owner, b.scope, block);
      } else {
        readDefinition(b.owner, b.scope, b.first, block);
      }
    }
  }
};

}  // namespace

std::vector<SourceStatement> collectUsageRelationshipStatements(std::span<const std::string> lines) {
  std::vector<SourceStatement> out;
  std::optional<SourceStatement> open;
  bool insideBlockComment = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line without "/" outside a block comment holds no comment to strip.
    StrippedLine stripped;
    std::string_view line = lines[i];
    if (insideBlockComment || line.find('/') != std::string_view::npos) {
      stripped = stripStateParserLineComments(line, insideBlockComment);
      insideBlockComment = stripped.insideBlockComment;
      line = stripped.text;
    }
    const std::string_view text = trimSpace(line);
    if (!open) {
      if (!startsWithCaseless(text, "flow ") && !startsWithCaseless(text, "satisfy requirement ")) continue;
      open = SourceStatement{"", static_cast<std::int64_t>(i) + 1};
    }
    if (!text.empty()) {
      if (!open->text.empty()) open->text += ' ';
      open->text += text;
    }
    if (text.find(';') != std::string_view::npos) {
      out.push_back(std::move(*open));
      open.reset();
    }
  }
  return out;
}

bool declarationStartsBlock(const std::vector<std::string>& lines, std::size_t index) {
  if (index >= lines.size()) return false;
  const std::string_view line = trimSpace(lines[index]);
  const std::size_t brace = line.find('{');
  const std::size_t semicolon = line.find(';');
  if (brace != std::string_view::npos) return semicolon == std::string_view::npos || brace < semicolon;
  if (semicolon != std::string_view::npos) return false;
  for (std::size_t k = index + 1; k < lines.size(); ++k) {
    const std::string_view next = trimSpace(lines[k]);
    if (!next.empty()) return next.starts_with('{');
  }
  return false;
}

bool nodeOwnsFeature(const Node* node, std::string_view name) {
  const std::string_view feature = trimSpace(name);
  if (!node || feature.empty()) return false;
  return hasName(node->Parts, feature) || hasName(node->Attributes, feature) || hasName(node->Ports, feature);
}

void primeSemanticRelationshipReading(const SourceText& text) { (void)semanticBlocks(text); }

void normalizeSemanticRelationshipsFromSource(Mapper& m) { SemanticRelationshipsPass(m).run(); }

}  // namespace kavor::graph
