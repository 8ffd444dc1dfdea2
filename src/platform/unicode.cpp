/*
 * Decodes UTF-8 one code point at a time and builds trimming, case mapping, comparison and UTF-16
 * counting on that. The decoder behind UTF8Decoder gives a malformed byte a width of one, so a
 * walk moves forward on any input and picks up again at the next byte. Functions that must keep
 * such bytes copy them from the source text by offset, because the decoded value no longer tells
 * which byte it was. Line splitting and ASCII lowering work on bytes alone.
 */
#include "platform/unicode.h"

#include <unicode/uchar.h>

#include <cassert>
#include <cstdint>
#include <cstring>

namespace kavor::platform {

namespace {

bool inRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Maps each valid code point with `map` and keeps invalid bytes.
template <class Map>
std::string mapCodePoints(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (const CodePoint& cp : UTF8Decoder(text)) {
    if (!cp.valid) {
      // Appending cp.value here would write U+FFFD and lose the original byte.
      out.push_back(text[cp.offset]);
    } else if (cp.value < 0x80) {
      // Relies on `map` sending ASCII to ASCII, as the lower-case and folding maps here do; a map
      // that leaves ASCII would be cut to one byte.
      out.push_back(static_cast<char>(map(cp.value)));
    } else {
      appendUTF8(out, map(cp.value));
    }
  }
  return out;
}

char32_t simpleFold(char32_t c) {
  // Simple folding gives one code point for one, and the default option folds "I" to "i" rather
  // than to the Turkic dotless form.
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

}  // namespace

CodePoint decodeUTF8(std::string_view text, std::size_t offset) {
  assert(offset < text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  const std::size_t n = text.size() - offset;
  const unsigned char b0 = s[0];
  const CodePoint invalid{kReplacementChar, offset, 1, false};
  if (b0 < 0x80) return CodePoint{b0, offset, 1, true};

  // The accepted range of the second byte depends on the first: this is what
  // rules out overlong forms, surrogates and values above U+10FFFF.
  std::size_t width;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value;
  // 0xC0 and 0xC1 are left out because they could only start two-byte forms of values below 0x80.
  if (inRange(b0, 0xC2, 0xDF)) {
    width = 2;
    value = b0 & 0x1F;
  } else if (inRange(b0, 0xE0, 0xEF)) {
    width = 3;
    value = b0 & 0x0F;
    // E0 A0 80 is U+0800, the first value that needs three bytes; a lower second byte would be
    // overlong.
    if (b0 == 0xE0) lo = 0xA0;
    // ED A0 80 would be U+D800, the first surrogate.
    if (b0 == 0xED) hi = 0x9F;
  } else if (inRange(b0, 0xF0, 0xF4)) {
    width = 4;
    value = b0 & 0x07;
    // F0 90 80 80 is U+10000, the first value that needs four bytes.
    if (b0 == 0xF0) lo = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalid;
  }
  if (n < width) {
    // A truncated sequence: only its first byte is consumed, so each of its
    // bytes reads as one invalid byte.
    return invalid;
  }
  if (!inRange(s[1], lo, hi)) return invalid;
  // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
  value = (value << 6) | (s[1] & 0x3F);
  for (std::size_t i = 2; i < width; ++i) {
    // A late failure also consumes just the first byte: in E2 82 41 the first two bytes are
    // invalid one by one, and "A" is still read.
    if (!inRange(s[i], 0x80, 0xBF)) return invalid;
    value = (value << 6) | (s[i] & 0x3F);
  }
  return CodePoint{value, offset, width, true};
}

void appendUTF8(std::string& out, char32_t cp) {
  // Must come before the length is chosen, so that the replacement gets its own three-byte form.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isSpace(char32_t cp) {
  if (cp <= 0xFF) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0;
  }
  return cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.emplace_back(text.substr(start));  // a lone CR at the very end stays
      return lines;
    }
    std::size_t end = newline;
    // The `end > start` test keeps an empty line from looking at the byte before it, which at
    // offset 0 would lie outside the text. One CR goes at most: "a\r\r\n" leaves "a\r".
    if (end > start && text[end - 1] == '\r') --end;  // CR LF -> LF
    lines.emplace_back(text.substr(start, end - start));
    start = newline + 1;
  }
}

