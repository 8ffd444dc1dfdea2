#include "platform/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codec.h"
#include "platform/number.h"
#include "platform/unicode.h"

namespace kavor::platform {
namespace {

constexpr int kMaxDepth = 1000;  // far beyond any real document; keeps recursion shallow
constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned cp) {
  char buf[6] = {'\\', 'u', kHex[(cp >> 12) & 0xF], kHex[(cp >> 8) & 0xF], kHex[(cp >> 4) & 0xF], kHex[cp & 0xF]};
  out.append(buf, 6);
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The bytes a JSON string holds as they stand, as bits of one table: every
// byte but a quote, a backslash and the control characters (kRawByte), and
// of those the ASCII ones (kAsciiByte).
constexpr unsigned char kRawByte = 1;
constexpr unsigned char kAsciiByte = 2;
constexpr std::array<unsigned char, 256> kStringBytes = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0x20; c < 256; ++c) {
    if (c == '"' || c == '\\') continue;
    t[c] = static_cast<unsigned char>(kRawByte | (c < 0x80 ? kAsciiByte : 0));
  }
  return t;
}();

// How many bytes from `p` (of `n`) a JSON string holds as they stand: up to
// the first byte outside `kind` (kRawByte or kAsciiByte). Eight bytes are
// passed at once while none of them can stop the run. The word's tests
// never miss a stop byte; a borrow may flag a byte wrongly, but only above
// one flagged rightly, so the lowest flag is the first stop: on a
// little-endian machine its place is read off the flags at once, else the
// word is read byte by byte. Most strings are short keys and names, which
// end inside their first word.
[[gnu::always_inline]] inline std::size_t plainRun(const unsigned char* p, std::size_t n, unsigned char kind) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto anyZeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t nonAscii = kind == kAsciiByte ? kHigh : 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at once where the machine has the registers for it. As
  // signed bytes, those of 0x80 and above are below 0x20 too: one test
  // finds the control characters and, when asked, the non-ASCII bytes.
  {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i topControl = _mm_set1_epi8(0x1F);
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i below = kind == kAsciiByte ? _mm_cmplt_epi8(v, space)
                                               : _mm_cmpeq_epi8(_mm_max_epu8(v, topControl), topControl);
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), below);
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
      if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t control = (w - kOnes * 0x20) & ~w & kHigh;  // a byte below 0x20
    const std::uint64_t stops =
        control | anyZeroByte(w ^ (kOnes * '"')) | anyZeroByte(w ^ (kOnes * '\\')) | (w & nonAscii);
    if (stops != 0) {
      if constexpr (std::endian::native == std::endian::little) return i + (std::countr_zero(stops) >> 3);
      break;
    }
  }
  while (i < n && (kStringBytes[p[i]] & kind) != 0) ++i;
  return i;
}

// Steps `pos` over one JSON number of `s`; false, with `pos` on the byte
// that breaks the grammar, when there is none. `fraction` tells whether it
// has a fraction or an exponent.
bool skipNumber(std::string_view s, std::size_t& pos, bool& fraction) {
  auto digits = [&] {
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    return pos > start;
  };
  fraction = false;
  if (pos < s.size() && s[pos] == '-') ++pos;
  if (pos >= s.size()) return false;
  if (s[pos] == '0') {
    ++pos;
  } else if (!digits()) {
    return false;
  }
  if (pos < s.size() && s[pos] == '.') {
    fraction = true;
    ++pos;
    if (!digits()) return false;
  }
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    fraction = true;
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    if (!digits()) return false;
  }
  return true;
}

// A number literal's value as strtod reads it, which is what the document
// reader keeps: from_chars when it can say, strtod for what lies outside
// the range of double (infinity above it, zero or a subnormal below).
double readDouble(std::string_view text) {
  double d = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc() && ptr == text.data() + text.size()) return d;
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

// ---------------------------------------------------------------------------
// Writer

class Writer {
 public:
  Writer(std::string& out, const WriteOptions& o) : out_(out), o_(o) {}

  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::binary:
        if (std::optional<std::string_view> raw = rawJSONText(v)) {
          rawValue(*raw, depth);
          return;
        }
        out_.append("null");
        return;
      case Json::value_t::null:
      case Json::value_t::discarded:
        out_.append("null");
        return;
      case Json::value_t::boolean:
        out_.append(v.get<bool>() ? "true" : "false");
        return;
      case Json::value_t::number_integer:
        integer(v.get<std::int64_t>());
        return;
      case Json::value_t::number_unsigned:
        integer(v.get<std::uint64_t>());
        return;
      case Json::value_t::number_float: {
        double d = v.get<double>();
        if (!std::isfinite(d)) {
          out_.append("null");
        } else {
          appendFloat(out_, d, FloatForm::JSON);
        }
        return;
      }
      case Json::value_t::string:
        appendJSONString(out_, v.get_ref<const std::string&>(), o_.escapeHtml);
        return;
      case Json::value_t::array:
        array(v, depth);
        return;
      case Json::value_t::object:
        object(v, depth);
        return;
    }
  }

 private:
  template <class I>
  void integer(I x) {
    appendJSONInteger(out_, x);
  }

  void rawValue(std::string_view raw, int depth) {
    if (o_.indent && !o_.keepRawTokens) {
      if (Result<Json> v = parseJSON(raw)) {
        value(*v, depth);
        return;
      }
    }
    Result<std::string> c = compact(raw, o_.escapeHtml);
    if (!c) {
      out_.append("null");  // rawJSON validated it; not reached
      return;
    }
    if (o_.indent) {
      indentCompact(*c, depth);
    } else {
      out_.append(*c);
    }
  }

  // Lays out compact JSON text as the indented writer does, token for token:
  // number text and escapes stay as they were.
  void indentCompact(std::string_view text, int depth) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char ch = text[i];
      if (inString) {
        out_.push_back(ch);
        if (ch == '\\' && i + 1 < text.size()) {
          out_.push_back(text[++i]);
        } else if (ch == '"') {
          inString = false;
        }
        continue;
      }
      switch (ch) {
        case '"':
          inString = true;
          out_.push_back(ch);
          break;
        case '{':
        case '[':
          out_.push_back(ch);
          if (i + 1 < text.size() && (text[i + 1] == '}' || text[i + 1] == ']')) {
            out_.push_back(text[++i]);
          } else {
            newline(++depth);
          }
          break;
        case '}':
        case ']':
          newline(--depth);
          out_.push_back(ch);
          break;
        case ',':
          out_.push_back(ch);
          newline(depth);
          break;
        case ':':
          out_.append(": ");
          break;
        default:
          out_.push_back(ch);
      }
    }
  }

  void newline(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void array(const Json& v, int depth) {
    const auto& items = v.get_ref<const Json::array_t&>();
    if (items.empty()) {
      out_.append("[]");
      return;
    }
    out_.push_back('[');
    bool first = true;
    for (const Json& item : items) {
      if (!first) out_.push_back(',');
      first = false;
      if (o_.indent) newline(depth + 1);
      value(item, depth + 1);
    }
    if (o_.indent) newline(depth);
    out_.push_back(']');
  }

  void member(const std::string& key, const Json& item, int depth, bool first) {
    if (!first) out_.push_back(',');
    if (o_.indent) newline(depth + 1);
    appendJSONString(out_, key, o_.escapeHtml);
    out_.append(o_.indent ? ": " : ":");
    value(item, depth + 1);
  }

  void object(const Json& v, int depth) {
    const auto& members = v.get_ref<const Json::object_t&>();
    if (members.empty()) {
      out_.append("{}");
      return;
    }
    out_.push_back('{');
    if (o_.sortKeys) {
      std::vector<const Json::object_t::value_type*> sorted;
      sorted.reserve(members.size());
      for (const auto& m : members) sorted.push_back(&m);
      // std::string compares bytes as unsigned char.
      std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
      bool first = true;
      for (const auto* m : sorted) {
        member(m->first, m->second, depth, first);
        first = false;
      }
    } else {
      bool first = true;
      for (const auto& m : members) {
        member(m.first, m.second, depth, first);
        first = false;
      }
    }
    if (o_.indent) newline(depth);
    out_.push_back('}');
  }

  std::string& out_;
  const WriteOptions& o_;
};

