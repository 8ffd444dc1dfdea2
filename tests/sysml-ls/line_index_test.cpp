// Positions: lines split at LF only, columns in UTF-16 code units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/document_store.h"
#include "text/line_index.h"
#include "text/uri.h"

namespace sysmlls::text {
namespace {

// Each row is checked in both directions, so it may hold only offsets that survive the round trip:
// the first byte of a character, the end of a line's content or the end of the text. Offsets and
// positions that get clamped belong in ClampsPositionsOutsideTheText.
TEST(LineIndex, MapsBytesToPositionsAndBack) {
  struct Case {
    const char* name;
    std::string text;
    size_t offset;
    Position pos;
  };
  // Four bytes but two columns, so the character after it sits at offset 4 and column 2. Counting
  // bytes would give 4 and counting code points 1.
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, two UTF-16 units
  const std::vector<Case> cases = {
      {"ascii", "ab\ncd", 4, {1, 1}},
      {"two-byte character", "\xC3\xA9x", 2, {0, 1}},
      {"after a two-byte character", "\xC3\xA9x", 3, {0, 2}},
      {"astral character counts 2", clef + "x", 4, {0, 2}},
      {"after astral and ascii", clef + "xy", 5, {0, 3}},
      {"CR LF: next line", "ab\r\ncd", 4, {1, 0}},
      {"CR LF: end of line content", "ab\r\ncd", 2, {0, 2}},
      {"lone CR is a character", "a\rb", 2, {0, 2}},
      {"lone CR makes no line", "a\rb\nc", 4, {1, 0}},
      {"last line without LF", "a\nbcd", 5, {1, 3}},
      {"empty text", "", 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LineIndex index(c.text);
    EXPECT_EQ(index.position(c.offset), c.pos);
    EXPECT_EQ(index.offset(c.pos), c.offset);
  }
}

// Long lines are converted from marks inside them: every offset and every
// column, on short and long lines, with characters of every width and
// invalid bytes straddling the marks, converts as counting from the line's
// start does.
TEST(LineIndex, LongLinesConvertAsFromTheLineStart) {
  // One piece for each UTF-8 width from 1 to 4 bytes, then a byte that is never valid UTF-8, then
  // a CR.
  const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "\xFF", "\r"};
  std::string text;
  for (int line = 0; line < 4; ++line) {
    const int length = line % 2 == 0 ? 12000 : 10;
    for (int i = 0; i < length; ++i) text += pieces[(i * 7 + line) % 6];
    text += line == 1 ? "\r\n" : "\n";
  }
  const LineIndex index(text);
  // The line number comes from the index under test, so this checks the column alone. Offsets
  // within the line ending count as the end of the content.
  auto naivePosition = [&](size_t offset) {
    size_t start = index.lineStart(static_cast<size_t>(index.position(offset).line));
    size_t limit = std::min(offset, index.lineContentEnd(static_cast<size_t>(index.position(offset).line)));
    int64_t units = 0;
    for (size_t i = start; i < limit;) {
      CharStep step = stepAt(text, i);
      // A character that reaches past the limit is not counted, so an offset inside it yields the
      // column where it starts.
      if (i + step.bytes > limit) break;
      units += step.units;
      i += step.bytes;
    }
    return units;
  };
  // Past the first 64 offsets the test samples. A stride of 61 is one more than five 12-byte
  // cycles, so successive samples move through the bytes of the pieces and also land inside
  // characters.
  for (size_t offset = 0; offset <= text.size(); offset += offset < 64 ? 1 : 61) {
    const Position p = index.position(offset);
    ASSERT_EQ(p.character, naivePosition(offset)) << offset;
    const size_t back = index.offset(p);
    // Not equality: an offset inside a character or a line ending comes back as an earlier one,
    // which must still have the same position.
    ASSERT_LE(back, offset) << offset;
    ASSERT_EQ(index.position(back), p) << offset;
  }
}

TEST(LineIndex, ClampsPositionsOutsideTheText) {
  const std::string clef = "\xF0\x9D\x84\x9E";
  struct Case {
    const char* name;
    std::string text;
    Position pos;
    size_t offset;
  };
  const std::vector<Case> cases = {
      {"column past the line stops before CR LF", "ab\r\ncd", {0, 9}, 2},
      {"line past the end gives the end", "ab\ncd", {7, 0}, 5},
      {"inside a surrogate pair gives the character start", "x" + clef + "y", {0, 2}, 1},
      {"negative line gives the start", "ab", {-1, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LineIndex(c.text).offset(c.pos), c.offset);
  }
  // An offset inside a multi-byte character belongs to that character.
  EXPECT_EQ(LineIndex("x" + clef).position(3), (Position{0, 1}));
  // An offset on the CR of a CR LF is the end of the line's content.
  EXPECT_EQ(LineIndex("ab\r\n").position(3), (Position{0, 2}));
}

TEST(LineIndex, RangeChangesAcrossAstralCharacters) {
  const std::string clef = "\xF0\x9D\x84\x9E";
  struct Case {
    const char* name;
    std::string text;
    Position start, end;
    std::string replacement;
    std::string want;
  };
  // In the first row columns 1 to 3 are bytes 1 to 5, the whole clef. In the reversed row the ends
  // are swapped, so bytes 1 to 3 are replaced.
  const std::vector<Case> cases = {
      {"replace an astral character", "a" + clef + "b", {0, 1}, {0, 3}, "X", "aXb"},
      {"insert after two astral characters", clef + clef + "\nz", {0, 4}, {0, 4}, "!", clef + clef + "!\nz"},
      {"delete across a line end", "ab" + clef + "\r\ncd", {0, 2}, {1, 1}, "", "abd"},
      {"reversed range", "abcd", {0, 3}, {0, 1}, "-", "a-d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The change edits its argument in place, and the table is const.
    std::string text = c.text;
    applyRangeChange(text, c.start, c.end, c.replacement);
    EXPECT_EQ(text, c.want);
  }
}

// Escapes are per UTF-8 byte, so one accented letter gives two. A percent sign is itself escaped,
// so encoding a path twice changes it.
TEST(FileUri, EncodesLikeTheEngine) {
  EXPECT_EQ(fileUri("/home/u/model.sysml"), "file:///home/u/model.sysml");
  EXPECT_EQ(fileUri("/m/My Model/a#1?.sysml"), "file:///m/My%20Model/a%231%3F.sysml");
  EXPECT_EQ(fileUri("/m/\xC3\xA9.sysml"), "file:///m/%C3%A9.sysml");
  EXPECT_EQ(fileUri("/m/./x/../a.sysml"), "file:///m/a.sysml");
  EXPECT_EQ(encodePath("/a-._~$&+,/:;=@%"), "/a-._~$&+,/:;=@%25");
}

}  // namespace
}  // namespace sysmlls::text
