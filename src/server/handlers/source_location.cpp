/*
 * Finds where a model element is declared and answers with its ranges and an excerpt of the
 * source; a second handler returns a whole file without any analysis. The language server's nested
 * outline is flattened into candidates, each with its full path and a flag telling whether it
 * merely refers to another element. Path tests of decreasing strictness then pick a candidate, and
 * a match has to be unique, with declarations going before references. The line of the chosen
 * symbol's selection decides which lines of the file are shown. Lookups meant for writing use the
 * same path tests but do not fall back from a qualified name to a simple one.
 */
#include "server/handlers/source_location.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "graph/source_text.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/json.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/diagnostics_result.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"
#include "server/handlers/source_edit_endpoints.h"

namespace kavor::handlers {

using platform::Json;

namespace {

// How long one source-location request may spend analysing the file.
constexpr std::chrono::seconds kSourceLocationDeadline{30};
// An odd number, so that the selected line can stand in the middle with seven lines on either
// side; the 7 in sourceExcerptOf belongs to this value and must change with it.
constexpr std::int64_t kExcerptLines = 15;

// Whether the symbol's name is only implied: its selection is the name
// after a redefinition, subsetting or reference operator (`ref :>>
// driveshaft`, `end #derive ::> req`), which names the feature it stands
// for, not a declaration of that name.
// The file's text and where each of its lines starts, read once for a
// whole outline.
struct OutlineText {
  // A view only: the text must stay alive while the outline is being flattened.
  std::string_view text;
  std::vector<std::size_t> lineStarts;

