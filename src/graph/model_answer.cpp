#include "graph/model_answer.h"

#include <algorithm>

#include "graph/source_text.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace {

// How many types and generals deep an inherited member is looked for.
constexpr int kMaxInheritanceDepth = 16;

// The written name's segments, split at "::" and "." outside quotes, each
// unquoted; a leading "~" (a conjugated type) is dropped.
std::vector<std::string> writtenSegments(std::string_view written) {
  std::string_view text = platform::trimSpace(written);
  if (text.starts_with('~')) text = text.substr(1);
  return splitQualifiedName(text, true);
}

bool answersTo(const lsp::ModelElement& e, const std::string& name) {
  return e.Name == name || (!e.ShortName.empty() && unquoteIdentifier(e.ShortName) == name);
}

// The names of the types and generals `e` inherits members from.
std::vector<std::string> generals(const lsp::ModelElement& e) {
  std::vector<std::string> out;
  if (e.Attributes.is_object()) {
    for (const char* key : {"partType", "portType"}) {
      auto it = e.Attributes.find(key);
      if (it == e.Attributes.end() || !it->is_string()) continue;
      // Several types are written "A, B".
      std::string_view list = it->get_ref<const std::string&>();
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view one = platform::trimSpace(list.substr(0, comma));
        if (!one.empty()) out.emplace_back(one);
        if (comma == std::string_view::npos) break;
        list = list.substr(comma + 1);
      }
    }
  }
  if (e.Relationships) {
    for (const lsp::ModelRelationship& r : *e.Relationships) {
      if (r.Type == "typing" || r.Type == "subsetting" || r.Type == "subclassification" || r.Type == "redefinition" ||
          r.Type == "reference_subsetting") {
        out.push_back(r.Target);
      }
    }
  }
  return out;
}

}  // namespace

ModelAnswers::ModelAnswers(const lsp::ModelResult* model) {
  if (!model || !model->Elements) return;
  roots_ = &*model->Elements;
  add(*roots_);
  std::stable_sort(byLine_.begin(), byLine_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const lsp::ModelElement* import : imports_) {
    if (!import->Attributes.is_object()) continue;
    auto target = import->Attributes.find("importTarget");
    if (target == import->Attributes.end() || !target->is_string()) continue;
    const std::vector<std::string> segments = writtenSegments(target->get_ref<const std::string&>());
    if (segments.empty() || !topLevel(segments.front())) outsideImports_ = true;
  }
}

void ModelAnswers::add(const std::vector<lsp::ModelElement>& list) {
  for (const lsp::ModelElement& e : list) {
    if (e.Type == "import") imports_.push_back(&e);
    byLine_.emplace_back(e.Range.Start.Line, &e);
    if (!e.Name.empty()) byName_[e.Name].push_back(&e);
    if (!e.ShortName.empty()) byName_[shortNames_.emplace_back(unquoteIdentifier(e.ShortName))].push_back(&e);
    if (e.Children) add(*e.Children);
  }
}

bool ModelAnswers::topLevel(const std::string& name) const {
  for (const lsp::ModelElement& e : *roots_) {
    if (e.Name == name) return true;
  }
  return false;
}

ModelAnswers::Elements ModelAnswers::named(const std::string& name) const {
  auto it = byName_.find(std::string_view(name));
  return it == byName_.end() ? Elements{} : it->second;
}

// The elements a type or general written as `name` stands for: by
// qualified name from the top level, else by its last segment.
ModelAnswers::Elements ModelAnswers::types(std::string_view name) const {
  std::vector<std::string> segments = writtenSegments(name);
  if (segments.empty() || segments.back().empty()) return {};
  Elements path;
  for (const lsp::ModelElement& e : *roots_) {
    if (e.Name == segments.front()) path.push_back(&e);
  }
  for (std::size_t i = 1; i < segments.size() && !path.empty(); ++i) {
    Elements next;
    for (const lsp::ModelElement* e : path) {
      if (!e->Children) continue;
      for (const lsp::ModelElement& child : *e->Children) {
        if (child.Name == segments[i]) next.push_back(&child);
      }
    }
    path = std::move(next);
  }
  if (!path.empty()) return path;
  return named(segments.back());
}

