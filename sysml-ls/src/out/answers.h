#pragma once
// The JSON answers built from a document's syntax tree and element records:
// diagnostics, the "sysml/model" result and document symbols.
#include <nlohmann/json.hpp>

#include "sema/element.h"
#include "syntax/ast.h"
#include "syntax/line_map.h"

namespace sysmlls::out {

using Json = nlohmann::ordered_json;

// An LSP range object; integers are written as 64-bit integers.
Json rangeJson(const syntax::LineMap& lines, std::uint32_t begin, std::uint32_t end);

// Syntax diagnostics (severity 1), already sorted and capped by the parser.
Json syntaxDiagnosticsJson(const syntax::Tree& tree, const syntax::LineMap& lines);
// Findings of severity 2, sorted by start, end, code, message.
Json warningsJson(const std::vector<sema::Finding>& findings, const syntax::LineMap& lines);

// The "sysml/model" result as JSON text, and the same parsed.
std::string modelText(const sema::DocumentModel& model, const syntax::LineMap& lines);
Json modelJson(const sema::DocumentModel& model, const syntax::LineMap& lines);
Json symbolsJson(const sema::DocumentModel& model, const syntax::LineMap& lines);

}  // namespace sysmlls::out
