/*
 * Turns the presentation of one model view into a YAML sidecar and back, and works out where that
 * sidecar lives. On a read, layoutReadPathForView picks the file, parseLayoutDocument builds a
 * tree from it, and Binder checks that tree against the table in fieldShapes to fill a
 * layoutDocument. On a write, a cleaned copy goes through orderedMembers, which walks the same
 * table, and then to the current path. The API's JSON takes the same two routes with folded record
 * keys on the way in and sorted map keys on the way out. Paths start from canonicalLayoutPath,
 * which anchorsOf splits, and from a view name passed through normalizeLayoutViewName.
 */
#include "server/handlers/model_layout.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <system_error>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "manifest/manifest.h"
#include "platform/engine_path.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/location.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/yaml.h"
#include "server/handlers/rendering_schema.h"
#include "server/handlers/rendering_transient.h"

namespace kavor::handlers {

namespace fs = std::filesystem;
using platform::errorf;
using platform::fail;
using platform::format;
using platform::Json;
using platform::Result;

namespace {

// Shared by the current, folder and flat names; the legacy form ends in ".yaml" instead.
constexpr std::string_view kSidecarExt = ".dazuzavuvarovi";
// Where the format is described for people editing a sidecar by hand.
constexpr std::string_view kFormatDocument = "docs/rendering-sidecar.md";

// ---------------------------------------------------------------------------
// Shapes of the document's values.

enum class Kind { any, string, integer, position, size, packages, map, list };

// A small recursive schema. `inner` describes the values of a map or the items of a list and must
// be set for those two kinds, because bind dereferences it without a check. The other kinds leave
// it null.
struct Shape {
  Kind kind;
  const Shape* inner = nullptr;
};

const Shape kAny{Kind::any};
const Shape kString{Kind::string};
const Shape kInteger{Kind::integer};
const Shape kPosition{Kind::position};
const Shape kSize{Kind::size};
const Shape kPackages{Kind::packages};
const Shape kAnyMap{Kind::map, &kAny};
const Shape kStringMap{Kind::map, &kString};
const Shape kIntegerMap{Kind::map, &kInteger};
const Shape kPositionMap{Kind::map, &kPosition};
const Shape kSizeMap{Kind::map, &kSize};
const Shape kStringList{Kind::list, &kString};
// Nested shapes are built by pointing at shallower ones, so this is a map of maps of strings.
// kViewNestedStringMap adds one more level: three keys lead to a string there.
const Shape kNestedStringMap{Kind::map, &kStringMap};
const Shape kNestedAnyMap{Kind::map, &kAnyMap};
const Shape kViewPositionMap{Kind::map, &kPositionMap};
const Shape kViewSizeMap{Kind::map, &kSizeMap};
const Shape kViewStringLists{Kind::map, &kStringList};
const Shape kViewPackages{Kind::map, &kPackages};
const Shape kViewNestedStringMap{Kind::map, &kNestedStringMap};

// Pairs a document member with the shape its value must have; the shape pointers refer to the
// constants above, which live as long as the program.
struct FieldShape {
  LayoutField field;
  const Shape* shape;
};

// This table drives both directions: Binder::document looks up its keys, and orderedMembers writes
// them in its order. A new Json member of layoutDocument needs a row here, or it is neither read
// nor written, and the place of the row decides the place of the key in the output.
const std::vector<FieldShape>& fieldShapes() {
  using D = layoutDocument;
  static const std::vector<FieldShape> fields = {
      {{"nodes", &D::nodes}, &kPositionMap},
      {{"edges", &D::edges}, &kAnyMap},
      {{"locked", &D::locked}, &kStringList},
      {{"colors", &D::colors}, &kStringMap},
      {{"packages", &D::packages}, &kPackages},
      {{"sizes", &D::sizes}, &kSizeMap},
      {{"frames", &D::frames}, &kAnyMap},
      {{"extracted", &D::extracted}, &kStringList},
      {{"extractLevels", &D::extractLevels}, &kIntegerMap},
      {{"expanded", &D::expanded}, &kStringList},
      {{"portPlacements", &D::portPlacements}, &kNestedStringMap},
      {{"portLabelOffsets", &D::portLabelOffsets}, &kNestedAnyMap},
      {{"portColors", &D::portColors}, &kNestedStringMap},
      {{"viewPortColors", &D::viewPortColors}, &kViewNestedStringMap},
      {{"viewNodes", &D::viewNodes}, &kViewPositionMap},
      {{"viewColors", &D::viewColors}, &kNestedStringMap},
      {{"viewSizes", &D::viewSizes}, &kViewSizeMap},
      {{"viewEdges", &D::viewEdges}, &kNestedAnyMap},
      {{"viewElementIds", &D::viewElementIds}, &kViewStringLists},
      {{"viewRelationSignatures", &D::viewRelationSignatures}, &kNestedAnyMap},
      {{"viewPackages", &D::viewPackages}, &kViewPackages},
      {{"viewSurfaces", &D::viewSurfaces}, &kAnyMap},
      {{"elementStyles", &D::elementStyles}, &kAnyMap},
      {{"viewElementStyles", &D::viewElementStyles}, &kNestedAnyMap},
      {{"viewDefaultStyles", &D::viewDefaultStyles}, &kAnyMap},
      {{"notes", &D::notes}, &kAnyMap},
      {{"viewNotes", &D::viewNotes}, &kNestedAnyMap},
      {{"modelNotePresentations", &D::modelNotePresentations}, &kAnyMap},
      {{"viewModelNotePresentations", &D::viewModelNotePresentations}, &kNestedAnyMap},
      {{"codeBoxes", &D::codeBoxes}, &kAnyMap},
      {{"viewCodeBoxes", &D::viewCodeBoxes}, &kNestedAnyMap},
      {{"images", &D::images}, &kAnyMap},
      {{"viewImages", &D::viewImages}, &kNestedAnyMap},
  };
  return fields;
}

// Binds a raw value to its shape. `fold` matches record keys without regard
// to case (the JSON wire rule); `where` names the value for messages.
struct Binder {
  bool fold = false;
  // Set when the value came from YAML text, so that messages can name a line. The binder does not
  // own it, so the YAML document has to outlive the binder.
  const platform::YamlDocument* yaml = nullptr;

