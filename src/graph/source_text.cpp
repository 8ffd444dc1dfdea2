#include "graph/source_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "graph/patterns.h"
#include "platform/file.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, pos)) {
    out.append(s.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// The first word of `text` (which starts with no white space), or the whole
// text when it holds no white space.
std::string_view firstWord(std::string_view text) {
  for (platform::CodePoint cp : platform::UTF8Decoder(text)) {
    if (cp.valid && platform::isSpace(cp.value)) return text.substr(0, cp.offset);
  }
  return text;
}

std::string_view stripBraceChars(std::string_view s) {
  auto isBraceChar = [](char c) { return c == '{' || c == '}' || c == ';'; };
  while (!s.empty() && isBraceChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBraceChar(s.back())) s.remove_suffix(1);
  return s;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

platform::Result<std::vector<std::string>> readSourceLines(const std::string& path) {
  platform::Result<std::string> text = platform::readModelFile(path);
  if (!text) return platform::fail(platform::wrap("read source file", text.error()));
  return platform::splitLines(*text);
}

std::string unquoteIdentifier(std::string_view text) {
  std::string_view t = trimSpace(text);
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    return replaceAll(replaceAll(t.substr(1, t.size() - 2), "\\'", "'"), "\\\\", "\\");
  }
  return std::string(t);
}

std::string unquoteQualifiedPath(std::string_view text) {
  if (text.find('\'') == std::string_view::npos) return std::string(trimSpace(text));
  std::string out;
  std::string segment;
  bool inQuote = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (escaped) {
      segment.push_back(c);
      escaped = false;
      continue;
    }
    if (inQuote && c == '\\') {
      escaped = true;
      segment.push_back(c);
      continue;
    }
    if (c == '\'') {
      inQuote = !inQuote;
      segment.push_back(c);
      continue;
    }
    if (!inQuote && c == '.') {
      out += unquoteIdentifier(segment);
      out += '.';
      segment.clear();
      continue;
    }
    if (!inQuote && c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      out += unquoteIdentifier(segment);
      out += "::";
      segment.clear();
      ++i;
      continue;
    }
    segment.push_back(c);
  }
  out += unquoteIdentifier(segment);
  return std::string(trimSpace(out));
}

namespace {

// The segments of a name split at "." (when `dots`) and "::" (when
// `colons`) outside quotes, each trimmed and unquoted.
std::vector<std::string> splitOutsideQuotes(std::string_view text, bool dots, bool colons) {
  std::vector<std::string> out;
  std::size_t start = 0;
  bool inQuote = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuote) {
      if (c == '\\') {
        ++i;
      } else if (c == '\'') {
        inQuote = false;
      }
      continue;
    }
    if (c == '\'') {
      inQuote = true;
    } else if (c == '.' && dots) {
      out.push_back(unquoteIdentifier(trimSpace(text.substr(start, i - start))));
      start = i + 1;
    } else if (colons && c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      out.push_back(unquoteIdentifier(trimSpace(text.substr(start, i - start))));
      start = i + 2;
      ++i;
    }
  }
  out.push_back(unquoteIdentifier(trimSpace(text.substr(std::min(start, text.size())))));
  return out;
}

}  // namespace

std::vector<std::string> splitQualifiedName(std::string_view text, bool dots) {
  return splitOutsideQuotes(text, dots, true);
}

std::vector<std::string> splitFeatureChain(std::string_view text) { return splitOutsideQuotes(text, true, false); }

std::string firstToken(std::string_view text) {
  std::string_view t = trimSpace(stripBraceChars(text));
  if (!t.empty() && t.front() == '\'') {
    bool escaped = false;
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (escaped) {
        escaped = false;
        continue;
      }
      if (t[i] == '\\') {
        escaped = true;
        continue;
      }
      if (t[i] == '\'') return unquoteIdentifier(t.substr(0, i + 1));
    }
  }
  return std::string(trimSpace(firstWord(t)));
}

