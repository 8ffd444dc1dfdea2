// The warning passes: declarations that reach neither the analysed model
// nor any drawing pass would vanish from the diagram without a word, so
// each is reported with what was lost and how to write it to be drawn.
// They run after every drawing pass, so they see every node it made.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "graph/mapper.h"
#include "graph/model_answer.h"
#include "graph/model_nodes.h"
#include "graph/patterns.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "platform/format.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

const platform::Pattern& concernDeclaration = registerPiecePattern(
    "concern declaration",
    R"(^(?:(?:public|private|protected|abstract|variation|variant|ref)\s+)*concern\s+(def\s+)?(?:<\s*NAME\s*>\s*)?(NAME)\s*(?::|;|\{|=|\[))",
    2);
const platform::Pattern& prefixedOccurrence = registerPiecePattern(
    "prefixed occurrence usage",
    R"(^(?:(?:public|private|protected|abstract|variation|variant|individual|ref)\s+)*(event|snapshot|timeslice)\s+(?:(occurrence)\s+)?(?:<\s*NAME\s*>\s*)?(NAME)\s*(?::|;|\{|=|\[))",
    3);

// A short name before a declared name ("part def <PD> Power"). The
// language server reads both; the readers of the unread-declaration rows
// look for the declared name.
const platform::Pattern& shortNameBeforeName =
    registerPiecePattern("short name before a name", R"((\s)<\s*NAME\s*>\s*(NAME))", 2);

// Walks raw lines as the concern and occurrence scans read them: a line
// inside a block comment is passed over, and on the line that closes one
// only the text after "*/" counts. Calls `fn(text, index)` with the text to
// match.
template <class Fn>
void forEachOutsideBlockComments(const std::vector<std::string>& lines, Fn fn) {
  bool inComment = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view text = trimSpace(lines[i]);
    if (inComment) {
      const std::size_t close = text.find("*/");
      if (close == std::string_view::npos) continue;
      text = trimSpace(text.substr(close + 2));
    }
    fn(text, i);
    const std::size_t open = text.rfind("/*");
    inComment = open != std::string_view::npos && text.find("*/", open + 2) == std::string_view::npos;
  }
}

struct ConcernDeclaration {
  std::string name;
  bool definition = false;
  std::size_t line = 0;  // 0-based
};

std::vector<ConcernDeclaration> collectConcernDeclarations(const std::vector<std::string>& lines) {
  std::vector<ConcernDeclaration> out;
  forEachOutsideBlockComments(lines, [&](std::string_view text, std::size_t i) {
    if (text.find("concern") == std::string_view::npos) return;  // the pattern's keyword
    if (std::optional<platform::PatternMatch> c = concernDeclaration.find(text)) {
      out.push_back({unquoteIdentifier(c->group(2)), !trimSpace(c->group(1)).empty(), i});
    }
  });
  return out;
}

struct PrefixedOccurrenceUsage {
  std::string keyword;
  std::string form;
  std::string name;
  std::size_t line = 0;  // 0-based
};

std::vector<PrefixedOccurrenceUsage> collectPrefixedOccurrenceUsages(const std::vector<std::string>& lines) {
  std::vector<PrefixedOccurrenceUsage> out;
  forEachOutsideBlockComments(lines, [&](std::string_view text, std::size_t i) {
    // The pattern needs one of its three keywords; most lines hold none.
    if (text.find("event") == std::string_view::npos && text.find("snapshot") == std::string_view::npos &&
        text.find("timeslice") == std::string_view::npos) {
      return;
    }
    if (std::optional<platform::PatternMatch> o = prefixedOccurrence.find(text)) {
      std::string keyword(trimSpace(o->group(1)));
      std::string form = o->group(2).empty() ? keyword : keyword + " occurrence";
      out.push_back({std::move(keyword), std::move(form), unquoteIdentifier(o->group(3)), i});
    }
  });
  return out;
}

struct CalculationUsage {
  std::string name;
  std::string spelling;
  std::size_t line = 0;  // 0-based
};

// Reads the comment-stripped lines.
std::vector<CalculationUsage> collectCalculationUsages(const std::vector<std::string>& stripped) {
  std::vector<CalculationUsage> out;
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    const std::string_view text = trimSpace(stripped[i]);
    // Only a "calc" usage is taken, in any letter case; most lines hold none.
    if (!mayHoldCaseless(text, "calc")) continue;
    std::optional<platform::PatternMatch> c = patterns::calcCaseUsage.find(text);
    if (!c || platform::lowerASCII(trimSpace(c->group(1))) != "calc") continue;
    std::string spelling(text);
    if (spelling.ends_with('{')) spelling.pop_back();
    out.push_back({unquoteIdentifier(c->group(3)), std::move(spelling), i});
  }
  return out;
}

// The words a declaration's name is never taken from.
constexpr std::array<std::string_view, 40> kDeclarationKeywords = {
    "abstract",  "action",     "allocate",  "allocation", "bind",     "binding",   "connection", "constraint",
    "def",       "dependency", "derived",   "end",        "enum",     "exhibit",   "flow",       "import",
    "individual", "interface", "item",      "library",    "message",  "nonunique", "occurrence", "of",
    "ordered",   "package",    "part",      "port",       "private",  "protected", "public",     "readonly",
    "ref",       "standard",   "state",     "succession", "variant",  "variation", "view",       "viewpoint"};

