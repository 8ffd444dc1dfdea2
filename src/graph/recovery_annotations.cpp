// Comments, documentation and textual representations: every one found in
// the source becomes an annotation record with its owner (the innermost
// element around it), the targets it names, a stable anchor and its body's
// place in protocol positions, and documentation reaches the nodes it
// belongs to.
#include "graph/recovery_annotations.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include "graph/model_answer.h"
#include "graph/name_path.h"
#include "graph/patterns.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "platform/format.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

// The match is tied to the start of the text and takes the blanks after ">" too, so cutting at its
// end leaves the next word in front.
const platform::Pattern& annotationShortName =
    registerPiecePattern("annotation short name", R"(^<\s*(NAME)\s*>\s*)", 1);
// A blank or the end of the text must follow the name. A word glued to any other character is not
// taken as one.
const platform::Pattern& annotationName = registerPiecePattern("annotation name", R"(^(NAME)(?:\s+|$))", 1);
// Tied to both ends, so a clause is recognised only when it is the whole text given.
// splitTrailingStringClause relies on this to accept a clause only at the very end.
const platform::Pattern& localeClause = registerPiecePattern("locale clause", R"re(^locale\s+"([^"]*)"\s*$)re", 1);
const platform::Pattern& languageClause =
    registerPiecePattern("language clause", R"re(^language\s+"([^"]*)"\s*$)re", 1);

// Whether the text is the word, or begins with it followed by a tab, a
// blank, "/" or "<".
bool startsWithKeyword(std::string_view text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  if (text.size() == word.size()) return true;
  const char c = text[word.size()];
  return c == '\t' || c == ' ' || c == '/' || c == '<';
}

// What a header names after its keyword. `rest` is the trimmed remainder, which the caller
// searches for its "about", locale or language clause.
struct Identification {
  std::string shortName;
  std::string name;
  std::string rest;
};

// Reads an optional short name in angle brackets, then an optional name. For "<c1> Note about A,
// B" the short name is "c1", the name "Note" and the rest "about A, B".
Identification takeAnnotationIdentification(std::string_view written, std::initializer_list<std::string_view> stopWords) {
  Identification out;
  std::string_view text = trimSpace(written);
  if (std::optional<platform::PatternMatch> s = annotationShortName.find(text)) {
    out.shortName = unquoteIdentifier(s->group(1));
    text = trimSpace(text.substr(s->end));
  }
  // Stop words are tested before the name pattern, which would otherwise take them for names:
  // "about A" must give no name and stay whole in the rest.
  for (std::string_view stop : stopWords) {
    if (startsWithKeyword(text, stop)) {
      out.rest = std::string(text);
      return out;
    }
  }
  if (std::optional<platform::PatternMatch> n = annotationName.find(text)) {
    out.name = unquoteIdentifier(n->group(1));
    out.rest = std::string(trimSpace(text.substr(n->end)));
    return out;
  }
  out.rest = std::string(text);
  return out;
}

// Calls fn(position) at each position outside single-quoted names, with
// the quote state already updated for that position's character.
template <class Fn>
void walkOutsideQuotes(std::string_view text, Fn fn) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A backslash inside a quoted name also skips the character after it, so an escaped quote
      // does not close the name.
      if (c == '\\') ++i;
      else if (c == '\'') quoted = false;
      continue;
    }
    if (c == '\'') {
      quoted = true;
      continue;
    }
    if (!fn(i)) return;
  }
}

// The text before a trailing `locale "..."` or `language "..."` clause, and
// the clause's value.
std::pair<std::string, std::string> splitTrailingStringClause(std::string_view written, std::string_view keyword) {
  const std::string_view text = trimSpace(written);
  const platform::Pattern& clause = keyword == "locale" ? localeClause : languageClause;
  std::optional<std::pair<std::string, std::string>> found;
  walkOutsideQuotes(text, [&](std::size_t i) {
    if (text[i] != ' ' || text.substr(i + 1).substr(0, keyword.size()) != keyword) return true;
    // The keyword after a blank is only a candidate. The clause must also fill the text up to its
    // end, or the walk goes on to later blanks.
    if (std::optional<platform::PatternMatch> m = clause.find(trimSpace(text.substr(i + 1)))) {
      found = std::pair{std::string(trimSpace(text.substr(0, i))), std::string(m->group(1))};
      return false;
    }
    return true;
  });
  if (found) return *found;
  // A text that is nothing but the clause has no blank before its keyword, so the walk cannot find
  // it. This is the case of `doc locale "en"`, whose rest starts at the keyword.
  if (std::optional<platform::PatternMatch> m = clause.find(text)) return {"", std::string(m->group(1))};
  return {std::string(text), ""};
}

// Splits at commas outside quoted names: "A::b, 'x, y'" gives two targets, the second with its
// quotes and comma kept. Empty pieces are dropped.
std::vector<std::string> splitAnnotationTargets(std::string_view text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  auto piece = [&](std::size_t to) {
    std::string_view p = trimSpace(text.substr(from, to - from));
    if (!p.empty()) out.emplace_back(p);
  };
  walkOutsideQuotes(text, [&](std::size_t i) {
    if (text[i] == ',') {
      piece(i);
      from = i + 1;
    }
    return true;
  });
  // No comma ends the last target, so it is taken after the walk.
  piece(text.size());
  return out;
}

// The star counts as indentation, so a margin of stars down the left side of a comment is measured
// and removed with the blanks.
bool isIndentChar(char c) { return c == ' ' || c == '\t' || c == '*'; }

// Drops blank lines at both ends, removes the indentation the lines share, then trims each line.
// Deeper indentation is therefore not kept: " * First" and " *   Second" share 3 characters and
// become "First" and "Second".
std::string dedentAnnotationBody(std::vector<std::string> lines) {
  auto blank = [](const std::string& l) { return trimSpace(l).empty(); };
  while (!lines.empty() && blank(lines.front())) lines.erase(lines.begin());
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  if (lines.empty()) return "";
  std::size_t indent = std::numeric_limits<std::size_t>::max();
  for (const std::string& l : lines) {
    std::size_t k = 0;
    while (k < l.size() && isIndentChar(l[k])) ++k;
    // A line made up only of blanks and stars has no text to measure, so it does not lower the
    // shared indentation.
    if (k < l.size()) indent = std::min(indent, k);
  }
  // No line held text past its margin, so there is nothing to remove; the maximum must not be used
  // as a width.
  if (indent == std::numeric_limits<std::size_t>::max()) indent = 0;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (indent > 0 && l.size() >= indent) l.remove_prefix(indent);
    const std::size_t first = l.find_first_not_of(" \t");
    l = first == std::string_view::npos ? std::string_view() : l.substr(first, l.find_last_not_of(" \t") - first + 1);
    // A star can survive when another line has a smaller margin. The lines " First" and " *
    // Second" share 1 character, which leaves "* Second"; the marker goes here.
    if (l.size() > 1 && l.starts_with("* ")) l.remove_prefix(2);
    if (i > 0) out += '\n';
    out += l;
  }
  return std::string(trimSpace(out));
}

