#pragma once
// What the language server's analysed model of a file answers about a name
// written in that file: the judge of every warning that says a name
// resolves to nothing or that a line should be written another way, so
// that such a warning is never raised for what the model holds. Only the
// analysed model is read, never the source text.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lsp/protocol.h"

namespace kavor::graph {

enum class ModelAnswer {
  resolves,  // an element of the model answers to every segment
  missing,   // no element answers, and every namespace looked in is known
  unknown,   // a step leads through what the model of this file does not hold
};

// The model's names indexed once (by name, short name, qualified name and
// the line each element starts on), so that a pass may ask many questions
// for the cost of one walk. Without a model every name is unknown and no
// line declares anything.
class ModelAnswers {
 public:
  explicit ModelAnswers(const lsp::ModelResult* model);

  // Whether `written` (a qualified name or feature chain, quoted segments
  // allowed, "::" and "." both separating), written on the 0-based `line`,
  // names an element. The first segment is a member of an element around
  // the line (innermost first) or a top-level element, by name or short
  // name; past an import, or when `line` is negative (not known), any
  // element of that name. Each next segment is an element owned by the one
  // before, or inherited from its types and generals (its typing,
  // subsetting, redefinition and specialisation, as the model records
  // them), however deep.
  ModelAnswer answer(std::string_view written, std::int64_t line) const;
  // Whether an element starts on the 0-based `line` (with `kind` in its
  // kind phrase, when given): the language server read a declaration there.
  bool declaresOnLine(std::int64_t line, std::string_view kind = {}) const;
  // Whether an element starting on the 0-based `line` carries a
  // relationship of `type` (the language server resolved its ends).
  bool relatesOnLine(std::int64_t line, std::string_view type) const;

 private:
  using Elements = std::vector<const lsp::ModelElement*>;
  void add(const std::vector<lsp::ModelElement>& list);
  bool topLevel(const std::string& name) const;
  Elements named(const std::string& name) const;
  Elements types(std::string_view name) const;
  Elements first(const std::string& name, std::int64_t line, bool& unknown) const;
  void members(const lsp::ModelElement& e, const std::string& name, int depth,
               std::unordered_set<const lsp::ModelElement*>& visited, Elements& out, bool& unknown) const;

  // Keys point into the model's names, or into shortNames_ for the
  // unquoted short names; the model outlives the index.
  const std::vector<lsp::ModelElement>* roots_ = nullptr;
  Elements imports_;
  bool outsideImports_ = false;
  std::deque<std::string> shortNames_;
  std::unordered_map<std::string_view, Elements> byName_;
  // Every element by the line it starts on, sorted by line.
  std::vector<std::pair<std::int64_t, const lsp::ModelElement*>> byLine_;
};

}  // namespace kavor::graph