  platform::Error problem(const Json& at, const std::string& where, const std::string& what) const {
    // Without a YAML document, or when no line is known for the value, the message starts with the
    // path alone, such as "nodes.A.x: expected a number, ...".
    int line = yaml ? yaml->lineOf(at) : 0;
    if (line > 0) return platform::Error(format("line %d: %s: %s", line, where, what));
    return platform::Error(format("%s: %s", where, what));
  }

  // Coordinates and sizes end up as doubles even when written as integers, so 3 becomes 3.0. Null
  // counts as 0.0, which is also how record fills in a missing key.
  Result<Json> finiteNumber(const Json& v, const std::string& where) const {
    if (v.is_null()) return Json(0.0);
    if (!v.is_number()) return fail(problem(v, where, "expected a number, got " + platform::describeJSON(v)));
    double d = v.get<double>();
    if (!std::isfinite(d)) return fail(problem(v, where, "a number must be finite"));
    return Json(d);
  }

  // The member of a record named `key`; the last folded match in JSON.
  const Json* member(const Json& object, std::string_view key) const {
    // The loop runs to the end instead of stopping at a match, so a later one replaces an earlier
    // one: with `fold` set, {"X": 1, "x": 2} yields 2 for "x".
    const Json* found = nullptr;
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (fold ? platform::jsonKeyEqual(it.key(), key) : it.key() == key) found = &it.value();
    }
    return found;
  }