std::string trimStateParserStatement(std::string_view text) {
  std::string_view t = trimSpace(text);
  if (!t.empty() && t.back() == ';') t.remove_suffix(1);
  return std::string(trimSpace(t));
}

StrippedLine stripStateParserLineComments(std::string_view line, bool insideBlockComment) {
  StrippedLine out;
  bool inside = insideBlockComment;
  std::size_t i = 0;
  while (i < line.size()) {
    if (inside) {
      std::size_t close = line.find("*/", i);
      if (close == std::string_view::npos) break;
      inside = false;
      i = close + 2;
      continue;
    }
    // The next "/*" or "//"; the text before it is kept whole.
    std::size_t slash = line.find('/', i);
    while (slash != std::string_view::npos && slash + 1 < line.size() && line[slash + 1] != '*' &&
           line[slash + 1] != '/')
      slash = line.find('/', slash + 1);
    if (slash == std::string_view::npos || slash + 1 >= line.size()) {
      out.text.append(line.substr(i));
      break;
    }
    out.text.append(line.substr(i, slash - i));
    if (line[slash + 1] == '/') {
      out.insideBlockComment = false;
      return out;
    }
    inside = true;
    i = slash + 2;
  }
  out.insideBlockComment = inside;
  return out;
}

std::vector<std::string> stripStateParserComments(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  bool inside = false;
  for (const std::string& line : lines) {
    StrippedLine s = stripStateParserLineComments(line, inside);
    inside = s.insideBlockComment;
    out.push_back(std::move(s.text));
  }
  return out;
}

BraceCount countBracesAware(std::string_view line) {
  // Most lines hold no brace, and nothing else in them need be read.
  if (line.find('{') == std::string_view::npos && line.find('}') == std::string_view::npos) return {};
  BraceCount n;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      bool closed = false;
      while (j < line.size()) {
        if (line[j] == '\\') {
          j += 2;
          continue;
        }
        if (line[j] == c) {
          closed = true;
          break;
        }
        ++j;
      }
      if (!closed) return n;
      i = j + 1;
      continue;
    }
    if (c == '/' && i + 1 < line.size()) {
      if (line[i + 1] == '/') return n;
      if (line[i + 1] == '*') {
        std::size_t close = line.find("*/", i + 2);
        if (close == std::string_view::npos) return n;
        i = close + 2;
        continue;
      }
    }
    if (c == '{') {
      ++n.opening;
      n.peak = std::max(n.peak, n.opening - n.closing);
    }
    if (c == '}') ++n.closing;
    ++i;
  }
  return n;
}

std::optional<std::size_t> textTooDeepAt(const std::vector<std::string>& lines) {
  std::int64_t depth = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const BraceCount n = countBracesAware(lines[i]);
    if (depth + n.peak > kMaxTextNesting) return i;
    depth = std::max<std::int64_t>(0, depth + n.opening - n.closing);
  }
  return std::nullopt;
}

std::int64_t braceDelta(const std::vector<std::string>& lines) {
  std::int64_t delta = 0;
  for (const std::string& line : lines) {
    BraceCount n = countBracesAware(line);
    delta += n.opening - n.closing;
  }
  return delta;
}

namespace {

// The last line of the block that starts at `start` among `count` lines,
// with `bracesAt(i)` the braces of line i.
template <class BracesAt>
std::size_t lastOfBlock(std::size_t count, std::size_t start, BracesAt bracesAt) {
  bool opened = false;
  std::int64_t depth = 0;
  for (std::size_t i = start; i < count; ++i) {
    const BraceCount n = bracesAt(i);
    if (n.opening > 0) opened = true;
    depth += n.opening - n.closing;
    if (opened && depth <= 0) return i;
  }
  return count == 0 || start >= count ? start : count - 1;
}

}  // namespace

