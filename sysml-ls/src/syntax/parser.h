#pragma once
// The error-recovering recursive-descent parser. It always produces a tree;
// problems become syntax diagnostics (sorted by position, capped at 100 plus
// one "too many" note).
#include <memory>
#include <string>

#include "syntax/ast.h"

namespace sysmlls::syntax {

inline constexpr int kMaxDepth = 256;
inline constexpr std::size_t kMaxSyntaxDiagnostics = 100;

std::unique_ptr<Tree> parse(std::string text, Language language);

// Parses `text` as one expression (for tests of the expression grammar).
// Diagnostics are reported as for a document.
std::unique_ptr<Tree> parseExpressionText(std::string text, Language language, Expr** out);

}  // namespace sysmlls::syntax
