#include "platform/yaml.h"

#include <algorithm>
#include <array>

#include "platform/format.h"

namespace kavor::platform {

Result<YAML::Node> loadYAMLNode(std::string_view text) {
  try {
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return fail(format("line %d, column %d: %s", e.mark.line + 1, e.mark.column + 1, e.msg));
  }
}

std::string yamlScalarText(const YAML::Node& node) {
  if (!node || node.IsNull()) return {};
  return node.Scalar();
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Plain texts that a YAML 1.1 or 1.2 reader resolves to something other
// than a string.
bool resolvesToNonString(std::string_view t) {
  static constexpr std::array<std::string_view, 28> kWords = {
      "~",     "null", "Null", "NULL", "y",   "Y",   "yes", "Yes", "YES", "n",     "N",     "no",  "No",  "NO",
      "true",  "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF", "<<", "="};
  if (std::find(kWords.begin(), kWords.end(), t) != kWords.end()) return true;
  // Numbers in any of the two versions' forms begin with a digit, or with a
  // sign or a dot before one; ".inf" and ".nan" in their spellings.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i < t.size() && t[i] == '.') ++i;
  if (i < t.size() && isDigit(t[i])) return true;
  std::string_view rest = t.substr(i);
  for (std::string_view w : {"inf", "Inf", "INF", "nan", "NaN", "NAN"}) {
    if (rest == w && i > 0 && t[i - 1] == '.') return true;
  }
  return false;
}

}  // namespace

bool yamlPlainSafe(std::string_view t) {
  if (t.empty()) return false;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(t.front()) != std::string_view::npos) return false;
  if (t.front() == ' ' || t.back() == ' ' || t.back() == ':') return false;
  for (char c : t) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
    if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return false;
  }
  if (t.find(": ") != std::string_view::npos || t.find(" #") != std::string_view::npos) return false;
  // Non-breaking and other Unicode spaces at the ends would be trimmed by
  // some readers; only ASCII-led texts without such ends are written plain.
  if (static_cast<unsigned char>(t.front()) >= 0x80 || static_cast<unsigned char>(t.back()) >= 0x80) {
    // Letters such as "é" are fine; only a few space characters are not.
    static constexpr std::array<std::string_view, 3> kSpaces = {"\xc2\xa0", "\xe2\x80\xa8", "\xe3\x80\x80"};
    for (std::string_view s : kSpaces)
      if (t.starts_with(s) || t.ends_with(s)) return false;
  }
  return !resolvesToNonString(t);
}

void emitYAMLString(YAML::Emitter& out, std::string_view text) {
  if (!yamlPlainSafe(text)) out << YAML::DoubleQuoted;
  out << std::string(text);
}

Result<std::string> finishYAML(const YAML::Emitter& out) {
  if (!out.good()) return fail("write YAML: " + out.GetLastError());
  std::string text = out.c_str();
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  return text;
}

bool naturalKeyLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = isDigit(a[i]), db = isDigit(b[j]);
    std::size_t ei = i, ej = j;
    while (ei < a.size() && isDigit(a[ei]) == da) ++ei;
    while (ej < b.size() && isDigit(b[ej]) == db) ++ej;
    std::string_view ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
    if (da && db) {
      std::string_view va = ra.substr(std::min(ra.find_first_not_of('0'), ra.size()));
      std::string_view vb = rb.substr(std::min(rb.find_first_not_of('0'), rb.size()));
      if (va.size() != vb.size()) return va.size() < vb.size();
      if (va != vb) return va < vb;
      if (ra.size() != rb.size()) return ra.size() < rb.size();
    } else if (ra != rb) {
      // A digit run against other bytes, or two other runs: byte by byte
      // over the common length, the shorter run first when one is a prefix.
      return ra < rb;
    }
    i = ei;
    j = ej;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace kavor::platform