// `raw` is the text between the delimiters with its lines joined by line feeds, and `body` is the
// same text dedented. `last` is the 0-based line where the annotation ends, from which the
// collector resumes. `range` covers the text without its delimiters.
struct AnnotationBody {
  std::string body;
  std::string raw;
  std::size_t last = 0;
  SourceRange range;
};

// String searches give byte offsets, while protocol positions count UTF-16 units. An "é" in UTF-8
// is two bytes but one unit, so prefixes are measured through this.
std::int64_t units(std::string_view text) { return static_cast<std::int64_t>(platform::utf16Units(text)); }

// Finds the body of the annotation that begins on line `start`. The body may open on that line or
// after it with only blank lines between. If other text comes first, or the file ends, the result
// is empty with `last` at `start`.
AnnotationBody sourceAnnotationBody(const std::vector<std::string>& lines, std::size_t start) {
  AnnotationBody out;
  out.last = start;
  std::size_t j = start;
  for (; j < lines.size(); ++j) {
    if (lines[j].find("/*") != std::string::npos) break;
    // The header line itself holds text and is exempt. Any later line with text but no opening
    // delimiter means that the header has no body, so a comment further down is not claimed for
    // it.
    if (j != start && !trimSpace(lines[j]).empty()) return out;
  }
  if (j >= lines.size()) return out;
  const std::size_t b = lines[j].find("/*");
  out.range.Start = {static_cast<std::int64_t>(j), units(std::string_view(lines[j]).substr(0, b + 2))};
  std::vector<std::string> bodyLines;
  bool closed = false;
  for (std::size_t k = j; k < lines.size(); ++k) {
    const std::size_t from = k == j ? b + 2 : 0;
    const std::size_t p = lines[k].find("*/", from);
    if (p == std::string::npos) {
      bodyLines.push_back(lines[k].substr(from));
      continue;
    }
    bodyLines.push_back(lines[k].substr(from, p - from));
    out.range.End = {static_cast<std::int64_t>(k), units(std::string_view(lines[k]).substr(0, p))};
    out.last = k;
    closed = true;
    break;
  }
  // An unclosed body runs to the end of the text, and the collector then finds no more
  // annotations.
  if (!closed) {
    out.last = lines.size() - 1;
    out.range.End = {static_cast<std::int64_t>(out.last), units(lines.back())};
  }
  for (std::size_t i = 0; i < bodyLines.size(); ++i) {
    if (i > 0) out.raw += '\n';
    out.raw += bodyLines[i];
  }
  out.body = dedentAnnotationBody(std::move(bodyLines));
  return out;
}