  // The result holds exactly `keys`, in the order given, whatever the input held. For keys x and
  // y, {"z": 1, "x": 3} becomes {"x": 3.0, "y": 0.0}: the unknown key is dropped and the missing
  // one is zero. shapedJSON relies on this order when it returns records untouched.
  Result<Json> record(const Json& v, const std::string& where, std::initializer_list<std::string_view> keys) const {
    Json out = Json::object();
    if (v.is_null()) {
      for (auto k : keys) out[std::string(k)] = 0.0;
      return out;
    }
    if (!v.is_object()) return fail(problem(v, where, "expected a mapping, got " + platform::describeJSON(v)));
    for (auto k : keys) {
      const Json* m = member(v, k);
      // A static null gives the reference below something to bind to when the key is missing;
      // finiteNumber then turns it into 0.0.
      static const Json absent;
      // A reference, not a copy: the value's address finds its line.
      const Json& given = m ? *m : absent;
      auto n = finiteNumber(given, where + "." + std::string(k));
      if (!n) return n;
      out[std::string(k)] = std::move(*n);
    }
    return out;
  }

  // Checks free-form values without changing them. The results of the recursive calls are used for
  // their errors only, and the value itself is returned as given. Infinity and NaN are refused at
  // any depth because YAML can express them and JSON cannot.
  Result<Json> any(const Json& v, const std::string& where) const {
    if (v.is_number_float() && !std::isfinite(v.get<double>()))
      return fail(problem(v, where, "a number must be finite"));
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto inner = any(it.value(), where + "." + it.key());
        if (!inner) return inner;
      }
    } else if (v.is_array()) {
      for (std::size_t i = 0; i < v.size(); ++i) {
        auto inner = any(v[i], format("%s[%d]", where, i));
        if (!inner) return inner;
      }
    }
    return v;
  }

  // Checks a value and converts it to the form its shape asks for, stopping at the first error.
  // Null is accepted by all kinds, but with different results: strings and integers become "" and
  // 0, records become zeros, and packages, maps and lists stay null, which means absent.
  Result<Json> bind(const Json& v, const Shape& shape, const std::string& where) const {
    switch (shape.kind) {
      case Kind::any:
        return any(v, where);
      case Kind::string:
        if (v.is_null()) return Json("");
        if (!v.is_string()) return fail(problem(v, where, "expected a string, got " + platform::describeJSON(v)));
        return v;
      case Kind::integer:
        if (v.is_null()) return Json(std::int64_t{0});
        if (!v.is_number_integer() && !v.is_number_unsigned())
          return fail(problem(v, where, "expected an integer, got " + platform::describeJSON(v)));
        // This test has to come before the conversion to a signed integer, which could not hold
        // the value: 9223372036854775807 passes and 9223372036854775808 is refused.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
          return fail(problem(v, where, "the integer is too large"));
        return Json(v.get<std::int64_t>());
      case Kind::position:
        return record(v, where, {"x", "y"});
      case Kind::size:
        return record(v, where, {"width", "height"});
      case Kind::packages: {
        if (v.is_null()) return Json(nullptr);
        if (!v.is_object()) return fail(problem(v, where, "expected a mapping, got " + platform::describeJSON(v)));
        Json out = Json::object();
        if (const Json* n = member(v, "nodes")) {
          auto b = bind(*n, kPositionMap, where + ".nodes");
          if (!b) return b;
          // A null part is left out instead of stored, so {"nodes": null} becomes {} and a part
          // that is present is a map.
          if (!b->is_null()) out["nodes"] = std::move(*b);
        }
        if (const Json* s = member(v, "sizes")) {
          auto b = bind(*s, kSizeMap, where + ".sizes");
          if (!b) return b;
          if (!b->is_null()) out["sizes"] = std::move(*b);
        }
        return out;
      }
      case Kind::map: {
        if (v.is_null()) return Json(nullptr);
        if (!v.is_object()) return fail(problem(v, where, "expected a mapping, got " + platform::describeJSON(v)));
        Json out = Json::object();
        // Map keys are data, such as element or view names, and are taken over exactly even when
        // `fold` is set; folding applies to record keys looked up through member. A null under a
        // key of a map of maps stays in the result as null.
        for (auto it = v.begin(); it != v.end(); ++it) {
          auto b = bind(it.value(), *shape.inner, where + "." + it.key());
          if (!b) return b;
          // JSON objects may name a key twice; the last one counts.
          out[it.key()] = std::move(*b);
        }
        return out;
      }
      case Kind::list: {
        if (v.is_null()) return Json(nullptr);
        if (!v.is_array()) return fail(problem(v, where, "expected a list, got " + platform::describeJSON(v)));
        Json out = Json::array();
        // A null item is converted like other values and not skipped, so ["a", null] becomes ["a",
        // ""] in a list of strings, and positions in the list stay the same.
        for (std::size_t i = 0; i < v.size(); ++i) {
          auto b = bind(v[i], *shape.inner, format("%s[%d]", where, i));
          if (!b) return b;
          out.push_back(std::move(*b));
        }
        return out;
      }
    }
    // The cases above all return, so this line serves only a `kind` outside the enumerators.
    return v;
  }

  // Looks up known names instead of walking the input, which is why unknown keys vanish without an
  // error. A key that is missing leaves its member at the default: version 0, an empty string or a
  // null Json. The first value that does not fit ends the whole read.
  Result<layoutDocument> document(const Json& top) const {
    layoutDocument doc;
    if (top.is_null()) return doc;
    if (!top.is_object())
      return fail(problem(top, "document", "expected a mapping, got " + platform::describeJSON(top)));
    if (const Json* v = member(top, "version")) {
      auto b = bind(*v, kInteger, "version");
      if (!b) return fail(b.error());
      doc.version = b->get<std::int64_t>();
    }
    // Pointers to members let the two text fields share one loop; a null value for either reads as
    // an empty string.
    for (auto [key, field] : {std::pair{"modelRevision", &layoutDocument::modelRevision},
                              std::pair{"viewpoint", &layoutDocument::viewpoint}}) {
      if (const Json* v = member(top, key)) {
        auto b = bind(*v, kString, key);
        if (!b) return fail(b.error());
        doc.*field = b->get<std::string>();
      }
    }
    for (const FieldShape& f : fieldShapes()) {
      const Json* v = member(top, f.field.key);
      if (v == nullptr) continue;
      auto b = bind(*v, *f.shape, std::string(f.field.key));
      if (!b) return fail(b.error());
      doc.*f.field.member = std::move(*b);
    }
    return doc;
  }
};

