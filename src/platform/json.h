#pragma once
// The JSON wire layer: nlohmann's ordered_json as the document model, with
// our own writer, a strict reader, binding of typed records and raw members.
//
// Writing (writeJSON / appendJSON):
//   - strings escape `"` and `\`; LF, CR and TAB as \n \r \t; other bytes
//     below 0x20 as \u00xx; `<` `>` `&` as \u003c \u003e \u0026 (unless
//     escapeHtml is false); U+2028, U+2029 always as \u2028 \u2029;
//     every invalid UTF-8 byte becomes \ufffd; everything else, DEL
//     included, is raw UTF-8;
//   - integers are exact; doubles take the shortest round-trip digits, plain
//     between 1e-6 and 1e21, else exponent form ("1e-7", "1e+21"); NaN and
//     infinities, which JSON cannot spell, are written null;
//   - keys keep insertion order unless sortKeys (byte order);
//   - compact output has no white space and no final newline; indented
//     output uses two spaces, `": "`, `{}`/`[]` for empty containers and
//     ends with a newline (the form of JSON files).
//
// Reading (parseJSON): exactly one value with only white space around it;
// the number kind survives (value_t::number_integer / number_unsigned for
// integer literals, number_float for a fraction or exponent). Invalid UTF-8
// inside strings reads as U+FFFD per byte. Nesting deeper than 1000 levels
// is refused. Nothing throws: failures come back as Result errors.
//
// Binding records, in the style of clangd's protocol layer. A record gets
// two free functions in its own namespace, found by argument lookup:
//
//   struct Position { std::int64_t line = 0; std::int64_t character = 0; };
//   struct Diagnostic {
//     Range range;
//     std::optional<std::string> code;          // "not given" != ""
//     platform::List<std::string> tags;         // absent / [] / members
//     std::int64_t severity = 0;
//   };
//
//   bool fromJSON(const Json& v, Diagnostic& d, JsonPath p) {
//     ObjectMapper o(v, p);
//     return o && o.map("range", d.range) && o.map("code", d.code) &&
//            o.map("tags", d.tags) && o.map("severity", d.severity);
//   }
//   Json toJSON(const Diagnostic& d) {
//     return ObjectWriter()
//         .field("range", d.range)
//         .field("code", d.code, omitEmpty)       // left out when not given
//         .field("tags", d.tags)                  // absent is written null
//         .field("severity", d.severity, omitEmpty)
//         .take();
//   }
//
//   Result<Diagnostic> d = decodeJSON<Diagnostic>(text);  // parse + bind
//   std::string out = encodeJSON(*d);                      // toJSON + write
//
// Binding rules:
//   - a member binds to a field when its key equals the declared key under
//     simple Unicode case folding; of several matching members the last one
//     wins; unknown members are ignored;
//   - null or a missing member leaves the field as it was (its zero value);
//     std::optional<T> keeps "not given" (missing or null) apart from a
//     given empty value; std::vector<T> reads null as empty, while List<T>
//     (= std::optional<std::vector<T>>) keeps absent, empty and filled apart
//     and writes absent as null;
//   - integer fields accept only integer literals within the field type's
//     range (records use std::int64_t): 1.0, 1e3, "7", true fail;
//   - a member of the wrong kind fails the whole decode, with an error
//     naming the member path ("range.start.line", "edits[2].newText") and
//     carrying a JsonDecodeError payload.
//
// Enumerations and other special fields get their own fromJSON/toJSON
// overloads beside the record; fromJSON reports problems with p.fail(...)
// or p.mismatch(...), which name the member path.
//
// Raw members: RawObject::scan validates an object and keeps each member's
// bytes (a JSON-RPC message's id, params and result travel byte for byte);
// bind one later with decodeJSON<T>(raw). rawJSON(text) wraps such bytes as
// a value that the writer splices back in; compact(raw) strips white space
// and nothing else.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace kavor::platform {

using Json = nlohmann::ordered_json;

// A list with three states: absent (nullopt, written null), empty, filled.
template <class T>
using List = std::optional<std::vector<T>>;

// ---------------------------------------------------------------------------
// Writing

