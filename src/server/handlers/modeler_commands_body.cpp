#include "server/handlers/modeler_commands_body.h"

#include <algorithm>

#include "atomicfile/atomicfile.h"
#include "platform/format.h"
#include "platform/unicode.h"
#include "server/handlers/modeler_commands_names.h"
#include "server/handlers/modeler_commands_rename.h"

namespace kavor::handlers {

namespace {

constexpr std::string_view kUnsupportedPrefix = "Unsupported, not a tool failure: ";

bool blankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimBlank(std::string_view text) {
  while (!text.empty() && blankByte(text.front())) text.remove_prefix(1);
  while (!text.empty() && blankByte(text.back())) text.remove_suffix(1);
  return text;
}

bool blankLine(std::string_view line) { return platform::trimSpace(line).empty(); }

std::string_view indentationOf(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return line.substr(0, n);
}

std::size_t lineStartOf(std::string_view bytes, std::size_t offset) {
  std::size_t nl = bytes.substr(0, offset).rfind('\n');
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// One level of the file's indentation at the line starting at
// `lineStart`, indented by `indent`: what it stands deeper than the nearest
// line above that stands less deep, else a tab or two spaces.
std::string indentStep(std::string_view bytes, std::size_t lineStart, std::string_view indent) {
  const std::string fallback = indent.find('\t') != std::string_view::npos ? "\t" : "  ";
  if (indent.empty()) return fallback;
  std::size_t end = lineStart;
  while (end > 0) {
    std::size_t start = lineStartOf(bytes, end - 1);
    std::string_view line = bytes.substr(start, end - 1 - start);
    end = start;
    if (blankLine(line)) continue;
    std::string_view outer = indentationOf(line);
    if (outer.size() >= indent.size()) continue;
    return indent.starts_with(outer) ? std::string(indent.substr(outer.size())) : fallback;
  }
  return fallback;
}

// Split at every LF, a CR kept in its line: the pieces are the file's own
// bytes and are joined again with LF.
std::vector<std::string_view> splitAtLineFeeds(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

template <class Lines>
std::string joinLines(const Lines& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

platform::Result<std::size_t> offsetOf(std::string_view bytes, const lsp::Position& p) {
  return lspPositionOffset(bytes, SourcePosition{p.Line, p.Character});
}

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Start and end of a range, the end capped at the bytes.
platform::Result<ByteRange> byteRangeOf(std::string_view bytes, const lsp::Range& range) {
  auto a = offsetOf(bytes, range.Start);
  if (!a) return platform::fail(a.error());
  auto e = offsetOf(bytes, range.End);
  if (!e) return platform::fail(e.error());
  return ByteRange{*a, std::min(*e, bytes.size())};
}

// The first (or last) byte of `set` in [from, to) that stands in code.
std::ptrdiff_t findInCode(std::string_view bytes, const sourceTextSpans& spans, std::string_view set,
                          std::size_t from, std::size_t to, bool last) {
  to = std::min(to, bytes.size());
  if (from >= to) return -1;
  if (last) {
    for (std::size_t i = to; i-- > from;) {
      if (set.find(bytes[i]) != std::string_view::npos && spans.inCode(i)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  for (std::size_t i = from; i < to; ++i) {
    if (set.find(bytes[i]) != std::string_view::npos && spans.inCode(i)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::string_view headText(std::string_view bytes, const modelerHeadBounds& head) {
  return bytes.substr(head.start, head.end - head.start);
}

}  // namespace

platform::Error overlappingSourceEditsError(std::string first, std::string second, std::string file) {
  std::string text = platform::format(
      "%sTwo of your changes rewrite the same text in %s — %s, and %s. Kavor will not guess which you meant. Nothing "
      "was written: press Ctrl+Z to take the last one back, then make them one at a time.",
      kUnsupportedPrefix, file, first, second);
  return platform::Error::typed(std::move(text),
                                overlappingSourceEdits{std::move(first), std::move(second), std::move(file)});
}

std::string modelerIndentContinuation(std::string_view text, std::string_view indent) {
  std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, nl + 1));
  appendModelerIndentBlock(out, text.substr(nl + 1), indent);
  return out;
}

platform::Result<modelerBrace> modelerClosingBrace(std::string_view bytes, const lsp::Range& range) {
  auto r = byteRangeOf(bytes, range);
  if (!r) return platform::fail(r.error());
  sourceTextSpans spans = sourceTextSpansOf(bytes);
  std::ptrdiff_t brace = findInCode(bytes, spans, "}", r->start, r->end, true);
  if (brace < 0) return platform::fail("the selected owner has no writable declaration body");
  auto at = static_cast<std::size_t>(brace);
  std::size_t lineStart = lineStartOf(bytes, at);
  return modelerBrace{at, std::string(indentationOf(bytes.substr(lineStart, at - lineStart)))};
}

platform::Result<modelerReplacement> modelerMemberEdit(std::string_view bytes, const lsp::Range& owner,
                                                       std::string_view member) {
  auto r = byteRangeOf(bytes, owner);
  if (!r) return platform::fail(r.error());
  if (auto brace = modelerClosingBrace(bytes, owner)) {
    // The member stands where its siblings stand. The insertion starts at
    // the brace, after the indentation its line already has.
    std::string indent = modelerBodyIndent(bytes, brace->offset, brace->indent);
    std::string lead = indent.starts_with(brace->indent) ? indent.substr(brace->indent.size()) : "  ";
    std::string text = lead + modelerIndentContinuation(member, indent) + "\n" + brace->indent;
    return modelerReplacement{brace->offset, brace->offset, std::move(text)};
  }
  sourceTextSpans spans = sourceTextSpansOf(bytes);
  std::ptrdiff_t semicolon = findInCode(bytes, spans, ";", r->start, r->end, true);
  if (semicolon < 0) {
    return platform::fail("the selected owner has neither a declaration body nor a terminator to extend");
  }
  auto at = static_cast<std::size_t>(semicolon);
  std::size_t lineStart = lineStartOf(bytes, at);
  std::string indent(indentationOf(bytes.substr(lineStart, at - lineStart)));
  const std::string inner = indent + indentStep(bytes, lineStart, indent);
  std::string text = " {\n" + inner + modelerIndentContinuation(member, inner) + "\n" + indent + "}";
  return modelerReplacement{at, at + 1, std::move(text)};
}

platform::Result<std::string> modelerLiftedDeclaration(std::string_view bytes, const lsp::Range& declaration) {
  auto r = byteRangeOf(bytes, declaration);
  if (!r) return platform::fail(r.error());
  if (r->start >= r->end) return platform::fail("the declaration to move has no text this version can locate");
  std::string_view text = bytes.substr(r->start, r->end - r->start);
  std::size_t lineStart = lineStartOf(bytes, r->start);
  std::string_view prefix = bytes.substr(lineStart, r->start - lineStart);
  if (indentationOf(prefix).size() != prefix.size()) return std::string(text);
  std::vector<std::string_view> lines = splitAtLineFeeds(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) lines[i].remove_prefix(prefix.size());
  }
  return joinLines(lines);
}

platform::Result<std::string> modelerDissolvedBody(std::string_view bytes, const lsp::Range& declaration) {
  auto r = byteRangeOf(bytes, declaration);
  if (!r) return platform::fail(r.error());
  sourceTextSpans spans = sourceTextSpansOf(bytes);
  if (findInCode(bytes, spans, "{", r->start, r->end, false) < 0) return std::string();
  auto brace = modelerClosingBrace(bytes, declaration);
  if (!brace) return platform::fail(brace.error());
  std::ptrdiff_t open = findInCode(bytes, spans, "{", r->start, brace->offset, false);
  if (open < 0) return std::string();
  auto bodyStart = static_cast<std::size_t>(open) + 1;
  std::vector<std::string_view> lines = splitAtLineFeeds(bytes.substr(bodyStart, brace->offset - bodyStart));
  auto first = std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return !blankLine(l); });
  auto last = std::find_if(lines.rbegin(), lines.rend(), [](std::string_view l) { return !blankLine(l); }).base();
  if (first >= last) return std::string();
  std::vector<std::string_view> body(first, last);
  std::string_view indent = indentationOf(body.front());
  std::string unit;
  if (indent.starts_with(brace->indent) && indent.size() > brace->indent.size()) {
    unit = std::string(indent.substr(brace->indent.size()));
  } else {
    unit = indent.find('\t') != std::string_view::npos ? "\t" : "  ";
  }
  for (std::string_view& line : body) {
    if (line.starts_with(unit)) line.remove_prefix(unit.size());
  }
  body.front().remove_prefix(indentationOf(body.front()).size());
  return joinLines(body);
}

std::string modelerBodyIndent(std::string_view bytes, std::size_t braceOffset, std::string_view braceIndent) {
  std::size_t lineStart = lineStartOf(bytes, std::min(braceOffset, bytes.size()));
  std::vector<std::string_view> above = splitAtLineFeeds(bytes.substr(0, lineStart > 0 ? lineStart - 1 : 0));
  if (lineStart > 0) {
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
      if (blankLine(*it)) continue;
      std::string_view indent = indentationOf(*it);
      if (indent.size() > braceIndent.size()) return std::string(indent);
      break;
    }
  }
  return std::string(braceIndent) + indentStep(bytes, lineStart, braceIndent);
}

platform::Result<modelerHeadBounds> modelerHeadSpecializationBounds(std::string_view bytes,
                                                                   const lsp::Range& declaration,
                                                                   const lsp::Range& name) {
  auto start = offsetOf(bytes, name.End);
  if (!start) return platform::fail(start.error());
  auto end = offsetOf(bytes, declaration.End);
  if (!end) return platform::fail(end.error());
  std::size_t limit = std::min(*end + 1, bytes.size());
  if (*start >= limit) return platform::fail("the selected declaration has no head this version can read");
  sourceTextSpans spans = sourceTextSpansOf(bytes);
  std::ptrdiff_t headEnd = findInCode(bytes, spans, "{;", *start, limit, false);
  if (headEnd < 0) return platform::fail("the selected declaration has neither a body nor a terminator");
  modelerHeadBounds out{*start, static_cast<std::size_t>(headEnd), -1};
  for (std::size_t p = out.start; p + 1 < out.end; ++p) {
    if (bytes[p] != ':' || bytes[p + 1] != '>' || !spans.inCode(p)) continue;
    if (p + 2 < out.end && bytes[p + 2] == '>') {
      ++p;  // ":>>" redefines; it names no supertype
      continue;
    }
    out.op = static_cast<std::ptrdiff_t>(p);
    break;
  }
  return out;
}

bool modelerHeadNamesSupertype(std::string_view head, std::string_view supertype) {
  std::size_t op = head.find(":>");
  if (op == std::string_view::npos) return false;
  std::string_view rest = head.substr(op + 2);
  while (true) {
    std::size_t comma = rest.find(',');
    if (platform::trimSpace(rest.substr(0, comma)) == supertype) return true;
    if (comma == std::string_view::npos) return false;
    rest = rest.substr(comma + 1);
  }
}

platform::Result<modelerSpecialization> modelerSpecializationEdit(std::string_view bytes,
                                                                  const lsp::Range& declaration,
                                                                  std::string_view supertype, const lsp::Range& name) {
  std::string_view sup = platform::trimSpace(supertype);
  if (sup.empty()) return platform::fail("a subclassification needs a supertype to name");
  auto head = modelerHeadSpecializationBounds(bytes, declaration, name);
  if (!head) return platform::fail(head.error());
  if (head->op >= 0 && modelerHeadNamesSupertype(headText(bytes, *head), sup)) {
    return modelerSpecialization{{}, true};
  }
  // Back over white space and comments: a supertype written after a note
  // that runs up to the brace would land inside the note.
  sourceTextSpans spans = sourceTextSpansOf(bytes);
  std::size_t p = head->end;
  while (p > head->start) {
    if (blankByte(bytes[p - 1])) {
      --p;
    } else if (spans.inComment(p - 1)) {
      p = std::max(head->start, std::find_if(spans.comments.begin(), spans.comments.end(), [&](const sourceSpan& c) {
                                  return c.start < p && p - 1 < c.end;
                                })->start);
    } else {
      break;
    }
  }
  std::string text = (head->op < 0 ? " :> " : ", ") + std::string(sup);
  return modelerSpecialization{{p, p, std::move(text)}, false};
}

platform::Result<modelerSpecializationRemoval> modelerRemoveSpecializationEdit(std::string_view bytes,
                                                                               const lsp::Range& declaration,
                                                                               std::string_view supertype,
                                                                               const lsp::Range& name) {
  std::string_view sup = platform::trimSpace(supertype);
  if (sup.empty()) return platform::fail("removing a subclassification needs the supertype it names");
  auto head = modelerHeadSpecializationBounds(bytes, declaration, name);
  if (!head) return platform::fail(head.error());
  if (head->op < 0) return modelerSpecializationRemoval{};
  sourceTextSpans spans = sourceTextSpansOf(bytes);
  struct Entry {
    std::size_t start, end;
  };
  std::vector<Entry> entries;
  auto close = [&](std::size_t from, std::size_t to) {
    std::string_view piece = bytes.substr(from, to - from);
    std::string_view trimmed = trimBlank(piece);
    if (trimmed.empty()) return;
    std::size_t start = from + static_cast<std::size_t>(trimmed.data() - piece.data());
    entries.push_back({start, start + trimmed.size()});
  };
  std::size_t entryStart = static_cast<std::size_t>(head->op) + 2;
  for (std::size_t p = entryStart; p < head->end; ++p) {
    if (bytes[p] == ',' && spans.inCode(p)) {
      close(entryStart, p);
      entryStart = p + 1;
    }
  }
  close(entryStart, head->end);
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
    return bytes.substr(e.start, e.end - e.start) == sup;
  });
  if (it == entries.end()) return modelerSpecializationRemoval{};
  std::size_t i = static_cast<std::size_t>(it - entries.begin());
  modelerReplacement removal;
  if (entries.size() == 1) {
    std::size_t from = static_cast<std::size_t>(head->op);
    while (from > head->start && (bytes[from - 1] == ' ' || bytes[from - 1] == '\t')) --from;
    removal = {from, it->end, ""};
  } else if (i == 0) {
    removal = {it->start, entries[1].start, ""};
  } else {
    removal = {entries[i - 1].end, it->end, ""};
  }
  return modelerSpecializationRemoval{removal, true};
}

std::string modelerCommandPreview(std::string_view draftText, const std::vector<ModelerDraftOperation>& operations) {
  std::vector<std::string> entries;
  if (!blankLine(draftText)) entries.emplace_back(draftText);
  for (const ModelerDraftOperation& op : operations) {
    if (!op.sourceTarget) continue;
    const std::string& name = op.sourceTarget->name;
    std::string_view specialization = platform::trimSpace(op.sourceTarget->specialization);
    if (op.type == "delete" && !specialization.empty()) {
      entries.push_back("stop " + name + " specializing " + std::string(specialization));
    } else if (op.type == "delete") {
      entries.push_back("delete " + name);
    } else if (op.type == "dissolve") {
      entries.push_back("dissolve " + name);
    } else if (op.type == "update") {
      entries.push_back("rename " + name + " to " + modelerProperty(op.properties, "name"));
    } else if (op.type == "retarget-relation") {
      entries.push_back("retarget " + name + " from " + op.source.elementId + " to " + op.target.elementId);
    } else if (op.type == "reparent") {
      entries.push_back("move " + name + " into " + modelerSimpleName(op.ownerId));
    }
  }
  return joinLines(entries);
}

namespace {

// The lines of a file as the preview shows them, without their line
// ends: the newline ending the last line starts no further one.
std::vector<std::string> previewLines(std::string_view text) {
  std::vector<std::string> lines = platform::splitLines(text);
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

std::string lineSpan(std::size_t first, std::size_t count) {
  if (count == 1) return platform::format("line %d", first + 1);
  return platform::format("lines %d-%d", first + 1, first + count);
}

// Above this many line pairs the differing middle is one run: a preview
// needs no finer cut than that of a change that large.
constexpr std::size_t kMaxDiffCells = 4'000'000;

}  // namespace

std::string modelerChangedLines(std::string_view label, std::string_view before, std::string_view after) {
  if (before == after) return "";
  const std::vector<std::string> a = previewLines(before);
  const std::vector<std::string> b = previewLines(after);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  const std::size_t n = a.size() - head - tail;
  const std::size_t m = b.size() - head - tail;
  // Which lines of the middles are kept, by the longest common run of
  // lines; the rest is what changes.
  std::vector<bool> keptA(n, false), keptB(m, false);
  if (n > 0 && m > 0 && n * m <= kMaxDiffCells) {
    std::vector<std::vector<std::uint32_t>> len(n + 1, std::vector<std::uint32_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        len[i][j] = a[head + i] == b[head + j] ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
      }
    }
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
      if (a[head + i] == b[head + j]) {
        keptA[i++] = true;
        keptB[j++] = true;
      } else if (len[i + 1][j] >= len[i][j + 1]) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  std::string out;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && keptA[i] && keptB[j]) {
      ++i;
      ++j;
      continue;
    }
    const std::size_t fromA = i, fromB = j;
    while (i < n && !keptA[i]) ++i;
    while (j < m && !keptB[j]) ++j;
    const std::size_t gone = i - fromA, added = j - fromB;
    if (gone == 0 && added == 0) break;
    if (!out.empty()) out += '\n';
    std::string was;
    if (gone > 0) {
      was = std::string(platform::trimSpace(a[head + fromA]));
      if (gone > 1) was += " …";
    }
    if (added == 0) {
      out += platform::format("// %s %s removed: %s", label, lineSpan(head + fromA, gone), was);
      continue;
    }
    out += platform::format("// %s %s", label, lineSpan(head + fromB, added));
    out += gone == 0 ? std::string(", added") : platform::format(", in place of %s: %s", lineSpan(head + fromA, gone), was);
    for (std::size_t k = fromB; k < j; ++k) {
      out += '\n';
      out += b[head + k];
    }
  }
  return out;
}

std::expected<std::vector<sourceCompanionFile>, SourceTransactionFailure> resolveModelerCompanions(
    const std::vector<sourceCandidateBuilder>& builders) {
  std::vector<sourceCompanionFile> out;
  for (const sourceCandidateBuilder& builder : builders) {
    auto bytes = atomicfile::ReadFile(builder.path);
    if (!bytes) return std::unexpected(transactionFailure(404, "source_read_failed", bytes.error()));
    if (auto changed = companionChangedRefusal(builder, *bytes)) return std::unexpected(std::move(*changed));
    auto built = builder.build(*bytes);
    if (!built) {
      if (platform::as<overlappingSourceEdits>(built.error()) != nullptr) {
        return std::unexpected(transactionFailure(400, "overlapping_operations", built.error().message()));
      }
      return std::unexpected(transactionFailure(400, "invalid_command", built.error()));
    }
    out.push_back(sourceCompanionFile{builder.path, sourceDigest(*bytes), *bytes, std::move(*built)});
  }
  return out;
}

}  // namespace kavor::handlers
