/*
 * Undoes combined names in a model, in place, in two passes over the element tree. The first pass
 * splits each name its declaration line confirms and records old and plain name in one map. The
 * second rewrites the references through that map. The passes cannot be merged, because a
 * reference may name an element that the walk reaches later.
 */
#include "lsp/short_names.h"

#include <algorithm>

#include "platform/patterns.h"
#include "platform/unicode.h"

namespace kavor::lsp {

namespace {

// The quoted form is tried first, so a quoted name may hold spaces and angle brackets: <'a > b'>
// captures 'a > b', quotes included.
const platform::Pattern& shortNamePattern =
    platform::registerPattern("lsp short name", R"(<\s*('(?:[^'\\]|\\.)*'|[^<>\s]+)\s*>)", 1);

void splitElementShortNames(ModelElement& element, const std::vector<std::string>& lines, ShortNameRenames& renames) {
  std::string_view line;
  const std::int64_t start = element.Range.Start.Line;
  // A start line outside the text leaves the line empty, which counts as unconfirmed, so the name
  // stays whole.
  if (start >= 0 && static_cast<std::uint64_t>(start) < lines.size()) line = lines[static_cast<std::size_t>(start)];
  DeclaredShortName split = splitDeclaredShortName(element.Name, line);
  if (split.found) {
    // Recorded while the element still holds its combined name, the map's key. Elements sharing
    // that name give the same entry, since the plain name comes from the combined name alone.
    renames[element.Name] = split.plainName;
    element.Name = split.plainName;
    element.ShortName = split.shortName;
  }
  if (element.Children) {
    for (ModelElement& child : *element.Children) splitElementShortNames(child, lines, renames);
  }
}

void renameAttribute(Json& attributes, const char* key, const ShortNameRenames& renames) {
  if (!attributes.is_object()) return;
  auto it = attributes.find(key);
  if (it == attributes.end()) return;
  if (it->is_string()) {
    *it = renameQualified(it->get<std::string>(), renames);
  } else if (it->is_array()) {
    for (Json& member : *it) {
      // Members that are not strings stay as they are.
      if (member.is_string()) member = renameQualified(member.get<std::string>(), renames);
    }
  }
}

}  // namespace

DeclaredShortName splitDeclaredShortName(std::string_view name, std::string_view line) {
  if (line.empty()) return {};
  // Only the first separator splits: "A::B::C" gives "A" and "B::C".
  std::size_t sep = name.find("::");
  if (sep == std::string_view::npos) return {};
  std::string before(platform::trimSpace(name.substr(0, sep)));
  std::string after(platform::trimSpace(name.substr(sep + 2)));
  if (before.empty() || after.empty()) return {};
  std::optional<platform::PatternMatch> m = shortNamePattern.find(line);
  if (!m) return {};
  // Without this check an ordinary qualified name would lose its first part. The bracketed text is
  // unquoted before comparing, so <'P D'> confirms "P D::Power".
  if (unquoteName(m->group(1)) != before) return {};
  return {std::move(before), std::move(after), true};
}

std::string unquoteName(std::string_view text) {
  std::string t(platform::trimSpace(text));
  // A lone quote is both front and back, so the size test must come first to keep the length below
  // from wrapping.
  if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') return t;
  t = t.substr(1, t.size() - 2);
  std::string step;
  // Quote escapes go before backslash escapes: two backslashes and a quote become one backslash
  // and a quote, while the reverse order would lose both backslashes. Other escapes keep their
  // backslash.
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '\'') {
      step.push_back('\'');
      ++i;
    } else {
      step.push_back(t[i]);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < step.size(); ++i) {
    if (step[i] == '\\' && i + 1 < step.size() && step[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else {
      out.push_back(step[i]);
    }
  }
  return out;
}

std::string renameQualified(const std::string& reference, const ShortNameRenames& renames) {
  if (reference.empty()) return reference;
  // Longest old name first, so that the outcome never depends on the order
  // of the map: an equal name is always tried before a shorter suffix of it,
  // and two different names of one length cannot both be a suffix.
  std::vector<const std::pair<const std::string, std::string>*> order;
  order.reserve(renames.size());
  for (const auto& entry : renames) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  for (const auto* entry : order) {
    const std::string& old = entry->first;
    if (reference == old) return entry->second;
    const std::string suffix = "::" + old;
    // The suffix starts with "::", so only whole name parts match: with "PD::Power" renamed to
    // "Power", "Pkg::PD::Power" becomes "Pkg::Power" but "XPD::Power" stays. The first match ends
    // the search, so a result is never renamed again.
    if (reference.size() > suffix.size() &&
        reference.compare(reference.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return reference.substr(0, reference.size() - suffix.size()) + "::" + entry->second;
    }
  }
  return reference;
}

void applyRenamesToRelationship(ModelRelationship& relationship, const ShortNameRenames& renames) {
  relationship.Source = renameQualified(relationship.Source, renames);
  relationship.Target = renameQualified(relationship.Target, renames);
}

void applyRenamesToElement(ModelElement& element, const ShortNameRenames& renames) {
  for (const char* key : {"partType", "portType", "exposeTargets"}) renameAttribute(element.Attributes, key, renames);
  if (element.Relationships) {
    for (ModelRelationship& r : *element.Relationships) applyRenamesToRelationship(r, renames);
  }
  if (element.Children) {
    for (ModelElement& child : *element.Children) applyRenamesToElement(child, renames);
  }
}

void splitShortNames(ModelResult* model, const std::vector<std::string>& lines) {
  if (!model || lines.empty() || !model->Elements) return;
  ShortNameRenames renames;
  for (ModelElement& e : *model->Elements) splitElementShortNames(e, lines, renames);
  if (renames.empty()) return;
  if (model->Relationships) {
    for (ModelRelationship& r : *model->Relationships) applyRenamesToRelationship(r, renames);
  }
  for (ModelElement& e : *model->Elements) applyRenamesToElement(e, renames);
}

}  // namespace kavor::lsp