// ---------------------------------------------------------------------------
// Validating scanner for raw members and compact.

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  // One value with only white space around it.
  bool whole() {
    space();
    if (!value(0)) return false;
    space();
    if (pos_ != s_.size()) return unexpected();
    return true;
  }

  // One object with only white space around it, collecting its members.
  bool wholeObject(std::vector<RawMember>& members) {
    space();
    if (pos_ >= s_.size()) return unexpected();
    if (s_[pos_] != '{') return fail("expected an object");
    if (!object(0, &members)) return false;
    space();
    if (pos_ != s_.size()) return unexpected();
    return true;
  }

  // One string with nothing around it, decoded into `out`.
  bool wholeString(std::string& out) {
    if (s_.empty() || s_[0] != '"') return fail("expected a string");
    if (!string(&out)) return false;
    return pos_ == s_.size() || unexpected();
  }

  Error error() const { return Error(error_); }

 private:
  bool fail(std::string_view what) {
    error_ = "invalid JSON at byte " + std::to_string(pos_) + ": " + std::string(what);
    return false;
  }
  bool unexpected() {
    if (pos_ >= s_.size()) {
      error_ = "invalid JSON: unexpected end of input";
      return false;
    }
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    std::string what = "unexpected character ";
    if (c >= 0x20 && c < 0x7F) {
      what += '\'';
      what += static_cast<char>(c);
      what += '\'';
    } else {
      what += "0x";
      what += kHex[c >> 4];
      what += kHex[c & 0xF];
    }
    return fail(what);
  }

  void space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  bool value(int depth) {
    if (pos_ >= s_.size()) return unexpected();
    switch (s_[pos_]) {
      case '{':
        return object(depth, nullptr);
      case '[':
        return array(depth);
      case '"':
        return string(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) {
      for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
        if (pos_ >= s_.size() || s_[pos_] != word[i]) return unexpected();
      }
    }
    pos_ += word.size();
    return true;
  }

  bool number() {
    bool fraction = false;
    return skipNumber(s_, pos_, fraction) || unexpected();
  }

  bool hex4(unsigned& v) {
    v = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (pos_ >= s_.size()) return unexpected();
      const int d = hexValue(static_cast<unsigned char>(s_[pos_]));
      if (d < 0) return fail("invalid \\u escape");
      v = v * 16 + static_cast<unsigned>(d);
    }
    return true;
  }

  // A string at pos_ (which holds '"'); decodes it into `out` when given.
  bool string(std::string* out) {
    ++pos_;
    const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
    while (true) {
      // A run of bytes that stand for themselves, taken whole.
      const std::size_t run = pos_;
      pos_ += plainRun(p + pos_, s_.size() - pos_, kRawByte);
      if (out) out->append(s_.data() + run, pos_ - run);
      if (pos_ >= s_.size()) return unexpected();
      unsigned char c = p[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character in string");
      ++pos_;
      if (pos_ >= s_.size()) return unexpected();
      char e = s_[pos_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          unsigned u = 0;
          if (!hex4(u)) return false;
          char32_t cp = u;
          if (u >= 0xD800 && u < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            std::size_t save = pos_;
            pos_ += 2;
            unsigned lo = 0;
            if (!hex4(lo)) return false;
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              pos_ = save;  // the next escape stands on its own
              cp = 0xFFFD;
            }
          } else if (u >= 0xD800 && u < 0xE000) {
            cp = 0xFFFD;
          }
          if (out) appendUTF8(*out, cp);
          continue;
        }
        default:
          --pos_;
          return fail("invalid escape in string");
      }
      if (out) out->push_back(plain);
    }
  }

  bool array(int depth) {
    if (depth >= kMaxDepth) return fail("nested too deeply");
    ++pos_;
    space();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      space();
      if (!value(depth + 1)) return false;
      space();
      if (pos_ >= s_.size()) return unexpected();
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return unexpected();
    }
  }

  bool object(int depth, std::vector<RawMember>* members) {
    if (depth >= kMaxDepth) return fail("nested too deeply");
    ++pos_;
    space();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      space();
      if (pos_ >= s_.size() || s_[pos_] != '"') return unexpected();
      std::string key;
      if (!string(members ? &key : nullptr)) return false;
      space();
      if (pos_ >= s_.size() || s_[pos_] != ':') return unexpected();
      ++pos_;
      space();
      std::size_t start = pos_;
      if (!value(depth + 1)) return false;
      if (members) members->push_back(RawMember{std::move(key), s_.substr(start, pos_ - start)});
      space();
      if (pos_ >= s_.size()) return unexpected();
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return unexpected();
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Scans the text the reader is given: whether it holds invalid UTF-8 and
// whether its nesting stays within kMaxDepth (strings skipped).
struct PreScan {
  bool invalidUtf8 = false;
  bool tooDeep = false;
};

PreScan preScan(std::string_view text) {
  PreScan r;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      CodePoint cp = decodeUTF8(text, i);
      if (!cp.valid) r.invalidUtf8 = true;
      i += cp.width;
      continue;
    }
    if (inString) {
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        r.tooDeep = true;
        return r;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
    ++i;
  }
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

namespace {
template <class I>
void appendDecimal(std::string& out, I x) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  (void)ec;
  out.append(buf, end);
}
}  // namespace