struct WriteOptions {
  bool indent = false;      // two spaces per level, final newline
  bool sortKeys = false;    // object keys in byte order
  bool escapeHtml = true;   // < > & as \u escapes
  // Indented output lays raw values out token for token (number text and
  // escapes as given), for files that must keep what a person wrote.
  bool keepRawTokens = false;
};

std::string writeJSON(const Json& value, const WriteOptions& options = {});
void appendJSON(std::string& out, const Json& value, const WriteOptions& options = {});
// Appends `text` as a quoted JSON string with the escaping above.
void appendJSONString(std::string& out, std::string_view text, bool escapeHtml = true);
// Appends an integer as the writer writes one: exact, in decimal.
void appendJSONInteger(std::string& out, std::int64_t value);
void appendJSONInteger(std::string& out, std::uint64_t value);

// ---------------------------------------------------------------------------
// Reading

Result<Json> parseJSON(std::string_view text);

// A text read once into a flat list of its values, each a place in the
// text, without building a document; JsonView is one value of it. Records
// bind straight from it with the same rules, values and errors as from the
// document parseJSON builds (decodeJSON does so whenever the record and
// every field of it have a fromJSON over JsonView), which spares building
// and freeing the document when the records are all that is wanted.
//
// The reader takes only plain input: valid JSON in valid UTF-8, nested at
// most 1000 levels. Anything else fails it (with a short error of its own),
// and the caller reads the text as parseJSON does instead, so repairs and
// error messages stay those of the document reader. The text must outlive
// the tree and its views.
class JsonView;

class JsonTree {
 public:
  static Result<JsonTree> read(std::string_view text);
  JsonView root() const;
  // The value whose bytes `raw` is, as a view of this tree gives them
  // (JsonView::raw, RawObject::read); nullopt for any other text.
  std::optional<JsonView> valueAt(std::string_view raw) const;

 private:
  friend class JsonView;
  friend class JsonMemberIndex;
  friend class KeyedObjectMapper;
  friend class RawObject;
  class Reader;
  enum class Kind : std::uint8_t { Null, False, True, Integer, Unsigned, Float, String, Array, Object };
  // Written whole by the reader: left uninitialised until then (see
  // Uninitialised), as the list is sized ahead of the text's values.
  struct Node {
    std::uint32_t begin;  // the value's first byte in the text
    std::uint32_t end;    // one past its last byte
    std::uint32_t next;   // the node after the value and all inside it
    std::uint32_t count;  // items of an array, members of an object
    Kind kind;
    bool escaped;         // a string holding a backslash escape
    bool ascii;           // a string whose bytes are all ASCII (its escapes may not be)
  };
  // An allocator that leaves the nodes a resize adds as they are: clearing
  // a list sized for the whole text cost a fifth of reading it.
  template <class T>
  struct Uninitialised : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <class U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept {
      ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
      ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
  };
  std::string_view text_;
  std::vector<Node, Uninitialised<Node>> nodes_;  // in text order; an object's members as key, value
};

class JsonView {
 public:
  JsonView(const JsonTree& tree, std::uint32_t index) : tree_(&tree), index_(index) {}

  // The kinds, as nlohmann names them: a non-negative integer literal is
  // unsigned, a negative one an integer (both are is_number_integer), and
  // a literal with a fraction or exponent, or beyond 64 bits, is a float.
  bool is_null() const { return kind() == JsonTree::Kind::Null; }
  bool is_boolean() const { return kind() == JsonTree::Kind::False || kind() == JsonTree::Kind::True; }
  bool is_number() const { return is_number_integer() || is_number_float(); }
  bool is_number_integer() const { return kind() == JsonTree::Kind::Integer || is_number_unsigned(); }
  bool is_number_unsigned() const { return kind() == JsonTree::Kind::Unsigned; }
  bool is_number_float() const { return kind() == JsonTree::Kind::Float; }
  bool is_string() const { return kind() == JsonTree::Kind::String; }
  bool is_array() const { return kind() == JsonTree::Kind::Array; }
  bool is_object() const { return kind() == JsonTree::Kind::Object; }