struct SourceAnnotation {
  AnnotationKind kind;
  std::string shortName, name, locale, language;
  // Set when the header is written with "comment", "doc" or "rep". It stays false for a bare block
  // comment and for a header that starts at "locale" or "language".
  bool explicitKeyword = false;
  std::vector<std::string> targets;
  AnnotationBody body;
  std::int64_t line = 0;  // 1-based
};

// Recognises a header at the start of a line only: a block comment that follows other code on its
// line is not collected. The list comes out in ascending line order, which the owner search
// depends on.
std::vector<SourceAnnotation> collectSourceAnnotations(const std::vector<std::string>& lines) {
  std::vector<SourceAnnotation> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = trimSpace(lines[i]);
    if (t.empty() || t.starts_with("//")) continue;
    // Only the text before the body is read as header, so words inside the body cannot pass for
    // clauses. Without a body on this line the whole line is the header.
    const std::string_view head = trimSpace(t.substr(0, t.find("/*")));
    SourceAnnotation a;
    if (startsWithKeyword(head, "comment")) {
      a.kind = "comment", a.explicitKeyword = true;
      Identification id = takeAnnotationIdentification(head.substr(7), {"about", "locale"});
      a.shortName = id.shortName, a.name = id.name;
      if (startsWithKeyword(id.rest, "about")) {
        // For `comment Note about A, B locale "en"`, the name is already off and the 5 characters
        // of "about" are cut here. The locale "en" is split from the end first, so that it does
        // not become part of target B.
        auto [before, locale] = splitTrailingStringClause(trimSpace(std::string_view(id.rest).substr(5)), "locale");
        a.locale = locale;
        a.targets = splitAnnotationTargets(before);
      } else if (!id.rest.empty()) {
        a.locale = splitTrailingStringClause(id.rest, "locale").second;
      }
    } else if (startsWithKeyword(head, "doc")) {
      a.kind = "documentation", a.explicitKeyword = true;
      Identification id = takeAnnotationIdentification(head.substr(3), {"locale"});
      a.shortName = id.shortName, a.name = id.name;
      a.locale = splitTrailingStringClause(id.rest, "locale").second;
    } else if (startsWithKeyword(head, "rep")) {
      a.kind = "representation", a.explicitKeyword = true;
      Identification id = takeAnnotationIdentification(head.substr(3), {"language"});
      a.shortName = id.shortName, a.name = id.name;
      a.language = splitTrailingStringClause(id.rest, "language").second;
    } else if (startsWithKeyword(head, "language")) {
      a.kind = "representation";
      a.language = splitTrailingStringClause(head, "language").second;
    } else if (startsWithKeyword(head, "locale")) {
      a.kind = "comment";
      a.locale = splitTrailingStringClause(head, "locale").second;
    } else if (t.starts_with("/*")) {
      a.kind = "comment";
    } else {
      continue;
    }
    a.body = sourceAnnotationBody(lines, i);
    a.line = static_cast<std::int64_t>(i) + 1;
    // Jumps to the last line of the body, and the loop's own step moves past it. Otherwise body
    // lines starting with a word such as "doc" would be read as new annotations.
    i = a.body.last;
    out.push_back(std::move(a));
  }
  return out;
}

