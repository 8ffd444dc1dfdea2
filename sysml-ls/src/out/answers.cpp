/*
 * Turns a parsed document's diagnostics, findings and element tree into JSON for the client. Small
 * answers are built as Json objects, while the model, which can be large, is streamed as text
 * through a JsonWriter and parsed only when a caller wants a Json value. Both routes walk the
 * element tree recursively and turn byte ranges into line and character positions through the
 * caller's LineMap, which therefore has to belong to the same text as the tree or model. Nothing
 * is kept between calls.
 */
#include "out/answers.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <string_view>
#include <utility>

#include "text/json_text.h"

namespace sysmlls::out {
namespace {

// An object with room for its keys. The object's storage is a vector of
// (const key, value) pairs, which it copies, values and all, when it grows:
// without the room, adding a key after a large value copies that value.
Json objectWithRoom(std::size_t keys) {
  Json j = Json::object();
  // get_ref reaches the vector beneath the Json value, since reserve is not offered by Json
  // itself.
  j.get_ref<Json::object_t&>().reserve(keys);
  return j;
}

// Adds a member the object does not have yet: appended without the search
// of the keys before it that indexing an object does.
void add(Json& object, const char* key, Json value) {
  // The caller must ensure that the key is new: a duplicate would be stored as a second member.
  // Members are output in the order of the add calls.
  object.get_ref<Json::object_t&>().emplace_back(key, std::move(value));
}

Json positionJson(const syntax::Position& p) {
  Json j = objectWithRoom(2);
  add(j, "line", static_cast<std::int64_t>(p.line));
  add(j, "character", static_cast<std::int64_t>(p.character));
  return j;
}

Json diagnosticJson(const syntax::LineMap& lines, std::uint32_t begin, std::uint32_t end, std::int64_t severity,
                    const std::string& code, const std::string& message) {
  // Five members are added here; the sixth place is for the "data" member that warningsJson may
  // append, so that this does not make the object grow.
  Json d = objectWithRoom(6);
  add(d, "range", rangeJson(lines, begin, end));
  add(d, "severity", severity);
  add(d, "code", code);
  add(d, "source", "sysml");
  add(d, "message", message);
  return d;
}

// A range is the most frequent object of the answers: written as one piece
// of text instead of member by member.
void writeRange(text::JsonWriter& w, const syntax::LineMap& lines, std::uint32_t begin, std::uint32_t end) {
  // The fixed pieces take 17 + 13 + 16 + 13 + 2 = 61 characters and four numbers of 20 take 80,
  // which gives the 141. A change to the pieces below changes this sum.
  char text[160];  // the longest range, with four 20-digit numbers, takes 141
  char* at = text;
  const auto put = [&](std::string_view s) {
    // A piece that does not fit is dropped whole, so the buffer is never overrun.
    if (s.size() > static_cast<std::size_t>(text + sizeof text - at)) return;
    std::memcpy(at, s.data(), s.size());
    at += s.size();
  };
  // to_chars writes no terminating zero and returns the position after the last digit, so the
  // length of the text is known only from "at".
  const auto number = [&](std::int64_t v) { at = std::to_chars(at, text + sizeof text, v).ptr; };
  const syntax::Position b = lines.position(begin), e = lines.position(end);
  put(R"({"start":{"line":)");
  number(b.line);
  put(R"(,"character":)");
  number(b.character);
  put(R"(},"end":{"line":)");
  number(e.line);
  put(R"(,"character":)");
  number(e.character);
  put("}}");
  // The text has to keep the shape rangeJson builds, for example
  // {"start":{"line":0,"character":0},"end":{"line":0,"character":5}}.
  w.raw(std::string_view(text, static_cast<std::size_t>(at - text)));
}

void writeRelationships(text::JsonWriter& w, const std::vector<sema::Relationship>& list) {
  w.open('[');
  for (const auto& r : list) {
    w.open('{');
    w.member("type", r.type);
    w.member("source", r.source);
    w.member("target", r.target);
    w.member("name", r.name);
    w.close('}');
  }
  w.close(']');
}

void writeElement(text::JsonWriter& w, const sema::Element& e, const syntax::LineMap& lines) {
  w.open('{');
  w.member("type", e.type);
  w.member("name", e.name);
  w.key("range");
  writeRange(w, lines, e.begin, e.end);
  w.key("children");
  w.open('[');
  for (const auto& c : e.children) {
    // A child outside the model is skipped together with everything below it; its descendants are
    // not moved up. The test is made by the parent, so it does not apply to the top-level elements
    // that modelText passes in.
    if (c.inModel) writeElement(w, c, lines);
  }
  w.close(']');
  w.key("attributes");
  w.open('{');
  // Attributes with an empty value are left out, but the "attributes" object itself is written
  // even when nothing remains in it.
  for (const auto& [k, v] : e.attributes)
    if (!v.empty()) w.member(k, v);
  w.close('}');
  w.key("relationships");
  writeRelationships(w, e.relationships);
  w.close('}');
}

// Unnamed elements get no symbol; their named members move up to the nearest
// named ancestor, so that no outline path has an empty segment.
void addSymbols(const sema::Element& e, const syntax::LineMap& lines, Json& out) {
  // This cuts off the whole subtree, unlike a missing name, which drops only the element itself.
  if (!e.hasSymbol) return;
  if (e.plainName.empty()) {
    // Passing the same "out" makes the children siblings of whatever the caller has already
    // collected: an unnamed element holding "a" and "b" adds two entries in its own place.
    for (const auto& c : e.children) addSymbols(c, lines, out);
    return;
  }
  Json s = objectWithRoom(6);
  add(s, "name", e.plainName);
  add(s, "detail", e.detail);
  add(s, "kind", static_cast<std::int64_t>(e.symbolKind));
  add(s, "range", rangeJson(lines, e.begin, e.end));
  add(s, "selectionRange", rangeJson(lines, e.selectionBegin, e.selectionEnd));
  Json children = Json::array();
  for (const auto& c : e.children) addSymbols(c, lines, children);
  // "children" is present only when some descendant produced a symbol, so a leaf has five members
  // and not an empty array.
  if (!children.empty()) add(s, "children", std::move(children));
  out.push_back(std::move(s));
}

}  // namespace

Json rangeJson(const syntax::LineMap& lines, std::uint32_t begin, std::uint32_t end) {
  Json r = objectWithRoom(2);
  add(r, "start", positionJson(lines.position(begin)));
  add(r, "end", positionJson(lines.position(end)));
  return r;
}

Json syntaxDiagnosticsJson(const syntax::Tree& tree, const syntax::LineMap& lines) {
  Json out = Json::array();
  for (const auto& d : tree.diagnostics) out.push_back(diagnosticJson(lines, d.begin, d.end, 1, d.code, d.message));
  return out;
}

Json warningsJson(const std::vector<sema::Finding>& findings, const syntax::LineMap& lines) {
  // Sorting pointers leaves the caller's const list untouched and avoids copying the findings with
  // their strings.
  std::vector<const sema::Finding*> sorted;
  for (const auto& f : findings) sorted.push_back(&f);
  // Later fields decide only when the earlier ones are equal: ranges 10-20, 10-15 and 4-30 come
  // out as 4-30, 10-15, 10-20. Findings equal in all four fields are all kept, in their input
  // order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const sema::Finding* a, const sema::Finding* b) {
    if (a->begin != b->begin) return a->begin < b->begin;
    if (a->end != b->end) return a->end < b->end;
    if (a->code != b->code) return a->code < b->code;
    return a->message < b->message;
  });
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(sorted.size());
  for (const auto* f : sorted) {
    Json d = diagnosticJson(lines, f->begin, f->end, 2, f->code, f->message);
    if (!f->data.empty()) {
      Json data = Json::object();
      for (const auto& [k, v] : f->data) data[k] = v;
      add(d, "data", std::move(data));
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::string modelText(const sema::DocumentModel& model, const syntax::LineMap& lines) {
  std::string out;
  // The writer appends to "out", so each open needs its matching close before the text is returned
  // as complete JSON.
  text::JsonWriter w(out);
  w.open('{');
  w.member("version", std::int64_t{1});
  w.key("elements");
  w.open('[');
  for (const auto& e : model.elements) writeElement(w, e, lines);
  w.close(']');
  w.key("relationships");
  writeRelationships(w, model.relationships);
  w.key("sequenceDiagrams");
  w.open('[');
  for (const auto& s : model.sequences) {
    w.open('{');
    w.member("name", s.name);
    w.key("participants");
    w.open('[');
    for (const auto& p : s.participants) {
      w.open('{');
      w.member("name", p.name);
      w.member("type", p.type);
      w.close('}');
    }
    w.close(']');
    w.key("messages");
    w.open('[');
    for (const auto& m : s.messages) {
      w.open('{');
      w.member("name", m.name);
      w.member("from", m.from);
      w.member("to", m.to);
      w.member("payload", m.payload);
      w.member("occurrence", m.occurrence);
      w.close('}');
    }
    w.close(']');
    w.close('}');
  }
  w.close(']');
  w.close('}');
  return out;
}

Json modelJson(const sema::DocumentModel& model, const syntax::LineMap& lines) {
  // Parsing the written text keeps the two forms identical, with modelText the single place that
  // defines the result's shape.
  return Json::parse(modelText(model, lines));
}

Json symbolsJson(const sema::DocumentModel& model, const syntax::LineMap& lines) {
  Json out = Json::array();
  // One element can add no entry, one or several, so the length of the result need not match the
  // number of top-level elements.
  for (const auto& e : model.elements) addSymbols(e, lines, out);
  return out;
}

}  // namespace sysmlls::out