std::string_view trimChars(std::string_view s, std::string_view chars) {
  const std::size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

// The name an unread declaration is reported under: the first field that
// is neither an operator nor a keyword.
std::string unreadDeclarationName(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && platform::isSpace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !platform::isSpace(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view field = text.substr(at, end - at);
    at = end;
    if (field.empty() || trimChars(field, ":><=~^").empty()) continue;
    const std::string_view word = trimChars(field, ";{}");
    if (word.empty()) continue;
    const std::string lower = platform::lowerASCII(word);
    if (std::find(kDeclarationKeywords.begin(), kDeclarationKeywords.end(), lower) != kDeclarationKeywords.end()) {
      continue;
    }
    return unquoteIdentifier(word);
  }
  return "(unnamed)";
}

// The element of the analysed model named `name` whose range holds the
// 0-based `line` (the innermost when several do), or nullptr: whether the
// language server's answer in fact lacks a declaration.
const lsp::ModelElement* answeredElement(const Mapper& m, std::string_view name, std::size_t line) {
  if (!m.model || !m.model->Elements) return nullptr;
  const auto at = static_cast<std::int64_t>(line);
  const lsp::ModelElement* found = nullptr;
  std::function<void(const std::vector<lsp::ModelElement>&)> visit = [&](const std::vector<lsp::ModelElement>& list) {
    for (const lsp::ModelElement& e : list) {
      if (e.Name == name && e.Range.Start.Line <= at && at <= e.Range.End.Line &&
          (!found || e.Range.Start.Line >= found->Range.Start.Line)) {
        found = &e;
      }
      if (e.Children) visit(*e.Children);
    }
  };
  visit(*m.model->Elements);
  return found;
}

// Whether the model walk drew `element`: its kind maps to a node, and a
// node of its name exists.
bool drawnByTheWalk(const Mapper& m, const lsp::ModelElement& element) {
  if (!modelNodeKind(element.Type).found && !modelUsageNodeKind(element.Type).found) return false;
  return m.nodesByName.contains(element.Name);
}

// What is said of a declaration the language server's answer holds and no
// diagram draws: just that, with no advice to rewrite correct SysML.
std::string notDrawnMessage(const std::string& form, const std::string& name) {
  return "The " + form + " `" + name + "` is in the language server's answer, but Kavor's diagrams do not draw a `" +
         form + "`, so it is not shown. Nothing is wrong with your model.";
}

// The lines of unread declarations: each line and detector (by its place in
// unreadDeclarationDetectors()) that finds a declaration its reader does
// not read, in the order of lines and detectors.
struct UnreadDeclaration {
  std::size_t line = 0;  // 0-based
  std::size_t detector = 0;
};

std::vector<UnreadDeclaration> collectUnreadDeclarations(const SourceText& source) {
  std::vector<UnreadDeclaration> out;
  const std::vector<std::string>& stripped = source.stripped();
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    const std::string_view text = source.trimmed(i);
    if (text.empty() || !mayHoldDeclaration(text)) continue;
    // The line as its readers see it, made once a detector has seen a
    // declaration on it.
    std::optional<std::string> named;
    auto readerSees = [&](const DeclarationDetector& row) {
      if (!named) {
        named.emplace(text);
        RE2::Replace(&*named, shortNameBeforeName.re(), "\\1\\2");
      }
      return row.reader->matches(*named);
    };
    const std::vector<bool> detected = detectedDeclarations(text);
    for (std::size_t r = 0; r < unreadDeclarationDetectors().size(); ++r) {
      const DeclarationDetector& row = unreadDeclarationDetectors()[r];
      if (!detected[r] || readerSees(row)) continue;
      if (row.joined && row.reader->matches(joinStatement(stripped, i, 4))) continue;
      out.push_back({i, r});
    }
  }
  return out;
}

// What the warning passes read from the text alone, each made once per
// reading.
const std::vector<ConcernDeclaration>& concernDeclarations(const SourceText& text) {
  return text.sharedList<ConcernDeclaration>([&] { return collectConcernDeclarations(text.lines()); });
}
const std::vector<PrefixedOccurrenceUsage>& prefixedOccurrenceUsages(const SourceText& text) {
  return text.sharedList<PrefixedOccurrenceUsage>([&] { return collectPrefixedOccurrenceUsages(text.lines()); });
}
const std::vector<CalculationUsage>& calculationUsages(const SourceText& text) {
  return text.sharedList<CalculationUsage>([&] { return collectCalculationUsages(text.stripped()); });
}
const std::vector<UnreadDeclaration>& unreadDeclarations(const SourceText& text) {
  return text.sharedList<UnreadDeclaration>([&] { return collectUnreadDeclarations(text); });
}

}  // namespace

void primeWarningReadings(const SourceText& text) {
  (void)concernDeclarations(text);
  (void)prefixedOccurrenceUsages(text);
  (void)calculationUsages(text);
  (void)unreadDeclarations(text);
}