void appendJSONInteger(std::string& out, std::int64_t value) { appendDecimal(out, value); }
void appendJSONInteger(std::string& out, std::uint64_t value) { appendDecimal(out, value); }

namespace {

// The stops among the eight bytes of `w` (a control character, quote,
// backslash or non-ASCII byte, or with `Html` '<', '>' or '&'), as the
// high bit of each byte. A borrow may flag a byte wrongly, but only above
// one flagged rightly: the lowest flag is the first stop.
template <bool Html>
[[gnu::always_inline]] inline std::uint64_t wordStops(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto anyZeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  std::uint64_t stops = ((w - kOnes * 0x20) & ~w & kHigh) | (w & kHigh) | anyZeroByte(w ^ (kOnes * '"')) |
                        anyZeroByte(w ^ (kOnes * '\\'));
  if constexpr (Html) {
    stops |= anyZeroByte(w ^ (kOnes * '<')) | anyZeroByte(w ^ (kOnes * '>')) | anyZeroByte(w ^ (kOnes * '&'));
  }
  return stops;
}

template <class Word>
[[gnu::always_inline]] inline std::uint64_t load(const unsigned char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// How many bytes from `p` (of `n`) the writer copies as they stand: up to
// the first control character, quote, backslash or non-ASCII byte, or with
// `Html` the first '<', '>' or '&'. The reader's scan (plainRun) stops at
// fewer bytes. Sixteen bytes are looked at once where the machine compares
// them so, else eight in a word; the last few, and a short text, in one or
// two loads that end where the text ends, overlapping bytes already passed,
// since most texts are names shorter than a block.
#if defined(__SSE2__)
// The stops among the sixteen bytes at `p`, one bit each.
template <bool Html>
[[gnu::always_inline]] inline unsigned blockStops(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // As signed bytes, those of 0x80 and above are below the space too.
  __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  if constexpr (Html) {
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('&')))));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

template <bool Html>
[[gnu::always_inline]] inline std::size_t unescapedRun(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    for (; i + 16 <= n; i += 16) {
      if (const unsigned mask = blockStops<Html>(p + i); mask != 0) {
        return i + static_cast<std::size_t>(std::countr_zero(mask));
      }
    }
    if (i == n) return n;
    // The block ending at the text's end, less the bytes already passed.
    const unsigned mask = blockStops<Html>(p + n - 16) >> (i - (n - 16));
    return mask != 0 ? i + static_cast<std::size_t>(std::countr_zero(mask)) : n;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      if (const std::uint64_t stops = wordStops<Html>(load<std::uint64_t>(p + i)); stops != 0) {
        return i + (static_cast<std::size_t>(std::countr_zero(stops)) >> 3);
      }
    }
    const std::size_t left = n - i;
    if (left == 0) return n;
    if (n >= 8) {
      // The word ending at the text's end, less the bytes already passed.
      const std::uint64_t stops = wordStops<Html>(load<std::uint64_t>(p + n - 8)) >> ((8 - left) * 8);
      return stops != 0 ? i + (static_cast<std::size_t>(std::countr_zero(stops)) >> 3) : n;
    }
    if (left >= 4) {
      // Four bytes from the start and four to the end, in one word.
      const std::uint64_t w = load<std::uint32_t>(p) | (load<std::uint32_t>(p + n - 4) << 32);
      const std::uint64_t stops = wordStops<Html>(w);
      if (stops == 0) return n;
      const std::size_t at = static_cast<std::size_t>(std::countr_zero(stops)) >> 3;
      return at < 4 ? at : n - 8 + at;
    }
  }
  static constexpr auto kUnescaped = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) {
      table[c] = c != '"' && c != '\\' && (!Html || (c != '<' && c != '>' && c != '&'));
    }
    return table;
  }();
  while (i < n && kUnescaped[p[i]]) ++i;
  return i;
}

// The text quoted, escaped from its first byte to escape at `i` on.
template <bool Html>
[[gnu::noinline]] void appendEscaped(std::string& out, std::string_view text, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out.reserve(out.size() + n + 2);
  out.push_back('"');
  std::size_t start = 0;  // the first byte not yet written
  auto flush = [&] { out.append(text.data() + start, i - start); };
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: appendUnicodeEscape(out, c); break;
      }
      start = ++i;
    } else if (const CodePoint cp = decodeUTF8(text, i); !cp.valid) {
      flush();
      out.append("\\ufffd");
      start = ++i;
    } else if (cp.value == 0x2028 || cp.value == 0x2029) {
      // Valid JSON, but they end lines in JavaScript.
      flush();
      appendUnicodeEscape(out, cp.value);
      i += cp.width;
      start = i;
    } else {
      i += cp.width;
    }
    if (i < n) i += unescapedRun<Html>(p + i, n - i);
  }
  i = n;
  flush();
  out.push_back('"');
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text, bool escapeHtml) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t run = escapeHtml ? unescapedRun<true>(p, n) : unescapedRun<false>(p, n);
  if (run < n) {
    if (escapeHtml) appendEscaped<true>(out, text, run);
    else appendEscaped<false>(out, text, run);
    return;
  }
  // Most texts need no escape: quoted in one write.
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + n + 2, [&](char* buf, std::size_t) {
    buf[at] = '"';
    if (n > 0) std::memcpy(buf + at + 1, text.data(), n);
    buf[at + n + 1] = '"';
    return at + n + 2;
  });
}

void appendJSON(std::string& out, const Json& value, const WriteOptions& options) {
  Writer(out, options).value(value, 0);
  if (options.indent) out.push_back('\n');
}

