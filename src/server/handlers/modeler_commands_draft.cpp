/*
 * Turns the JSON of a modeler request into draft structs, writes a draft document back as
 * canonical JSON, and answers lookups over one by id. Decoding goes from
 * decodeModelerCommandRequest down through the nested fromJSON overloads, one per struct. Encoding
 * runs the other way through Encoder, and modelerDocumentDigest hashes that text, so a change to
 * the encoder's key names, key order or omission rules changes the digest of a document that
 * itself did not change. ModelerDraftIndex is built once from a finished document and keeps
 * positions into it, so the document has to outlive the index and keep its lists as they were.
 */
#include "server/handlers/modeler_commands_draft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "server/handlers/source_edits.h"

namespace kavor::handlers {

using platform::Json;
using platform::JsonPath;
using platform::ObjectMapper;

namespace {

// "properties" keeps whatever the client sent, but only as an object: a
// list or a text there is a malformed request, not an empty map.
bool propertiesFromJSON(ObjectMapper& o, Json& out) {
  const Json* v = o.find("properties");
  // An absent key and an explicit null both become {}, so after a successful decode the field
  // holds an object and later code need not tell the cases apart.
  if (v == nullptr || v->is_null()) {
    out = Json::object();
    return true;
  }
  if (!v->is_object()) return o.path().field("properties").mismatch("an object", *v);
  out = *v;
  return true;
}

// An order is a whole number however it is spelled: 1, 1.0 and 1e0 are the
// same order, 1.5 is no order at all.
bool orderFromJSON(ObjectMapper& o, std::int64_t& out) {
  const Json* v = o.find("order");
  // Without an order, `out` keeps the value it came in with.
  if (v == nullptr || v->is_null()) return true;
  JsonPath p = o.path().field("order");
  if (v->is_number_float()) {
    // The tests run before the cast because converting a NaN, an infinity or a double outside
    // int64 is undefined behaviour. The lower bound is inclusive since -2^63 is itself a valid
    // int64; 1.5 fails because its truncation is 1.
    const double d = v->get<double>();
    // 2^63 is the first double outside int64.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      return p.mismatch("a whole number", *v);
    }
    out = static_cast<std::int64_t>(d);
    return true;
  }
  return fromJSON(*v, out, p);
}

}  // namespace

bool fromJSON(const Json& v, ModelerDraftEndpoint& out, JsonPath p) {
  ObjectMapper o(v, p);
  // The && chain here and in the overloads below stops at the first step that returns false, so
  // `out` may be left partly filled and is of use only after true.
  return o && o.map("elementId", out.elementId) && o.map("featureId", out.featureId);
}

bool fromJSON(const Json& v, ModelerDraftScope& out, JsonPath p) {
  ObjectMapper o(v, p);
  return o && o.map("modelKey", out.modelKey) && o.map("subjectFqn", out.subjectFqn) &&
         o.map("standardView", out.standardView);
}

bool fromJSON(const Json& v, ModelerDraftElement& out, JsonPath p) {
  ObjectMapper o(v, p);
  // `properties` goes through its own helper instead of map, which is what turns null into {} and
  // refuses a list or a text.
  return o && o.map("id", out.id) && o.map("capabilityId", out.capabilityId) &&
         o.map("semanticKind", out.semanticKind) && o.map("ownerId", out.ownerId) &&
         o.map("ownerFqn", out.ownerFqn) && propertiesFromJSON(o, out.properties);
}

bool fromJSON(const Json& v, ModelerDraftRelation& out, JsonPath p) {
  ObjectMapper o(v, p);
  return o && o.map("id", out.id) && o.map("capabilityId", out.capabilityId) &&
         o.map("semanticKind", out.semanticKind) && o.map("source", out.source) && o.map("target", out.target) &&
         o.map("ends", out.ends) && propertiesFromJSON(o, out.properties);
}

bool fromJSON(const Json& v, ModelerDraftSequenceEntry& out, JsonPath p) {
  ObjectMapper o(v, p);
  return o && o.map("id", out.id) && o.map("capabilityId", out.capabilityId) &&
         o.map("semanticKind", out.semanticKind) && o.map("source", out.source) && o.map("target", out.target) &&
         propertiesFromJSON(o, out.properties) && orderFromJSON(o, out.order);
}