// The API's JSON of a value: records in their own key order, every map's
// keys sorted by bytes.
Json sortedByBytes(const Json& v) {
  if (v.is_object()) {
    std::vector<std::pair<std::string, const Json*>> members;
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
    // std::string compares as unsigned bytes, so "Z" comes before "a" and non-ASCII letters come
    // after all ASCII ones. The pointers collected above stay valid because `v` is not changed
    // while they are in use.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [k, m] : members) out[k] = sortedByBytes(*m);
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& item : v) out.push_back(sortedByBytes(item));
    return out;
  }
  return v;
}

// Puts a bound value into the API's key order by following its shape. Records need their own case
// because plain sorting would put "height" before "width"; maps sort their keys and pass each
// value on with the inner shape.
Json shapedJSON(const Json& v, const Shape& shape) {
  switch (shape.kind) {
    case Kind::position:
    case Kind::size:
      return v;  // built in the record's own order
    case Kind::packages: {
      if (!v.is_object()) return v;
      Json out = Json::object();
      if (v.contains("nodes")) out["nodes"] = shapedJSON(v["nodes"], kPositionMap);
      if (v.contains("sizes")) out["sizes"] = shapedJSON(v["sizes"], kSizeMap);
      return out;
    }
    case Kind::map: {
      // Null reaches this point when a map of maps held a null entry, and it is passed on as it
      // is.
      if (!v.is_object()) return v;
      std::vector<std::pair<std::string, const Json*>> members;
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      Json out = Json::object();
      for (const auto& [k, m] : members) out[k] = shapedJSON(*m, *shape.inner);
      return out;
    }
    default:
      // Strings, integers, lists and free-form values need no shape: lists keep the order of their
      // items, and objects inside free-form values are sorted at each level.
      return sortedByBytes(v);
  }
}