  // The value read as bool, std::int64_t, std::uint64_t, double or
  // std::string, converted as nlohmann's get<T>() converts numbers; the
  // kind must fit.
  template <class T>
  T get() const;
  // The value's bytes as they stand in the text.
  std::string_view raw() const;
  // A string's text: a view into the tree's text, or, when the string has
  // escapes, into `scratch`, where they are undone.
  std::string_view text(std::string& scratch) const;
  // Items of an array, members of an object.
  std::size_t size() const { return node().count; }
  // How many values the value is made of: itself, and every key and value
  // inside it. What binding it has to look at, as a measure of its work.
  std::size_t values() const { return node().next - index_; }

  // The items of an array, in order: for (JsonView item : array) ...
  class iterator {
   public:
    iterator(const JsonTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
    JsonView operator*() const { return JsonView(*tree_, index_); }
    iterator& operator++() {
      index_ = tree_->nodes_[index_].next;
      return *this;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    const JsonTree* tree_;
    std::uint32_t index_;
  };
  iterator begin() const { return iterator(tree_, index_ + 1); }
  iterator end() const { return iterator(tree_, node().next); }

  // The members of an object as a document holds them: in order, a key
  // written twice in its first place with its last value.
  std::vector<std::pair<std::string, JsonView>> members() const;
  // The member an ObjectMapper binds to `key`: of the members (as
  // members() gives them) whose key folds equal to `key`, the last.
  std::optional<JsonView> member(std::string_view key) const;
  // The value as parseJSON would have built it; with numbersAsDoubles,
  // every number held as a double, as Json(get<double>()) holds it.
  Json document(bool numbersAsDoubles = false) const;

 private:
  friend class JsonMemberIndex;
  friend class KeyedObjectMapper;
  friend class RawObject;
  const JsonTree::Node& node() const { return tree_->nodes_[index_]; }
  JsonTree::Kind kind() const { return node().kind; }
  const JsonTree* tree_;
  std::uint32_t index_;
};

template <>
bool JsonView::get<bool>() const;
template <>
std::int64_t JsonView::get<std::int64_t>() const;
template <>
std::uint64_t JsonView::get<std::uint64_t>() const;
template <>
double JsonView::get<double>() const;
template <>
std::string JsonView::get<std::string>() const;

// The two kinds of value records bind from.
template <class V>
concept JsonValue = std::same_as<V, Json> || std::same_as<V, JsonView>;

// The payload of a binding failure: the member path ("" for the value
// itself) and what was wrong there.
struct JsonDecodeError {
  std::string path;
  std::string problem;
};

// Whether two keys are equal under simple Unicode case folding.
bool jsonKeyEqual(std::string_view a, std::string_view b);

// Where a fromJSON is in the document being bound; it records the first
// failure for the whole decode. Cheap to copy; a child refers to its parent,
// so paths only live down the call chain.
class JsonPath {
 public:
  struct Root {
    std::optional<Error> error;
  };
  explicit JsonPath(Root& root) : root_(&root) {}

  JsonPath field(std::string_view key) const { return JsonPath(root_, this, key, 0, Kind::Field); }
  JsonPath index(std::size_t i) const { return JsonPath(root_, this, {}, i, Kind::Index); }

  // Records "<path>: <problem>" as the decode's error; returns false so that
  // a fromJSON can `return p.fail("...")`.
  bool fail(std::string problem) const;
  // fail("expected <expected>, got <what value is>").
  bool mismatch(std::string_view expected, const Json& got) const;
  bool mismatch(std::string_view expected, const JsonView& got) const;

  // "range.start.line", "edits[2].newText"; "" at the top.
  std::string str() const;