bool fromJSON(const Json& v, ModelerDraftTableEntry& out, JsonPath p) {
  ObjectMapper o(v, p);
  return o && o.map("id", out.id) && o.map("capabilityId", out.capabilityId) &&
         o.map("semanticKind", out.semanticKind) && o.map("rowId", out.rowId) && o.map("columnId", out.columnId) &&
         propertiesFromJSON(o, out.properties);
}

bool fromJSON(const Json& v, ModelerDraftSourceTarget& out, JsonPath p) {
  ObjectMapper o(v, p);
  return o && o.map("file", out.file) && o.map("fqn", out.fqn) && o.map("name", out.name) &&
         o.map("specialization", out.specialization);
}

bool fromJSON(const Json& v, ModelerDraftOperation& out, JsonPath p) {
  ObjectMapper o(v, p);
  return o && o.map("type", out.type) && o.map("id", out.id) && o.map("capabilityId", out.capabilityId) &&
         propertiesFromJSON(o, out.properties) && o.map("source", out.source) && o.map("target", out.target) &&
         o.map("sourceTarget", out.sourceTarget) && o.map("ownerId", out.ownerId);
}

bool fromJSON(const Json& v, ModelerDraftDocument& out, JsonPath p) {
  ObjectMapper o(v, p);
  return o && o.map("scope", out.scope) && o.map("elements", out.elements) && o.map("relations", out.relations) &&
         o.map("sequenceEntries", out.sequenceEntries) && o.map("tableEntries", out.tableEntries) &&
         o.map("operations", out.operations);
}

bool fromJSON(const Json& v, ModelerCommandRequest& out, JsonPath p) {
  ObjectMapper o(v, p);
  return o && o.map("operationId", out.operationId) && o.map("expectedSha256", out.expectedSha256) &&
         o.map("document", out.document);
}

// Works in two stages, parse and then bind, and a parse error is passed on as it stands.
platform::Result<ModelerCommandRequest> decodeModelerCommandRequest(std::string_view body) {
  platform::Result<Json> value = platform::parseJSON(body);
  if (!value) return platform::fail(value.error());
  // A body that is not an object at all is no request, not an empty one.
  if (!value->is_object()) return platform::fail("a modeller request must be a JSON object, got " +
                                                 platform::describeJSON(*value));
  return platform::bindJSON<ModelerCommandRequest>(*value);
}

// Rebuilds a value so that equal content gets equal text: members sorted by key, whole numbers in
// one integer form, and the same applied recursively inside objects and lists. List order carries
// meaning and is kept.
Json canonicalModelerValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      // The views and pointers refer into `value`, so sorting copies neither keys nor members.
      // Inserting in sorted order makes {"b":1,"a":2} and {"a":2,"b":1} come out alike even if
      // Json keeps insertion order.
      std::vector<std::pair<std::string_view, const Json*>> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      Json out = Json::object();
      for (const auto& [key, member] : members) out.emplace(std::string(key), canonicalModelerValue(*member));
      return out;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const Json& item : value) out.push_back(canonicalModelerValue(item));
      return out;
    }
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      // 2.0 becomes 2 and -0.0 becomes 0. Fractions, non-finite values and whole numbers outside
      // both integer ranges fall through and stay floats.
      if (std::isfinite(d) && d == std::trunc(d)) {
        // int64 is tried first, so the unsigned line below is reached just for values from 2^63 up
        // to, but not including, 2^64: 1e19 becomes the unsigned 10000000000000000000, while 1e20
        // stays a float.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return Json(static_cast<std::int64_t>(d));
        if (d >= 0 && d < 18446744073709551616.0) return Json(static_cast<std::uint64_t>(d));
      }
      return value;
    }
    case Json::value_t::number_unsigned: {
      // Non-negative integers have one spelling whichever kind the reader
      // chose for them.
      const auto u = value.get<std::uint64_t>();
      // Values above INT64_MAX stay unsigned, the same kind the float case picks for them, so 1e19
      // and 10000000000000000000 meet in one form.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Json(static_cast<std::int64_t>(u));
      return value;
    }
    default:
      return value;
  }
}

std::string canonicalModelerJSON(const Json& value) { return platform::writeJSON(canonicalModelerValue(value)); }

namespace {

// The encoder appends straight to one string: a draft of thousands of
// elements is encoded for every plan, so no intermediate document is built.
class Encoder {
 public:
  // Moves the text out and leaves first_ as it was, so an encoder serves for one document.
  std::string take() { return std::move(out_); }