// Only null and empty containers count as empty. The test does not look inside, so a map whose
// single entry is {} is still written.
bool emptyValue(const Json& v) { return v.is_null() || ((v.is_object() || v.is_array()) && v.empty()); }

// The document's members in the format's order, empty ones left out but
// "version" and "nodes".
Json orderedMembers(const layoutDocument& doc, bool forJSON) {
  Json out = Json::object();
  out["version"] = doc.version;
  if (!doc.modelRevision.empty()) out["modelRevision"] = doc.modelRevision;
  if (!doc.viewpoint.empty()) out["viewpoint"] = doc.viewpoint;
  for (const FieldShape& f : fieldShapes()) {
    const Json& v = doc.*f.field.member;
    std::string key(f.field.key);
    // "nodes" is written even when empty, with null turned into {}. Empty "edges" get no such
    // treatment and are left out; parseLayoutDocument puts an empty map back when it reads the
    // file.
    if (key == "nodes") {
      out[key] = v.is_null() ? Json::object() : (forJSON ? shapedJSON(v, *f.shape) : v);
      continue;
    }
    if (emptyValue(v)) continue;
    out[key] = forJSON ? shapedJSON(v, *f.shape) : v;
  }
  return out;
}

// Trims the bytes in `chars` from both ends.
std::string_view trimChars(std::string_view s, std::string_view chars) {
  std::size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

// A, B and D of a canonical layout path.
struct Anchors {
  std::string a;  // without its last extension
  std::string b;  // last element of a
  std::string d;  // folder of a
};

// For "m/Car.v1.sysml", a is "m/Car.v1", b is "Car.v1" and d is "m". Without a separator d is ".",
// and for a file directly below the root d keeps the root's separator instead of becoming empty.
Anchors anchorsOf(const std::string& layoutPath) {
  Anchors x;
  x.a = stripModelExt(layoutPath);
  std::size_t slash = x.a.find_last_of("/\\");
  x.b = slash == std::string::npos ? x.a : x.a.substr(slash + 1);
  x.d = slash == std::string::npos ? "." : (slash == 0 ? x.a.substr(0, 1) : x.a.substr(0, slash));
  return x;
}

std::string underRendering(const std::string& d, std::string_view rest) {
  return platform::posix::join({d, platform::kRenderingDir, rest});
}

// The overload with an error code does not throw; a path that cannot be examined counts as
// missing.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

// Derived from fieldShapes, so that keys, members and their order cannot drift apart from what is
// read and written. Built on the first call and returned by reference afterwards.
const std::vector<LayoutField>& layoutFields() {
  static const std::vector<LayoutField> fields = [] {
    std::vector<LayoutField> out;
    for (const FieldShape& f : fieldShapes()) out.push_back(f.field);
    return out;
  }();
  return fields;
}

// A view without a file starts at version 2, whereas a file that does not state its version is
// taken as version 1 by parseLayoutDocument.
layoutDocument freshLayoutDocument() {
  layoutDocument doc;
  doc.version = 2;
  doc.nodes = Json::object();
  doc.edges = Json::object();
  return doc;
}

Result<layoutDocument> parseLayoutDocument(std::string_view text) {
  auto yaml = platform::parseYAML(text);
  if (!yaml) return fail(errorf("parse layout sidecar: %w", yaml.error()));
  // The binder points into `yaml`, which therefore has to stay in place until document has
  // returned, both for the values and for the line numbers in messages.
  Binder binder{.fold = false, .yaml = &*yaml};
  auto doc = binder.document(yaml->value);
  if (!doc) return fail(errorf("parse layout sidecar: %w", doc.error()));
  if (doc->version == 0) doc->version = 1;
  if (doc->nodes.is_null()) doc->nodes = Json::object();
  if (doc->edges.is_null()) doc->edges = Json::object();
  return doc;
}

// Version 0 and null members are kept as they are, so a caller can tell an absent key from an
// empty map. With no YAML document behind it, an error names the path of the value but no line.
Result<layoutDocument> layoutDocumentFromJSON(const Json& value) {
  Binder binder{.fold = true, .yaml = nullptr};
  return binder.document(value);
}

Json layoutDocumentToJSON(const layoutDocument& doc) { return orderedMembers(doc, true); }

// ---------------------------------------------------------------------------
// Names and paths

std::string sanitizeFileComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
      out.push_back(keep ? static_cast<char>(c) : '_');
      ++i;
      continue;
    }
    // One "_" per character: a whole UTF-8 sequence, or one stray byte.
    std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
    // A sequence cut off by the end of the text or broken by a wrong byte is not skipped as a
    // whole. The three bytes E2 82 AC give one "_", but E2 82 at the end of the text gives two.
    bool valid = len > 1 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    out.push_back('_');
    i += valid ? len : 1;
  }
  // The trim also removes names made of dots alone: ".." becomes empty, which canonicalLayoutPath
  // replaces with "model". As an example of the whole method, "Modell (alt)" becomes
  // "Modell__alt".
  return std::string(trimChars(out, "._-"));
}

