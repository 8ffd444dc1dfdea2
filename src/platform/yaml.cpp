#include "platform/yaml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "platform/format.h"
#include "platform/number.h"
#include "platform/patterns.h"
#include "platform/unicode.h"

namespace kavor::platform {

// The nodes of a document as the parser reported them, in the order it did.
// An alias stands for its anchor's node, as in yaml-cpp's own tree.
struct YamlTokens {
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  struct Node {
    enum class Kind : std::uint8_t { null, scalar, map, sequence };
    Kind kind = Kind::null;
    bool flow = false;   // a collection written in [ ] or { }
    int pos = 0;         // the parser's mark: bytes after any byte-order mark
    int line = 0;        // 1-based; 0 when unknown
    std::string text{};  // a scalar's text
    // A sequence's items; a map's keys and values in turn.
    std::vector<std::size_t> children{};
  };
  std::vector<Node> nodes;
  std::size_t root = none;
};

namespace {

// YAML 1.2 core schema.
const Pattern& coreInt = registerPattern("yaml core integer", R"(^([-+]?[0-9]+)$)", 1);
const Pattern& coreOct = registerPattern("yaml core octal", R"(^0o([0-7]+)$)", 1);
const Pattern& coreHex = registerPattern("yaml core hexadecimal", R"(^0x([0-9a-fA-F]+)$)", 1);
const Pattern& coreFloat =
    registerPattern("yaml core float", R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)", 3);
const Pattern& coreInf = registerPattern("yaml core infinity", R"(^([-+]?)\.(inf|Inf|INF)$)", 2);
const Pattern& coreNaN = registerPattern("yaml core not-a-number", R"(^\.(nan|NaN|NAN)$)", 1);
// What a YAML 1.1 reader takes for something other than a string: its
// booleans and nulls, its integers (binary, octal, "_" separators,
// sexagesimal "1:20"), floats (".5", "1e5", ".inf"), timestamps, merge and
// value keys.
const Pattern& legacyWord = registerPattern(
    "yaml 1.1 reserved word",
    R"(^(y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF|~|null|Null|NULL|<<|=)$)",
    1);
const Pattern& legacyNumber = registerPattern(
    "yaml 1.1 number",
    R"(^[-+]?(0b[0-1_]+|0x[0-9a-fA-F_]+|[0-9][0-9_]*(:[0-5]?[0-9])*(\.[0-9_]*)?([eE][-+]?[0-9]+)?|[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*|\.[0-9][0-9_.]*([eE][-+]?[0-9]+)?|\.(inf|Inf|INF))$|^\.(nan|NaN|NAN)$|^[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?)",
    8);

bool isNullText(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> boolText(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

Json integerJson(std::string_view digits, int base, bool negative) {
  std::uint64_t u = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (ec == std::errc() && p == digits.data() + digits.size()) {
    if (!negative) {
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Json(static_cast<std::int64_t>(u));
      return Json(u);
    }
    if (u == 0) return Json(-0.0);  // an integer cannot carry the sign of zero
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return Json(static_cast<std::int64_t>(0 - u));
  }
  // Beyond 64 bits: the nearest double.
  double d = 0;
  for (char c : digits) {
    int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    d = d * base + v;
  }
  return Json(negative ? -d : d);
}

std::optional<Json> coreNumber(std::string_view s) {
  if (auto m = coreInt.find(s)) {
    std::string_view t = s;
    bool negative = false;
    if (t.front() == '+' || t.front() == '-') {
      negative = t.front() == '-';
      t.remove_prefix(1);
    }
    return integerJson(t, 10, negative);
  }
  if (auto m = coreOct.find(s)) return integerJson(m->group(1), 8, false);
  if (auto m = coreHex.find(s)) return integerJson(m->group(1), 16, false);
  if (coreFloat.matches(s)) {
    std::string text(s.front() == '+' ? s.substr(1) : s);
    double d = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
      d = std::strtod(text.c_str(), nullptr);
    } else if (ec != std::errc() || p != text.data() + text.size()) {
      // "1." and ".5" are floats in YAML; strtod reads both.
      d = std::strtod(text.c_str(), nullptr);
    }
    return Json(d);
  }
  if (auto m = coreInf.find(s))
    return Json(m->group(1) == "-" ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  if (coreNaN.matches(s)) return Json(std::numeric_limits<double>::quiet_NaN());
  return std::nullopt;
}

// A syntax error as a value with its line and column.
Error syntaxError(const YAML::Exception& e) {
  return Error(format("line %d, column %d: %s", e.mark.line + 1, e.mark.column + 1, e.msg));
}

Error tagMismatch(int line, const std::string& text, std::string_view tag) {
  return Error(format("line %d: value %q does not fit its tag !!%s", line, text, tag));
}

// The value of one scalar: resolved by the core schema when plain (tag
// "?"), by its tag when it has a core one, else its text.
Result<Json> scalarValue(const std::string& s, const std::string& tag, int line) {
  static const std::string core = "tag:yaml.org,2002:";
  if (tag.starts_with(core)) {
    std::string_view kind = std::string_view(tag).substr(core.size());
    if (kind == "str") return Json(s);
    if (kind == "null") {
      if (isNullText(s)) return Json(nullptr);
      return fail(tagMismatch(line, s, kind));
    }
    if (kind == "bool") {
      if (auto b = boolText(s)) return Json(*b);
      return fail(tagMismatch(line, s, kind));
    }
    if (kind == "int") {
      bool integral = coreInt.matches(s) || coreOct.matches(s) || coreHex.matches(s);
      if (auto v = coreNumber(s); v && integral) return v->is_number_float() ? Json(v->get<double>()) : *v;
      return fail(tagMismatch(line, s, kind));
    }
    if (kind == "float") {
      auto v = coreNumber(s);
      if (v) return Json(v->get<double>());
      return fail(tagMismatch(line, s, kind));
    }
    // Other core tags (!!map, !!seq, !!binary, ...) on a scalar: its text.
    return Json(s);
  }
  if (tag != "?") return Json(s);  // quoted, or a tag of someone else's
  if (isNullText(s)) return Json(nullptr);
  if (auto b = boolText(s)) return Json(*b);
  if (auto v = coreNumber(s)) return *v;
  return Json(s);
}

// Building the document from the parser's events rather than from
// yaml-cpp's node tree: the tree allocates a shared node per value and
// tears it down again, which cost more than reading the text.
struct Anchored {
  enum class Kind { null, scalar, collection } kind = Kind::null;
  std::string text = {};  // a scalar's text
  std::string tag = {};
  int line = 0;
  bool complete = false;  // a collection's end was reached
  bool converted = false;  // `value` holds the value-context reading
  Json value = {};
  std::vector<int> lines = {};  // lines of `value` and its members, in document order
  std::size_t bytes = 0;        // what one copy of `value` costs the budget (see spend)
};

class DocumentBuilder final : public YAML::EventHandler {
 public:
  DocumentBuilder(const YamlReadOptions& options, std::size_t textBytes)
      : scalarsAsText_(options.scalarsAsText), textBytes_(textBytes), bytesLeft_(yamlExpansionLimit(textBytes)) {
    if (options.tokens) tokens_ = std::make_shared<YamlTokens>();
  }
  std::shared_ptr<const YamlTokens> takeTokens() { return std::move(tokens_); }

  bool failed() const { return error_.has_value(); }
  Error takeError() { return std::move(*error_); }
  Json takeRoot() { return std::move(root_); }
  const std::vector<int>& lines() const { return lines_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (failed()) return;
    noteToken(YamlTokens::Node::Kind::null, mark, anchor);
    int line = mark.is_null() ? 0 : mark.line + 1;
    if (expectingKey()) {
      if (anchor != YAML::NullAnchor) anchored(anchor) = Anchored{.kind = Anchored::Kind::null, .line = line};
      if (!spend(line, kValueBytes)) return;
      key("", line);
      return;
    }
    if (!spend(line, kValueBytes)) return;
    lines_.push_back(line);
    if (anchor != YAML::NullAnchor)
      anchored(anchor) = Anchored{
          .kind = Anchored::Kind::null, .line = line, .converted = true, .lines = {line}, .bytes = kValueBytes};
    attach(Json(nullptr));
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    if (failed()) return;
    noteToken(YamlTokens::Node::Kind::scalar, mark, anchor, text);
    int line = mark.line + 1;
    if (expectingKey()) {
      if (anchor != YAML::NullAnchor)
        anchored(anchor) = Anchored{.kind = Anchored::Kind::scalar, .text = text, .tag = tag, .line = line};
      if (!spend(line, text.size() + kValueBytes)) return;
      key(text, line);
      return;
    }
    if (!spend(line, text.size() + kValueBytes)) return;
    auto v = scalar(text, tag, line);
    if (!v) return setError(std::move(v.error()));
    lines_.push_back(line);
    if (anchor != YAML::NullAnchor)
      anchored(anchor) = Anchored{.kind = Anchored::Kind::scalar, .text = text, .tag = tag, .line = line,
                                  .converted = true, .value = *v, .lines = {line},
                                  .bytes = text.size() + kValueBytes};
    attach(std::move(*v));
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override {
    if (!failed()) noteToken(YamlTokens::Node::Kind::sequence, mark, anchor, {}, style == YAML::EmitterStyle::Flow);
    open(mark, anchor, Json::array());
  }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override {
    if (!failed()) noteToken(YamlTokens::Node::Kind::map, mark, anchor, {}, style == YAML::EmitterStyle::Flow);
    open(mark, anchor, Json::object());
  }
  void OnSequenceEnd() override {
    if (tokens_ && !openTokens_.empty()) openTokens_.pop_back();
    close();
  }
  void OnMapEnd() override {
    if (tokens_ && !openTokens_.empty()) openTokens_.pop_back();
    close();
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (failed()) return;
    if (tokens_ && anchor >= 1 && anchor <= tokenAnchors_.size()) placeToken(tokenAnchors_[anchor - 1]);
    const Anchored& a = anchored(anchor);
    if (expectingKey()) {
      // A key is its node's text, whatever the node would read as.
      if (a.kind == Anchored::Kind::collection) return setError(nonScalarKey(a.line));
      if (!spend(a.line, a.text.size() + kValueBytes)) return;
      key(a.kind == Anchored::Kind::scalar ? a.text : std::string(), a.line);
      return;
    }
    if (a.kind == Anchored::Kind::collection && !a.complete) {
      // The alias sits inside the node it names: its expansion never ends.
      return setError(tooMany(a.line));
    }
    if (!a.converted) {
      // A scalar first met as a key: read it as a value now.
      if (!spend(a.line, a.text.size() + kValueBytes)) return;
      Json v(nullptr);
      if (a.kind == Anchored::Kind::scalar) {
        auto r = scalar(a.text, a.tag, a.line);
        if (!r) return setError(std::move(r.error()));
        v = std::move(*r);
      }
      lines_.push_back(a.line);
      attach(std::move(v));
      return;
    }
    if (budget_ < a.lines.size()) return setError(tooMany(a.lines[budget_]));
    if (!spend(mark.is_null() ? a.line : mark.line + 1, a.bytes, a.lines.size())) return;
    lines_.insert(lines_.end(), a.lines.begin(), a.lines.end());
    attach(Json(a.value));
  }

 private:
  struct Frame {
    Json value;  // a sequence's items as they come; a map's members wait in `entries`
    YAML::anchor_t anchor = YAML::NullAnchor;
    std::size_t firstLine = 0;  // index into lines_ of the collection's own line
    std::size_t bytesAtOpen = 0;  // bytesSpent_ before the collection
    bool isMap = false;
    bool haveKey = false;  // a map has read the key of its next entry
    // A map's members, movable (the map's own pairs hold a const key, so
    // growing it would copy every value), and a large map's keys so far.
    std::vector<std::pair<std::string, Json>> entries;
    std::unordered_set<std::string> keys;
  };

  bool expectingKey() const { return !stack_.empty() && stack_.back().isMap && !stack_.back().haveKey; }

  // Records a node where it stands, when tokens are asked for.
  void noteToken(YamlTokens::Node::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor,
                 const std::string& text = {}, bool flow = false) {
    if (!tokens_) return;
    const std::size_t index = tokens_->nodes.size();
    tokens_->nodes.push_back({kind, flow, mark.pos, mark.line + 1, text, {}});
    if (anchor != YAML::NullAnchor) {
      if (tokenAnchors_.size() < anchor) tokenAnchors_.resize(anchor, YamlTokens::none);
      tokenAnchors_[anchor - 1] = index;
    }
    placeToken(index);
    if (kind == YamlTokens::Node::Kind::map || kind == YamlTokens::Node::Kind::sequence) openTokens_.push_back(index);
  }

  void placeToken(std::size_t index) {
    if (index == YamlTokens::none) return;
    if (openTokens_.empty()) {
      if (tokens_->root == YamlTokens::none) tokens_->root = index;
      return;
    }
    tokens_->nodes[openTokens_.back()].children.push_back(index);
  }

  Anchored& anchored(YAML::anchor_t id) {
    if (anchors_.size() < id) anchors_.resize(id);
    return anchors_[id - 1];
  }

  void setError(Error e) {
    if (!error_) error_ = std::move(e);
  }

  static Error nonScalarKey(int line) { return Error(format("line %d: a mapping key must be a scalar", line)); }
  static Error tooMany(int line) {
    return Error(format("line %d: too many values (aliases expand the document beyond reason)", line));
  }

  // What reading a value or key costs besides its text: it bounds documents
  // of many empty values, whose texts cost nothing.
  static constexpr std::size_t kValueBytes = 1;

  // One value read, at `bytes` of the expansion budget (a copy through an
  // alias costs what its anchored node did); false, with the error set,
  // when the document has grown beyond reason.
  bool spend(int line, std::size_t bytes, std::size_t values = 1) {
    if (bytes > bytesLeft_) {
      setError(Error(format("line %d: aliases expand the document past %d bytes, the limit for a text of %d bytes",
                            line, yamlExpansionLimit(textBytes_), textBytes_)));
      return false;
    }
    if (budget_ < values) {
      setError(tooMany(line));
      return false;
    }
    bytesLeft_ -= bytes;
    bytesSpent_ += bytes;
    budget_ -= values;
    return true;
  }

  Result<Json> scalar(const std::string& text, const std::string& tag, int line) const {
    if (scalarsAsText_) return Json(text);
    return scalarValue(text, tag, line);
  }

  void key(std::string name, int line) {
    Frame& f = stack_.back();
    bool repeated = false;
    // Small maps are scanned; a large one keeps a set of its keys.
    constexpr std::size_t kScanned = 8;
    if (f.entries.size() < kScanned) {
      for (const auto& e : f.entries) repeated = repeated || e.first == name;
    } else {
      if (f.keys.empty())
        for (const auto& e : f.entries) f.keys.insert(e.first);
      repeated = !f.keys.insert(name).second;
    }
    if (repeated) return setError(Error(format("line %d: key %q repeated in one mapping", line, name)));
    f.entries.emplace_back(std::move(name), Json());
    f.haveKey = true;
  }

  void open(const YAML::Mark& mark, YAML::anchor_t anchor, Json empty) {
    if (failed()) return;
    int line = mark.line + 1;
    if (expectingKey()) return setError(nonScalarKey(line));
    if (!spend(line, kValueBytes)) return;
    if (anchor != YAML::NullAnchor) anchored(anchor) = Anchored{.kind = Anchored::Kind::collection, .line = line};
    lines_.push_back(line);
    Frame f;
    f.bytesAtOpen = bytesSpent_ - kValueBytes;
    f.value = std::move(empty);
    f.anchor = anchor;
    f.firstLine = lines_.size() - 1;
    f.isMap = f.value.is_object();
    stack_.push_back(std::move(f));
  }

  void close() {
    if (failed()) return;
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.isMap) {
      auto& members = f.value.get_ref<Json::object_t&>();
      members.reserve(f.entries.size());
      // The keys were checked to be distinct as they came: append without
      // the map's own search.
      for (auto& [k, v] : f.entries) members.emplace_back(std::move(k), std::move(v));
    }
    if (f.anchor != YAML::NullAnchor) {
      Anchored& a = anchored(f.anchor);
      a.complete = true;
      a.converted = true;
      a.value = f.value;
      a.lines.assign(lines_.begin() + static_cast<std::ptrdiff_t>(f.firstLine), lines_.end());
      a.bytes = bytesSpent_ - f.bytesAtOpen;
    }
    attach(std::move(f.value));
  }

  void attach(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& f = stack_.back();
    if (f.isMap) {
      f.entries.back().second = std::move(v);
      f.haveKey = false;
    } else {
      f.value.push_back(std::move(v));
    }
  }

  bool scalarsAsText_ = false;
  std::shared_ptr<YamlTokens> tokens_;
  std::vector<std::size_t> openTokens_;   // the collections open, innermost last
  std::vector<std::size_t> tokenAnchors_;  // the node of each anchor
  std::size_t budget_ = 20'000'000;
  std::size_t textBytes_ = 0;
  std::size_t bytesLeft_ = 0;   // of yamlExpansionLimit(textBytes_)
  std::size_t bytesSpent_ = 0;
  std::vector<Frame> stack_;
  std::vector<Anchored> anchors_;
  std::vector<int> lines_;  // every value's line, in document order
  Json root_;
  std::optional<Error> error_;
};

// Pairs each value of `v` (in document order) with its line.
void assignLines(const Json& v, const std::vector<int>& lines, std::size_t& next,
                 std::vector<std::pair<const Json*, int>>& out) {
  out.emplace_back(&v, next < lines.size() ? lines[next] : 0);
  ++next;
  if (v.is_array()) {
    for (const Json& item : v) assignLines(item, lines, next, out);
  } else if (v.is_object()) {
    for (const auto& m : v.get_ref<const Json::object_t&>()) assignLines(m.second, lines, next, out);
  }
}

// ---------------------------------------------------------------------------
// Writing

// Characters a YAML reader refuses raw, or reads as a line break and folds,
// that yaml-cpp's double-quoted form leaves raw, each with its escape. The
// other controls (C0, C1 and U+FEFF) it escapes itself.
constexpr std::pair<std::string_view, std::string_view> kRawUnprintable[] = {
    {"\x7F", "\\x7F"},             // DEL
    {"\xE2\x80\xA8", "\\L"},       // line separator
    {"\xE2\x80\xA9", "\\P"},       // paragraph separator
    {"\xEF\xBF\xBE", "\\uFFFE"},   // noncharacters
    {"\xEF\xBF\xBF", "\\uFFFF"},
};

// Whether YAML may carry code point `cp` raw: its printable set, less the
// characters YAML 1.1 reads as line breaks.
bool printableRaw(char32_t cp) {
  if (cp == 0x09 || cp == 0x0A || cp == 0x0D) return true;
  if (cp >= 0x20 && cp <= 0x7E) return true;
  if (cp == 0x2028 || cp == 0x2029) return false;
  return (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Escapes what kRawUnprintable names in emitter output. Only double-quoted
// scalars can hold these characters (a plain scalar never does), so every
// one found stands inside quotes, where its escape is valid.
void escapeRawUnprintable(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [raw, escaped] : kRawUnprintable) {
      if (std::string_view(text).substr(i).starts_with(raw)) {
        out += escaped;
        i += raw.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  text = std::move(out);
}

// Whether `s` holds U+FFFE or U+FFFF: yaml-cpp's emitter writes both as
// U+FFFD, so such a string is quoted here instead (ownDoubleQuoted).
bool holdsNoncharacter(std::string_view s) {
  return s.find("\xEF\xBF\xBE") != std::string_view::npos || s.find("\xEF\xBF\xBF") != std::string_view::npos;
}

// `s` double-quoted with every character YAML does not carry raw escaped
// (broken UTF-8 becomes U+FFFD, as yaml-cpp writes it).
std::string ownDoubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (CodePoint cp : UTF8Decoder(s)) {
    const char32_t c = cp.valid ? cp.value : kReplacementChar;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (!printableRaw(c) || c == 0xFEFF || c == '\r') {
      char escape[12];
      const auto code = static_cast<unsigned>(c);
      if (c <= 0xFF) {
        std::snprintf(escape, sizeof escape, "\\x%02X", code);
      } else if (c <= 0xFFFF) {
        std::snprintf(escape, sizeof escape, "\\u%04X", code);
      } else {
        std::snprintf(escape, sizeof escape, "\\U%08X", code);
      }
      out += escape;
    } else if (cp.valid) {
      out.append(s.substr(cp.offset, cp.width));
    } else {
      appendUTF8(out, c);
    }
  }
  out += '"';
  return out;
}

// Whether any key or text of `v` holds `needle`.
bool anyTextHolds(const Json& v, std::string_view needle) {
  if (v.is_string()) return v.get_ref<const std::string&>().find(needle) != std::string::npos;
  if (v.is_array()) {
    for (const Json& item : v) {
      if (anyTextHolds(item, needle)) return true;
    }
  }
  if (v.is_object()) {
    for (const auto& [key, item] : v.get_ref<const Json::object_t&>()) {
      if (key.find(needle) != std::string::npos || anyTextHolds(item, needle)) return true;
    }
  }
  return false;
}

bool validPlain(std::string_view s) {
  if (s.empty()) return false;
  // Leading and trailing white space would be lost; indicators at the start
  // change what the line means.
  unsigned char first = static_cast<unsigned char>(s.front());
  if (first == ' ' || first == '\t' || s.back() == ' ' || s.back() == '\t') return false;
  static constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
  if (indicators.find(static_cast<char>(first)) != std::string_view::npos) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;  // line breaks, tabs, control bytes
    // Flow indicators end a plain scalar inside [ ] and { }.
    if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return false;
    if (c == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return false;
    if (c == '#' && i > 0 && s[i - 1] == ' ') return false;
    if (c == 0xEF && s.substr(i).starts_with("\xEF\xBB\xBF")) return false;
  }
  // Controls, the line breaks of YAML 1.1 (NEL, LS, PS) and noncharacters
  // are written quoted, where they are escaped.
  for (CodePoint cp : UTF8Decoder(s)) {
    if (cp.valid && !printableRaw(cp.value)) return false;
  }
  // "---" and "..." at the start of a line end a document.
  if (s.starts_with("---") || s.starts_with("...")) return false;
  return true;
}

struct Writer {
  YAML::Emitter& e;
  const YamlWriteOptions& o;
  // Strings yaml-cpp cannot write are emitted as "<placeholder><n>Z" (a
  // text no key or value of the document holds) and replaced by their own
  // quoted form once the emitter is done.
  std::string placeholder;
  std::vector<std::string> ownQuoted;

  Status scalar(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        e << YAML::Null;
        return {};
      case Json::value_t::boolean:
        e << (v.get<bool>() ? "true" : "false");
        return {};
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float: {
        auto text = yamlNumberText(v);
        if (!text) return std::unexpected(text.error());
        e << *text;
        return {};
      }
      case Json::value_t::string:
        text(v.get_ref<const std::string&>());
        return {};
      default:
        return {};
    }
  }

  void text(const std::string& s) {
    if (holdsNoncharacter(s)) {
      e << placeholder + std::to_string(ownQuoted.size()) + "Z";
      ownQuoted.push_back(ownDoubleQuoted(s));
    } else if (yamlPlainSafe(s)) {
      e << s;
    } else {
      e << YAML::DoubleQuoted << s;
    }
  }

  Status value(const Json& v, int depth) {
    if (o.emptyInline && (v.is_object() || v.is_array()) && v.empty()) e << YAML::Flow;
    if (v.is_object()) {
      std::vector<const Json::object_t::value_type*> members;
      const auto& obj = v.get_ref<const Json::object_t&>();
      members.reserve(obj.size());
      for (const auto& m : obj) members.push_back(&m);
      if (!(depth == 0 && o.keepTopLevelOrder)) {
        std::stable_sort(members.begin(), members.end(),
                         [](const auto* a, const auto* b) { return naturalKeyLess(a->first, b->first); });
      }
      e << YAML::BeginMap;
      for (const auto* m : members) {
        e << YAML::Key;
        text(m->first);
        e << YAML::Value;
        if (auto s = value(m->second, depth + 1); !s) return s;
      }
      e << YAML::EndMap;
      return {};
    }
    if (v.is_array()) {
      e << YAML::BeginSeq;
      for (const Json& item : v) {
        if (auto s = value(item, depth + 1); !s) return s;
      }
      e << YAML::EndSeq;
      return {};
    }
    return scalar(v);
  }
};

}  // namespace

int YamlDocument::lineOf(const Json& v) const {
  auto it = std::lower_bound(lines.begin(), lines.end(), &v,
                             [](const auto& entry, const Json* p) { return std::less<const Json*>()(entry.first, p); });
  if (it == lines.end() || it->first != &v) return 0;
  return it->second;
}

std::size_t yamlExpansionLimit(std::size_t textBytes) {
  constexpr std::size_t kFactor = 4;
  constexpr std::size_t kFloor = 64 << 10;
  return std::max(kFloor, textBytes > SIZE_MAX / kFactor ? SIZE_MAX : textBytes * kFactor);
}

Result<YamlDocument> parseYAML(std::string_view text, const YamlReadOptions& options) {
  DocumentBuilder builder(options, text.size());
  bool found = false;
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    found = parser.HandleNextDocument(builder);
  } catch (const YAML::Exception& e) {
    return fail(syntaxError(e));
  }
  if (builder.failed()) return fail(builder.takeError());
  YamlDocument doc;
  if (found) doc.value = builder.takeRoot();
  doc.tokens = builder.takeTokens();
  std::vector<int> noDocument{0};
  std::size_t next = 0;
  assignLines(doc.value, found ? builder.lines() : noDocument, next, doc.lines);
  std::sort(doc.lines.begin(), doc.lines.end(),
            [](const auto& a, const auto& b) { return std::less<const Json*>()(a.first, b.first); });
  return doc;
}

bool yamlPlainSafe(std::string_view text) {
  if (!validPlain(text)) return false;
  if (isNullText(text) || boolText(text) || coreNumber(text)) return false;
  if (legacyWord.matches(text) || legacyNumber.matches(text)) return false;
  return true;
}

Result<std::string> yamlNumberText(const Json& v) {
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  double d = v.get<double>();
  if (!std::isfinite(d)) return fail(format("the number %s has no YAML form here", formatFloat(d, FloatForm::JSON)));
  std::string s = formatFloat(d, FloatForm::JSON);
  std::size_t e = s.find('e');
  if (e != std::string::npos && s.find('.') == std::string::npos) s.insert(e, ".0");
  return s;
}

bool naturalKeyLess(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = isDigit(a[i]), db = isDigit(b[j]);
    if (da && db) {
      std::size_t si = i, sj = j;
      while (i < a.size() && isDigit(a[i])) ++i;
      while (j < b.size() && isDigit(b[j])) ++j;
      std::string_view ra = a.substr(si, i - si), rb = b.substr(sj, j - sj);
      std::string_view ta = ra.substr(std::min(ra.find_first_not_of('0'), ra.size()));
      std::string_view tb = rb.substr(std::min(rb.find_first_not_of('0'), rb.size()));
      if (ta.size() != tb.size()) return ta.size() < tb.size();
      if (ta != tb) return ta < tb;
      if (ra.size() != rb.size()) return ra.size() < rb.size();
      continue;
    }
    if (da != db) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    std::size_t si = i, sj = j;
    while (i < a.size() && !isDigit(a[i])) ++i;
    while (j < b.size() && !isDigit(b[j])) ++j;
    std::string_view ra = a.substr(si, i - si), rb = b.substr(sj, j - sj);
    if (ra != rb) {
      // Byte order, where a run that is a prefix of the other continues
      // with a digit (or ends) in its key.
      std::size_t n = std::min(ra.size(), rb.size());
      for (std::size_t k = 0; k < n; ++k) {
        if (ra[k] != rb[k]) return static_cast<unsigned char>(ra[k]) < static_cast<unsigned char>(rb[k]);
      }
      return ra.size() < rb.size();
    }
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

Result<std::string> writeYAML(const Json& value, const YamlWriteOptions& options) {
  YAML::Emitter e;
  e.SetIndent(4);
  e.SetMapFormat(YAML::Block);
  e.SetSeqFormat(YAML::Block);
  Writer w{e, options, "kavorOwnQuoted", {}};
  while (anyTextHolds(value, w.placeholder)) w.placeholder += "X";
  if (auto s = w.value(value, 0); !s) return fail(s.error());
  if (!e.good()) return fail(format("emit YAML: %s", e.GetLastError()));
  std::string out = e.c_str();
  for (std::size_t at = 0; !w.ownQuoted.empty() && (at = out.find(w.placeholder, at)) != std::string::npos;) {
    const std::size_t digits = at + w.placeholder.size();
    const std::size_t end = out.find('Z', digits);
    const std::string& quoted = w.ownQuoted.at(std::stoul(out.substr(digits, end - digits)));
    out.replace(at, end + 1 - at, quoted);
    at += quoted.size();
  }
  escapeRawUnprintable(out);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

// ---------------------------------------------------------------------------
// In-place text edit

namespace {

struct Splice {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
};

std::string quotedScalar(const std::string& s) {
  if (holdsNoncharacter(s)) return ownDoubleQuoted(s);
  if (yamlPlainSafe(s)) return s;
  YAML::Emitter e;
  e << YAML::DoubleQuoted << s;
  std::string out = e.c_str();
  escapeRawUnprintable(out);
  return out;
}

using TokenKind = YamlTokens::Node::Kind;

// The nodes an edit's path names: the collection holding the last step,
// the key node (none in a sequence) and the value node.
struct Located {
  std::size_t parent = YamlTokens::none;
  std::size_t key = YamlTokens::none;
  std::size_t value = YamlTokens::none;
};

// Finds the nodes an edit's path names. The entries of each mapping on the
// way are indexed by key the first time it is passed, so that many edits of
// one large mapping do not each walk it from the start.
class Locator {
 public:
  explicit Locator(const YamlTokens& tokens) : tokens_(tokens) {}

  Result<Located> locate(const std::vector<std::string>& path) {
    if (path.empty()) return fail(Error("an edit names no node"));
    if (tokens_.root == YamlTokens::none) return fail(format("%q is not inside a mapping or sequence", path.front()));
    std::size_t cur = tokens_.root;
    Located out;
    for (const std::string& step : path) {
      const YamlTokens::Node& node = tokens_.nodes[cur];
      if (node.kind == TokenKind::map) {
        const Entries& entries = entriesOf(cur);
        auto it = entries.find(step);
        if (it == entries.end()) return fail(format("no key %q in the mapping", step));
        out = {cur, it->second.first, it->second.second};
      } else if (node.kind == TokenKind::sequence) {
        std::size_t index = 0;
        auto [p, ec] = std::from_chars(step.data(), step.data() + step.size(), index);
        if (ec != std::errc() || p != step.data() + step.size() || index >= node.children.size())
          return fail(format("no item %s in the sequence", step));
        out = {cur, YamlTokens::none, node.children[index]};
      } else {
        return fail(format("%q is not inside a mapping or sequence", step));
      }
      cur = out.value;
    }
    return out;
  }

 private:
  using Entries = std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>>;

  // The mapping's scalar keys, the first entry of a key kept.
  const Entries& entriesOf(std::size_t map) {
    auto [at, fresh] = index_.try_emplace(map);
    if (fresh) {
      const std::vector<std::size_t>& children = tokens_.nodes[map].children;
      at->second.reserve(children.size() / 2);
      for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
        const YamlTokens::Node& key = tokens_.nodes[children[i]];
        if (key.kind != TokenKind::scalar) continue;
        at->second.try_emplace(key.text, children[i], children[i + 1]);
      }
    }
    return at->second;
  }

  const YamlTokens& tokens_;
  std::unordered_map<std::size_t, Entries> index_;
};

// The byte span of a scalar token at `n`'s mark.
Result<std::pair<std::size_t, std::size_t>> tokenSpan(std::string_view text, std::size_t bom,
                                                       const YamlTokens::Node& n) {
  if (n.kind != TokenKind::scalar) return fail(format("line %d: only a scalar can be replaced", n.line));
  std::size_t i = static_cast<std::size_t>(n.pos) + bom;
  // Step over an anchor and a tag in front of the scalar.
  while (i < text.size() && (text[i] == '&' || text[i] == '!')) {
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  }
  if (i >= text.size()) return fail(format("line %d: the scalar is not where the parser put it", n.line));
  std::size_t begin = i;
  if (text[i] == '\'') {
    for (++i; i < text.size(); ++i) {
      if (text[i] != '\'') continue;
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;
        continue;
      }
      return std::pair{begin, i + 1};
    }
    return fail(format("line %d: unterminated quoted scalar", n.line));
  }
  if (text[i] == '"') {
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
        continue;
      }
      if (text[i] == '"') return std::pair{begin, i + 1};
    }
    return fail(format("line %d: unterminated quoted scalar", n.line));
  }
  const std::string& s = n.text;
  if (text.substr(begin, s.size()) != s)
    return fail(format("line %d: the plain scalar %q spans lines; it cannot be edited in place", n.line, s));
  return std::pair{begin, begin + s.size()};
}

std::size_t lineStart(std::string_view text, std::size_t pos) {
  std::size_t nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// The span of one block mapping entry: its key's line through the last line
// of its value, with the blank and comment lines inside it.
Result<std::pair<std::size_t, std::size_t>> entrySpan(std::string_view text, std::size_t bom, const YamlTokens& tokens,
                                                      const Located& at) {
  const YamlTokens::Node& parent = tokens.nodes[at.parent];
  if (parent.kind != TokenKind::map) return fail(Error("only a mapping entry can be removed"));
  const YamlTokens::Node& key = tokens.nodes[at.key];
  if (parent.flow)
    return fail(format("line %d: an entry of a flow mapping cannot be removed in place", key.line));
  std::size_t keyPos = static_cast<std::size_t>(key.pos) + bom;
  std::size_t start = lineStart(text, keyPos);
  for (std::size_t k = start; k < keyPos; ++k) {
    if (text[k] != ' ') return fail(format("line %d: the entry shares its line with other content", key.line));
  }
  std::size_t column = keyPos - start;
  std::size_t end = text.find('\n', keyPos);
  end = end == std::string_view::npos ? text.size() : end + 1;
  std::size_t cursor = end;
  while (cursor < text.size()) {
    std::size_t next = text.find('\n', cursor);
    std::size_t lineEnd = next == std::string_view::npos ? text.size() : next + 1;
    std::string_view line = text.substr(cursor, lineEnd - cursor);
    std::size_t indent = line.find_first_not_of(' ');
    bool blank = indent == std::string_view::npos || line[indent] == '\n' || line[indent] == '\r';
    bool comment = !blank && line[indent] == '#';
    if (!blank && !comment) {
      if (indent <= column) break;
      end = lineEnd;  // a deeper line of the value
    }
    cursor = lineEnd;
  }
  return std::pair{start, end};
}

// The node that holds the last element of `path`.
Result<Json*> parentOf(Json& doc, const std::vector<std::string>& path) {
  Json* cur = &doc;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const std::string& step = path[i];
    if (cur->is_object()) {
      auto it = cur->find(step);
      if (it == cur->end()) return fail(Error("path not found"));
      cur = &*it;
    } else if (cur->is_array()) {
      cur = &(*cur)[std::stoul(step)];
    } else {
      return fail(Error("path not found"));
    }
  }
  return cur;
}

// Renames keys of one mapping, in order, as if one after the other: a key
// may be taken only once the entry holding it has been renamed away. The
// mapping is rebuilt once, so a sidecar renaming thousands of keys of one
// mapping does not copy it thousands of times.
Status applyExpectedRenames(Json& doc, const std::vector<const YamlTextEdit*>& renames) {
  auto parent = parentOf(doc, renames.front()->path);
  if (!parent) return std::unexpected(parent.error());
  if (!(*parent)->is_object()) return std::unexpected(Error("path not found"));
  Json::object_t& entries = (*parent)->get_ref<Json::object_t&>();
  std::unordered_map<std::string, std::size_t> indexOf;
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& [k, v] : entries) {
    indexOf.try_emplace(k, names.size());
    names.push_back(k);
  }
  for (const YamlTextEdit* edit : renames) {
    const std::string& last = edit->path.back();
    auto at = indexOf.find(last);
    if (at == indexOf.end()) continue;
    if (edit->text == last) continue;
    if (indexOf.contains(edit->text)) return std::unexpected(Error("the new key already exists"));
    std::size_t index = at->second;
    indexOf.erase(at);
    indexOf.emplace(edit->text, index);
    names[index] = edit->text;
  }
  Json::object_t renamed;
  auto& items = static_cast<Json::object_t::Container&>(renamed);
  items.reserve(entries.size());
  std::size_t i = 0;
  for (auto& [k, v] : entries) items.emplace_back(std::move(names[i++]), std::move(v));
  entries = std::move(renamed);
  return {};
}

Status applyExpected(Json& doc, const YamlTextEdit& edit) {
  if (edit.kind == YamlTextEdit::Kind::replaceKey) return applyExpectedRenames(doc, {&edit});
  auto parent = parentOf(doc, edit.path);
  if (!parent) return std::unexpected(parent.error());
  Json* cur = *parent;
  const std::string& last = edit.path.back();
  switch (edit.kind) {
    case YamlTextEdit::Kind::replaceValue:
      if (cur->is_array()) {
        (*cur)[std::stoul(last)] = Json(edit.text);
      } else {
        (*cur)[last] = Json(edit.text);
      }
      return {};
    case YamlTextEdit::Kind::removeEntry:
      cur->erase(last);
      return {};
    case YamlTextEdit::Kind::replaceKey:
      break;
  }
  return {};
}

// Whether two renames name keys of the same mapping.
bool sameMapping(const YamlTextEdit& a, const YamlTextEdit& b) {
  return a.path.size() == b.path.size() && std::equal(a.path.begin(), a.path.end() - 1, b.path.begin());
}

}  // namespace

