/*
 * Fixes how the text helpers treat UTF-8, and above all what they do with bytes that are not valid
 * UTF-8. The common rule is that an invalid byte stands alone: the decoder steps over it with
 * width one, the counters take it as one code point and one UTF-16 unit, and toValidUTF8 puts one
 * U+FFFD in its place. Trimming, line splitting and lowering keep such bytes as they are. The
 * cases are tables of inputs and wanted results, traced with PrintToString where raw bytes would
 * be unreadable.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kavor::platform {
namespace {

TEST(Unicode, TrimSpaceRemovesTheWideWhiteSpaceSet) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"\tx\n", "x"},
      {"\u00a0x\u3000", "x"},
      {"\v\fx", "x"},
      {"\u0085x", "x"},
      {"\u200bx", "\u200bx"},  // zero width space is not white space
      {"\xffx ", "\xffx"},     // an invalid byte is kept, not trimmed
      {"", ""},
      {" \u1680\u2000\u200a\u2028\u2029\u202f\u205f", ""},
      {"\r a b \r", "a b"},
      {"\xc2 x", "\xc2 x"},  // a truncated sequence is not U+00A0's lead
      {" x \u00a0", "x"},       // ASCII at one end, wide space at the other
      {"\u3000 x ", "x"},
      {"\t\u00a0\t", ""},
      {" \xff", "\xff"},
      // Indentation of every length and kind.
      {"        x", "x"},
      {"                 part p;", "part p;"},
      {"\t\t\t\t\t\t\t\t\t\tx", "x"},
      {"    \t\t\t\t    x ", "x"},
      {"                        ", ""},
      {"        \u00a0x", "x"},
      {"        \u200bx", "\u200bx"},
      // Ends at the edges of printable ASCII, which trims to itself.
      {"!x~", "!x~"},
      {"x", "x"},
      {"\x7f x \x7f", "\x7f x \x7f"},
      {"\x01x\x1f", "\x01x\x1f"},
      {"x \x0e", "x \x0e"},
      {"a b\t", "a b"},
      {"\u00e9 x \u00e9", "\u00e9 x \u00e9"},
      {"x\u2028", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(trimSpace(c.input), c.want);
  }
}

// A text with n line feeds gives n + 1 lines, so `\r\n\r\n` gives three empty ones. One carriage
// return goes with the line feed right after it; the one that ends `c\r` has no line feed behind
// it and stays.
TEST(Unicode, SplitLinesAtLineFeeds) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"CR LF becomes LF", "a\r\nb\r\n", {"a", "b", ""}},
      {"final line feed gives a last empty line", "a\nb\n", {"a", "b", ""}},
      {"no final line feed", "a\nb", {"a", "b"}},
      {"empty text gives one empty line", "", {""}},
      {"a lone CR stays in its line", "a\rb\nc\r", {"a\rb", "c\r"}},
      {"CR CR LF keeps the first CR", "a\r\r\nb", {"a\r", "b"}},
      {"only line breaks", "\r\n\r\n", {"", "", ""}},
      {"comments and blanks are kept", "  // x\n\t/* y */ ", {"  // x", "\t/* y */ "}},
      {"invalid UTF-8 is kept byte for byte", "a\xFF\n\xC3", {"a\xFF", "\xC3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitLines(c.text), c.want);
  }
}