 private:
  enum class Kind { Top, Field, Index };
  JsonPath(Root* root, const JsonPath* parent, std::string_view key, std::size_t i, Kind kind)
      : root_(root), parent_(parent), key_(key), index_(i), kind_(kind) {}
  Root* root_;
  const JsonPath* parent_ = nullptr;
  std::string_view key_;
  std::size_t index_ = 0;
  Kind kind_ = Kind::Top;
};

// "a string", "an array", "a number with a fraction or exponent", ...
std::string describeJSON(const Json& value);
std::string describeJSON(const JsonView& value);

// Whether two keys are the same bytes. Keys are short: compared in line
// rather than through a library call.
inline bool sameJSONKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.data() == b.data()) return true;
  if (a.size() > 16) return std::char_traits<char>::compare(a.data(), b.data(), a.size()) == 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The members of one object of a JsonTree, listed once for the look-ups of
// one mapping: each look-up then compares keys only. When no two keys can
// fold equal (all ASCII, no two alike in length and folded first and last
// letters), a key matches at most one member, so a look-up stops at the
// first match and starts where the last one ended: records ask for their
// members in about the order they are written.
class JsonMemberIndex {
 public:
  explicit JsonMemberIndex(const JsonView& object);
  JsonMemberIndex(const JsonMemberIndex&) = delete;
  JsonMemberIndex& operator=(const JsonMemberIndex&) = delete;
  // As JsonView::member.
  std::optional<JsonView> find(std::string_view key) const {
    if (distinct_ && count_ != 0) {
      // Written as asked, where the last look-up ended: the one member
      // whose key can fold equal to it.
      const Entry& e = entries()[next_];
      if (sameJSONKey({e.key, e.size}, key)) {
        next_ = next_ + 1 == count_ ? 0 : next_ + 1;
        return JsonView(*object_.tree_, e.value);
      }
    }
    return findElsewhere(key);
  }

 private:
  struct Entry {  // left uninitialised until filled
    const char* key;        // unescaped
    std::uint32_t size;
    std::uint32_t value;
    std::uint32_t signature;  // kNoSignature for a key with non-ASCII text
    std::string_view text() const { return {key, size}; }
  };
  static constexpr std::size_t kInline = 16;
  static constexpr std::uint32_t kNoSignature = 0;
  static std::uint32_t signature(std::string_view key, bool ascii);
  const Entry* entries() const { return more_.empty() ? inline_.data() : more_.data(); }
  std::optional<JsonView> findElsewhere(std::string_view key) const;
  std::optional<JsonView> findAmongAll(std::string_view key) const;

  JsonView object_;
  std::array<Entry, kInline> inline_;
  std::vector<Entry> more_;            // all entries, when there are more than kInline
  std::size_t count_ = 0;
  bool distinct_ = false;              // no two keys can fold equal
  mutable std::size_t next_ = 0;       // where the next look-up starts, when distinct_
  std::forward_list<std::string> unescaped_;  // keys written with escapes
};

// The member of `object` an ObjectMapper binds to `key` (see its find).
const Json* findJSONMember(const Json* object, std::string_view key);
inline std::optional<JsonView> findJSONMember(const std::optional<JsonMemberIndex>& object, std::string_view key) {
  if (!object) return std::nullopt;
  return object->find(key);
}

// Binds the member `mapper` finds for `key` to `out`, naming it in the
// path; a missing member leaves `out` untouched.
template <class Mapper, class T>
bool mapJSONMember(const Mapper& mapper, std::string_view key, T& out) {
  auto v = mapper.find(key);
  if (!v) return true;
  return fromJSON(*v, out, mapper.path().field(key));
}

// Binds the members of one object to a record's fields. A null value counts
// as an object without members; any other non-object fails. Over a
// document (ObjectMapper) or over a JsonTree (BasicObjectMapper<JsonView>).
template <JsonValue V>
class BasicObjectMapper {
 public:
  BasicObjectMapper(const V& value, JsonPath path) : path_(path) {
    if (value.is_object()) {
      if constexpr (std::same_as<V, Json>) {
        object_ = &value;
      } else {
        object_.emplace(value);
      }
    } else if (!value.is_null()) {
      ok_ = path_.mismatch("an object", value);
    }
  }
  explicit operator bool() const { return ok_; }

  // Binds the last member whose key folds equal to `key`; a missing member
  // leaves `out` untouched.
  template <class T>
  bool map(std::string_view key, T& out) {
    return mapJSONMember(*this, key, out);
  }