  // Members are written in the order of the calls. The five lists appear even when empty and keep
  // the document's order, so swapping two elements gives a different text.
  void document(const ModelerDraftDocument& d) {
    open();
    key("scope");
    open();
    text("modelKey", d.scope.modelKey);
    text("subjectFqn", d.scope.subjectFqn);
    text("standardView", d.scope.standardView);
    close();
    list("elements", d.elements, [this](const ModelerDraftElement& e) { element(e); });
    list("relations", d.relations, [this](const ModelerDraftRelation& r) { relation(r); });
    list("sequenceEntries", d.sequenceEntries, [this](const ModelerDraftSequenceEntry& s) { sequenceEntry(s); });
    list("tableEntries", d.tableEntries, [this](const ModelerDraftTableEntry& t) { tableEntry(t); });
    list("operations", d.operations, [this](const ModelerDraftOperation& o) { operation(o); });
    close();
  }

 private:
  void element(const ModelerDraftElement& e) {
    open();
    text("id", e.id);
    text("capabilityId", e.capabilityId);
    text("semanticKind", e.semanticKind);
    // An empty owner is left out, so a draft that omits the owner and one that sends "" encode the
    // same.
    textOmitEmpty("ownerId", e.ownerId);
    textOmitEmpty("ownerFqn", e.ownerFqn);
    properties(e.properties);
    close();
  }

  void relation(const ModelerDraftRelation& r) {
    open();
    text("id", r.id);
    text("capabilityId", r.capabilityId);
    text("semanticKind", r.semanticKind);
    endpoint("source", r.source);
    endpoint("target", r.target);
    if (!r.ends.empty()) list("ends", r.ends, [this](const ModelerDraftEndpoint& e) { endpointValue(e); });
    properties(r.properties);
    close();
  }

  void sequenceEntry(const ModelerDraftSequenceEntry& s) {
    open();
    text("id", s.id);
    text("capabilityId", s.capabilityId);
    text("semanticKind", s.semanticKind);
    // A missing endpoint drops its key, while one that is present with an empty elementId is still
    // written, so the two stay distinct.
    if (s.source) endpoint("source", *s.source);
    if (s.target) endpoint("target", *s.target);
    properties(s.properties);
    // Written as bare digits and also when the request gave no order, so a defaulted order and the
    // same order spelled out encode alike.
    key("order");
    out_ += std::to_string(s.order);
    close();
  }

  void tableEntry(const ModelerDraftTableEntry& t) {
    open();
    text("id", t.id);
    text("capabilityId", t.capabilityId);
    text("semanticKind", t.semanticKind);
    textOmitEmpty("rowId", t.rowId);
    textOmitEmpty("columnId", t.columnId);
    properties(t.properties);
    close();
  }

  void operation(const ModelerDraftOperation& o) {
    open();
    text("type", o.type);
    textOmitEmpty("id", o.id);
    textOmitEmpty("capabilityId", o.capabilityId);
    // Unlike elements and relations, which write "properties":{}, an operation drops the key when
    // there is nothing in it.
    if (o.properties.is_object() && !o.properties.empty()) properties(o.properties);
    endpoint("source", o.source);
    endpoint("target", o.target);
    if (o.sourceTarget) {
      key("sourceTarget");
      open();
      text("file", o.sourceTarget->file);
      textOmitEmpty("fqn", o.sourceTarget->fqn);
      text("name", o.sourceTarget->name);
      textOmitEmpty("specialization", o.sourceTarget->specialization);
      close();
    }
    textOmitEmpty("ownerId", o.ownerId);
    close();
  }

  void endpoint(std::string_view name, const ModelerDraftEndpoint& e) {
    key(name);
    endpointValue(e);
  }
  void endpointValue(const ModelerDraftEndpoint& e) {
    open();
    text("elementId", e.elementId);
    textOmitEmpty("featureId", e.featureId);
    close();
  }

  void properties(const Json& p) {
    key("properties");
    // A value that is not an object, such as the null of a default-constructed Json, is written
    // like an empty map.
    if (p.is_object()) {
      platform::appendJSON(out_, canonicalModelerValue(p));
    } else {
      out_ += "{}";
    }
  }

  template <class T, class F>
  void list(std::string_view name, const std::vector<T>& items, F each) {
    key(name);
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Commas between items are placed here because open() writes none; first_ governs members of
      // an object.
      if (i > 0) out_ += ',';
      first_ = true;
      each(items[i]);
    }
    out_ += ']';
  }

  void text(std::string_view name, std::string_view value) {
    key(name);
    platform::appendJSONString(out_, value);
  }
  void textOmitEmpty(std::string_view name, std::string_view value) {
    if (!value.empty()) text(name, value);
  }