std::size_t blockLast(std::span<const std::string> lines, std::size_t start) {
  return lastOfBlock(lines.size(), start, [&](std::size_t i) { return countBracesAware(lines[i]); });
}

namespace {

std::size_t indentOf(std::string_view line) {
  const std::size_t at = line.find_first_not_of(" \t");
  return at == std::string_view::npos ? line.size() : at;
}

// Whether the statement that began on line `first` goes on after line
// `last`: the next line that is not blank is indented deeper than `first`.
bool continuesBelow(const std::vector<std::string>& lines, std::size_t first, std::size_t last) {
  for (std::size_t k = last + 1; k < lines.size(); ++k) {
    if (platform::trimSpace(lines[k]).empty()) continue;
    return indentOf(lines[k]) > indentOf(lines[first]);
  }
  return false;
}

// Whether `text` begins with the whole word `word`.
bool beginsWithWord(std::string_view text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  if (text.size() == word.size()) return true;
  const char next = text[word.size()];
  return !(std::isalnum(static_cast<unsigned char>(next)) || next == '_');
}

}  // namespace

FlowedLines oneStatementPerLine(const std::vector<std::string>& lines, bool joinStatements) {
  FlowedLines out;
  std::size_t depth = 0;
  std::string current;      // the piece of the statement on this line
  std::size_t origin = 0;   // the line the piece began on
  bool continues = false;   // the piece continues a statement begun on an earlier line
  auto put = [&](std::string_view text, std::size_t level) {
    out.lines.push_back(std::string(4 * level, ' ') + std::string(text));
    out.origins.push_back(origin);
  };
  // Ends the piece; `statementEnds` when the statement ends with it.
  auto endPiece = [&](bool statementEnds) {
    const std::string_view piece = platform::trimSpace(current);
    if (!piece.empty()) {
      put(piece, depth + (continues ? 1 : 0));
      continues = !statementEnds;
    } else if (statementEnds) {
      continues = false;
    }
    current.clear();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    for (std::size_t j = 0; j < line.size(); ++j) {
      const char c = line[j];
      if (platform::trimSpace(current).empty()) {
        if (c == ' ' || c == '\t' || c == '\r') continue;
        origin = i;
      }
      if (c == '"' || c == '\'') {
        std::size_t k = j + 1;
        while (k < line.size() && line[k] != c) k += line[k] == '\\' ? 2 : 1;
        const std::size_t end = std::min(k, line.size() - 1);
        current.append(line.substr(j, end - j + 1));
        j = end;
        continue;
      }
      if (c == ';' || c == '{') {
        current += c;
        endPiece(true);
        if (c == '{') ++depth;
        continue;
      }
      if (c == '}') {
        endPiece(true);
        depth = depth > 0 ? depth - 1 : 0;
        const std::string_view rest = platform::trimSpace(line.substr(j + 1));
        origin = i;
        if (beginsWithWord(rest, "else") || beginsWithWord(rest, "until")) {
          current = "} ";
        } else {
          put("}", depth);
        }
        continue;
      }
      current += c;
    }
    if (!joinStatements) {
      endPiece(false);
    } else if (!platform::trimSpace(current).empty()) {
      // A statement goes on over the next line only when that line is
      // indented deeper than the statement's first ("doc" and the like
      // end where their line ends).
      if (continuesBelow(lines, origin, i)) current += ' ';
      else endPiece(true);
    }
  }
  endPiece(true);
  return out;
}

std::size_t bodyLineCount(const std::vector<std::string>& flowed) {
  if (flowed.size() < 2) return 0;
  return flowed.size() - (platform::trimSpace(flowed.back()) == "}" ? 2 : 1);
}