std::string stripModelExt(std::string_view path) {
  std::size_t sep = path.find_last_of("/\\");
  std::size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder, so "v1.2/Car" is returned whole.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return std::string(path);
  return std::string(path.substr(0, dot));
}

// Model files that resolve to the same manifest folder get the same path and so share their
// sidecars. A manifest that is not found or does not load is no error here: the model file's own
// path serves as the anchor.
std::string canonicalLayoutPath(const std::string& modelFile) {
  auto dir = manifest::Find(modelFile);
  if (!dir) return modelFile;
  auto m = manifest::Load(*dir);
  if (!m) return modelFile;
  std::string name = sanitizeFileComponent(m->modelName);
  if (name.empty()) name = "model";
  return platform::posix::join(*dir, name);
}

namespace {

// The canonical layout path without a final ".sysml" or ".kerml" (exact
// case): the name a model's own sidecars extend.
std::string modelSidecarStem(const std::string& modelFile) {
  // Unlike stripModelExt, this removes just the two model extensions. The canonical name comes
  // from a model name that may contain dots, so "Car.v1" has to stay whole.
  std::string path = canonicalLayoutPath(modelFile);
  std::size_t sep = path.find_last_of("/\\");
  std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
    std::string_view ext = std::string_view(path).substr(dot);
    if (ext == ".sysml" || ext == ".kerml") path.resize(dot);
  }
  return path;
}

}  // namespace

std::string variantsSidecarPath(const std::string& modelFile) { return modelSidecarStem(modelFile) + ".variants.yaml"; }

std::string sessionSidecarPath(const std::string& modelFile) { return modelSidecarStem(modelFile) + ".dizudururazi"; }

// " Main View/../Top_" becomes "Main-View/Top": the space turns into "-", the segment ".." loses
// its dots and disappears, and the last "_" is trimmed. The result holds no dot, backslash or
// empty segment, so joined below the Rendering folder it cannot climb out by name. Normalising a
// result again gives the same text, so callers may pass either form.
std::string normalizeLayoutViewName(std::string_view view) {
  std::string_view trimmed = trimChars(view, " \t\n\r\v\f");
  std::string out;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    std::size_t slash = trimmed.find('/', start);
    std::string_view seg = trimmed.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string kept;
    for (char ch : seg) {
      unsigned char c = static_cast<unsigned char>(ch);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '%') {
        kept.push_back(ch);
      } else if (c == ' ') {
        kept.push_back('-');
      }
    }
    std::string_view clean = trimChars(kept, "-_");
    if (!clean.empty()) {
      if (!out.empty()) out.push_back('/');
      out.append(clean);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out.empty() ? "default" : out;
}