std::string writeJSON(const Json& value, const WriteOptions& options) {
  std::string out;
  appendJSON(out, value, options);
  return out;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

template <class Key>
bool distinctKeys(const std::vector<std::pair<Key, Json>>& members) {
  if (members.size() < 2) return true;
  if (members.size() <= 16) {
    for (std::size_t i = 1; i < members.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (members[i].first == members[j].first) return false;
      }
    }
    return true;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(members.size());
  for (const auto& m : members) {
    if (!seen.insert(m.first).second) return false;
  }
  return true;
}

// Moves `members` into the empty object `object`, as nlohmann's reader
// builds one: a key repeated keeps its first place and takes the last
// value. A member list of an ordered object holds const keys, so growing it
// member by member copied every member (and all below it) on each
// reallocation: the list is sized once instead.
void fillObject(Json& object, std::vector<std::pair<std::string, Json>>& members) {
  auto& target = object.get_ref<Json::object_t&>();
  if (distinctKeys(members)) {
    auto& list = static_cast<Json::object_t::Container&>(target);
    list.reserve(members.size());
    for (auto& [k, v] : members) list.emplace_back(std::move(k), std::move(v));
  } else {
    for (auto& [k, v] : members) target[k] = std::move(v);
  }
}

// Builds the document as nlohmann's own reader does, except for objects:
// their members wait in a list of their own and move into the object once
// it is complete (fillObject).
class DocumentBuilder {
 public:
  explicit DocumentBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    open_.push_back({Json(Json::value_t::object), {}, true});
    return true;
  }
  bool key(std::string& k) {
    open_.back().members.emplace_back(std::move(k), Json());
    return true;
  }
  bool end_object() {
    Open o = std::move(open_.back());
    open_.pop_back();
    fillObject(o.value, o.members);
    return put(std::move(o.value));
  }
  bool start_array(std::size_t) {
    open_.push_back({Json(Json::value_t::array), {}, false});
    return true;
  }
  bool end_array() {
    Open o = std::move(open_.back());
    open_.pop_back();
    return put(std::move(o.value));
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

 private:
  struct Open {
    Json value;
    std::vector<std::pair<std::string, Json>> members;  // an object's, in order
    bool object = false;
  };

  bool put(Json v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (open_.back().object) {
      open_.back().members.back().second = std::move(v);
    } else {
      open_.back().value.get_ref<Json::array_t&>().push_back(std::move(v));
    }
    return true;
  }

  Json& root_;
  std::vector<Open> open_;
};

}  // namespace

Result<Json> parseJSON(std::string_view text) {
  // nlohmann skips a leading byte order mark; it is not white space.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("invalid JSON at line 1, column 1: byte order mark before the value");
  PreScan scan = preScan(text);
  if (scan.tooDeep) return fail("invalid JSON: nested more than " + std::to_string(kMaxDepth) + " levels deep");
  std::string repaired;
  if (scan.invalidUtf8) {
    repaired = toValidUTF8(text);
    text = repaired;
  }
  try {
    Json root;
    DocumentBuilder builder(root);
    Json::sax_parse(text.begin(), text.end(), &builder);
    return root;
  } catch (const Json::exception& e) {
    std::string_view what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 9: ..."
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    if (what.starts_with("parse error ")) what.remove_prefix(12);
    return fail("invalid JSON " + std::string(what));
  }
}

bool jsonKeyEqual(std::string_view a, std::string_view b) {
  // Binding compares every member's key with every field's: ASCII keys of
  // one length are compared in one pass, and ASCII keys of two lengths
  // never fold equal; only other text needs Unicode folding.
  if (a.size() == b.size()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      const char x = a[i];
      const char y = b[i];
      if (x == y) continue;
      if (((static_cast<unsigned char>(x) | static_cast<unsigned char>(y)) & 0x80) != 0) return equalFold(a, b);
      if (lowerAscii(x) != lowerAscii(y)) return false;
    }
    return true;
  }
  if (isAscii(a) && isAscii(b)) return false;
  return equalFold(a, b);
}

std::string JsonPath::str() const {
  std::vector<const JsonPath*> chain;
  for (const JsonPath* p = this; p != nullptr && p->kind_ != Kind::Top; p = p->parent_) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const JsonPath* p = *it;
    if (p->kind_ == Kind::Field) {
      if (!out.empty()) out.push_back('.');
      out.append(p->key_);
    } else {
      out.push_back('[');
      out.append(std::to_string(p->index_));
      out.push_back(']');
    }
  }
  return out;
}

bool JsonPath::fail(std::string problem) const {
  if (root_->error) return false;
  std::string path = str();
  std::string message = path.empty() ? "cannot decode JSON value: " + problem
                                     : "cannot decode JSON member " + path + ": " + problem;
  root_->error = Error::typed(std::move(message), JsonDecodeError{std::move(path), std::move(problem)});
  return false;
}

bool JsonPath::mismatch(std::string_view expected, const Json& got) const {
  return fail("expected " + std::string(expected) + ", got " + describeJSON(got));
}

bool JsonPath::mismatch(std::string_view expected, const JsonView& got) const {
  return fail("expected " + std::string(expected) + ", got " + describeJSON(got));
}

std::string describeJSON(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number with a fraction or exponent";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
  }
  return "an unknown value";
}

const Json* findJSONMember(const Json* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  const auto& members = object->get_ref<const Json::object_t&>();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (jsonKeyEqual(it->first, key)) return &it->second;
  }
  return nullptr;
}

namespace {

// The binders both kinds of value share: they ask only what JsonView and
// Json both answer.

template <JsonValue V>
bool boolFromJSON(const V& v, bool& out, JsonPath p) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return p.mismatch("a boolean", v);
  out = v.template get<bool>();
  return true;
}

template <JsonValue V>
bool doubleFromJSON(const V& v, double& out, JsonPath p) {
  if (v.is_null()) return true;
  if (!v.is_number()) return p.mismatch("a number", v);
  out = v.template get<double>();
  return true;
}

template <JsonValue V>
bool floatFromJSON(const V& v, float& out, JsonPath p) {
  double d = out;
  if (!doubleFromJSON(v, d, p)) return false;
  out = static_cast<float>(d);
  return true;
}

template <JsonValue V>
bool signedFromJSON(const V& v, std::int64_t& out, JsonPath p) {
  if (v.is_number_unsigned()) {
    const auto u = v.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return p.fail("got " + std::to_string(u) + ", outside the 64-bit integer range");
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.template get<std::int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    // Integer literals beyond the unsigned range arrive as doubles.
    const auto d = v.template get<double>();
    if (std::fabs(d) >= 0x1p63 && std::trunc(d) == d) return p.fail("got a number outside the 64-bit integer range");
  }
  return p.mismatch("an integer", v);
}

template <JsonValue V>
bool nonNegativeFromJSON(const V& v, std::uint64_t& out, JsonPath p) {
  if (v.is_number_unsigned()) {
    out = v.template get<std::uint64_t>();
    return true;
  }
  if (v.is_number_integer()) {
    const auto i = v.template get<std::int64_t>();
    if (i < 0) return p.fail("got " + std::to_string(i) + ", outside the field's integer range");
    out = static_cast<std::uint64_t>(i);
    return true;
  }
  return p.mismatch("an integer", v);
}

}  // namespace

