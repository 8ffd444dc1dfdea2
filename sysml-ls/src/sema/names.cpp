/*
 * Turns names, references, token runs and comments into the plain text used for messages and
 * comparisons. unquoteName is the shared base: writtenForm reaches it through segmentForm, and
 * shortNameSplits uses it on the text its pattern captures. The other two functions stand alone.
 * Nothing is kept between calls except one compiled pattern.
 */
#include <re2/re2.h>

#include "sema/element.h"

namespace sysmlls::sema {

// Text without a quote at both ends comes back unchanged, and the length test keeps a lone quote
// from counting as both ends. A backslash is dropped only before a quote or another backslash:
// `'a\'b'` gives `a'b`, while `'a\n'` keeps its backslash.
std::string unquoteName(std::string_view s) {
  if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return std::string(s);
  s = s.substr(1, s.size() - 2);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\'' || s[i + 1] == '\\')) {
      out += s[i + 1];
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

namespace {

std::string segmentForm(std::string_view spelling) {
  if (spelling.empty() || spelling.front() != '\'') return std::string(spelling);
  std::string plain = unquoteName(spelling);
  // Quotes stay where the bare text would read as something else: `'a.b'` keeps them, since its
  // dot would look like a chain step, while `'my part'` becomes `my part`.
  bool ambiguous = plain.empty() || plain.front() == ' ' || plain.back() == ' ' || plain.front() == '\t' ||
                   plain.back() == '\t' || plain.find_first_of(",:.[]") != std::string::npos;
  return ambiguous ? std::string(spelling) : plain;
}

}  // namespace

std::string writtenForm(const syntax::Tree& tree, const syntax::Ref& r, bool withConjugation) {
  std::string out = (withConjugation && r.conjugated) ? "~" : "";
  if (r.global) out += "$::";
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    // The separator at i - 1 stands between segments i - 1 and i, so a reference needs at least
    // one separator fewer than it has segments.
    if (i > 0) out += r.seps[i - 1] == ':' ? "::" : ".";
    out += segmentForm(tree.spelling(r.segments[i]));
  }
  out += r.suffix;
  return out;
}

std::string normalisedText(const syntax::Tree& tree, syntax::TokIdx first, syntax::TokIdx last) {
  std::string out;
  bool pendingSpace = false;
  for (syntax::TokIdx i = first; i <= last && i < tree.tokens.size(); ++i) {
    const syntax::Token& t = tree.tokens[i];
    if (t.kind == syntax::TokenKind::End) break;
    if (t.kind == syntax::TokenKind::Comment) {
      pendingSpace = true;
      continue;
    }
    if (!out.empty() && (pendingSpace || t.spaceBefore)) out += ' ';
    pendingSpace = false;
    out += tree.spelling(i);
  }
  return out;
}

std::string dedentComment(std::string_view c) {
  if (c.starts_with("/*")) c.remove_prefix(2);
  if (c.ends_with("*/")) c.remove_suffix(2);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = c.find('\n', start);
    std::string_view line = c.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  auto blank = [](const std::string& l) { return l.find_first_not_of(" \t\r\n\f\v") == std::string::npos; };
  while (!lines.empty() && blank(lines.front())) lines.erase(lines.begin());
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  if (lines.empty()) return "";
  // The indent: the fewest leading blanks, tabs and '*' over the lines that
  // hold something after them.
  std::size_t indent = std::string::npos;
  // Lines of only blanks and stars don't count, or they could shrink the indent.
  for (const auto& l : lines) {
    std::size_t n = l.find_first_not_of(" \t*");
    if (n == std::string::npos) continue;
    indent = std::min(indent, n);
  }
  if (indent == std::string::npos) indent = 0;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string l = lines[i];
    if (indent > 0 && l.size() >= indent) l = l.substr(indent);
    std::size_t b = l.find_first_not_of(" \t");
    std::size_t e = l.find_last_not_of(" \t");
    l = b == std::string::npos ? std::string() : l.substr(b, e - b + 1);
    // A star can outlive the indent cut: in ` one` followed by ` * two` the indent is 1, which
    // leaves `* two`, and this step makes it `two`.
    if (l.size() > 1 && l.starts_with("* ")) l = l.substr(2);
    if (i > 0) out += '\n';
    out += l;
  }
  std::size_t b = out.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return "";
  std::size_t e = out.find_last_not_of(" \t\n\r\f\v");
  return out.substr(b, e - b + 1);
}

bool shortNameSplits(std::string_view line, std::string_view shortName, std::string_view name) {
  static const RE2 pattern(R"(<\s*('(?:[^'\\]|\\.)*'|[^<>\s]+)\s*>)");
  if (shortName.empty() || name.empty()) return false;
  if (shortName.find("::") != std::string_view::npos || name.find("::") != std::string_view::npos) return false;
  auto trimmed = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  if (trimmed(shortName) != shortName || trimmed(name) != name) return false;
  std::string captured;
  // Only the first bracketed text in the line is compared; a later match is not looked for.
  if (!RE2::PartialMatch(line, pattern, &captured)) return false;
  // The engine trims and unquotes the captured text before comparing.
  std::string_view cap = trimmed(captured);
  return unquoteName(cap) == shortName;
}

}  // namespace sysmlls::sema