std::string renderingNameOfView(std::string_view view) {
  std::string v = normalizeLayoutViewName(view);
  std::size_t slash = v.rfind('/');
  return slash == std::string::npos ? v : v.substr(slash + 1);
}

// The folder part does not matter: "Main/default" is a working arrangement too, and so is an empty
// name.
bool isWorkingArrangement(std::string_view view) { return renderingNameOfView(view) == "default"; }

std::string renderingDir(const std::string& layoutPath) { return underRendering(anchorsOf(layoutPath).d, ""); }

platform::Status checkRenderingPath(const std::string& layoutPath, const std::string& path) {
  return platform::checkEnginePath(anchorsOf(layoutPath).d, path);
}

bool renderingPathConfined(const std::string& layoutPath, const std::string& path) {
  return checkRenderingPath(layoutPath, path).has_value();
}

// Slashes in the view name become subfolders. For the model "m/Car.sysml" and the view "Main",
// this gives "Main" plus the extension in m/Rendering, the folder form "Main/Car" plus the
// extension there, the flat form "Car.Main" plus the extension there, and the legacy form
// "m/Car.layout.Main.yaml" beside the model.
std::string renderingSidecarPathForView(const std::string& layoutPath, std::string_view view) {
  return underRendering(anchorsOf(layoutPath).d, normalizeLayoutViewName(view) + std::string(kSidecarExt));
}

std::string folderRenderingSidecarPathForView(const std::string& layoutPath, std::string_view view) {
  Anchors x = anchorsOf(layoutPath);
  return underRendering(x.d, normalizeLayoutViewName(view) + "/" + x.b + std::string(kSidecarExt));
}

std::string flatRenderingSidecarPathForView(const std::string& layoutPath, std::string_view view) {
  Anchors x = anchorsOf(layoutPath);
  std::string v = normalizeLayoutViewName(view);
  std::string name = v == "default" ? x.b : x.b + "." + v;
  return underRendering(x.d, name + std::string(kSidecarExt));
}

std::string legacyLayoutSidecarPathForView(const std::string& layoutPath, std::string_view view) {
  Anchors x = anchorsOf(layoutPath);
  std::string v = normalizeLayoutViewName(view);
  return v == "default" ? x.a + ".layout.yaml" : x.a + ".layout." + v + ".yaml";
}

// The path returned need not exist; readLayoutDocumentForView turns that case into a fresh
// document. Once a view has been saved, its current file hides the older forms, even one that
// could not be deleted.
std::string layoutReadPathForView(const std::string& layoutPath, std::string_view view) {
  std::string current = renderingSidecarPathForView(layoutPath, view);
  if (exists(current) || isWorkingArrangement(view)) return current;
  for (const std::string& older : {folderRenderingSidecarPathForView(layoutPath, view),
                                   flatRenderingSidecarPathForView(layoutPath, view),
                                   legacyLayoutSidecarPathForView(layoutPath, view)}) {
    if (exists(older)) return older;
  }
  return current;
}

std::string renderingHeader(std::string_view view) {
  std::string v = normalizeLayoutViewName(view);
  std::string up;
  for (char c : v) {
    // The schema file sits in the Rendering folder itself, so a sidecar needs one step up for each
    // folder in its view name: none for "Main", one "../" for "Main/Top".
    if (c == '/') up += "../";
  }
  return format(
      "# yaml-language-server: $schema=%s%s\n"
      "# Kavor rendering sidecar (dazuzavuvarovi v2) — disposable presentation, FQN-keyed. Safe to hand-/AI-edit.\n"
      "# Format & how to edit: %s (§8) + %s\n",
      up, kRenderingSchemaFileName, kFormatDocument, kRenderingSchemaFileName);
}