  // The last member whose key folds equal to `key` (a key written twice
  // counts in its first place): const Json* over a document, nullptr when
  // there is none; std::optional<JsonView> over a tree.
  auto find(std::string_view key) const { return findJSONMember(object_, key); }
  const JsonPath& path() const { return path_; }

 private:
  std::conditional_t<std::same_as<V, Json>, const Json*, std::optional<JsonMemberIndex>> object_{};
  JsonPath path_;
  bool ok_ = true;
};
using ObjectMapper = BasicObjectMapper<Json>;

// Binds the members of an object of a JsonTree written as a record's own
// writer writes them: each key one of the record's `keys`, written as given
// (no escapes), at most once, in the order of the list; a member may be
// missing, no other may stand. Then a member is the only one whose key
// folds equal to its own (a record's keys never fold equal to one
// another), and a look-up is a step along the list rather than a search
// of the members. Any other value fails it (operator bool false): bind
// that one with BasicObjectMapper, which gives the same fields and errors
// for what this one takes. `keys` must list every key the record looks up
// and outlive the mapper.
class KeyedObjectMapper {
 public:
  static constexpr std::size_t kMaxKeys = 8;

  KeyedObjectMapper(const JsonView& value, std::span<const std::string_view> keys, JsonPath path);
  explicit operator bool() const { return ok_; }

  // As BasicObjectMapper::map.
  template <class T>
  bool map(std::string_view key, T& out) {
    return mapJSONMember(*this, key, out);
  }
  // As BasicObjectMapper::find; a key not in the list finds nothing.
  std::optional<JsonView> find(std::string_view key) const {
    std::size_t at = next_;
    if (!sameJSONKey(keys_[at], key)) [[unlikely]] {
      at = std::find_if(keys_.begin(), keys_.end(), [&](std::string_view k) { return sameJSONKey(k, key); }) -
           keys_.begin();
      if (at == keys_.size()) return std::nullopt;
    }
    next_ = at + 1 == keys_.size() ? 0 : at + 1;
    if (values_[at] == 0) return std::nullopt;
    return JsonView(*tree_, values_[at]);
  }
  const JsonPath& path() const { return path_; }

 private:
  const JsonTree* tree_;
  std::span<const std::string_view> keys_;
  std::array<std::uint32_t, kMaxKeys> values_{};  // the value's node for each key; 0 for none
  mutable std::size_t next_ = 0;                  // where the next look-up starts
  JsonPath path_;
  bool ok_ = false;
};

// fromJSON for the building blocks. Null leaves scalars untouched, resets
// optionals and clears vectors and maps.
bool fromJSON(const Json& v, bool& out, JsonPath p);
bool fromJSON(const Json& v, double& out, JsonPath p);
bool fromJSON(const Json& v, float& out, JsonPath p);
bool fromJSON(const Json& v, std::string& out, JsonPath p);
bool fromJSON(const Json& v, Json& out, JsonPath p);
bool fromJSON(const JsonView& v, bool& out, JsonPath p);
bool fromJSON(const JsonView& v, double& out, JsonPath p);
bool fromJSON(const JsonView& v, float& out, JsonPath p);
bool fromJSON(const JsonView& v, std::string& out, JsonPath p);
bool fromJSON(const JsonView& v, Json& out, JsonPath p);

// Whether a T binds from a V.
template <class V, class T>
concept BindsFrom = requires(const V& v, T& out, JsonPath p) {
  { fromJSON(v, out, p) } -> std::same_as<bool>;
};

template <JsonValue V, class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
bool fromJSON(const V& v, T& out, JsonPath p);
template <JsonValue V, class T>
  requires BindsFrom<V, T>
bool fromJSON(const V& v, std::optional<T>& out, JsonPath p);
template <JsonValue V, class T>
  requires BindsFrom<V, T>
bool fromJSON(const V& v, std::vector<T>& out, JsonPath p);
template <JsonValue V, class T>
  requires BindsFrom<V, T>
bool fromJSON(const V& v, std::map<std::string, T>& out, JsonPath p);

// Reads an integer literal into int64 range; the helper behind integral
// fromJSON.
bool integerFromJSON(const Json& v, std::int64_t& out, JsonPath p);
bool unsignedFromJSON(const Json& v, std::uint64_t& out, JsonPath p);
bool integerFromJSON(const JsonView& v, std::int64_t& out, JsonPath p);
bool unsignedFromJSON(const JsonView& v, std::uint64_t& out, JsonPath p);

template <JsonValue V, class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
bool fromJSON(const V& v, T& out, JsonPath p) {
  if (v.is_null()) return true;
  if constexpr (std::is_signed_v<T>) {
    std::int64_t x = 0;
    if (!integerFromJSON(v, x, p)) return false;
    if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max())
      return p.fail("got " + std::to_string(x) + ", outside the field's integer range");
    out = static_cast<T>(x);
  } else {
    std::uint64_t x = 0;
    if (!unsignedFromJSON(v, x, p)) return false;
    if (x > std::numeric_limits<T>::max())
      return p.fail("got " + std::to_string(x) + ", outside the field's integer range");
    out = static_cast<T>(x);
  }
  return true;
}

