/*
 * Explains diagnostics by matching the source line each one starts on against a fixed table of
 * patterns. annotateRejectedConstructs() reads the file and hands its lines on to
 * annotateRejectedConstructsInLines(), which asks rejectedConstructHint() about the lines it
 * needs. Nothing here fails a caller for want of a hint: the diagnostics come back either way.
 */
#include "lsp/hints.h"

#include <array>
#include <optional>

#include "platform/file.h"
#include "platform/patterns.h"
#include "platform/unicode.h"

namespace kavor::lsp {

namespace {

// One row of the table below. A new row must also raise the array's size, and its place decides
// which hint wins on a line that matches twice.
struct RejectedConstruct {
  // Text every match holds: a line without it is not matched at all, which
  // spares nearly every line the pattern.
  std::string_view needs;
  const platform::Pattern& pattern;
  std::string_view hint;
};

// In the order they are tried: the first that matches a line decides.
const std::array<RejectedConstruct, 5> kRejectedConstructs{{
    {"machine", platform::registerPattern("lsp hint: state machine def", R"(\bstate\s+machine\s+def\b)", 0),
     "The bundled parser doesn't support `state machine def` yet — declare it as `state def <Name> { … }` instead."},
    {"association", platform::registerPattern("lsp hint: association def", R"(\bassociation\s+def\b)", 0),
     "The bundled parser doesn't support `association def` yet — model the association with a `connection def` or "
     "typed part properties."},
    {"package", platform::registerPattern("lsp hint: qualified package name", R"(\bpackage\s+[A-Za-z_][A-Za-z0-9_]*\s*::)", 0),
     "The bundled parser doesn't support a qualified package name (`package A::B`) yet — nest the packages "
     "instead."},
    {"verify", platform::registerPattern("lsp hint: verify by", R"(\bverify\b.*\bby\b)", 0),
     "The bundled parser doesn't support `verify … by …` yet."},
    {"~", platform::registerPattern("lsp hint: port conjugation", R"([:~]\s*~\s*[A-Za-z_]|(?:^|\s)~[A-Za-z_])", 0),
     "The bundled parser doesn't support port conjugation (`~`) yet."},
}};

}  // namespace

platform::Result<std::vector<std::string>> readDiagnosticSourceLines(const std::string& path) {
  platform::Result<std::string> text = platform::readModelFile(path);
  if (!text) return platform::fail(text.error());
  return platform::splitLines(*text);
}

// On "package A::B { port ~P; }" the package row answers and the `~` row is not tried. "part
// machine;" passes the `needs` test of the first row but not its pattern, so the search goes on.
std::string rejectedConstructHint(std::string_view line) {
  for (const RejectedConstruct& c : kRejectedConstructs) {
    if (line.find(c.needs) != std::string_view::npos && c.pattern.matches(line)) return std::string(c.hint);
  }
  return {};
}

void annotateRejectedConstructsInLines(List<Diagnostic>& diagnostics, const std::vector<std::string>& lines) {
  if (!diagnostics) return;
  // A line with several findings is matched once.
  std::vector<std::optional<std::string>> hints(lines.size());
  for (Diagnostic& d : *diagnostics) {
    if (!d.Hint.empty()) continue;
    const std::int64_t line = d.Range.Start.Line;
    // Lines count from 0: with 10 lines, 9 is the last one looked up.
    if (line < 0 || static_cast<std::uint64_t>(line) >= lines.size()) continue;
    std::optional<std::string>& hint = hints[static_cast<std::size_t>(line)];
    // An empty optional means not tried yet, an empty string tried without a match, so lines
    // without a construct are matched only once too.
    if (!hint) hint = rejectedConstructHint(lines[static_cast<std::size_t>(line)]);
    d.Hint = *hint;
  }
}

List<Diagnostic> annotateRejectedConstructs(const std::string& path, List<Diagnostic> diagnostics) {
  if (!diagnostics || diagnostics->empty()) return diagnostics;
  platform::Result<std::vector<std::string>> lines = readDiagnosticSourceLines(path);
  // The read error is dropped on purpose of the contract: the diagnostics matter more than their
  // hints and are returned unchanged.
  if (!lines) return diagnostics;
  annotateRejectedConstructsInLines(diagnostics, *lines);
  return diagnostics;
}

}  // namespace kavor::lsp
