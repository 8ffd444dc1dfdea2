#pragma once
// Test-only copies of the deciding rules of the engine's readers of our
// output, so that a break of the contract fails here first. Replace them with
// the engine's own functions when those are available to these tests.
#include <re2/re2.h>

#include <array>
#include <string>
#include <string_view>

namespace sysmlls::testing {

// The engine's hint patterns for constructs it explains itself, in table
// order; returns the 1-based number of the first that matches, else 0.
inline int rejectedConstructPattern(std::string_view line) {
  static const std::array<RE2*, 5> patterns = {
      new RE2(R"(\bstate\s+machine\s+def\b)"),
      new RE2(R"(\bassociation\s+def\b)"),
      new RE2(R"(\bpackage\s+[A-Za-z_][A-Za-z0-9_]*\s*::)"),
      new RE2(R"(\bverify\b.*\bby\b)"),
      new RE2(R"([:~]\s*~\s*[A-Za-z_]|(?:^|\s)~[A-Za-z_])"),
  };
  for (std::size_t i = 0; i < patterns.size(); ++i)
    if (RE2::PartialMatch(line, *patterns[i])) return static_cast<int>(i + 1);
  return 0;
}

inline std::string unquoteName(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\n' || text[b] == '\r')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\n' || text[e - 1] == '\r')) --e;
  std::string s(text.substr(b, e - b));
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
    s = s.substr(1, s.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\'') {
        out += '\'';
        ++i;
      } else {
        out += s[i];
      }
    }
    std::string out2;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] == '\\') {
        out2 += '\\';
        ++i;
      } else {
        out2 += out[i];
      }
    }
    return out2;
  }
  return s;
}

// The engine's split of a combined "<short>::<name>" against the element's
// declaration line: the short name when it would split, else "".
inline std::string splitShortName(std::string_view name, std::string_view line) {
  static const RE2 pattern(R"(<\s*('(?:[^'\\]|\\.)*'|[^<>\s]+)\s*>)");
  if (line.empty()) return "";
  auto sep = name.find("::");
  if (sep == std::string_view::npos) return "";
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  std::string_view before = trim(name.substr(0, sep)), after = trim(name.substr(sep + 2));
  if (before.empty() || after.empty()) return "";
  std::string captured;
  if (!RE2::PartialMatch(line, pattern, &captured)) return "";
  if (unquoteName(captured) != before) return "";
  return std::string(before);
}

}  // namespace sysmlls::testing