// The owners of the annotations on the given 1-based lines (ascending):
// the element with the smallest span covering each line, the first met on
// ties, found in one walk of the model.
std::vector<AnnotationTarget> annotationOwnersAtLines(const Mapper& m, const std::vector<std::int64_t>& lines) {
  std::vector<AnnotationTarget> best(lines.size());
  std::vector<std::int64_t> bestSpan(lines.size(), std::numeric_limits<std::int64_t>::max());
  if (!m.model || !m.model->Elements) return best;
  std::function<void(const std::vector<lsp::ModelElement>&, const std::vector<std::string>&, const std::string&)> walk =
      [&](const std::vector<lsp::ModelElement>& elements, const std::vector<std::string>& above,
          const std::string& nodeAbove) {
        for (const lsp::ModelElement& e : elements) {
          std::vector<std::string> path = above;
          const std::string name(trimSpace(e.Name));
          // An unnamed element adds nothing to the path, so lines inside it are credited to the
          // identifier of its nearest named ancestor.
          if (!name.empty()) path.push_back(name);
          const std::string id = joinNames(path);
          // An element without a node of its own passes on the node of the nearest ancestor that
          // has one. The owner's element and node can therefore differ, which carryAnnotations
          // tests before it touches documentation.
          const std::string nodeID = m.nodesByID.contains(id) ? id : nodeAbove;
          if (!id.empty()) {
            const lsp::Range& r = e.Range;
            const std::int64_t span = (r.End.Line - r.Start.Line) * 100000 + (r.End.Character - r.Start.Character);
            auto first = std::lower_bound(lines.begin(), lines.end(), r.Start.Line + 1);
            for (auto it = first; span >= 0 && it != lines.end() && *it - 1 <= r.End.Line; ++it) {
              const std::size_t k = static_cast<std::size_t>(it - lines.begin());
              // Parents are visited before their children, so with equal spans the parent stays
              // the owner.
              if (span < bestSpan[k]) {
                bestSpan[k] = span;
                best[k] = {id, id, nodeID};
              }
            }
          }
          if (e.Children) walk(*e.Children, path, nodeID);
        }
      };
  walk(*m.model->Elements, {}, "");
  return best;
}

// The definitions the common-model pass builds from source, with the lines
// their blocks span (0-based).
struct RecoveredDefinition {
  std::size_t first = 0, last = 0;
  std::string id;
};

// The blocks of definitions the common-model pass reads directly in a
// package, whether or not it built them: what the text alone tells.
std::vector<RecoveredDefinition> commonDefinitionBlocks(const SourceText& text) {
  std::vector<RecoveredDefinition> out;
  const std::vector<std::string>& stripped = text.stripped();
  PackageScope scope;
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    const std::string_view line = stripped[i];
    // The innermost open package must sit at the current brace depth. Inside a definition's own
    // braces the depth is greater, so nested definitions are not taken.
    const bool direct = !scope.entries().empty() && scope.entries().back().depth == scope.depth();
    if (direct && !packageNameFromHeader(trimSpace(line)).isHeader && line.find('{') != std::string_view::npos) {
      if (std::optional<platform::PatternMatch> h = patterns::commonDefinitionHeader.find(trimSpace(line))) {
        std::vector<std::string> path = scope.names();
        if (std::string name = unquoteIdentifier(h->group(2)); !name.empty()) path.push_back(name);
        out.push_back({i, text.blockLast(i), joinNames(path)});
      }
    }
    // The scope advances after the test, so a header is judged in the scope its line begins in and
    // not in the one it opens.
    scope.step(line, text.braces(i));
  }
  return out;
}

// What the annotation pass reads from the text alone, each made once per
// reading.
const std::vector<SourceAnnotation>& sourceAnnotations(const SourceText& text) {
  struct Annotations {
    std::vector<SourceAnnotation> list;
  };
  return text.shared<Annotations>([&] { return Annotations{collectSourceAnnotations(text.lines())}; }).list;
}
const std::vector<RecoveredDefinition>& definitionBlocks(const SourceText& text) {
  struct DefinitionBlocks {
    std::vector<RecoveredDefinition> list;
  };
  return text.shared<DefinitionBlocks>([&] { return DefinitionBlocks{commonDefinitionBlocks(text)}; }).list;
}