bool oneStatementOnLine(std::string_view line) {
  const std::string_view t = platform::trimSpace(line);
  if (t.empty()) return true;
  std::size_t from = 0;
  if (t.front() == '}') {
    const std::string_view rest = platform::trimSpace(t.substr(1));
    if (rest.empty()) return true;
    if (!beginsWithWord(rest, "else") && !beginsWithWord(rest, "until")) return false;
    from = 1;
  }
  for (std::size_t i = from; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      std::size_t k = i + 1;
      while (k < t.size() && t[k] != c) k += t[k] == '\\' ? 2 : 1;
      i = k;
      continue;
    }
    if ((c == ';' || c == '{' || c == '}') && i + 1 < t.size()) return false;
  }
  return true;
}

namespace {

bool endsStatement(std::string_view line) {
  const std::string_view t = platform::trimSpace(line);
  return t.empty() || t.back() == ';' || t.back() == '{' || t.back() == '}';
}

}  // namespace

const std::vector<std::string>& statementLines(const std::vector<std::string>& lines, bool joinStatements,
                                               FlowedLines& flowed) {
  // A line is read as it is when it holds one statement that it ends, or
  // (joining) one that does not go on below it.
  auto asItIs = [&](std::size_t i) {
    return oneStatementOnLine(lines[i]) &&
           (!joinStatements || endsStatement(lines[i]) || !continuesBelow(lines, i, i));
  };
  bool already = true;
  for (std::size_t i = 0; i < lines.size() && already; ++i) already = asItIs(i);
  if (already) return lines;
  flowed = {};
  flowed.lines.reserve(lines.size());
  flowed.origins.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size();) {
    if (asItIs(i)) {
      flowed.lines.push_back(lines[i]);
      flowed.origins.push_back(i++);
      continue;
    }
    // This line, and when joining the lines its last statement goes on
    // over, broken up and indented from where the first began.
    std::size_t end = i + 1;
    while (joinStatements && end < lines.size() && !endsStatement(lines[end - 1]) && continuesBelow(lines, i, end - 1)) {
      ++end;
    }
    const std::string indent = lines[i].substr(0, indentOf(lines[i]));
    const FlowedLines piece =
        oneStatementPerLine({lines.begin() + std::ptrdiff_t(i), lines.begin() + std::ptrdiff_t(end)}, joinStatements);
    for (std::size_t k = 0; k < piece.lines.size(); ++k) {
      flowed.lines.push_back(indent + piece.lines[k]);
      flowed.origins.push_back(i + piece.origins[k]);
    }
    i = end;
  }
  return flowed.lines;
}

bool mayHoldCaseless(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  // Setting bit 0x20 lowers an ASCII capital and leaves a lower-case letter
  // as it is; no other byte becomes a lower-case letter that way.
  const auto first = static_cast<unsigned char>(word[0]);
  auto startsHere = [&](std::size_t i) {
    if ((static_cast<unsigned char>(text[i]) | 0x20) != first || i + word.size() > text.size()) return false;
    std::size_t k = 1;
    while (k < word.size() && (static_cast<unsigned char>(text[i + k]) | 0x20) == static_cast<unsigned char>(word[k])) ++k;
    return k == word.size();
  };
  // Eight bytes at a time: a block with no byte outside ASCII and none that
  // may begin the word is passed over whole. A byte of (block | 0x20) ^
  // first is zero exactly where the word may begin.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t block;
    std::memcpy(&block, text.data() + i, sizeof block);
    if (block & kHighs) return true;
    const std::uint64_t x = (block | kOnes * 0x20) ^ (kOnes * first);
    if (((x - kOnes) & ~x & kHighs) == 0) continue;
    for (std::size_t j = i; j < i + 8; ++j) {
      if (startsHere(j)) return true;
    }
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80 || startsHere(i)) return true;
  }
  return false;
}

bool startsWithCaseless(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
  }
  return true;
}

const std::vector<std::string>& SourceText::stripped() const {
  if (!stripped_) stripped_ = stripStateParserComments(*lines_);
  return *stripped_;
}

std::string_view SourceText::trimmed(std::size_t i) const {
  if (trimmed_.empty() && !stripped().empty()) {
    trimmed_.reserve(stripped().size());
    for (const std::string& line : stripped()) trimmed_.push_back(platform::trimSpace(line));
  }
  return trimmed_[i];
}