void warnDroppedConcerns(Mapper& m) {
  for (const ConcernDeclaration& c : concernDeclarations(m.source())) {
    const std::string form = c.definition ? "concern def" : "concern";
    if (const lsp::ModelElement* answered = answeredElement(m, c.name, c.line)) {
      if (!drawnByTheWalk(m, *answered)) {
        recordRecoveryWarning(m, "concern.not_carried", "concern", c.name, c.line, notDrawnMessage(form, c.name),
                              {{"form", form}});
      }
      continue;
    }
    recordRecoveryWarning(
        m, "concern.not_carried", "concern", c.name, c.line,
        "The " + form + " `" + c.name +
            "` is not carried: the bundled parser reports no element for a `concern` at all — and, unlike every other "
            "definition it drops nothing about, it does not even report the declaration as undocumented. Kavor never "
            "receives it, so it cannot be drawn. Record the concern as a `requirement def` or as `doc` on the element "
            "it is about to see it in the tool.",
        {{"form", form}});
  }
}

void warnDroppedOccurrenceUsagePrefixes(Mapper& m) {
  for (const PrefixedOccurrenceUsage& o : prefixedOccurrenceUsages(m.source())) {
    if (const lsp::ModelElement* answered = answeredElement(m, o.name, o.line)) {
      if (!drawnByTheWalk(m, *answered)) {
        recordRecoveryWarning(m, "occurrence_usage.not_carried", o.form, o.name, o.line,
                              notDrawnMessage(o.form, o.name), {{"form", o.form}, {"keyword", o.keyword}});
      }
      continue;
    }
    recordRecoveryWarning(
        m, "occurrence_usage.not_carried", o.form, o.name, o.line,
        "The " + o.form + " `" + o.name +
            "` is not carried: the bundled parser reports no element for an occurrence usage written with the `" +
            o.keyword +
            "` keyword, though it does report one written as `occurrence`. Kavor never receives it, so it cannot be "
            "drawn. Declare it as `occurrence " +
            o.name + "…` to see it on its owner.",
        {{"form", o.form}, {"keyword", o.keyword}});
  }
}

void warnDroppedCalculationUsages(Mapper& m) {
  for (const CalculationUsage& c : calculationUsages(m.source())) {
    if (m.nodesByName.contains(c.name)) continue;
    if (answeredElement(m, c.name, c.line)) {
      recordRecoveryWarning(m, "calculation_usage.not_carried", "calc", c.name, c.line, notDrawnMessage("calc", c.name),
                            {{"spelling", c.spelling}});
      continue;
    }
    recordRecoveryWarning(
        m, "calculation_usage.not_carried", "calc", c.name, c.line,
        "The calculation usage `" + c.name +
            "` is not carried: the bundled parser reports no element for a `calc` usage, and Kavor recovers only one "
            "declared directly in a package. This one is owned by another declaration, so it is never received and "
            "cannot be drawn. Declare it at package level to see it, and reference it from its owner.",
        {{"spelling", c.spelling}});
  }
}

namespace {

// "an" before a label that starts with a vowel ("an enum value", "an item
// flow"), else "a".
std::string_view indefiniteArticle(std::string_view label) {
  return !label.empty() && std::string_view("aeiouAEIOU").find(label.front()) != std::string_view::npos ? "an" : "a";
}

}  // namespace

void warnUnreadDeclarations(Mapper& m) {
  const SourceText& source = m.source();
  // The analysed model's answers, indexed on first need.
  std::optional<ModelAnswers> answers;
  auto judge = [&]() -> const ModelAnswers& {
    if (!answers) answers.emplace(m.model);
    return *answers;
  };
  for (const UnreadDeclaration& unread : unreadDeclarations(source)) {
    const std::size_t i = unread.line;
    const std::string_view text = source.trimmed(i);
    const DeclarationDetector& row = unreadDeclarationDetectors()[unread.detector];
    // A line the language server read into its model is correct SysML:
    // whatever Kavor's own reading makes of it, the modeller is never
    // asked to write it another way; only that it is not drawn is said.
    if (judge().declaresOnLine(static_cast<std::int64_t>(i))) {
      recordRecoveryWarning(m, "grammar.declaration_not_drawn", std::string(row.label), unreadDeclarationName(text), i,
                            platform::format("This line declares %s %s that the language server reads but Kavor's "
                                             "diagrams do not draw, so nothing it carries reaches the diagram. "
                                             "Nothing is wrong with your model.",
                                             indefiniteArticle(row.label), row.label),
                            {{"declaration", std::string(text)}});
      continue;
    }
    recordRecoveryWarning(m, "grammar.declaration_unread", std::string(row.label), unreadDeclarationName(text), i,
                          platform::format("This line declares %s %s that Kavor could not read, so nothing it "
                                           "carries reaches the diagram. Nothing is wrong with your model — the "
                                           "language server accepts this line; it is Kavor's own reading of it "
                                           "that falls short. To draw it, %s.",
                                           indefiniteArticle(row.label), row.label, row.hint),
                          {{"declaration", std::string(text)}});
  }
}

}  // namespace kavor::graph