// The blocks depend on the text alone and are shared, but which of them became nodes depends on
// the mapper. The filter therefore runs at each call and must come after the nodes are built.
std::vector<RecoveredDefinition> recoveredCommonDefinitions(const Mapper& m) {
  std::vector<RecoveredDefinition> out;
  for (const RecoveredDefinition& d : definitionBlocks(m.source())) {
    if (m.nodesByID.contains(d.id)) out.push_back(d);
  }
  return out;
}

}  // namespace

// Makes both text readings ahead of carryAnnotations, which then finds them ready. The results are
// dropped here because the text keeps them.
void primeAnnotationReadings(const SourceText& text) {
  (void)sourceAnnotations(text);
  (void)definitionBlocks(text);
}

AnnotationTarget resolveAnnotationTarget(const Mapper& m, std::string_view written) {
  const std::string text = unquoteQualifiedPath(trimSpace(written));
  if (text.empty()) return {};
  if (const Node* n = lookupCommentTarget(m, text)) {
    std::string nodeID = n->ID;
    if (n->Kind == nodekind::Attribute && !n->ParentID.empty() && m.nodesByID.contains(n->ParentID)) {
      nodeID = n->ParentID;
    }
    return {text, n->ID, nodeID};
  }
  std::string dotted = text;
  // Rewrites "a.b.c" as "a::b::c". The search resumes 2 characters on, past the separator just
  // inserted.
  for (std::size_t at = dotted.find('.'); at != std::string::npos; at = dotted.find('.', at + 2)) {
    dotted.replace(at, 1, "::");
  }
  auto matches = [&](const std::string& candidate) {
    // The "::" in front makes the match cover whole names: "mass" fits "Car::mass" but not
    // "Car::biomass".
    return candidate == text || candidate.ends_with("::" + text) || candidate.ends_with("::" + dotted);
  };
  AnnotationTarget found{text, "", ""};
  for (const Node& node : m.graph.Nodes) {
    std::string base = node.ID;
    // An identifier that already ends in the separator would otherwise give candidates with the
    // separator doubled.
    if (base.size() > 1 && base.ends_with("::")) base.resize(base.size() - 2);
    auto consider = [&](const std::string& candidate) {
      if (!matches(candidate)) return true;
      // A second row with another identifier makes the reference ambiguous, so the first answer is
      // withdrawn and the search ends. The same identifier met again is no conflict.
      if (!found.ElementID.empty() && found.ElementID != candidate) {
        found = {text, "", ""};
        return false;
      }
      found = {text, candidate, node.ID};
      return true;
    };
    if (node.Attributes) {
      for (const Attribute& row : *node.Attributes) {
        if (!consider(base + "::" + row.Name)) return found;
      }
    }
    if (node.Parts) {
      for (const Attribute& row : *node.Parts) {
        if (!consider(row.FQN.empty() ? base + "::" + row.Name : row.FQN)) return found;
      }
    }
    if (node.Ports) {
      for (const Port& port : *node.Ports) {
        if (!consider(base + "::" + port.Name)) return found;
      }
    }
  }
  return found;
}


