#pragma once
// Positions in a text as the engine counts them: a line ends at LF (a CR
// directly before that LF belongs to the line end), a lone CR is an ordinary
// character, and columns count UTF-16 code units (a character outside the
// Basic Multilingual Plane counts 2). Bytes that are not valid UTF-8 count one
// unit each, as the replacement character they stand for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sysmlls::text {

struct Position {
  int64_t line = 0;
  int64_t character = 0;  // UTF-16 code units
  friend bool operator==(const Position&, const Position&) = default;
};

// Length in bytes of the UTF-8 sequence starting at s[i] (1 for an invalid
// byte) and the number of UTF-16 units it stands for.
struct CharStep {
  size_t bytes;
  int units;
};
CharStep stepAt(std::string_view s, size_t i);

// Maps byte offsets to positions and back for one text. The text must
// outlive the index. Long lines carry marks every few KiB, so that a
// conversion counts from the nearest mark, never from a distant line start:
// a megabyte line with a declaration every few bytes converts in linear time.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);

  size_t lineCount() const { return lineStarts_.size(); }
  // Byte offset where line `line` starts (the text's size past the last line).
  size_t lineStart(size_t line) const;
  // Byte offset where the content of `line` ends: before its LF, and before a
  // CR that directly precedes that LF.
  size_t lineContentEnd(size_t line) const;

  // The position of a byte offset. An offset inside a multi-byte character
  // or inside a line end is moved back to the start of that character or to
  // the end of the line's content; offsets past the end give the end.
  Position position(size_t offset) const;

  // The byte offset of a position. A line past the last gives the end of the
  // text; a column past the line's content gives the end of that content; a
  // column inside a surrogate pair gives the start of that character.
  size_t offset(Position pos) const;

 private:
  // A character start inside a long line and the UTF-16 units before it on
  // its line.
  struct Mark {
    size_t offset;
    int64_t units;
  };
  // The mark nearest before `limit` on the line starting at `start`, or the
  // line start itself.
  Mark markBefore(size_t start, size_t limit) const;

  std::string_view text_;
  std::vector<size_t> lineStarts_;
  std::vector<Mark> marks_;  // by offset
};

// Replaces the range [start, end) of `text` with `replacement`, positions as
// LineIndex reads them. A range whose end precedes its start is read with
// the two swapped.
void applyRangeChange(std::string& text, Position start, Position end, std::string_view replacement);

}  // namespace sysmlls::text
