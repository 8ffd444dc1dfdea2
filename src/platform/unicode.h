#pragma once
// UTF-8 text handling: decoding code point by code point, Unicode-aware
// trimming and case handling, and UTF-16 counting for protocol positions.
//
// Every function here accepts any byte string. An invalid byte (a stray
// continuation byte, a truncated or overlong sequence, an encoded surrogate,
// anything above U+10FFFF) reads as U+FFFD with a width of one byte, so text
// that is not valid UTF-8 is never rejected and never loses bytes unless a
// function says it replaces them.
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kavor::platform {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded code point: its value, where it starts and how many bytes it
// takes. `valid` is false for an invalid byte (value U+FFFD, width 1), which
// tells it apart from a genuine, encoded U+FFFD.
struct CodePoint {
  char32_t value = 0;
  std::size_t offset = 0;
  std::size_t width = 0;
  bool valid = false;
};

// Decodes the code point that starts at byte `offset` of `text`. `offset`
// must be below text.size().
CodePoint decodeUTF8(std::string_view text, std::size_t offset);

// Steps through a text code point by code point:
//   for (CodePoint cp : UTF8Decoder(text)) ...
class UTF8Decoder {
 public:
  explicit UTF8Decoder(std::string_view text) : text_(text) {}

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CodePoint;
    using difference_type = std::ptrdiff_t;
    using reference = const CodePoint&;
    using pointer = const CodePoint*;
    iterator() = default;
    iterator(std::string_view text, std::size_t offset) : text_(text) { load(offset); }
    const CodePoint& operator*() const { return cp_; }
    const CodePoint* operator->() const { return &cp_; }
    iterator& operator++() {
      load(cp_.offset + cp_.width);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const { return cp_.offset == other.cp_.offset; }

   private:
    void load(std::size_t offset) {
      if (offset < text_.size()) {
        cp_ = decodeUTF8(text_, offset);
      } else {
        cp_ = CodePoint{0, text_.size(), 0, false};
      }
    }
    std::string_view text_;
    CodePoint cp_;
  };

  iterator begin() const { return iterator(text_, 0); }
  iterator end() const { return iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};
static_assert(std::forward_iterator<UTF8Decoder::iterator>);

// Appends the UTF-8 encoding of `cp` (U+FFFD for a surrogate or a value
// above U+10FFFF).
void appendUTF8(std::string& out, char32_t cp);

// Whether `cp` is white space for trimming: U+0009-U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
// Wider than the regex class \s; U+200B (zero width space) is not in it.
bool isSpace(char32_t cp);

namespace detail {
std::string_view trimSpaceEnds(std::string_view text);
}  // namespace detail

// `text` without leading and trailing white space (see isSpace). Invalid
// bytes are not space and stay.
inline std::string_view trimSpace(std::string_view text) {
  // Most texts begin and end in a printable ASCII byte, which is neither
  // space nor part of a longer character: such a text is its own trim,
  // known without a call.
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return text;
  }
  return detail::trimSpaceEnds(text);
}

// `text` as lines: every CR LF becomes LF, the text is split at every LF,
// and the piece after the last LF is a line too (empty when the text ends
// with a line break, so an empty text is one empty line). A lone CR is no
// line break and stays in its line; bytes are kept as they are. Both the
// line reading of the source and the language server's diagnostics count
// lines this way, so their line numbers agree.
std::vector<std::string> splitLines(std::string_view text);

// A-Z lowered, every other byte unchanged: byte offsets stay aligned.
std::string lowerASCII(std::string_view text);

// Each code point replaced by its simple lower-case mapping; lengths may
// change ("İ" is 2 bytes, "i" is 1). Invalid bytes are kept as they are.
std::string lowerUnicode(std::string_view text);

// Each code point replaced by its simple case folding; invalid bytes kept.
// Two texts are equal under simple case folding exactly when their
// foldCase() are equal, which makes this the key for case-insensitive maps.
std::string foldCase(std::string_view text);

// Whether `a` and `b` are equal under simple case folding: "Safety" and
// "SAFETY", the Kelvin sign and "k", "ς" and "Σ" are; "straße" and "STRASSE"
// are not (that would take full folding). Invalid bytes match only the same
// byte.
bool equalFold(std::string_view a, std::string_view b);

// Number of code points; each invalid byte counts as one.
std::size_t codePoints(std::string_view text);

// `text` with each invalid byte replaced by U+FFFD.
std::string toValidUTF8(std::string_view text);

// Whether `text` is valid UTF-8 throughout.
bool isValidUTF8(std::string_view text);

// Number of UTF-16 code units: 2 per code point above U+FFFF, else 1 (an
// invalid byte counts 1, as U+FFFD would).
std::size_t utf16Units(std::string_view text);

// The byte offset that `units` UTF-16 code units from the start of `text`
// reach.
struct UTF16Offset {
  enum class Status {
    ok,               // `bytes` is the offset reached
    insideCharacter,  // the count ends between the two halves of a surrogate
                      // pair; `bytes` is where that character starts
    beyondEnd,        // the count passes the end; `bytes` is text.size()
  };
  Status status = Status::ok;
  std::size_t bytes = 0;

  bool ok() const { return status == Status::ok; }
  friend bool operator==(const UTF16Offset&, const UTF16Offset&) = default;
};
UTF16Offset utf16ToByteOffset(std::string_view text, std::size_t units);

// The UTF-16 code units of text[0, byteOffset). An offset past the end
// counts the whole text; an offset inside a character does not count that
// character.
std::size_t byteToUTF16Offset(std::string_view text, std::size_t byteOffset);

}  // namespace kavor::platform