bool fromJSON(const Json& v, bool& out, JsonPath p) { return boolFromJSON(v, out, p); }
bool fromJSON(const JsonView& v, bool& out, JsonPath p) { return boolFromJSON(v, out, p); }
bool fromJSON(const Json& v, double& out, JsonPath p) { return doubleFromJSON(v, out, p); }
bool fromJSON(const JsonView& v, double& out, JsonPath p) { return doubleFromJSON(v, out, p); }
bool fromJSON(const Json& v, float& out, JsonPath p) { return floatFromJSON(v, out, p); }
bool fromJSON(const JsonView& v, float& out, JsonPath p) { return floatFromJSON(v, out, p); }
bool integerFromJSON(const Json& v, std::int64_t& out, JsonPath p) { return signedFromJSON(v, out, p); }
bool integerFromJSON(const JsonView& v, std::int64_t& out, JsonPath p) { return signedFromJSON(v, out, p); }
bool unsignedFromJSON(const Json& v, std::uint64_t& out, JsonPath p) { return nonNegativeFromJSON(v, out, p); }
bool unsignedFromJSON(const JsonView& v, std::uint64_t& out, JsonPath p) { return nonNegativeFromJSON(v, out, p); }

bool fromJSON(const Json& v, std::string& out, JsonPath p) {
  if (v.is_null()) return true;
  if (!v.is_string()) return p.mismatch("a string", v);
  out = v.get_ref<const std::string&>();
  return true;
}

bool fromJSON(const Json& v, Json& out, JsonPath) {
  out = v;
  return true;
}

// ---------------------------------------------------------------------------
// Reading without a document

// One pass over the text with the cursor held in a pointer that the steps
// pass on, so that it stays in a register: a reply is mostly short keys and
// names, and the cost of reading it is what each value costs, not each byte.
// A scalar's node is written once it is read; a container's when it opens,
// and completed when it closes.
class JsonTree::Reader {
 public:
  Reader(std::string_view text, std::vector<Node, Uninitialised<Node>>& list)
      : begin_(text.data()), end_(text.data() + text.size()), text_(text), list_(list) {
    take();
  }

  bool whole() {
    const char* p = value(space(begin_), 0);
    if (p == nullptr) return false;
    list_.resize(count_);
    p = space(p);
    return p == end_ || failAt(p, "text after the value") != nullptr;
  }
  std::string error() const { return error_; }

 private:
  std::nullptr_t failAt(const char* at, std::string_view what) {
    if (error_.empty()) {
      error_ = "invalid JSON at byte " + std::to_string(at - begin_) + ": " + std::string(what);
    }
    return nullptr;
  }
  std::nullptr_t unexpected(const char* at) {
    return failAt(at, at >= end_ ? "unexpected end of input" : "unexpected character");
  }

  [[gnu::always_inline]] const char* space(const char* p) const {
    // A compact text has no white space: the first byte says so.
    if (p < end_ && static_cast<unsigned char>(*p) > ' ') [[likely]] return p;
    while (p < end_ && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return p;
  }

  std::uint32_t offset(const char* at) const { return static_cast<std::uint32_t>(at - begin_); }
  // A value without items: its node complete at once.
  [[gnu::always_inline]] void put(Kind kind, const char* begin, const char* end, bool escaped = false,
                                  bool ascii = true) {
    if (count_ == capacity_) [[unlikely]] grow();
    const std::uint32_t index = count_++;
    nodes_[index] = Node{offset(begin), offset(end), index + 1, 0, kind, escaped, ascii};
  }
  // The nodes are written in place, the list sized ahead of them (a vector's
  // own growth, checked on each push, costs as much as the writing).
  [[gnu::noinline]] void grow() {
    list_.resize(list_.size() * 2 + 16);
    take();
  }
  // The list's nodes and size, held here rather than worked out from the
  // list at each value.
  void take() {
    nodes_ = list_.data();
    capacity_ = static_cast<std::uint32_t>(list_.size());
  }

  const char* value(const char* p, int depth) {
    if (p >= end_) return unexpected(p);
    switch (*p) {
      case '{':
        return container<Kind::Object>(p, depth);
      case '[':
        return container<Kind::Array>(p, depth);
      case '"':
        return string(p);
      case 't':
        return literal(p, "true", Kind::True);
      case 'f':
        return literal(p, "false", Kind::False);
      case 'n':
        return literal(p, "null", Kind::Null);
      default:
        return number(p);
    }
  }

  const char* literal(const char* p, std::string_view word, Kind kind) {
    if (static_cast<std::size_t>(end_ - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) {
      return unexpected(p);
    }
    put(kind, p, p + word.size());
    return p + word.size();
  }

  template <Kind kind>
  const char* container(const char* p, int depth) {
    // The document reader refuses more than kMaxDepth levels; this one
    // stops one short of that, so it never takes what that one refuses.
    if (depth + 1 >= kMaxDepth) return failAt(p, "nested too deeply");
    constexpr bool object = kind == Kind::Object;
    constexpr char closing = object ? '}' : ']';
    const std::uint32_t index = count_;
    put(kind, p, p);  // completed by close()
    p = space(p + 1);
    std::uint32_t count = 0;
    if (p < end_ && *p == closing) return close(index, p + 1, 0);
    for (;;) {
      p = space(p);
      if constexpr (object) {
        if (p >= end_ || *p != '"') return unexpected(p);
        p = string(p);
        if (p == nullptr) return nullptr;
        p = space(p);
        if (p >= end_ || *p != ':') return unexpected(p);
        p = space(p + 1);
      }
      // Most values are strings: read here rather than through value().
      p = p < end_ && *p == '"' ? string(p) : value(p, depth + 1);
      if (p == nullptr) return nullptr;
      ++count;
      p = space(p);
      if (p >= end_) return unexpected(p);
      if (*p == ',') {
        ++p;
        continue;
      }
      if (*p != closing) return unexpected(p);
      return close(index, p + 1, count);
    }
  }

  const char* close(std::uint32_t index, const char* end, std::uint32_t count) {
    Node& n = nodes_[index];
    n.end = offset(end);
    n.next = count_;
    n.count = count;
    return end;
  }

  const char* hex4(const char* p, unsigned& v) {
    if (end_ - p < 4) return unexpected(p);
    v = 0;
    for (int i = 0; i < 4; ++i, ++p) {
      const int d = hexValue(static_cast<unsigned char>(*p));
      if (d < 0) return failAt(p + 1, "invalid \\u escape");
      v = v * 16 + static_cast<unsigned>(d);
    }
    return p;
  }

  // Everything the document reader refuses in a string is refused here: a
  // control character, an unknown escape, a surrogate escape out of its
  // pair; invalid UTF-8, which that reader repairs, is left to it.
  [[gnu::always_inline]] const char* string(const char* begin) {
    // Most strings are plain ASCII: one run to the closing quote.
    const char* p = begin + 1;
    p += plainRun(reinterpret_cast<const unsigned char*>(p), static_cast<std::size_t>(end_ - p), kAsciiByte);
    if (p < end_ && *p == '"') [[likely]] {
      put(Kind::String, begin, p + 1);
      return p + 1;
    }
    return stringRest(begin, p);
  }

  // The string from `p` on, where the plain run from its start ended.
  [[gnu::noinline]] const char* stringRest(const char* begin, const char* p) {
    bool escaped = false;
    bool ascii = true;
    for (;;) {
      p += plainRun(reinterpret_cast<const unsigned char*>(p), static_cast<std::size_t>(end_ - p), kAsciiByte);
      if (p >= end_) return unexpected(p);
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        break;
      }
      if (c < 0x20) return failAt(p, "control character in string");
      if (c >= 0x80) {
        const CodePoint cp = decodeUTF8(text_, static_cast<std::size_t>(p - begin_));
        if (!cp.valid) return failAt(p, "invalid UTF-8 in string");
        p += cp.width;
        ascii = false;
        continue;
      }
      escaped = true;
      ++p;
      if (p >= end_) return unexpected(p);
      switch (*p++) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case 'u': {
          unsigned u = 0;
          p = hex4(p, u);
          if (p == nullptr) return nullptr;
          if (u >= 0xDC00 && u < 0xE000) return failAt(p, "a low surrogate escape without its high one");
          if (u >= 0xD800 && u < 0xDC00) {
            unsigned lo = 0;
            if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u') return failAt(p, "a high surrogate escape without its low one");
            p = hex4(p + 2, lo);
            if (p == nullptr) return nullptr;
            if (lo < 0xDC00 || lo >= 0xE000) return failAt(p, "a high surrogate escape without its low one");
          }
          break;
        }
        default:
          return failAt(p, "invalid escape in string");
      }
    }
    put(Kind::String, begin, p, escaped, ascii);
    return p;
  }