  // Writes the comma, the name and the colon; the caller must append exactly one value next.
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    platform::appendJSONString(out_, name);
    out_ += ':';
  }
  void open() {
    out_ += '{';
    first_ = true;
  }
  void close() {
    out_ += '}';
    // The object just closed is a value of its parent, so the parent's next key needs a comma.
    // That is why one flag serves all nesting levels: after {"scope":{...} the flag is false and
    // key("elements") begins with ','.
    first_ = false;
  }

  std::string out_;
  bool first_ = true;
};

}  // namespace

std::string encodeModelerDraftDocument(const ModelerDraftDocument& document) {
  Encoder e;
  e.document(document);
  return e.take();
}

// Two documents whose properties differ just in member order or in 1 against 1.0 share a digest.
std::string modelerDocumentDigest(const ModelerDraftDocument& document) {
  return sourceDigest(encodeModelerDraftDocument(document));
}

namespace {
// One shared empty vector lets the lookups return a reference when an id has no entry.
const std::vector<std::size_t>& noIndexes() {
  static const std::vector<std::size_t> empty;
  return empty;
}
// Joins the three parts with line breaks, so capability "a", end 's' and id "bc" give "a\ns\nbc",
// distinct from "ab\ns\nc". Building and querying both use this function, so the two forms cannot
// drift apart.
std::string relationEndKey(std::string_view capability, char end, std::string_view id) {
  std::string k(capability);
  k += '\n';
  k += end;
  k += '\n';
  k += id;
  return k;
}
}  // namespace

ModelerDraftIndex::ModelerDraftIndex(const ModelerDraftDocument& document) : document_(&document) {
  elements_.reserve(document.elements.size());
  for (std::size_t i = 0; i < document.elements.size(); ++i) {
    const ModelerDraftElement& e = document.elements[i];
    elements_.emplace(e.id, i);  // the first of a repeated id counts
    // Elements without an owner are collected under the empty id, and a repeated id still adds its
    // own position here.
    children_[e.ownerId].push_back(i);
  }
  for (std::size_t i = 0; i < document.sequenceEntries.size(); ++i) {
    sequenceEntries_.emplace(document.sequenceEntries[i].id, i);
  }
  for (std::size_t i = 0; i < document.relations.size(); ++i) {
    const ModelerDraftRelation& r = document.relations[i];
    // Listed by source alone; the relation's `ends` enter neither this map nor the set below.
    relationsFrom_[r.source.elementId].push_back(i);
    relationEnds_.insert(relationEndKey(r.capabilityId, 's', r.source.elementId));
    relationEnds_.insert(relationEndKey(r.capabilityId, 't', r.target.elementId));
  }
}

const ModelerDraftElement* ModelerDraftIndex::element(std::string_view id) const {
  // An empty id links nothing: an element without an owner is not owned by
  // one that happens to have no id.
  if (id.empty()) return nullptr;
  auto it = elements_.find(id);
  // The result points into the document itself and is null for an unknown id.
  return it == elements_.end() ? nullptr : &document_->elements[it->second];
}

const ModelerDraftSequenceEntry* ModelerDraftIndex::sequenceEntry(std::string_view id) const {
  if (id.empty()) return nullptr;
  auto it = sequenceEntries_.find(id);
  return it == sequenceEntries_.end() ? nullptr : &document_->sequenceEntries[it->second];
}

// Positions come in document order. Unlike element(), an empty id is accepted and gives the
// elements that name no owner.
const std::vector<std::size_t>& ModelerDraftIndex::children(std::string_view id) const {
  auto it = children_.find(id);
  return it == children_.end() ? noIndexes() : it->second;
}

const std::vector<std::size_t>& ModelerDraftIndex::relationsFrom(std::string_view id) const {
  auto it = relationsFrom_.find(id);
  return it == relationsFrom_.end() ? noIndexes() : it->second;
}

// Matches the exact capability and source id in one set lookup, without walking the relations; an
// empty id matches relations whose source id is empty.
bool ModelerDraftIndex::hasRelationFrom(std::string_view capabilityId, std::string_view id) const {
  return relationEnds_.contains(relationEndKey(capabilityId, 's', id));
}

bool ModelerDraftIndex::hasRelationTo(std::string_view capabilityId, std::string_view id) const {
  return relationEnds_.contains(relationEndKey(capabilityId, 't', id));
}

}  // namespace kavor::handlers
