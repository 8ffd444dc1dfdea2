/*
 * Checks that byte offsets into UTF-8 text become zero-based line and character positions, with
 * characters counted in UTF-16 units, and that lines read back without their line endings.
 */
#include "syntax/line_map.h"

#include <gtest/gtest.h>

#include <string>

namespace sysmlls::syntax {
namespace {

TEST(LineMap, Positions) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t offset;
    std::int64_t line, character;
  };
  // In the long case offset 254 covers 200 one-byte x, one 4-byte character and 50 y, so the
  // expected character is 200 + 2 + 50 = 252.
  const Case cases[] = {
      {"start", "abc", 0, 0, 0},
      {"ascii column", "abc\ndef", 6, 1, 2},
      {"two-byte character counts one", "\xC3\xA9x", 2, 0, 1},
      {"astral character counts two", "\xF0\x9D\x84\x9Ex", 4, 0, 2},
      {"CR LF ends a line", "a\r\nb", 3, 1, 0},
      {"lone CR is a character", "a\rb", 2, 0, 2},
      {"last line without LF", "a\nbc", 4, 1, 2},
      {"offset past the end is clamped", "ab", 9, 0, 2},
      {"line after a non-ASCII line", "\xC3\xA9\nab", 5, 1, 2},
      {"far along a long non-ASCII line", std::string(200, 'x') + "\xF0\x9D\x84\x9E" + std::string(100, 'y'), 254, 0, 252},
      {"second line of non-ASCII text", "\xC3\xA9\xC3\xA9\n\xC3\xA9x", 7, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineMap m(c.text);
    auto p = m.position(c.offset);
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.character, c.character);
  }
  // The final LF opens a third, empty line, hence the count of 3.
  LineMap m("a\r\nbc\n");
  EXPECT_EQ(m.lineText(0), "a");
  EXPECT_EQ(m.lineText(1), "bc");
  EXPECT_EQ(m.lineText(2), "");
  EXPECT_EQ(m.lineCount(), 3u);
}

}  // namespace
}  // namespace sysmlls::syntax
