// The analysis-flavoured definitions declared directly in a package
// (requirement, use case, analysis, verification, case, calc and flow
// definitions) and the calc and case usages there: each is a node with its
// kind and keyword, and a definition's body fills its named compartments
// and its documentation. A use case's actors become actor nodes joined to
// it.
//
// Declarations are found in the comment-stripped lines; documentation is
// read from the raw lines, since it is a comment.
#include <sstream>

#include "graph/mapper.h"
#include "graph/model_members.h"
#include "graph/name_path.h"
#include "graph/patterns.h"
#include "graph/recovery.h"
#include "graph/recovery_behaviour.h"
#include "graph/source_text.h"
#include "platform/patterns.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::lowerASCII;
using platform::trimSpace;

namespace {

// Groups are the role word, the name and the type after the colon: `subject v : Vehicle;` gives
// subject, v and Vehicle. The last argument equals the number of groups in the pattern; the code
// below reads them by number, so a new group means renumbering the group() calls.
const platform::Pattern& roleStatement =
    registerPiecePattern("role statement", R"((?i)^\s*(subject|actor|stakeholder)\s+(NAME)(?:\s*:\s*(QNAME))?)", 3);
// Group 1 is missing for a plain `constraint`, which is how the caller tells it from an assumed or
// required one. The lazy group 2 leaves a closing semicolon out, so `assume constraint c1;` gives
// assume and c1.
const platform::Pattern& constraintStatement =
    registerPiecePattern("constraint statement", R"((?i)^\s*(assume|require)?\s*constraint\s+(.+?)\s*;?$)", 2);
// The type group takes a multiplicity along, and the words item, attribute and ref are passed
// over: `in attribute m : Mass[1] = 5;` gives in, m, `Mass[1]` and 5.
const platform::Pattern& parameterStatement = registerPiecePattern(
    "parameter statement",
    R"((?i)^\s*(inout|in|out)\s+(?:(?:item|attribute|ref)\s+)?(NAME)(?:\s*:\s*(PATH(?:\s*\[[^\]]*\])?))?(?:\s*=\s*(.+?))?\s*;?$)",
    4);
const platform::Pattern& resultStatement = registerPiecePattern(
    "result statement", R"((?i)^\s*return\s+(NAME)(?:\s*:\s*(PATH(?:\s*\[[^\]]*\])?))?(?:\s*=\s*(.+?))?\s*;?$)", 3);

struct DefinitionKind {
  std::string_view kind;
  std::string_view usageKeyword;
};

// The lookup is exact, so the keyword must come from keywordOf: `Use  Case` has to arrive as `use
// case`. A keyword outside the table gives nullopt and the caller passes the line over.
std::optional<DefinitionKind> definitionKind(const std::string& keyword) {
  static const std::map<std::string, DefinitionKind, std::less<>> kinds = {
      {"requirement", {nodekind::Requirement, "requirement def"}},
      {"use case", {nodekind::UseCase, "use case def"}},
      {"analysis", {nodekind::AnalysisCase, "analysis def"}},
      {"analysis case", {nodekind::AnalysisCase, "analysis def"}},
      {"verification", {nodekind::VerificationCase, "verification def"}},
      {"verification case", {nodekind::VerificationCase, "verification def"}},
      {"case", {nodekind::Case, "case def"}},
      {"calc", {nodekind::Calculation, "calc def"}},
      {"flow", {nodekind::FlowDefinition, "flow def"}},
  };
  auto it = kinds.find(keyword);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

// The words of a text joined with one blank.
std::string collapseWhiteSpace(const std::string& text) {
  std::istringstream words{text};
  std::string out, word;
  while (words >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Lower-cased, runs of blanks made one blank.
std::string keywordOf(std::string_view written) { return collapseWhiteSpace(lowerASCII(written)); }

std::string typedEntry(std::string_view name, std::string_view type) {
  return formatTypedEntry(unquoteIdentifier(name), unquoteQualifiedPath(type));
}

// A declaration directly in a package that the pass reads, as the text
// alone gives it: a definition of one of the kinds (with its body, when it
// opens one on its line) or a calc or case usage.
struct CommonDeclaration {
  std::size_t line = 0;
  std::vector<std::string> scope;  // the enclosing packages
  bool definition = false;
  std::string keyword;  // a definition's, as keywordOf gives it; a usage's, lower-cased
  std::string_view kind;
  std::string_view usageKeyword;  // a definition's
  std::string name;
  bool body = false;  // whether a definition opens its body on its line
  std::size_t last = 0;            // the body's last line
  std::vector<std::string> inner;  // the body's lines between its first and last
  std::string shortName, declaredType;  // a usage's
};

// Walks the text once while PackageScope follows the braces. Each way through the loop must move
// the scope over the lines it consumed, by step() for one line or skipBlock() for a whole body; a
// missed move would shift the depth and misjudge which later lines stand directly in a package.
std::vector<CommonDeclaration> collectCommonDeclarations(const SourceText& text) {
  std::vector<CommonDeclaration> out;
  const std::vector<std::string>& lines = text.stripped();
  PackageScope scope;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = text.trimmed(i);
    // True when the current depth is that of the innermost package, so lines in the body of some
    // other declaration and lines outside every package are passed over.
    const bool direct = !scope.entries().empty() && scope.depth() == scope.entries().back().depth;
    if (!direct) {
      scope.step(lines[i], text.braces(i));
      continue;
    }
    if (std::optional<platform::PatternMatch> header = patterns::commonDefinitionHeader.find(line)) {
      std::string keyword = keywordOf(header->group(1));
      const std::optional<DefinitionKind> kind = definitionKind(keyword);
      if (!kind) {
        scope.step(lines[i], text.braces(i));
        continue;
      }
      CommonDeclaration& d = out.emplace_back();
      d.line = i;
      d.scope = scope.names();
      d.definition = true;
      d.keyword = std::move(keyword);
      d.kind = kind->kind;
      d.usageKeyword = kind->usageKeyword;
      d.name = unquoteIdentifier(header->group(2));
      if (line.find('{') == std::string_view::npos) {
        scope.step(lines[i], text.braces(i));
        continue;
      }
      const BlockLines block = text.block(i);
      d.body = true;
      d.last = block.last;
      // Header and closing line are left out: a block of five lines gives three inner ones, a
      // block of one or two gives none, so statements written on the header line are not
      // collected.
      if (block.lines.size() > 2) d.inner.assign(block.lines.begin() + 1, block.lines.end() - 1);
      // The scope takes the net brace change of the whole block at once, and setting i to the
      // block's last line lets the loop go on with the line after it.
      scope.skipBlock(text.braceDelta(i, block.last));
      i = block.last;
      continue;
    }
    // A usage's own body is not collected; the step() below counts its opening brace, which puts
    // the lines inside it deeper than the package.
    if (std::optional<platform::PatternMatch> usage = patterns::calcCaseUsage.find(line)) {
      CommonDeclaration& d = out.emplace_back();
      d.line = i;
      d.scope = scope.names();
      d.keyword = lowerASCII(usage->group(1));
      d.kind = d.keyword == "calc" ? nodekind::Calculation : nodekind::Case;
      d.name = unquoteIdentifier(usage->group(3));
      d.declaredType = unquoteQualifiedPath(usage->group(4));
      d.shortName = unquoteIdentifier(usage->group(2));
    }
    scope.step(lines[i], text.braces(i));
  }
  return out;
}

// The declarations the pass reads, made once per reading of the text.
const std::vector<CommonDeclaration>& commonDeclarations(const SourceText& text) {
  return text.sharedList<CommonDeclaration>([&] { return collectCommonDeclarations(text); });
}

// A node exists twice, as the record in nodesByID and as the element of the graph's node list.
// Changes made to one must reach the other, through syncNode or by writing both, since the two are
// expected to agree.
struct CommonModelPass {
  Mapper& m;

  // An existing node is returned as it is, and the kind asked for then has no effect. For scope A,
  // B and name R the path is A::B::R and the new node's parent is A::B; the caller syncs it after
  // filling it in.
  Node& findOrCreate(const std::vector<std::string>& scope, const std::string& name, std::string_view kind) {
    const std::vector<std::string> path = withName(scope, name);
    if (auto it = m.nodesByID.find(joinNames(path)); it != m.nodesByID.end()) return *it->second;
    Node& node = m.ensureNamedNode(name, kind, path);
    node.ParentID = joinNames(scope);
    return node;
  }

  // Actors are looked up by plain name, so use cases that name the same actor share one node. A
  // node without a parent takes that of the first use case that reaches it, and a parent already
  // set is kept.
  void addActor(Node& useCase, const std::string& name) {
    Node* actor = nullptr;
    if (auto it = m.nodesByName.find(name); it != m.nodesByName.end()) actor = it->second;
    if (!actor) actor = &m.ensureNamedNode(name, nodekind::Actor, {name});
    if (actor->ParentID.empty()) {
      actor->ParentID = useCase.ParentID;
      m.syncNode(*actor);
    }
    m.addEdge(useCase.ID, actor->ID, edgekind::Association, "");
  }

  // The first branch that fits a line decides its compartment, so the order of the branches
  // matters: the calculation branch comes last because it takes whatever a calc or flow body has
  // left.
  void recoverFormalCompartments(Node& node, const std::string& keyword, const std::vector<std::string>& body) {
    for (std::size_t k = 0; k < body.size(); ++k) {
      const std::string statement = trimStateParserStatement(body[k]);
      const std::string lower = lowerASCII(statement);
      // Documentation lines are dropped here because recoverDeclaredDoc reads them from the raw
      // lines; in a calc body they would otherwise end up as calculation text.
      if (statement.empty() || statement == "{" || statement == "}" || lower == "doc" || lower.starts_with("doc ")) {
        continue;
      }
      if (std::optional<platform::PatternMatch> role = roleStatement.find(statement)) {
        const std::string kind = lowerASCII(role->group(1));
        // Actors become nodes only in a use case; in another definition they stay text in the
        // actors compartment.
        if (kind == "actor" && node.Kind == nodekind::UseCase) {
          addActor(node, unquoteIdentifier(role->group(2)));
        } else {
          const std::string_view compartment =
              kind == "subject" ? "subject" : kind == "actor" ? "actors" : "stakeholders";
          addCompartmentEntry(m, &node, compartment, typedEntry(role->group(2), role->group(3)));
        }
      } else if (lower.starts_with("objective") && body[k].find('{') != std::string::npos) {
        const BlockLines block = collectBlockLines(body, k);
        for (const std::string& entry : activityBlockStatements(block.lines)) {
          addCompartmentEntry(m, &node, "objective", entry);
        }
        // Continues after the objective's block, so its lines are not read a second time as
        // statements of the definition.
        k = block.last;
      } else if (std::optional<platform::PatternMatch> c = constraintStatement.find(statement)) {
        const std::string kind = lowerASCII(c->group(1));
        addCompartmentEntry(m, &node,
                            kind == "require"  ? "require constraints"
                            : kind == "assume" ? "assume constraints"
                                               : "constraints",
                            trimSpace(c->group(2)));
      } else if (std::optional<platform::PatternMatch> p = parameterStatement.find(statement)) {
        std::string entry = std::string(trimSpace(p->group(1))) + " " + typedEntry(p->group(2), p->group(3));
        if (std::string_view value = trimSpace(p->group(4)); !value.empty()) entry += " = " + std::string(value);
        addCompartmentEntry(m, &node, "parameters", entry);
      } else if (std::optional<platform::PatternMatch> r = resultStatement.find(statement)) {
        std::string entry = typedEntry(r->group(1), r->group(2));
        if (std::string_view value = trimSpace(r->group(3)); !value.empty()) entry += " = " + std::string(value);
        addCompartmentEntry(m, &node, "result", entry);
      } else if ((keyword == "calc" || keyword == "flow") && lower.find(" def ") == std::string::npos) {
        // Takes the statements no earlier branch read, such as `mass * acceleration`, and leaves
        // out a line holding ` def `, which declares something nested.
        addCompartmentEntry(m, &node, "calculation", statement);
      }
    }
  }

  void setDoc(const std::string& id, const std::string& doc) {
    if (auto it = m.nodesByID.find(id); it != m.nodesByID.end()) it->second->Doc = doc;
    if (Node* element = m.nodesElement(id)) element->Doc = doc;
  }

  void recoverDeclaredDoc(const std::string& id, std::size_t first, std::size_t last) {
    auto it = m.nodesByID.find(id);
    if (it == m.nodesByID.end() || last >= m.lines.size()) return;
    const Node* element = m.nodesElement(id);
    // Text present in either record wins, so a comment found in the source does not replace
    // documentation that is already there.
    if (!trimSpace(it->second->Doc).empty() || (element && !trimSpace(element->Doc).empty())) return;
    const std::vector<std::string> block(m.lines.begin() + static_cast<std::ptrdiff_t>(first),
                                         m.lines.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    const std::string doc = docFromSourceBlock(block);
    if (doc.empty()) return;
    setDoc(id, doc);
    // An enclosing element that carries the same sentence took it from this
    // declaration's comment: it is this node's documentation, not theirs.
    for (std::size_t sep = id.find("::"); sep != std::string::npos; sep = id.find("::", sep + 2)) {
      // For A::B::R this gives A and then A::B; the node's own identifier is not among them, as
      // the loop stops when no separator follows.
      const std::string enclosing = id.substr(0, sep);
      if (Node* outer = m.nodesElement(enclosing); outer && sameDocumentationSentence(outer->Doc, doc)) {
        setDoc(enclosing, "");
      }
    }
  }

  void run() {
    for (const CommonDeclaration& d : commonDeclarations(m.source())) {
      if (d.definition) {
        Node& node = findOrCreate(d.scope, d.name, d.kind);
        // A keyword set earlier is kept for a definition, whereas a usage further down overwrites
        // both its keyword and its declared type.
        if (node.UsageKeyword.empty()) node.UsageKeyword = std::string(d.usageKeyword);
        m.syncNode(node);
        if (!d.body) continue;
        recoverFormalCompartments(node, d.keyword, d.inner);
        recoverDeclaredDoc(node.ID, d.line, d.last);
        m.syncNode(node);
        continue;
      }
      Node& node = findOrCreate(d.scope, d.name, d.kind);
      node.UsageKeyword = d.keyword;
      node.DeclaredType = d.declaredType;
      m.syncNode(node);
      if (!d.shortName.empty()) {
        m.nodesByID.at(node.ID)->ShortName = d.shortName;
        if (Node* element = m.nodesElement(node.ID)) element->ShortName = d.shortName;
      }
    }
  }
};

}  // namespace

// Reads the first block comment of the joined lines, which may span several. The result is nullopt
// when there is no opener, no closer after it, or nothing inside but blanks and one star per line.
std::optional<std::string> blockCommentBody(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t k = 0; k < lines.size(); ++k) text += (k ? "\n" : "") + lines[k];
  const std::size_t open = text.find("/*");
  if (open == std::string::npos) return std::nullopt;
  const std::size_t close = text.find("*/", open + 2);
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> pieces;
  std::istringstream inner(text.substr(open + 2, close - open - 2));
  for (std::string piece; std::getline(inner, piece);) {
    std::string_view p = trimSpace(piece);
    if (p.starts_with('*')) p = trimSpace(p.substr(1));
    if (pieces.empty() && p.empty()) continue;
    pieces.emplace_back(p);
  }
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  std::string out;
  for (std::size_t k = 0; k < pieces.size(); ++k) out += (k ? " " : "") + pieces[k];
  out = std::string(trimSpace(out));
  if (out.empty()) return std::nullopt;
  return out;
}

// Only a doc written at depth 1, directly in the definition, counts; one inside a nested body
// belongs to that body. The rest of the block is handed on, so the comment may open on a later
// line than the doc word.
std::string docFromSourceBlock(const std::vector<std::string>& lines) {
  std::int64_t depth = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string lower = lowerASCII(trimSpace(lines[k]));
    if (depth == 1 && (lower == "doc" || lower.starts_with("doc ") || lower.starts_with("doc/*"))) {
      if (std::optional<std::string> body =
              blockCommentBody(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(k), lines.end()))) {
        return *body;
      }
    }
    const BraceCount braces = countBracesAware(lines[k]);
    depth += braces.opening - braces.closing;
  }
  return "";
}

bool sameDocumentationSentence(std::string_view a, std::string_view b) {
  auto normalise = [](std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '*', ' ');
    return collapseWhiteSpace(s);
  };
  // Stars and spacing are ignored, so `* a  b` equals `a b`. Two empty texts do not count as the
  // same, which keeps elements without documentation from matching each other.
  const std::string first = normalise(a);
  return !first.empty() && first == normalise(b);
}

// Fills the list kept with the text ahead of time, so a later pass finds it made.
void primeCommonModelReading(const SourceText& text) { (void)commonDeclarations(text); }

void normalizeCommonModelElementsFromSource(Mapper& m) { CommonModelPass{m}.run(); }

}  // namespace kavor::graph
