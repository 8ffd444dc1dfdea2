/*
 * Converts between byte offsets and line and column positions, where columns count UTF-16 code
 * units. The constructor records the start of each line and, inside long lines, marks that pair an
 * offset with the units before it. Both conversions find the line, jump to the nearest usable mark
 * and step on by characters with stepAt. Since they share that step, they agree on how malformed
 * bytes count.
 */
#include "text/line_index.h"

#include <algorithm>

namespace sysmlls::text {

namespace {
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

// Needs i inside the text. A malformed sequence counts as one byte and one unit, so a caller's
// loop still moves forward.
CharStep stepAt(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, 1};
  size_t need = 0;
  uint32_t cp = 0;
  // Leads 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only values past
  // U+10FFFF; they fall to the last branch with stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
  } else {
    return {1, 1};
  }
  if (i + need >= s.size()) return {1, 1};  // the sequence is cut short
  for (size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!isContinuation(b)) return {1, 1};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {1, 1};
  }
  // Characters from U+10000 up take a surrogate pair: F0 9F 98 80 is 4 bytes and 2 units.
  return {need + 1, cp >= 0x10000 ? 2 : 1};
}

namespace {
// Bytes between marks: a conversion steps over at most this many.
constexpr size_t kMarkSpacing = 4096;
}  // namespace

LineIndex::LineIndex(std::string_view text) : text_(text) {
  lineStarts_.push_back(0);
  size_t lineStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lineStarts_.push_back(i + 1);
      lineStart = i + 1;
      continue;
    }
    if (i - lineStart < kMarkSpacing) continue;
    // A long line: step through it by characters, marking as it goes.
    int64_t units = 0;
    size_t at = lineStart;
    size_t next = lineStart + kMarkSpacing;
    while (at < text.size() && text[at] != '\n') {
      if (at >= next) {
        // Marks fall on character starts and are added in ascending offset order, which the binary
        // searches need. Their units count from the start of their own line.
        marks_.push_back({at, units});
        next = at + kMarkSpacing;
      }
      const CharStep step = stepAt(text, at);
      units += step.units;
      at += step.bytes;
    }
    i = at - 1;  // the loop's step reaches the LF or the end
  }
}

LineIndex::Mark LineIndex::markBefore(size_t start, size_t limit) const {
  auto it = std::upper_bound(marks_.begin(), marks_.end(), limit,
                             [](size_t off, const Mark& m) { return off < m.offset; });
  if (it == marks_.begin()) return {start, 0};
  --it;
  // A mark from an earlier line counts units from another start, so the walk begins at this line
  // instead.
  if (it->offset < start) return {start, 0};
  return *it;
}

size_t LineIndex::lineStart(size_t line) const {
  if (line >= lineStarts_.size()) return text_.size();
  return lineStarts_[line];
}

size_t LineIndex::lineContentEnd(size_t line) const {
  if (line >= lineStarts_.size()) return text_.size();
  if (line + 1 == lineStarts_.size()) return text_.size();
  size_t end = lineStarts_[line + 1] - 1;  // the LF
  if (end > lineStarts_[line] && text_[end - 1] == '\r') --end;
  return end;
}

Position LineIndex::position(size_t offset) const {
  offset = std::min(offset, text_.size());
  const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  const size_t line = static_cast<size_t>(it - lineStarts_.begin()) - 1;
  const size_t start = lineStarts_[line];
  const size_t limit = std::min(offset, lineContentEnd(line));
  const Mark from = markBefore(start, limit);
  int64_t units = from.units;
  size_t i = from.offset;
  while (i < limit) {
    const CharStep step = stepAt(text_, i);
    if (i + step.bytes > limit) break;  // inside a character: its start
    units += step.units;
    i += step.bytes;
  }
  return {static_cast<int64_t>(line), units};
}

// Out-of-range input is clamped: a negative line gives 0, a line past the last the end of the
// text, and a column past the content the line's end.
size_t LineIndex::offset(Position pos) const {
  if (pos.line < 0) return 0;
  const auto line = static_cast<size_t>(pos.line);
  if (line >= lineStarts_.size()) return text_.size();
  const size_t end = lineContentEnd(line);
  size_t i = lineStarts_[line];
  int64_t units = 0;
  // The last mark of the line at or before the column.
  auto first = std::lower_bound(marks_.begin(), marks_.end(), i,
                                [](const Mark& m, size_t off) { return m.offset < off; });
  auto last = std::upper_bound(first, marks_.end(), end, [](size_t off, const Mark& m) { return off < m.offset; });
  // Units ascend only within one line, so this search by column is valid only on the range first
  // to last.
  auto past = std::upper_bound(first, last, pos.character,
                               [](int64_t c, const Mark& m) { return c < m.units; });
  if (past != first) {
    --past;
    i = past->offset;
    units = past->units;
  }
  while (i < end && units < pos.character) {
    const CharStep step = stepAt(text_, i);
    if (units + step.units > pos.character) break;  // inside a surrogate pair
    units += step.units;
    i += step.bytes;
  }
  return i;
}

void applyRangeChange(std::string& text, Position start, Position end, std::string_view replacement) {
  const LineIndex index(text);
  // Both offsets are taken before the text changes, as the index describes the old text. Reversed
  // ends are swapped; equal ones make an insertion.
  size_t from = index.offset(start);
  size_t to = index.offset(end);
  if (to < from) std::swap(from, to);
  text.replace(from, to - from, replacement);
}

}  // namespace sysmlls::text