std::string_view detail::trimSpaceEnds(std::string_view text) {
  // Most texts begin and end in ASCII. An ASCII byte is always a code point
  // of its own (no sequence takes it as a continuation), so when both ends
  // past the ASCII blanks are ASCII, the middle needs no decoding.
  auto asciiSpace = [](char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; };
  std::size_t first = 0;
  std::size_t last = text.size();
  // Indentation is mostly a run of spaces or of tabs: taken eight at a time.
  constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
  constexpr std::uint64_t kTabs = 0x0909090909090909ULL;
  // Stops at the first block that is not all spaces or all tabs; the byte loop below takes mixed
  // or shorter runs. The eight bytes of each constant are equal, so byte order does not matter.
  for (std::uint64_t word = 0; last - first >= 8; first += 8) {
    std::memcpy(&word, text.data() + first, 8);
    if (word != kSpaces && word != kTabs) break;
  }
  while (first < last && asciiSpace(text[first])) ++first;
  while (last > first && asciiSpace(text[last - 1])) --last;
  // An all-blank text gives an empty view at its end, still pointing into the caller's buffer.
  if (first == last) return text.substr(text.size());
  if (static_cast<unsigned char>(text[first]) < 0x80 && static_cast<unsigned char>(text[last - 1]) < 0x80)
    return text.substr(first, last - first);
  // `start` at text.size() means no non-space seen yet, which no real offset can equal. `end`
  // moves past every non-space, so inner blanks survive: for U+00A0 "a b" U+00A0, seven bytes, the
  // result is bytes 2 to 5.
  std::size_t start = text.size();
  std::size_t end = 0;
  for (const CodePoint& cp : UTF8Decoder(text)) {
    if (cp.valid && isSpace(cp.value)) continue;
    if (start == text.size()) start = cp.offset;
    end = cp.offset + cp.width;
  }
  if (start == text.size()) return text.substr(text.size());
  return text.substr(start, end - start);
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string lowerUnicode(std::string_view text) {
  return mapCodePoints(text, [](char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); });
}

std::string foldCase(std::string_view text) { return mapCodePoints(text, simpleFold); }

bool equalFold(std::string_view a, std::string_view b) {
  UTF8Decoder da(a), db(b);
  auto ia = da.begin(), ib = db.begin();
  // The iterators advance by code point, not by byte, since equal characters may differ in width:
  // the Kelvin sign takes three bytes, "k" one.
  for (; ia != da.end() && ib != db.end(); ++ia, ++ib) {
    // Without this, an invalid byte would equal a genuine U+FFFD, as both carry the same value.
    if (ia->valid != ib->valid) return false;
    if (!ia->valid) {
      if (a[ia->offset] != b[ib->offset]) return false;
      continue;
    }
    if (ia->value == ib->value) continue;
    if (simpleFold(ia->value) != simpleFold(ib->value)) return false;
  }
  // Both must be used up, or "ab" would equal "abc".
  return ia == da.end() && ib == db.end();
}

std::size_t codePoints(std::string_view text) {
  std::size_t n = 0;
  for ([[maybe_unused]] const CodePoint& cp : UTF8Decoder(text)) ++n;
  return n;
}

std::string toValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const CodePoint& cp : UTF8Decoder(text)) {
    if (cp.valid) {
      out.append(text.substr(cp.offset, cp.width));
    } else {
      // One bad byte grows to three, so the reserved size is only a starting point.
      appendUTF8(out, kReplacementChar);
    }
  }
  return out;
}

bool isValidUTF8(std::string_view text) {
  for (const CodePoint& cp : UTF8Decoder(text)) {
    if (!cp.valid) return false;
  }
  return true;
}

std::size_t utf16Units(std::string_view text) {
  std::size_t n = 0;
  for (const CodePoint& cp : UTF8Decoder(text)) n += cp.value > 0xFFFF ? 2 : 1;
  return n;
}

UTF16Offset utf16ToByteOffset(std::string_view text, std::size_t units) {
  std::size_t counted = 0;
  for (const CodePoint& cp : UTF8Decoder(text)) {
    // Tested before the character is counted, so a match yields the offset where the next
    // character starts. In "a😀b", 3 units reach byte 5, while 2 units fall inside the pair and
    // report byte 1.
    if (counted == units) return {UTF16Offset::Status::ok, cp.offset};
    const std::size_t w = cp.value > 0xFFFF ? 2 : 1;
    if (counted + w > units) return {UTF16Offset::Status::insideCharacter, cp.offset};
    counted += w;
  }
  // The loop tests only character starts, so a count that ends exactly at the end of the text, or
  // zero units of an empty text, is settled here.
  if (counted == units) return {UTF16Offset::Status::ok, text.size()};
  return {UTF16Offset::Status::beyondEnd, text.size()};
}

std::size_t byteToUTF16Offset(std::string_view text, std::size_t byteOffset) {
  std::size_t units = 0;
  for (const CodePoint& cp : UTF8Decoder(text)) {
    // Compares the character's end, not its start: byte 1 of a two-byte "é" gives 0 units, byte 2
    // gives 1.
    if (cp.offset + cp.width > byteOffset) break;
    units += cp.value > 0xFFFF ? 2 : 1;
  }
  return units;
}

}  // namespace kavor::platform
