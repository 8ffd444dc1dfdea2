#include "platform/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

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
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    (void)ec;
    out_.append(buf, end);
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

  bool digits() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == start) return unexpected();
    return true;
  }

  bool number() {
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size()) return unexpected();
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      digits();
    } else {
      return unexpected();
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  bool hex4(unsigned& v) {
    v = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (pos_ >= s_.size()) return unexpected();
      char c = s_[pos_];
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail("invalid \\u escape");
      }
      v = v * 16 + d;
    }
    return true;
  }

  // A string at pos_ (which holds '"'); decodes it into `out` when given.
  bool string(std::string* out) {
    ++pos_;
    while (true) {
      if (pos_ >= s_.size()) return unexpected();
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character in string");
      if (c != '\\') {
        if (out) out->push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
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

void appendJSONString(std::string& out, std::string_view text, bool escapeHtml) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  out.reserve(out.size() + n + 2);
  out.push_back('"');
  std::size_t start = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(text.data() + start, i - start); };
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && !(escapeHtml && (c == '<' || c == '>' || c == '&'))) {
        ++i;
        continue;
      }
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
      continue;
    }
    CodePoint cp = decodeUTF8(text, i);
    if (!cp.valid) {
      flush();
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    if (cp.value == 0x2028 || cp.value == 0x2029) {
      // Valid JSON, but they end lines in JavaScript.
      flush();
      appendUnicodeEscape(out, cp.value);
      i += cp.width;
      start = i;
      continue;
    }
    i += cp.width;
  }
  flush();
  out.push_back('"');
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

// Builds the document as nlohmann's own reader does, except for objects: a
// member list of an ordered object holds const keys, so the reader's growing
// it copied every member (and all below it) on each reallocation. Members
// wait in a list of their own and move into the object once it is complete.
// A key repeated in one object keeps its first place and takes the last
// value, as with nlohmann's reader.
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
    auto& members = o.value.get_ref<Json::object_t&>();
    if (distinctKeys(o.members)) {
      auto& list = static_cast<Json::object_t::Container&>(members);
      list.reserve(o.members.size());
      for (auto& [k, v] : o.members) list.emplace_back(std::move(k), std::move(v));
    } else {
      for (auto& [k, v] : o.members) members[k] = std::move(v);
    }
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

  static bool distinctKeys(const std::vector<std::pair<std::string, Json>>& members) {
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
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
  }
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

ObjectMapper::ObjectMapper(const Json& value, JsonPath path) : path_(path) {
  if (value.is_object()) {
    object_ = &value;
  } else if (!value.is_null()) {
    ok_ = path_.mismatch("an object", value);
  }
}

const Json* ObjectMapper::find(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  const auto& members = object_->get_ref<const Json::object_t&>();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (jsonKeyEqual(it->first, key)) return &it->second;
  }
  return nullptr;
}

bool fromJSON(const Json& v, bool& out, JsonPath p) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return p.mismatch("a boolean", v);
  out = v.get<bool>();
  return true;
}

bool fromJSON(const Json& v, double& out, JsonPath p) {
  if (v.is_null()) return true;
  if (!v.is_number()) return p.mismatch("a number", v);
  out = v.get<double>();
  return true;
}

bool fromJSON(const Json& v, float& out, JsonPath p) {
  double d = out;
  if (!fromJSON(v, d, p)) return false;
  out = static_cast<float>(d);
  return true;
}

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

bool integerFromJSON(const Json& v, std::int64_t& out, JsonPath p) {
  switch (v.type()) {
    case Json::value_t::number_integer:
      out = v.get<std::int64_t>();
      return true;
    case Json::value_t::number_unsigned: {
      std::uint64_t u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return p.fail("got " + std::to_string(u) + ", outside the 64-bit integer range");
      out = static_cast<std::int64_t>(u);
      return true;
    }
    case Json::value_t::number_float: {
      // Integer literals beyond the unsigned range arrive as doubles.
      double d = v.get<double>();
      if (std::fabs(d) >= 0x1p63 && std::trunc(d) == d) return p.fail("got a number outside the 64-bit integer range");
      return p.mismatch("an integer", v);
    }
    default:
      return p.mismatch("an integer", v);
  }
}

bool unsignedFromJSON(const Json& v, std::uint64_t& out, JsonPath p) {
  switch (v.type()) {
    case Json::value_t::number_unsigned:
      out = v.get<std::uint64_t>();
      return true;
    case Json::value_t::number_integer: {
      std::int64_t i = v.get<std::int64_t>();
      if (i < 0) return p.fail("got " + std::to_string(i) + ", outside the field's integer range");
      out = static_cast<std::uint64_t>(i);
      return true;
    }
    default:
      return p.mismatch("an integer", v);
  }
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