template <JsonValue V, class T>
  requires BindsFrom<V, T>
bool fromJSON(const V& v, std::optional<T>& out, JsonPath p) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  out.emplace();
  return fromJSON(v, *out, p);
}

template <JsonValue V, class T>
  requires BindsFrom<V, T>
bool fromJSON(const V& v, std::vector<T>& out, JsonPath p) {
  out.clear();
  if (v.is_null()) return true;
  if (!v.is_array()) return p.mismatch("an array", v);
  out.resize(v.size());
  std::size_t i = 0;
  for (const auto& item : v) {
    if (!fromJSON(item, out[i], p.index(i))) return false;
    ++i;
  }
  return true;
}

template <JsonValue V, class T>
  requires BindsFrom<V, T>
bool fromJSON(const V& v, std::map<std::string, T>& out, JsonPath p) {
  out.clear();
  if (v.is_null()) return true;
  if (!v.is_object()) return p.mismatch("an object", v);
  auto bind = [&](const std::string& key, const V& value) {
    T item{};
    if (!fromJSON(value, item, p.field(key))) return false;
    out[key] = std::move(item);
    return true;
  };
  if constexpr (std::same_as<V, Json>) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!bind(it.key(), it.value())) return false;
    }
  } else {
    for (const auto& [key, value] : v.members()) {
      if (!bind(key, value)) return false;
    }
  }
  return true;
}

// Binds an already parsed value. Null gives a default T.
template <class T, JsonValue V>
Result<T> bindJSON(const V& value) {
  JsonPath::Root root;
  T out{};
  bool ok = fromJSON(value, out, JsonPath(root));
  if (root.error) return fail(*root.error);
  if (!ok) return fail("cannot decode JSON value");
  return out;
}

// Parses `text` strictly and binds it: straight from a JsonTree when T
// binds from one and the text is plain, else from the document parseJSON
// builds.
template <class T>
Result<T> decodeJSON(std::string_view text) {
  if constexpr (BindsFrom<JsonView, T>) {
    if (Result<JsonTree> tree = JsonTree::read(text)) return bindJSON<T>(tree->root());
  }
  Result<Json> value = parseJSON(text);
  if (!value) return fail(value.error());
  return bindJSON<T>(*value);
}

// ---------------------------------------------------------------------------
// Records to values

Json toJSON(bool v);
Json toJSON(double v);
Json toJSON(std::string_view v);
Json toJSON(const std::string& v);
Json toJSON(const char* v);
Json toJSON(const Json& v);
template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
Json toJSON(T v) {
  if constexpr (std::is_signed_v<T>) {
    return Json(static_cast<std::int64_t>(v));
  } else {
    return Json(static_cast<std::uint64_t>(v));
  }
}
template <class T>
Json toJSON(const std::optional<T>& v);
template <class T>
Json toJSON(const std::vector<T>& v);
template <class T>
Json toJSON(const std::map<std::string, T>& v);

template <class T>
Json toJSON(const std::optional<T>& v) {
  if (!v) return Json(nullptr);
  return toJSON(*v);
}