// Settles the owner and targets of each annotation, adds its record to the graph, and notes which
// bodies belong to drawn nodes. A final walk over the nodes then updates their documentation,
// after all the annotations are known.
void carryAnnotations(Mapper& m) {
  const std::vector<SourceAnnotation>& annotations = sourceAnnotations(m.source());
  if (annotations.empty()) return;
  std::vector<std::int64_t> lines;
  for (const SourceAnnotation& a : annotations) lines.push_back(a.line);
  const std::vector<AnnotationTarget> modelOwners = annotationOwnersAtLines(m, lines);
  const std::vector<RecoveredDefinition> definitions = recoveredCommonDefinitions(m);

  // The analysed model's answers, indexed on first need.
  std::optional<ModelAnswers> answers;
  auto judge = [&]() -> const ModelAnswers& {
    if (!answers) answers.emplace(m.model);
    return *answers;
  };
  std::map<std::string, std::int64_t> counters;
  std::unordered_map<std::string, std::string> docs;
  std::unordered_map<std::string, std::vector<std::string>> comments;
  for (std::size_t k = 0; k < annotations.size(); ++k) {
    const SourceAnnotation& a = annotations[k];
    AnnotationTarget owner = modelOwners[k];
    for (const RecoveredDefinition& d : definitions) {
      if (d.first < static_cast<std::size_t>(a.line - 1) && static_cast<std::size_t>(a.line - 1) <= d.last) {
        owner = {d.id, d.id, d.id};
        break;
      }
    }
    const bool declared = a.kind == "comment" && !a.targets.empty();
    std::vector<AnnotationTarget> targets;
    if (declared) {
      for (const std::string& written : a.targets) {
        AnnotationTarget t = resolveAnnotationTarget(m, written);
        // A target the language server's model holds is named correctly,
        // drawn or not: only one it lacks is reported.
        if (t.NodeID.empty() && (!m.model || judge().answer(written, a.line - 1) == ModelAnswer::missing)) {
          const std::string name = a.name.empty() ? "(unnamed)" : a.name;
          recordRecoveryWarning(m, "annotation.target_unresolved", "comment", name, static_cast<std::size_t>(a.line - 1),
                                "The comment `" + name + "` annotates `" + written +
                                    "`, and nothing drawable in this model answers to that name. The comment node "
                                    "stays, but this annotation link cannot be drawn.",
                                {{"about", written}});
        }
        targets.push_back(std::move(t));
      }
    } else if (!owner.ElementID.empty()) {
      targets.push_back(owner);
    }
    // The NUL keeps kind and owner apart in the key. Named annotations are counted too, so an
    // unnamed comment that follows a named one in the same owner gets "#2".
    const std::int64_t index = ++counters[a.kind + std::string(1, '\0') + owner.ElementID];
    std::string base = owner.ElementID;
    if (base.empty() && !a.targets.empty()) {
      for (std::size_t t = 0; t < a.targets.size(); ++t) base += (t ? "," : "") + a.targets[t];
    }
    if (base.empty()) base = "root";

    Annotation record;
    // A named annotation gets an anchor such as "P::A::Note", an unnamed one "P::A::comment#1".
    // Without an owner the base is the written targets joined by commas, else "root". Adding an
    // earlier annotation of the same kind and owner shifts the numbers of later unnamed ones.
    record.Anchor = a.name.empty() ? platform::format("%s::%s#%d", base, a.kind, index) : base + "::" + a.name;
    record.Kind = a.kind;
    record.ShortName = a.shortName;
    record.Name = a.name;
    record.Locale = a.locale;
    record.Language = a.language;
    record.ExplicitKeyword = a.explicitKeyword;
    record.OwnerID = owner.ElementID;
    if (!targets.empty()) record.Targets = targets;
    record.TargetsDeclared = declared;
    record.Text = a.body.body;
    record.BodyText = a.body.raw;
    record.File = m.sourceFile;
    record.Line = a.line;
    record.BodyRange = a.body.range;
    items(m.graph.Annotations).push_back(std::move(record));

    // When the owner is not drawn itself, its node is an ancestor's, and the text must not become
    // that ancestor's documentation.
    const bool ownNode = !owner.ElementID.empty() && owner.ElementID == owner.NodeID;
    // emplace keeps the first entry, so with several documentation blocks on one node the earliest
    // supplies the text.
    if (ownNode && a.kind == "documentation") docs.emplace(owner.NodeID, a.body.body);
    // Comments that name targets are left out, because they speak of those targets and not of the
    // element around them.
    if (ownNode && a.kind == "comment" && !declared) comments[owner.NodeID].push_back(a.body.body);
  }

  for (Node& node : m.graph.Nodes) {
    std::optional<std::string> doc;
    if (auto d = docs.find(node.ID); d != docs.end()) {
      doc = d->second;
    } else if (auto c = comments.find(node.ID); c != comments.end()) {
      for (const std::string& text : c->second) {
        // The node's text turns out to be one of its plain comments, either as the same sentence
        // or still behind its opening delimiter. It is cleared, since the comment has its own
        // record.
        if (sameDocumentationSentence(node.Doc, text) || node.Doc.find("/* " + text) != std::string::npos) {
          doc = "";
          break;
        }
      }
    }
    // An unset value leaves the node's text alone, while a set but empty one clears it. A
    // documentation block with an empty body therefore clears it too.
    if (!doc) continue;
    node.Doc = *doc;
    // Doc is not among the fields syncNode carries: the indexed record
    // gets it too.
    if (auto rec = m.nodesByID.find(node.ID); rec != m.nodesByID.end()) rec->second->Doc = *doc;
  }
}

}  // namespace kavor::graph