const BraceCount& SourceText::braces(std::size_t i) const {
  if (braces_.empty() && !stripped().empty()) {
    braces_.reserve(stripped().size());
    for (const std::string& line : stripped()) braces_.push_back(countBracesAware(line));
  }
  return braces_[i];
}

std::size_t SourceText::blockLast(std::size_t start) const {
  return lastOfBlock(stripped().size(), start, [&](std::size_t i) { return braces(i); });
}

namespace {

// Lines `start` through `last`, none when `start` is past the end.
BlockLines linesOfBlock(const std::vector<std::string>& lines, std::size_t start, std::size_t last) {
  BlockLines block;
  block.last = last;
  if (start < lines.size()) block.lines.assign(lines.begin() + std::ptrdiff_t(start), lines.begin() + std::ptrdiff_t(last) + 1);
  return block;
}

}  // namespace

BlockLines SourceText::block(std::size_t start) const { return linesOfBlock(stripped(), start, blockLast(start)); }

std::int64_t SourceText::braceDelta(std::size_t first, std::size_t last) const {
  std::int64_t delta = 0;
  for (std::size_t i = first; i <= last && i < stripped().size(); ++i) delta += braces(i).opening - braces(i).closing;
  return delta;
}

BlockLines collectBlockLines(const std::vector<std::string>& lines, std::size_t start) {
  return linesOfBlock(lines, start, blockLast(lines, start));
}

PackageHeader packageNameFromHeader(std::string_view line) {
  // Every line of a file passes here; most hold neither word nor brace that
  // a header needs, and need not go through the pattern.
  if (line.find("package") == std::string_view::npos || line.find('{') == std::string_view::npos) return {};
  // The readers that follow packages each read the same header lines again,
  // and the pattern's groups cost tens of thousands of instructions a line:
  // the last header lines read on this thread are kept (short ones only)
  // with what they gave, which is all the line decides.
  struct Read {
    std::string line;
    PackageHeader header;
  };
  constexpr std::size_t kKept = 8;
  constexpr std::size_t kLongestKept = 256;
  thread_local std::array<Read, kKept> recent;
  thread_local std::size_t next = 0;
  for (const Read& r : recent) {
    if (!r.line.empty() && r.line == line) return r.header;
  }
  PackageHeader h;
  if (std::optional<platform::PatternMatch> m = patterns::packageHeader.find(line)) {
    h.name = unquoteIdentifier(m->group(1));
    h.isHeader = !h.name.empty();
  }
  if (line.size() <= kLongestKept) {
    recent[next] = {std::string(line), h};
    next = (next + 1) % kKept;
  }
  return h;
}

RelationshipBlockHeader looksLikeUnparsedRelationshipBlock(const std::vector<std::string>& lines, std::size_t index) {
  if (index >= lines.size()) return {};
  std::string_view header = trimSpace(lines[index]);
  if (!startsWithCaseless(header, "connection ") && !startsWithCaseless(header, "dependency ")) return {};
  if (header.find('{') != std::string_view::npos || header.find(';') != std::string_view::npos) return {};
  bool braceNext = false;
  for (std::size_t i = index + 1; i < lines.size(); ++i) {
    std::string_view t = trimSpace(lines[i]);
    if (t.empty()) continue;
    braceNext = startsWith(t, "{");
    break;
  }
  if (!braceNext) return {};
  RelationshipBlockHeader h;
  h.isHeader = true;
  if (std::optional<platform::PatternMatch> m = patterns::relationshipHeader.find(header)) {
    h.name = unquoteIdentifier(m->group(2));
  }
  return h;
}

std::string relationshipKeyword(std::string_view line) {
  if (startsWithCaseless(trimSpace(line), "dependency ")) return "dependency";
  return "connection";
}

}  // namespace kavor::graph