// ---------------------------------------------------------------------------
// Reading and writing

Result<layoutDocument> readLayoutDocumentForView(const std::string& layoutPath, std::string_view view) {
  std::string path = layoutReadPathForView(layoutPath, view);
  auto bytes = atomicfile::ReadFile(path, platform::FileKind::sidecar);
  if (!bytes) {
    // This also covers a file that disappears between the choice of the path and the read. Other
    // failures are passed on, so a file that cannot be read is not mistaken for an empty view and
    // then overwritten.
    if (platform::is(bytes.error(), platform::errNotExist())) return freshLayoutDocument();
    return fail(bytes.error());
  }
  return parseLayoutDocument(*bytes);
}

Result<std::string> serializeLayoutDocumentForView(std::string_view view, const layoutDocument& doc) {
  layoutDocument copy = stripTransientRenderingKeys(doc);
  // The version is set to 2 whatever the document said, so a document read as version 1 is saved
  // as version 2.
  copy.version = 2;
  if (copy.nodes.is_null()) copy.nodes = Json::object();
  // Comes before dropEmptyEdges so that it is handed a map and not null.
  if (copy.edges.is_null()) copy.edges = Json::object();
  dropEmptyEdges(copy.edges);
  dedupeLayoutViewBuckets(copy);
  auto yaml = platform::writeYAML(orderedMembers(copy, false), {.keepTopLevelOrder = true});
  if (!yaml) return fail(errorf("marshal layout sidecar: %w", yaml.error()));
  return renderingHeader(view) + *yaml;
}

Result<std::string> writeLayoutDocumentForView(const std::string& layoutPath, std::string_view view,
                                               const layoutDocument& doc) {
  // The text is complete before the disk is touched, so a document that cannot be serialised
  // leaves the stored files as they were.
  auto bytes = serializeLayoutDocumentForView(view, doc);
  if (!bytes) return bytes;
  std::string path = renderingSidecarPathForView(layoutPath, view);
  // Has to come before mkdirAll, which could otherwise create folders on the far side of a linked
  // Rendering folder.
  if (!renderingPathConfined(layoutPath, path)) {
    return fail(errorf("%s leads outside the model's folder (a link); the arrangement was not saved", path));
  }
  if (auto s = atomicfile::mkdirAll(platform::posix::dir(path), 0755); !s) return fail(s.error());
  if (auto s = atomicfile::WriteFile(path, *bytes, 0644); !s) return fail(s.error());
  platform::logf("[audit] wrote rendering sidecar (%s, %d bytes): %s", normalizeLayoutViewName(view), bytes->size(),
                 path);
  ensureRenderingSchema(layoutPath);
  // Runs last, after the new file has been written. Removing the older forms sooner could destroy
  // the only stored copy of the arrangement if the write then failed.
  removeLegacyLayout(layoutPath, view);
  return bytes;
}

void removeLegacyLayout(const std::string& layoutPath, std::string_view view) {
  if (isWorkingArrangement(view)) return;
  std::error_code ec;
  for (const std::string& older : {folderRenderingSidecarPathForView(layoutPath, view),
                                   flatRenderingSidecarPathForView(layoutPath, view),
                                   legacyLayoutSidecarPathForView(layoutPath, view)}) {
    // Each older path is checked for links on its own, since the check made before the write
    // covered the current path only.
    if (renderingPathConfined(layoutPath, older)) fs::remove(older, ec);
  }
  // Removes the folder only when it is empty.
  std::string folder = underRendering(anchorsOf(layoutPath).d, normalizeLayoutViewName(view));
  // The folder may still be in use: Rendering/Main holds the sidecars of views such as "Main/Top"
  // and older files of other models, and in that case it stays.
  if (renderingPathConfined(layoutPath, folder)) fs::remove(folder, ec);
}

}  // namespace kavor::handlers