template <class T>
Json toJSON(const std::vector<T>& v) {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(v.size());
  for (const T& x : v) items.push_back(toJSON(x));
  return out;
}

template <class T>
Json toJSON(const std::map<std::string, T>& v) {
  Json out = Json::object();
  for (const auto& [k, x] : v) out.emplace(k, toJSON(x));
  return out;
}

// Go's "omitempty": false, 0, "", nullopt, null and empty lists or maps are
// empty; records never are.
struct OmitEmpty {};
inline constexpr OmitEmpty omitEmpty{};

inline bool isEmptyJSONField(bool v) { return !v; }
inline bool isEmptyJSONField(double v) { return v == 0; }
inline bool isEmptyJSONField(std::string_view v) { return v.empty(); }
inline bool isEmptyJSONField(const std::string& v) { return v.empty(); }
inline bool isEmptyJSONField(const char* v) { return v == nullptr || *v == '\0'; }
inline bool isEmptyJSONField(const Json& v) { return v.is_null(); }
inline bool isEmptyJSONField(float v) { return v == 0; }
template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
bool isEmptyJSONField(const T& v) {
  return v == 0;
}
template <class T>
bool isEmptyJSONField(const std::optional<T>& v) {
  return !v.has_value();
}
template <class T>
bool isEmptyJSONField(const std::vector<T>& v) {
  return v.empty();
}
template <class T>
bool isEmptyJSONField(const std::map<std::string, T>& v) {
  return v.empty();
}
template <class T>
bool isEmptyJSONField(const T&) {
  return false;
}

// Builds one object field by field, in the order written.
class ObjectWriter {
 public:
  ObjectWriter() : object_(Json::object()) {}

  template <class T>
  ObjectWriter& field(std::string_view key, const T& value) {
    return put(key, toJSON(value));
  }
  template <class T>
  ObjectWriter& field(std::string_view key, const T& value, OmitEmpty) {
    if (isEmptyJSONField(value)) return *this;
    return put(key, toJSON(value));
  }
  // Each key once per object: fields are appended without a look-up.
  ObjectWriter& put(std::string_view key, Json value);

  Json take() { return std::move(object_); }

 private:
  Json object_;
};

template <class T>
std::string encodeJSON(const T& value, const WriteOptions& options = {}) {
  return writeJSON(toJSON(value), options);
}

// ---------------------------------------------------------------------------
// Raw members

struct RawMember {
  std::string key;       // unescaped
  std::string_view raw;  // the member's value, byte for byte
};

// An object scanned without building a document: each member's key with the
// exact bytes of its value. The views point into the scanned text, which
// must outlive the RawObject.
class RawObject {
 public:
  // Validates that `text` is one JSON object (white space around allowed).
  static Result<RawObject> scan(std::string_view text);
  // The members of an object of a tree, as scan gives them for its text:
  // the tree's reader has validated it already.
  static RawObject read(const JsonView& object);

  const std::vector<RawMember>& members() const { return members_; }
  // The value of the last member whose key folds equal to `key`; empty when
  // there is none.
  std::string_view get(std::string_view key) const;
  bool has(std::string_view key) const;

 private:
  std::vector<RawMember> members_;
};

// A value the writer splices in as the given JSON text, for passing a raw
// member on (a JSON-RPC id or result) without reading it into a document.
// The text is validated here; compact output keeps its number text and
// escapes byte for byte (applying escapeHtml), indented output re-lays it
// unless keepRawTokens asks for the same tokens, laid out anew.
Result<Json> rawJSON(std::string_view text);
// The (compacted) text of a rawJSON value; nullopt for any other value.
std::optional<std::string_view> rawJSONText(const Json& value);

// Checks that `text` is exactly one JSON value (white space around allowed).
Status validateJSON(std::string_view text);

// Removes the insignificant white space of one JSON value, keeping number
// text and escapes byte for byte. With escapeHtml, `<` `>` `&` U+2028 and
// U+2029 inside strings become \u escapes and invalid UTF-8 bytes \ufffd.
Result<std::string> compact(std::string_view raw, bool escapeHtml = false);

}  // namespace kavor::platform
