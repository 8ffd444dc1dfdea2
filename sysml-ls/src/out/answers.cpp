#include "out/answers.h"

#include <algorithm>
#include <cstdint>

namespace sysmlls::out {
namespace {

Json positionJson(const syntax::Position& p) {
  Json j = Json::object();
  j["line"] = static_cast<std::int64_t>(p.line);
  j["character"] = static_cast<std::int64_t>(p.character);
  return j;
}

Json diagnosticJson(const syntax::LineMap& lines, std::uint32_t begin, std::uint32_t end, std::int64_t severity,
                    const std::string& code, const std::string& message) {
  Json d = Json::object();
  d["range"] = rangeJson(lines, begin, end);
  d["severity"] = severity;
  d["code"] = code;
  d["source"] = "sysml";
  d["message"] = message;
  return d;
}

Json relationshipsJson(const std::vector<sema::Relationship>& list) {
  Json out = Json::array();
  for (const auto& r : list) {
    Json j = Json::object();
    j["type"] = r.type;
    j["source"] = r.source;
    j["target"] = r.target;
    j["name"] = r.name;
    out.push_back(std::move(j));
  }
  return out;
}

Json elementJson(const sema::Element& e, const syntax::LineMap& lines) {
  Json j = Json::object();
  j["type"] = e.type;
  j["name"] = e.name;
  j["range"] = rangeJson(lines, e.begin, e.end);
  Json children = Json::array();
  for (const auto& c : e.children) children.push_back(elementJson(c, lines));
  j["children"] = std::move(children);
  Json attrs = Json::object();
  for (const auto& [k, v] : e.attributes)
    if (!v.empty()) attrs[k] = v;
  j["attributes"] = std::move(attrs);
  j["relationships"] = relationshipsJson(e.relationships);
  return j;
}

// Unnamed elements get no symbol; their named members move up to the nearest
// named ancestor, so that no outline path has an empty segment.
void addSymbols(const sema::Element& e, const syntax::LineMap& lines, Json& out) {
  if (!e.hasSymbol) return;
  if (e.plainName.empty()) {
    for (const auto& c : e.children) addSymbols(c, lines, out);
    return;
  }
  Json s = Json::object();
  s["name"] = e.plainName;
  s["detail"] = e.detail;
  s["kind"] = static_cast<std::int64_t>(e.symbolKind);
  s["range"] = rangeJson(lines, e.begin, e.end);
  s["selectionRange"] = rangeJson(lines, e.selectionBegin, e.selectionEnd);
  Json children = Json::array();
  for (const auto& c : e.children) addSymbols(c, lines, children);
  if (!children.empty()) s["children"] = std::move(children);
  out.push_back(std::move(s));
}

}  // namespace

Json rangeJson(const syntax::LineMap& lines, std::uint32_t begin, std::uint32_t end) {
  Json r = Json::object();
  r["start"] = positionJson(lines.position(begin));
  r["end"] = positionJson(lines.position(end));
  return r;
}

Json syntaxDiagnosticsJson(const syntax::Tree& tree, const syntax::LineMap& lines) {
  Json out = Json::array();
  for (const auto& d : tree.diagnostics) out.push_back(diagnosticJson(lines, d.begin, d.end, 1, d.code, d.message));
  return out;
}

Json warningsJson(const std::vector<sema::Finding>& findings, const syntax::LineMap& lines) {
  std::vector<const sema::Finding*> sorted;
  for (const auto& f : findings) sorted.push_back(&f);
  std::stable_sort(sorted.begin(), sorted.end(), [](const sema::Finding* a, const sema::Finding* b) {
    if (a->begin != b->begin) return a->begin < b->begin;
    if (a->end != b->end) return a->end < b->end;
    if (a->code != b->code) return a->code < b->code;
    return a->message < b->message;
  });
  Json out = Json::array();
  for (const auto* f : sorted) {
    Json d = diagnosticJson(lines, f->begin, f->end, 2, f->code, f->message);
    if (!f->data.empty()) {
      Json data = Json::object();
      for (const auto& [k, v] : f->data) data[k] = v;
      d["data"] = std::move(data);
    }
    out.push_back(std::move(d));
  }
  return out;
}

Json modelJson(const sema::DocumentModel& model, const syntax::LineMap& lines) {
  Json j = Json::object();
  j["version"] = static_cast<std::int64_t>(1);
  Json elements = Json::array();
  for (const auto& e : model.elements) elements.push_back(elementJson(e, lines));
  j["elements"] = std::move(elements);
  j["relationships"] = relationshipsJson(model.relationships);
  Json sequences = Json::array();
  for (const auto& s : model.sequences) {
    Json d = Json::object();
    d["name"] = s.name;
    Json participants = Json::array();
    for (const auto& p : s.participants) participants.push_back(Json{{"name", p.name}, {"type", p.type}});
    d["participants"] = std::move(participants);
    Json messages = Json::array();
    for (const auto& m : s.messages) {
      Json j2 = Json::object();
      j2["name"] = m.name;
      j2["from"] = m.from;
      j2["to"] = m.to;
      j2["payload"] = m.payload;
      j2["occurrence"] = m.occurrence;
      messages.push_back(std::move(j2));
    }
    d["messages"] = std::move(messages);
    sequences.push_back(std::move(d));
  }
  j["sequenceDiagrams"] = std::move(sequences);
  return j;
}

Json symbolsJson(const sema::DocumentModel& model, const syntax::LineMap& lines) {
  Json out = Json::array();
  for (const auto& e : model.elements) addSymbols(e, lines, out);
  return out;
}

}  // namespace sysmlls::out