  explicit OutlineText(std::string_view t) : text(t) {
    // Without text there are no line starts, so impliedName answers false for every symbol and
    // only the symbols' details mark references.
    if (text.empty()) return;
    lineStarts.push_back(0);
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
      lineStarts.push_back(i + 1);
    }
  }
};

// Looks at what stands directly before the selected name. For `ref :>> driveshaft` the text up to
// the name, trimmed, ends in ":>>", so the name is implied. A position that does not fit the text
// counts as not implied.
bool impliedName(const OutlineText& file, const lsp::DocumentSymbol& symbol) {
  const std::int64_t line = symbol.SelectionRange.Start.Line;
  if (file.lineStarts.empty() || line < 0 || static_cast<std::size_t>(line) >= file.lineStarts.size()) return false;
  const std::size_t lineStart = file.lineStarts[static_cast<std::size_t>(line)];
  const std::size_t lineEnd = file.text.find('\n', lineStart);
  auto column = lspPositionOffset(file.text.substr(lineStart, lineEnd == std::string_view::npos ? lineEnd : lineEnd - lineStart),
                                  {0, symbol.SelectionRange.Start.Character});
  if (!column) return false;
  // Begins at the start of the file and not of the line, so an operator at the end of an earlier
  // line is found too, with only white space between it and the name.
  std::string_view before =
      platform::trimSpace(file.text.substr(0, std::min(lineStart + *column, file.text.size())));
  for (std::string_view op : {":>>", "::>", ":>", "redefines", "subsets", "references"}) {
    if (!before.ends_with(op)) continue;
    // A word operator stands alone.
    const std::size_t start = before.size() - op.size();
    // After a letter, digit or underscore the word is the tail of a longer name, as in
    // "my_subsets", and does not count. The symbol operators need no such test.
    if (op.front() != ':' && start > 0) {
      const char c = before[start - 1];
      if (c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    }
    return true;
  }
  return false;
}

// Appends each symbol ahead of its children, so `out` keeps the outline's order. `parentPath`
// holds the names of the owners, outermost first.
void flatten(const std::vector<lsp::DocumentSymbol>& symbols, const std::vector<std::string>& parentPath,
             bool parentReferring, const OutlineText& text, std::vector<sourceSymbolCandidate>& out) {
  for (const lsp::DocumentSymbol& symbol : symbols) {
    sourceSymbolCandidate candidate;
    candidate.symbol = symbol;
    candidate.path = parentPath;
    candidate.path.emplace_back(platform::trimSpace(symbol.Name));
    // What a transition or succession holds refers too; the members of a
    // feature with an implied name (`part :>> engine { … }`) are
    // declarations of their own.
    const bool refers = parentReferring || symbolRefersToAnotherElement(symbol);
    // Two separate flags: the candidate's own covers an implied name, while the one passed down
    // does not. In `part :>> engine { part piston; }` engine is marked as referring and piston is
    // not.
    candidate.referring = refers || impliedName(text, symbol);
    // Copied before the candidate is moved away. A reference into `out` would not do instead,
    // since the recursion appends to `out` and may reallocate it.
    std::vector<std::string> path = candidate.path;
    bool referring = refers;
    out.push_back(std::move(candidate));
    if (symbol.Children) flatten(*symbol.Children, path, referring, text, out);
  }
}

bool exactPath(const std::vector<std::string>& path, const std::vector<std::string>& segments) {
  return path == segments;
}

// `tail` is a non-empty tail of `whole`.
bool endsWith(const std::vector<std::string>& whole, const std::vector<std::string>& tail) {
  // An empty tail would match every path, so it is turned down.
  if (tail.empty() || tail.size() > whole.size()) return false;
  return std::equal(tail.begin(), tail.end(), whole.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

// Works in both directions: a request for Engine::piston finds Car::Engine::piston, and a request
// that names more outer owners than the outline shows still finds the shorter path.
bool suffixPath(const std::vector<std::string>& path, const std::vector<std::string>& segments) {
  return endsWith(path, segments) || endsWith(segments, path);
}

// The path holds every segment in order, beginning and ending with the
// same names: a diagram's qualified name leaves out owners it draws no box
// for (the definition that exhibits a state, for one).
bool skippingPath(const std::vector<std::string>& path, const std::vector<std::string>& segments) {
  // A path of the same length could only match by being equal, which the exact test has covered,
  // and one segment alone gives no owner to anchor the match.
  if (segments.size() < 2 || path.size() <= segments.size()) return false;
  if (path.front() != segments.front() || path.back() != segments.back()) return false;
  std::size_t at = 0;
  for (const std::string& name : path) {
    // Moves on to the next segment only when the current one is met. Path A::B::C::D against
    // A::B::D counts 1, 2, 2, 3, which reaches all three segments and matches.
    if (at < segments.size() && name == segments[at]) ++at;
  }
  return at == segments.size();
}

// The result of one path test: found, ambiguous among declarations (the
// search ends), or nothing (the next test is tried).
enum class TestOutcome { found, ambiguous, none };

// A single declaration wins however many references pass beside it. A reference is taken only when
// it is the sole candidate to pass; several references without a declaration count as nothing
// found. `out` is set only with `found`.
TestOutcome runTest(const std::vector<sourceSymbolCandidate>& candidates,
                    const std::function<bool(const sourceSymbolCandidate&)>& passes,
                    std::optional<sourceSymbolCandidate>& out) {
  const sourceSymbolCandidate* declaration = nullptr;
  int declarations = 0;
  const sourceSymbolCandidate* any = nullptr;
  int all = 0;
  for (const sourceSymbolCandidate& c : candidates) {
    if (!passes(c)) continue;
    ++all;
    if (any == nullptr) any = &c;
    if (!c.referring) {
      ++declarations;
      if (declaration == nullptr) declaration = &c;
    }
  }
  if (declarations == 1) {
    out = *declaration;
    return TestOutcome::found;
  }
  if (declarations > 1) return TestOutcome::ambiguous;
  if (all == 1) {
    out = *any;
    return TestOutcome::found;
  }
  return TestOutcome::none;
}

std::string lowerTrimmed(std::string_view text) { return platform::lowerASCII(platform::trimSpace(text)); }

bool modelSourceExtension(const std::string& path) {
  std::string ext = platform::lowerASCII(platform::posix::ext(path));
  return ext == ".sysml" || ext == ".kerml";
}

Json excerptJSON(const sourceExcerpt& e) {
  return platform::ObjectWriter().field("startLine", e.startLine).field("lines", e.lines).take();
}

}  // namespace

// Searches the lowercased detail for the words as plain substrings, so "Transition usage" counts
// as well as "transition".
bool symbolRefersToAnotherElement(const lsp::DocumentSymbol& symbol) {
  std::string detail = lowerTrimmed(symbol.Detail);
  // A satisfy, verify or assert without a name of its own is named after
  // the requirement or constraint it refers to (`satisfy Endurance by
  // Drone;` is a symbol "Endurance"): it must not hide that declaration.
  for (std::string_view word : {"transition", "succession", "satisfy", "verify", "assert"}) {
    if (detail.find(word) != std::string::npos) return true;
  }
  return false;
}

std::vector<sourceSymbolCandidate> sourceSymbolCandidates(const std::vector<lsp::DocumentSymbol>& symbols,
                                                          std::string_view text) {
  std::vector<sourceSymbolCandidate> out;
  // The OutlineText temporary lives until the call returns, which covers the whole recursion.
  flatten(symbols, {}, false, OutlineText(text), out);
  return out;
}

std::vector<std::string> splitFQN(std::string_view qualifiedName) {
  // Symbols carry their names unquoted, and a quoted name may hold "::":
  // 'Model A'::Engine and Model A::Engine name one declaration.
  std::vector<std::string> out = graph::splitQualifiedName(qualifiedName, false);
  // An input that yields no named segment ends as an empty list, which matchQualifiedSymbolPath
  // answers with no match.
  std::erase_if(out, [](const std::string& segment) { return segment.empty(); });
  return out;
}

// The result is for comparing and showing, not for splitting again: a segment that holds "::"
// itself has lost the quotes that kept it together.
std::string plainQualifiedName(std::string_view qualifiedName) {
  std::string out;
  for (const std::string& segment : splitFQN(qualifiedName)) out += (out.empty() ? "" : "::") + segment;
  return out;
}

// Runs the exact test first, then the suffix test, then the one that skips owners. With
// Car::Engine and Truck::Engine declared, Car::Engine is found at once, while plain Engine passes
// the suffix test twice and gives no result.
std::optional<sourceSymbolCandidate> matchQualifiedSymbolPath(const std::vector<sourceSymbolCandidate>& candidates,
                                                              const std::vector<std::string>& segments) {
  if (segments.empty()) return std::nullopt;
  const std::function<bool(const sourceSymbolCandidate&)> tests[] = {
      [&](const sourceSymbolCandidate& c) { return exactPath(c.path, segments); },
      [&](const sourceSymbolCandidate& c) { return suffixPath(c.path, segments); },
      [&](const sourceSymbolCandidate& c) { return skippingPath(c.path, segments); },
  };
  for (const auto& test : tests) {
    std::optional<sourceSymbolCandidate> found;
    switch (runTest(candidates, test, found)) {
      case TestOutcome::found: return found;
      // Stops here because a looser test must not choose between declarations that a stricter one
      // could not tell apart.
      case TestOutcome::ambiguous: return std::nullopt;
      case TestOutcome::none: break;
    }
  }
  return std::nullopt;
}

// Falls back to the simple name when the path gives no result, whether nothing matched or the
// match was ambiguous. If Truck::Wheel is the only Wheel, a request for Car::Wheel therefore finds
// it, which is acceptable for showing source only.
std::optional<sourceSymbolCandidate> findSourceSymbolCandidate(const std::vector<lsp::DocumentSymbol>& symbols,
                                                               std::string_view qualifiedName,
                                                               std::string_view simpleName, std::string_view text) {
  std::vector<sourceSymbolCandidate> candidates = sourceSymbolCandidates(symbols, text);
  std::vector<std::string> segments = splitFQN(qualifiedName);
  if (auto found = matchQualifiedSymbolPath(candidates, segments)) return found;
  std::string name(platform::trimSpace(simpleName));
  if (name.empty() && !segments.empty()) name = segments.back();
  std::optional<sourceSymbolCandidate> found;
  // The outcome can be ignored, since `found` stays empty unless exactly one candidate was chosen.
  runTest(candidates, [&](const sourceSymbolCandidate& c) { return c.symbol.Name == name; }, found);
  return found;
}

// A qualified name has to match by path here. The fallback to the simple name could pick an
// element of the same name under another owner, and the write would then land on the wrong
// declaration. The simple name counts only when no qualified name is given.
std::optional<sourceSymbolCandidate> findWritableSourceSymbolCandidate(
    const std::vector<lsp::DocumentSymbol>& symbols, std::string_view qualifiedName, std::string_view simpleName,
    std::string_view text) {
  if (platform::trimSpace(qualifiedName).empty()) return findSourceSymbolCandidate(symbols, "", simpleName, text);
  return matchQualifiedSymbolPath(sourceSymbolCandidates(symbols, text), splitFQN(qualifiedName));
}

std::optional<lsp::DocumentSymbol> findSourceSymbol(const std::vector<lsp::DocumentSymbol>& symbols,
                                                    std::string_view qualifiedName, std::string_view simpleName) {
  auto found = findSourceSymbolCandidate(symbols, qualifiedName, simpleName);
  if (!found) return std::nullopt;
  return std::move(found->symbol);
}

platform::Result<std::vector<std::string>> readSourceDocument(const std::string& path, const std::string& root) {
  auto bytes = platform::readModelFile(path, root);
  if (!bytes) return platform::fail(bytes.error());
  return platform::splitLines(*bytes);
}

// `line` is 0-based, as is the excerpt's startLine; the error message counts from 1.
platform::Result<sourceExcerptRead> sourceExcerptOf(const std::vector<std::string>& lines, std::int64_t line,
                                                    bool wholeDocument) {
  auto n = static_cast<std::int64_t>(lines.size());
  if (line < 0 || line >= n) {
    return platform::fail(platform::format("source selection line %d is outside the %d-line document", line + 1, n));
  }
  std::int64_t a = std::max<std::int64_t>(0, line - 7);
  std::int64_t b = a + kExcerptLines;
  if (b > n) {
    b = n;
    a = std::max<std::int64_t>(0, n - kExcerptLines);
  }
  sourceExcerptRead out;
  out.declaration = std::string(platform::trimSpace(lines[static_cast<std::size_t>(line)]));
  out.excerpt.startLine = a;
  out.excerpt.lines.assign(lines.begin() + a, lines.begin() + b);
  if (wholeDocument) out.document = sourceExcerpt{0, lines};
  return out;
}

platform::Result<sourceExcerptRead> readSourceExcerpt(const std::string& path, std::int64_t line, bool wholeDocument) {
  auto lines = readSourceDocument(path);
  if (!lines) return platform::fail(lines.error());
  return sourceExcerptOf(*lines, line, wholeDocument);
}

// The reading counterpart of resolveEditableSourcePath: it accepts .kerml as well and always
// requires the file to exist. `out` is written only on success.
std::optional<SourceTransactionFailure> resolveReadableSourcePath(const Project* project, const std::string& target,
                                                                  std::string& out) {
  auto resolved = resolveGraphTarget(std::string(platform::trimSpace(target)));
  if (!resolved || resolved->empty()) return transactionFailure(400, "invalid_file", "a valid file is required");
  auto absolute = platform::hostAbs(*resolved);
  if (!absolute) return transactionFailure(400, "invalid_file", absolute.error());
  std::string path = platform::posix::clean(*absolute);
  if (!modelSourceExtension(path)) {
    return transactionFailure(400, "invalid_file", "path must point to a .sysml or .kerml file");
  }
  // A missing project and a project without a root folder are treated alike and end in the same
  // 403.
  std::string root = project ? project->root() : std::string();
  if (root.empty()) {
    return transactionFailure(403, "outside_project", "there is no active project, so no source can be read");
  }
  if (!pathWithin(root, path)) {
    return transactionFailure(
        403, "outside_project",
        platform::format("source is outside the active project — the active project is %s and this file is %s", root,
                         path));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return transactionFailure(404, "source_not_found", "that file is not in this model's folder");
  }
  out = path;
  return std::nullopt;
}

// The handler holds shared ownership of the analyser and the project, so both live as long as it
// does. Each check answers and returns at once, going from the request's parameters to the file,
// the analysis and the symbol.
server::Handler SourceLocation(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project) {
  return [analyzer, project](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (!analyzer) return writeJSONStatus(res, 503, "lsp_unavailable", "");
    std::string file(platform::trimSpace(req.queryValue("file").value_or("")));
    if (file.empty()) return writeJSONStatus(res, 400, "missing_file", "query parameter 'file' is required");
    std::string fqn(platform::trimSpace(req.queryValue("fqn").value_or("")));
    std::string name(platform::trimSpace(req.queryValue("name").value_or("")));
    if (fqn.empty() && name.empty()) {
      return writeJSONStatus(res, 400, "missing_symbol", "query parameter 'fqn' or 'name' is required");
    }
    auto target = resolveGraphTarget(file);
    if (!target) return writeJSONStatus(res, 400, "invalid_file", publicDetail(target.error()));
    if (!modelSourceExtension(*target)) {
      return writeJSONStatus(res, 400, "invalid_file", "path must point to a .sysml or .kerml file");
    }
    // A device or pipe named like a model is refused before it is opened.
    target = resolveModelFileTarget(file);
    if (!target) return writeJSONStatus(res, 400, "invalid_file", publicDetail(target.error()));
    bool wholeDocument = platform::lowerASCII(platform::trimSpace(req.queryValue("include").value_or(""))) ==
                         "document";

    lsp::AnalysisResult analysis;
    {
      // The block limits the deadline to the analysis: the guard cancels the context on leaving
      // it, also on the early return for a failed analysis, and the file read further down is not
      // bound by it.
      auto [ctx, cancel] = platform::withTimeout(req.context, kSourceLocationDeadline);
      platform::ScopeExit cancelAtEnd(cancel);
      auto analysed = analyzer->AnalyzeFile(ctx, *target);
      if (!analysed) return writeJSONStatus(res, 502, "analysis_failed", publicDetail(analysed.error()));
      analysis = std::move(*analysed);
    }
    // An analysis without symbols is treated as an empty outline, so it ends in the same 404 as an
    // unknown or ambiguous name.
    auto symbol = findSourceSymbol(analysis.Symbols.value_or(std::vector<lsp::DocumentSymbol>{}), fqn, name);
    if (!symbol) {
      return writeJSONStatus(res, 404, "source_not_found", "the language server did not expose a unique source symbol");
    }
    // Reads the file anew after the analysis. If it has become shorter in between, the selection
    // line can lie outside it, and the range check in sourceExcerptOf turns that into an error
    // answer.
    auto excerpt = readSourceExcerpt(*target, symbol->SelectionRange.Start.Line, wholeDocument);
    if (!excerpt) return writeJSONStatus(res, 500, "source_read_failed", publicDetail(excerpt.error()));

    std::string root = project ? project->root() : std::string();
    // Without a project root the file's own folder serves as the base for the relative path.
    if (root.empty()) root = platform::posix::dir(*target);
    std::string relative = relativeToRoot(root, *target);
    // The ranges and the excerpt's start line go out 0-based, while the line in "locator" is
    // 1-based, as an editor shows it.
    platform::ObjectWriter answer;
    answer.field("uri", analysis.URI)
        .field("range", symbol->SelectionRange)
        .field("declarationRange", symbol->Range)
        .field("relativePath", relative)
        .field("absolutePath", *target)
        .field("locator", platform::format("%s:%d", relative, symbol->SelectionRange.Start.Line + 1))
        .field("declaration", excerpt->declaration)
        .put("excerpt", excerptJSON(excerpt->excerpt));
    if (excerpt->document) answer.put("document", excerptJSON(*excerpt->document));
    writeJSONBody(res, 200, answer.take());
  };
}

// Needs no analyser, so a file can still be shown when the language server is unavailable.
server::Handler SourceFile(std::shared_ptr<Project> project) {
  return [project](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    std::string file = req.queryValue("file").value_or("");
    if (platform::trimSpace(file).empty()) {
      return writeJSONStatus(res, 400, "missing_file", "query parameter 'file' is required");
    }
    std::string path;
    if (auto refusal = resolveReadableSourcePath(project.get(), file, path)) {
      return writeSourceTransactionFailure(res, *refusal);
    }
    // `project` is not null at this point, since resolveReadableSourcePath refuses a missing
    // project before the read.
    auto lines = readSourceDocument(path, project->root());
    // A pipe, a device or a link that leads to no model file is the request's
    // fault, not the engine's: it names something that is not a model file.
    if (!lines && platform::is(lines.error(), platform::errRefusedFile())) {
      return writeJSONStatus(res, 400, "invalid_file", publicDetail(lines.error()));
    }
    if (!lines) return writeJSONStatus(res, 500, "source_read_failed", publicDetail(lines.error()));
    Json answer = platform::ObjectWriter()
                      .field("relativePath", relativeToRoot(project->root(), path))
                      .field("absolutePath", path)
                      .put("document", excerptJSON(sourceExcerpt{0, std::move(*lines)}))
                      .take();
    writeJSONBody(res, 200, answer);
  };
}

}  // namespace kavor::handlers