// What the first segment names, seen from the 0-based `line`: a member
// (owned or inherited) of the elements around the line, innermost first,
// else a top-level element. Past an import (or from a line not known) any
// element of that name may be meant, and past an import of what this file
// does not declare, anything may.
ModelAnswers::Elements ModelAnswers::first(const std::string& name, std::int64_t line, bool& unknown) const {
  Elements around;
  const std::vector<lsp::ModelElement>* level = roots_;
  while (level != nullptr) {
    const std::vector<lsp::ModelElement>* inner = nullptr;
    for (const lsp::ModelElement& e : *level) {
      if (e.Range.Start.Line <= line && line <= e.Range.End.Line) {
        around.push_back(&e);
        inner = e.Children ? &*e.Children : nullptr;
        break;
      }
    }
    level = inner;
  }
  Elements out;
  for (auto it = around.rbegin(); it != around.rend() && out.empty(); ++it) {
    std::unordered_set<const lsp::ModelElement*> visited;
    members(**it, name, 0, visited, out, unknown);
  }
  for (const lsp::ModelElement& e : *roots_) {
    if (out.empty() && answersTo(e, name)) out.push_back(&e);
  }
  if (out.empty() && (!imports_.empty() || line < 0)) out = named(name);
  if (out.empty() && outsideImports_) unknown = true;
  return out;
}

void ModelAnswers::members(const lsp::ModelElement& e, const std::string& name, int depth,
                           std::unordered_set<const lsp::ModelElement*>& visited, Elements& out,
                           bool& unknown) const {
  if (depth > kMaxInheritanceDepth || !visited.insert(&e).second) return;
  if (e.Children) {
    for (const lsp::ModelElement& child : *e.Children) {
      if (answersTo(child, name)) out.push_back(&child);
    }
  }
  for (const std::string& general : generals(e)) {
    Elements found = types(general);
    // A type this file's model does not hold (the library's, another
    // file's) may well have the member: nothing can be said.
    if (found.empty()) unknown = true;
    for (const lsp::ModelElement* t : found) members(*t, name, depth + 1, visited, out, unknown);
  }
}

ModelAnswer ModelAnswers::answer(std::string_view written, std::int64_t line) const {
  if (roots_ == nullptr) return ModelAnswer::unknown;
  const std::vector<std::string> segments = writtenSegments(written);
  if (segments.empty() || segments.front().empty()) return ModelAnswer::missing;
  bool unknown = false;
  Elements current = first(segments.front(), line, unknown);
  for (std::size_t i = 1; i < segments.size() && !current.empty(); ++i) {
    Elements next;
    std::unordered_set<const lsp::ModelElement*> visited;
    for (const lsp::ModelElement* e : current) members(*e, segments[i], 0, visited, next, unknown);
    current = std::move(next);
  }
  if (!current.empty()) return ModelAnswer::resolves;
  return unknown ? ModelAnswer::unknown : ModelAnswer::missing;
}

bool ModelAnswers::declaresOnLine(std::int64_t line, std::string_view kind) const {
  auto it = std::lower_bound(byLine_.begin(), byLine_.end(), line,
                             [](const auto& entry, std::int64_t l) { return entry.first < l; });
  for (; it != byLine_.end() && it->first == line; ++it) {
    if (kind.empty() || it->second->Type.find(kind) != std::string::npos) return true;
  }
  return false;
}

bool ModelAnswers::relatesOnLine(std::int64_t line, std::string_view type) const {
  auto it = std::lower_bound(byLine_.begin(), byLine_.end(), line,
                             [](const auto& entry, std::int64_t l) { return entry.first < l; });
  for (; it != byLine_.end() && it->first == line; ++it) {
    if (!it->second->Relationships) continue;
    for (const lsp::ModelRelationship& r : *it->second->Relationships) {
      if (r.Type == type) return true;
    }
  }
  return false;
}

}  // namespace kavor::graph