TEST(Unicode, LowerASCIIAndLowerUnicode) {
  struct Case {
    std::string input;
    std::string ascii;
    std::string unicode;
  };
  // The final sigma of ΣΑΣ becomes σ, not ς, so each letter is lowered without regard to its place
  // in the word. The literal `"A\xff" "B"` is split because B would otherwise be read as a further
  // hex digit of the escape.
  const Case cases[] = {
      {"ÄBC", "Äbc", "äbc"},
      {"İ", "İ", "i"},  // 2 bytes become 1
      {"A\xff" "B", "a\xff" "b", "a\xff" "b"},
      {"ΣΑΣ", "ΣΑΣ", "σασ"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(lowerASCII(c.input), c.ascii);
    // Offsets into the input stay good for the lowered text; lowerUnicode gives no such promise,
    // as İ shows.
    EXPECT_EQ(lowerASCII(c.input).size(), c.input.size());
    EXPECT_EQ(lowerUnicode(c.input), c.unicode);
  }
}

// Each pair is tried in both orders, and equalFold must agree with comparing the foldCase keys, so
// that a map keyed by foldCase finds exactly what equalFold calls equal.
TEST(Unicode, EqualFoldUsesSimpleCaseFolding) {
  struct Case {
    std::string a;
    std::string b;
    bool want;
  };
  const Case cases[] = {
      {"Safety", "SAFETY", true},
      {"\u212a", "k", true},  // Kelvin sign
      {"ς", "Σ", true},
      {"straße", "STRASSE", false},  // needs full folding
      {"abc", "abcd", false},
      {"", "", true},
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},           // invalid bytes match only themselves
      {"\xff", "\xef\xbf\xbd", false},   // nor a real U+FFFD
      {"Ünit", "üNIT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(equalFold(c.a, c.b), c.want);
    EXPECT_EQ(equalFold(c.b, c.a), c.want);
    EXPECT_EQ(foldCase(c.a) == foldCase(c.b), c.want);
  }
}

TEST(Unicode, FoldCaseKeysACaseInsensitiveMap) {
  std::map<std::string, int> byKey;
  byKey[foldCase("Character")] = 1;
  byKey[foldCase("CHARACTER")] = 2;
  byKey[foldCase("line")] = 3;
  EXPECT_EQ(byKey.size(), 2u);
  EXPECT_EQ(byKey.at(foldCase("character")), 2);
}

TEST(Unicode, CountingCodePointsAndUTF16Units) {
  struct Case {
    std::string input;
    std::size_t codePoints;
    std::size_t utf16;
  };
  const Case cases[] = {
      {"a", 1, 1},
      {"é", 1, 1},
      {"😀", 1, 2},
      {"\xff", 1, 1},
      {"\xe2\x82", 2, 2},  // truncated: two invalid bytes
      {"aé😀b", 4, 5},
      {"", 0, 0},
      {"\xed\xa0\x80", 3, 3},  // an encoded surrogate is three invalid bytes
      {"\xc0\xaf", 2, 2},      // overlong
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(codePoints(c.input), c.codePoints);
    EXPECT_EQ(utf16Units(c.input), c.utf16);
  }
}

TEST(Unicode, DecoderStepsWithWidthOneForInvalidBytes) {
  const std::string text = "a\xe2\x82" "é\xef\xbf\xbd";
  // The two iterators come from two separate decoders over the same text, so they have to compare
  // by their place in the text and not by the decoder that made them.
  std::vector<CodePoint> got(UTF8Decoder(text).begin(), UTF8Decoder(text).end());
  struct Want {
    char32_t value;
    std::size_t offset, width;
    bool valid;
  };
  const Want want[] = {
      {'a', 0, 1, true}, {0xFFFD, 1, 1, false}, {0xFFFD, 2, 1, false}, {0xE9, 3, 2, true}, {0xFFFD, 5, 3, true},
  };
  // Stops here on a different count, since the loop indexes want by the size of got.
  ASSERT_EQ(got.size(), std::size(want));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].value, want[i].value);
    EXPECT_EQ(got[i].offset, want[i].offset);
    EXPECT_EQ(got[i].width, want[i].width);
    EXPECT_EQ(got[i].valid, want[i].valid);
  }
}

// U+FFFD takes three bytes in UTF-8, so the result can be longer than the input: the four bytes of
// the value above U+10FFFF become twelve.
TEST(Unicode, ToValidUTF8ReplacesEachInvalidByte) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"\xe2\x82x", "\ufffd\ufffdx"},
      {"aé😀", "aé😀"},
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(toValidUTF8(c.input), c.want);
    EXPECT_TRUE(isValidUTF8(toValidUTF8(c.input)));
  }
}

TEST(Unicode, UTF16ToByteOffset) {
  using S = UTF16Offset::Status;
  struct Case {
    std::size_t units;
    UTF16Offset want;
  };
  const std::string text = "aé😀b";
  // In bytes, a is at 0, é at 1, 😀 at 3 and b at 7, with the end at 8; in units they are at 0, 1,
  // 2 and 4, with the end at 5. Unit 3 is the second half of the emoji and gives the byte where
  // the emoji starts; unit 6 is past the end and gives the text's length.
  const Case cases[] = {
      {0, {S::ok, 0}},
      {1, {S::ok, 1}},
      {2, {S::ok, 3}},
      {3, {S::insideCharacter, 3}},
      {4, {S::ok, 7}},
      {5, {S::ok, 8}},
      {6, {S::beyondEnd, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    const UTF16Offset got = utf16ToByteOffset(text, c.units);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.bytes, c.want.bytes);
  }
}

TEST(Unicode, ByteToUTF16OffsetInvertsOnCharacterBoundaries) {
  const std::string text = "aé😀b\xff";
  for (std::size_t units = 0; units <= utf16Units(text); ++units) {
    SCOPED_TRACE(units);
    const UTF16Offset off = utf16ToByteOffset(text, units);
    // Unit 3 lies inside 😀 and has no byte offset of its own to map back.
    if (!off.ok()) continue;
    EXPECT_EQ(byteToUTF16Offset(text, off.bytes), units);
  }
  EXPECT_EQ(byteToUTF16Offset(text, 5), 2u);  // inside 😀: not counted
  // An offset past the end is held to the end: five units for `aé😀b` and one for the invalid byte.
  EXPECT_EQ(byteToUTF16Offset(text, 100), 6u);
}

}  // namespace
}  // namespace kavor::platform