  // The kinds as the document reader gives them: a fraction or exponent
  // makes a float, as does an integer beyond 64 bits; a float beyond the
  // range of double is refused there, and here.
  const char* number(const char* p) {
    // Most numbers are short integers (lines and columns): taken at once.
    const char* q = p + (*p == '-' ? 1 : 0);
    if (q < end_ && *q >= '1' && *q <= '9') {
      ++q;
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
      if (q - p < 19 && (q == end_ || (*q != '.' && *q != 'e' && *q != 'E'))) {
        put(*p == '-' ? Kind::Integer : Kind::Unsigned, p, q);
        return q;
      }
    }
    std::size_t pos = offset(p);
    const bool negative = *p == '-';
    bool fraction = false;
    if (!skipNumber(text_, pos, fraction)) return unexpected(begin_ + pos);
    const std::string_view text(p, begin_ + pos - p);
    Kind kind = negative ? Kind::Integer : Kind::Unsigned;
    if (!fraction && text.size() >= 19) {
      std::int64_t i = 0;
      std::uint64_t u = 0;
      const bool fits = negative ? std::from_chars(text.data(), text.data() + text.size(), i).ec == std::errc()
                                 : std::from_chars(text.data(), text.data() + text.size(), u).ec == std::errc();
      if (!fits) kind = Kind::Float;
    } else if (fraction) {
      kind = Kind::Float;
    }
    if (kind == Kind::Float && !std::isfinite(readDouble(text))) return failAt(begin_ + pos, "number out of the range of double");
    put(kind, p, begin_ + pos);
    return begin_ + pos;
  }

  const char* begin_;
  const char* end_;
  std::string_view text_;
  std::vector<Node, Uninitialised<Node>>& list_;
  Node* nodes_ = nullptr;       // list_.data()
  std::uint32_t capacity_ = 0;  // list_.size()
  std::uint32_t count_ = 0;     // the nodes written
  std::string error_;
};

Result<JsonTree> JsonTree::read(std::string_view text) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return fail("invalid JSON: too long to read without a document");
  JsonTree tree;
  tree.text_ = text;
  // A compact reply holds about one value or key per seven bytes.
  tree.nodes_.resize(text.size() / 6 + 1);
  Reader reader(text, tree.nodes_);
  if (!reader.whole()) return fail(reader.error());
  return tree;
}

JsonView JsonTree::root() const { return JsonView(*this, 0); }

std::optional<JsonView> JsonTree::valueAt(std::string_view raw) const {
  if (raw.data() < text_.data() || raw.data() > text_.data() + text_.size()) return std::nullopt;
  // Values start at distinct bytes, and the nodes lie in text order.
  const auto begin = static_cast<std::uint32_t>(raw.data() - text_.data());
  auto it = std::lower_bound(nodes_.begin(), nodes_.end(), begin, [](const Node& n, std::uint32_t b) { return n.begin < b; });
  if (it == nodes_.end() || it->begin != begin || it->end - it->begin != raw.size()) return std::nullopt;
  return JsonView(*this, static_cast<std::uint32_t>(it - nodes_.begin()));
}

std::string_view JsonView::raw() const {
  const JsonTree::Node& n = node();
  return tree_->text_.substr(n.begin, n.end - n.begin);
}

std::string_view JsonView::text(std::string& scratch) const {
  const JsonTree::Node& n = node();
  const std::string_view inner = tree_->text_.substr(n.begin + 1, n.end - n.begin - 2);
  if (!n.escaped) return inner;
  scratch.clear();
  scratch.reserve(inner.size());
  // The tree's reader has checked the string: it decodes as the document
  // reader decodes one.
  (void)Scanner(raw()).wholeString(scratch);
  return scratch;
}

template <>
bool JsonView::get<bool>() const {
  return kind() == JsonTree::Kind::True;
}

