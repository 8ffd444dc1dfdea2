#pragma once
// What the language server's analysed model of a file answers about a name
// written in that file: the judge of every warning that says a name
// resolves to nothing, so that such a warning is never raised for a name
// the model holds. Only the analysed model is read, never the source text.
#include <cstdint>
#include <string_view>

#include "lsp/protocol.h"

namespace kavor::graph {

enum class ModelAnswer {
  resolves,  // an element of the model answers to every segment
  missing,   // no element answers, and every namespace looked in is known
  unknown,   // a step leads through a type the model of this file does not hold
};

// Whether `written` (a qualified name or feature chain, quoted segments
// allowed, "::" and "." both separating), written on the 0-based `line`,
// names an element of `model`. The first segment is a member of an element
// around the line (innermost first) or a top-level element, by name or
// short name; past an import, or when `line` is negative (not known), any
// element of that name. Each next segment
// is an element owned by the one before, or inherited from its types and
// generals (its typing, subsetting, redefinition and specialisation, as
// the model records them), however deep.
ModelAnswer modelAnswerTo(const lsp::ModelResult* model, std::string_view written, std::int64_t line);

// Whether the model holds an element whose range starts on the 0-based
// `line` (and whose kind phrase holds `kind`, when given): the language
// server read a declaration there.
bool modelDeclaresOnLine(const lsp::ModelResult* model, std::int64_t line, std::string_view kind = {});

// Whether an element whose range starts on the 0-based `line` carries a
// relationship of `type` (the language server resolved its ends).
bool modelRelatesOnLine(const lsp::ModelResult* model, std::int64_t line, std::string_view type);

}  // namespace kavor::graph