Result<std::string> editYAMLText(std::string_view text, const std::vector<YamlTextEdit>& edits) {
  auto before = parseYAML(text, {.scalarsAsText = true, .tokens = true});
  if (!before) return fail(before.error());
  return editYAMLText(text, std::move(*before), edits);
}

Result<std::string> editYAMLText(std::string_view text, YamlDocument textDocument,
                                 const std::vector<YamlTextEdit>& edits) {
  if (!textDocument.tokens) return fail(Error("the text was read without the places of its tokens"));
  // The reading's value becomes the value the result must read back as; its
  // tokens give the places to splice.
  const YamlTokens& tokens = *textDocument.tokens;
  Json expected = std::move(textDocument.value);
  std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::vector<Splice> splices;
  Locator locator(tokens);
  std::vector<const YamlTextEdit*> pendingRenames;
  auto flushRenames = [&]() -> Status {
    if (pendingRenames.empty()) return {};
    Status s = applyExpectedRenames(expected, pendingRenames);
    pendingRenames.clear();
    return s;
  };
  for (const YamlTextEdit& edit : edits) {
    auto at = locator.locate(edit.path);
    if (!at) return fail(at.error());
    Splice sp;
    if (edit.kind == YamlTextEdit::Kind::removeEntry) {
      auto span = entrySpan(text, bom, tokens, *at);
      if (!span) return fail(span.error());
      sp = {span->first, span->second, ""};
    } else {
      if (edit.kind == YamlTextEdit::Kind::replaceKey && tokens.nodes[at->parent].kind != TokenKind::map)
        return fail(Error("only a mapping key can be renamed"));
      const std::size_t node = edit.kind == YamlTextEdit::Kind::replaceKey ? at->key : at->value;
      auto span = tokenSpan(text, bom, tokens.nodes[node]);
      if (!span) return fail(span.error());
      sp = {span->first, span->second, quotedScalar(edit.text)};
    }
    // Renames of one mapping in a row reach the expected tree together.
    if (edit.kind == YamlTextEdit::Kind::replaceKey &&
        (pendingRenames.empty() || sameMapping(*pendingRenames.front(), edit))) {
      pendingRenames.push_back(&edit);
    } else {
      if (auto s = flushRenames(); !s) return fail(s.error());
      if (edit.kind == YamlTextEdit::Kind::replaceKey) {
        pendingRenames.push_back(&edit);
      } else if (auto s = applyExpected(expected, edit); !s) {
        return fail(s.error());
      }
    }
    splices.push_back(std::move(sp));
  }
  if (auto s = flushRenames(); !s) return fail(s.error());
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < splices.size(); ++i) {
    if (splices[i].begin < splices[i - 1].end) return fail(Error("two edits touch the same text"));
  }
  // Built front to back: replacing in place would move the rest of the
  // text once per edit, and a sidecar can take thousands of edits.
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Splice& sp : splices) {
    out.append(text.substr(copied, sp.begin - copied));
    out.append(sp.text);
    copied = sp.end;
  }
  out.append(text.substr(copied));
  auto after = parseYAML(out, {.scalarsAsText = true});
  if (!after) return fail(format("the edited text no longer reads: %s", after.error().message()));
  if (after->value != expected) return fail(Error("the edited text does not read as the requested change"));
  return out;
}

}  // namespace kavor::platform