template <>
std::int64_t JsonView::get<std::int64_t>() const {
  if (is_number_float()) return static_cast<std::int64_t>(get<double>());
  if (is_number_unsigned()) return static_cast<std::int64_t>(get<std::uint64_t>());
  const std::string_view t = raw();
  std::int64_t v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

template <>
std::uint64_t JsonView::get<std::uint64_t>() const {
  if (is_number_float()) return static_cast<std::uint64_t>(get<double>());
  if (!is_number_unsigned()) return static_cast<std::uint64_t>(get<std::int64_t>());
  const std::string_view t = raw();
  std::uint64_t v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

template <>
double JsonView::get<double>() const {
  if (kind() == JsonTree::Kind::Integer) return static_cast<double>(get<std::int64_t>());
  if (kind() == JsonTree::Kind::Unsigned) return static_cast<double>(get<std::uint64_t>());
  return readDouble(raw());
}

template <>
std::string JsonView::get<std::string>() const {
  std::string scratch;
  const std::string_view t = text(scratch);
  if (t.data() == scratch.data()) return scratch;
  return std::string(t);
}

std::vector<std::pair<std::string, JsonView>> JsonView::members() const {
  std::vector<std::pair<std::string, JsonView>> out;
  out.reserve(size());
  std::string scratch;
  for (std::uint32_t i = index_ + 1; i < node().next; i = tree_->nodes_[i + 1].next) {
    std::string key(JsonView(*tree_, i).text(scratch));
    const JsonView value(*tree_, i + 1);
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& m) { return m.first == key; });
    if (same != out.end()) {
      same->second = value;
    } else {
      out.emplace_back(std::move(key), value);
    }
  }
  return out;
}

std::optional<JsonView> JsonView::member(std::string_view key) const { return JsonMemberIndex(*this).find(key); }

inline std::uint32_t JsonMemberIndex::signature(std::string_view key, bool ascii) {
  // ASCII keys fold equal only when they have one length and fold equal
  // letter by letter; a non-ASCII key may fold equal to an ASCII one of
  // another length (the Kelvin sign folds to "k").
  if (!ascii) return kNoSignature;
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(key.size(), 0x7FFF));
  std::uint32_t sig = 0x80000000u | size << 16;
  if (!key.empty()) {
    sig |= static_cast<std::uint32_t>(static_cast<unsigned char>(lowerAscii(key.front()))) << 8;
    sig |= static_cast<unsigned char>(lowerAscii(key.back()));
  }
  return sig;
}

JsonMemberIndex::JsonMemberIndex(const JsonView& object) : object_(object) {
  const JsonTree::Node* nodes = object.tree_->nodes_.data();
  const char* text = object.tree_->text_.data();
  const std::uint32_t end = nodes[object.index_].next;
  count_ = object.size();
  if (count_ > kInline) more_.resize(count_);
  Entry* list = count_ > kInline ? more_.data() : inline_.data();
  bool allAscii = true;
  // One bit per signature met (by a hash of it): no bit met twice means no
  // two signatures alike, which is the common case, and spares comparing
  // every pair.
  std::uint64_t seen = 0;
  bool maybeAlike = false;
  std::size_t n = 0;
  for (std::uint32_t i = object.index_ + 1; i < end; i = nodes[i + 1].next, ++n) {
    const JsonTree::Node& k = nodes[i];
    std::string_view key(text + k.begin + 1, k.end - k.begin - 2);
    bool ascii = k.ascii;
    if (k.escaped) {
      std::string scratch;
      (void)JsonView(*object.tree_, i).text(scratch);
      unescaped_.push_front(std::move(scratch));
      key = unescaped_.front();
      ascii = isAscii(key);
    }
    allAscii = allAscii && ascii;
    const std::uint32_t sig = signature(key, ascii);
    list[n] = Entry{key.data(), static_cast<std::uint32_t>(key.size()), i + 1, sig};
    const std::uint64_t bit = std::uint64_t{1} << ((sig * 0x9E3779B1u) >> 26);
    maybeAlike = maybeAlike || (seen & bit) != 0;
    seen |= bit;
  }
  if (!allAscii || count_ > kInline) return;
  distinct_ = true;
  for (std::size_t a = 1; maybeAlike && a < count_ && distinct_; ++a) {
    for (std::size_t b = 0; b < a; ++b) {
      if (list[a].signature == list[b].signature) {
        distinct_ = false;
        break;
      }
    }
  }
}

std::optional<JsonView> JsonMemberIndex::findElsewhere(std::string_view key) const {
  if (!distinct_ || count_ == 0) return findAmongAll(key);
  const std::uint32_t sig = signature(key, isAscii(key));
  if (sig == kNoSignature) return findAmongAll(key);
  // At most one member has the key's signature, and only it can match.
  const Entry* list = entries();
  for (std::size_t step = 0, n = next_; step < count_; ++step, n = n + 1 == count_ ? 0 : n + 1) {
    const Entry& e = list[n];
    if (e.signature != sig) continue;
    if (!jsonKeyEqual(e.text(), key)) return std::nullopt;
    next_ = n + 1 == count_ ? 0 : n + 1;
    return JsonView(*object_.tree_, e.value);
  }
  return std::nullopt;
}

std::optional<JsonView> JsonMemberIndex::findAmongAll(std::string_view key) const {
  // As a document holds the members: a key written twice keeps its first
  // place with its last value. Of the members whose key folds equal to
  // `key`, the one placed last wins: the last new key, with the last value
  // written under exactly that key.
  const bool keyAscii = isAscii(key);
  const Entry* list = entries();
  const Entry* winner = nullptr;
  std::vector<std::string_view> seen;  // the matching keys met, once there are two
  for (std::size_t n = 0; n < count_; ++n) {
    const Entry& e = list[n];
    if (e.size != key.size() && e.signature != kNoSignature && keyAscii) continue;  // never fold equal
    if (!jsonKeyEqual(e.text(), key)) continue;
    if (winner != nullptr && e.text() == winner->text()) {
      winner = &e;
      continue;
    }
    if (winner != nullptr) {
      if (std::find(seen.begin(), seen.end(), e.text()) != seen.end()) continue;
      if (seen.empty()) seen.push_back(winner->text());
      seen.push_back(e.text());
    }
    winner = &e;
  }
  if (winner == nullptr) return std::nullopt;
  return JsonView(*object_.tree_, winner->value);
}

KeyedObjectMapper::KeyedObjectMapper(const JsonView& value, std::span<const std::string_view> keys, JsonPath path)
    : tree_(value.tree_), keys_(keys), path_(path) {
  const JsonTree::Node& object = value.node();
  if (object.kind != JsonTree::Kind::Object || keys.empty() || keys.size() > kMaxKeys || object.count > keys.size()) {
    return;
  }
  const JsonTree::Node* nodes = tree_->nodes_.data();
  const char* text = tree_->text_.data();
  std::size_t at = 0;
  for (std::uint32_t i = value.index_ + 1; i < object.next; i = nodes[i + 1].next) {
    const JsonTree::Node& k = nodes[i];
    if (k.escaped) return;
    const std::string_view key(text + k.begin + 1, k.end - k.begin - 2);
    while (at < keys.size() && !sameJSONKey(keys[at], key)) ++at;
    if (at == keys.size()) return;
    values_[at++] = i + 1;
  }
  ok_ = true;
}

Json JsonView::document(bool numbersAsDoubles) const {
  switch (kind()) {
    case JsonTree::Kind::Null: return Json(nullptr);
    case JsonTree::Kind::False: return Json(false);
    case JsonTree::Kind::True: return Json(true);
    case JsonTree::Kind::Integer:
      return numbersAsDoubles ? Json(static_cast<double>(get<std::int64_t>())) : Json(get<std::int64_t>());
    case JsonTree::Kind::Unsigned:
      return numbersAsDoubles ? Json(static_cast<double>(get<std::uint64_t>())) : Json(get<std::uint64_t>());
    case JsonTree::Kind::Float: return Json(get<double>());
    case JsonTree::Kind::String: return Json(get<std::string>());
    case JsonTree::Kind::Array: {
      Json out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      items.reserve(size());
      for (JsonView item : *this) items.push_back(item.document(numbersAsDoubles));
      return out;
    }
    case JsonTree::Kind::Object: {
      // Filled in place, sized once; a key written twice is rare, and only
      // then are the members laid out again as the document reader does.
      Json out = Json::object();
      auto& list = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
      list.reserve(size());
      std::string scratch;
      for (std::uint32_t i = index_ + 1; i < node().next; i = tree_->nodes_[i + 1].next) {
        const JsonView value(*tree_, i + 1);
        // Each member made in its place; a string, the most common value,
        // without a value made first and moved in.
        if (value.is_string()) {
          list.emplace_back(std::piecewise_construct, std::forward_as_tuple(JsonView(*tree_, i).text(scratch)),
                            std::forward_as_tuple(value.get<std::string>()));
        } else {
          list.emplace_back(std::piecewise_construct, std::forward_as_tuple(JsonView(*tree_, i).text(scratch)),
                            std::forward_as_tuple(value.document(numbersAsDoubles)));
        }
      }
      if (!distinctKeys(list)) {
        std::vector<std::pair<std::string, Json>> members;
        members.reserve(list.size());
        for (auto& [k, v] : list) members.emplace_back(k, std::move(v));
        out = Json::object();
        fillObject(out, members);
      }
      return out;
    }
  }
  return Json(nullptr);
}

std::string describeJSON(const JsonView& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number_integer()) return "an integer";
  if (value.is_number_float()) return "a number with a fraction or exponent";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

bool fromJSON(const JsonView& v, std::string& out, JsonPath p) {
  if (v.is_null()) return true;
  if (!v.is_string()) return p.mismatch("a string", v);
  // An escaped string is decoded straight into `out`; a plain one is a
  // view of the text, copied in.
  const std::string_view text = v.text(out);
  if (text.data() != out.data()) out.assign(text);
  return true;
}

bool fromJSON(const JsonView& v, Json& out, JsonPath) {
  out = v.document();
  return true;
}

// ---------------------------------------------------------------------------
// Records to values

Json toJSON(bool v) { return Json(v); }
Json toJSON(double v) { return Json(v); }
Json toJSON(std::string_view v) { return Json(std::string(v)); }
Json toJSON(const std::string& v) { return Json(v); }
Json toJSON(const char* v) { return Json(std::string(v == nullptr ? "" : v)); }
Json toJSON(const Json& v) { return v; }

ObjectWriter& ObjectWriter::put(std::string_view key, Json value) {
  auto& members = static_cast<Json::object_t::Container&>(object_.get_ref<Json::object_t&>());
  if (members.size() == members.capacity()) {
    // The list's own growth would copy every member, values and all below
    // them, since a member's key is const: grow it here moving the values.
    Json::object_t::Container grown;
    grown.reserve(members.empty() ? 8 : members.size() * 2);
    for (auto& [k, v] : members) grown.emplace_back(k, std::move(v));
    members.swap(grown);
  }
  members.emplace_back(std::string(key), std::move(value));
  return *this;
}

// ---------------------------------------------------------------------------
// Raw members

Result<RawObject> RawObject::scan(std::string_view text) {
  RawObject r;
  Scanner s(text);
  if (!s.wholeObject(r.members_)) return fail(s.error());
  return r;
}

RawObject RawObject::read(const JsonView& object) {
  RawObject r;
  if (!object.is_object()) return r;
  const JsonTree& tree = *object.tree_;
  r.members_.reserve(object.size());
  std::string scratch;
  for (std::uint32_t i = object.index_ + 1; i < tree.nodes_[object.index_].next; i = tree.nodes_[i + 1].next) {
    r.members_.push_back(RawMember{std::string(JsonView(tree, i).text(scratch)), JsonView(tree, i + 1).raw()});
  }
  return r;
}

std::string_view RawObject::get(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (jsonKeyEqual(it->key, key)) return it->raw;
  }
  return {};
}

bool RawObject::has(std::string_view key) const {
  return std::any_of(members_.begin(), members_.end(), [&](const RawMember& m) { return jsonKeyEqual(m.key, key); });
}

namespace {
// Marks a binary value as raw JSON text ("KavorRaw" in ASCII).
constexpr std::uint64_t kRawSubtype = 0x4b61766f72526177;
}  // namespace

Result<Json> rawJSON(std::string_view text) {
  Result<std::string> c = compact(text);
  if (!c) return fail(c.error());
  return Json::binary(Json::binary_t::container_type(c->begin(), c->end()), kRawSubtype);
}

std::optional<std::string_view> rawJSONText(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const Json::binary_t& b = value.get_binary();
  if (!b.has_subtype() || b.subtype() != kRawSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

Status validateJSON(std::string_view text) {
  Scanner s(text);
  if (!s.whole()) return fail(s.error());
  return {};
}

Result<std::string> compact(std::string_view raw, bool escapeHtml) {
  if (Status ok = validateJSON(raw); !ok) return fail(ok.error());
  std::string out;
  out.reserve(raw.size());
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  std::size_t n = raw.size();
  bool inString = false;
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (!inString) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        out.push_back(static_cast<char>(c));
        if (c == '"') inString = true;
      }
      ++i;
      continue;
    }
    if (c == '\\') {  // an escape stays as written
      out.append(raw.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '"') inString = false;
    if (escapeHtml && (c == '<' || c == '>' || c == '&')) {
      appendUnicodeEscape(out, c);
      ++i;
      continue;
    }
    if (escapeHtml && c >= 0x80) {
      CodePoint cp = decodeUTF8(raw, i);
      if (!cp.valid) {
        out.append("\\ufffd");
      } else if (cp.value == 0x2028 || cp.value == 0x2029) {
        appendUnicodeEscape(out, cp.value);
      } else {
        out.append(raw.substr(i, cp.width));
      }
      i += cp.width;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

}  // namespace kavor::platform
